// Following a log file like a tail command: TLogTail does one pass at a time
// (Poll) and returns the whole lines that became readable; the first pass
// starts with the last 2048 bytes, later passes read what was appended. The
// log writer rotates by renaming "current.log" and starting a new one: the
// tail keeps the old file open, reads it to its end, and then follows the
// new file from its start. TFrmLogViewerThread polls once a second and hands
// the lines to a callback on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/RegularFile.h"
#include "platform/Thread.h"

namespace configtool {

class TLogTail {
 public:
  // Size of the start window and the most read in one step.
  static constexpr int64_t StartWindow = 2048;
  static constexpr size_t ReadStep = 2047;

  explicit TLogTail(std::filesystem::path AFileName);
  ~TLogTail();
  TLogTail(const TLogTail&) = delete;
  TLogTail& operator=(const TLogTail&) = delete;

  // One pass: the lines completed since the last pass, without their line
  // endings, decoded to UTF-8. A line cut by the start window is dropped; a
  // line whose line feed is not written yet waits for the next pass. A
  // missing file gives nothing. `AStop`, when given, ends the pass early.
  // Never raises.
  std::vector<std::string> Poll(const std::function<bool()>& AStop = {});

 private:
  bool Open();
  void Close() noexcept;
  void ReadToEnd(std::vector<std::string>& ALines, const std::function<bool()>& AStop);
  void HandOut(std::vector<std::string>& ALines, size_t AEnd);

  std::filesystem::path FFileName;
  std::unique_ptr<platform::RegularFile> FFile;  // none while no file is open
  int64_t FPosition = 0;
  std::string FCarry;  // bytes of an unfinished last line
  bool FFirstPass = true;
  bool FIgnoreFirstLine = false;
};

// Receives the lines of one poll, on the thread.
using TFrmLogViewerThread_GotString = std::function<void(std::vector<std::string> ALines)>;

class TFrmLogViewerThread : public platform::Thread {
 public:
  // Start() begins following; the owner stops it with Terminate and WaitFor
  // (the destructor does both).
  TFrmLogViewerThread(std::filesystem::path AFileName, TFrmLogViewerThread_GotString AProcGotString,
                      std::chrono::milliseconds AInterval = std::chrono::milliseconds(1000));
  ~TFrmLogViewerThread() override;

  const std::filesystem::path FileName;

 protected:
  void Execute() override;

 private:
  TFrmLogViewerThread_GotString FProcGotString;
  std::chrono::milliseconds FInterval;
};

}  // namespace configtool
