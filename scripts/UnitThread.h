// The worker of one script instance: it compiles the instance's "Script.TXT"
// whenever its "Config.INI" is (re)loaded and runs the program once per
// pass; the script reaches the store, the log and the clock through the host
// functions, which FS_CallMethod serves with the worker's store client.
//
// Threads as for every worker: the program object and the store client are
// used by the worker thread only. The one exception is StopRequested, which
// runs on the stopping thread and asks a running script to end (a script
// stuck in an endless loop would otherwise hold up the stop for ever); the
// program pointer is therefore set and reset under FProgramMutex. The engine
// runs one script per process, so a process runs one of these workers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/WorkerThread.h"
#include "script-engine/runtime/fs_iinterpreter.h"

struct TScriptThreadConfig {
  // A configuration is loaded and the script compiled.
  bool Init = false;
  struct {
    uint32_t IntervalMS = 1000;
    std::string Source;  // UTF-8
    std::string Language = "PascalScript";
    // Where scripts may open files: the instance folder first, then the
    // folders of "FileRoots".
    std::vector<std::filesystem::path> FileRoots;
  } Script;
};

class TScriptThread : public TWorkerThreadOf<TScriptThreadConfig> {
 public:
  // The stack of the worker thread: scripts may nest calls up to the
  // engine's bound (fsMaxCallDepth), which must end in the engine's "Stack
  // overflow" error and never in a crash, whatever the system default.
  static constexpr size_t StackSize = size_t{64} << 20;

  TScriptThread(std::string AInstanceName, TLogHandler* ALogHandler);
  ~TScriptThread() override;

  // The callback of all host functions (worker thread, inside a run).
  // MethodName is the upper-case name; Params holds the arguments from
  // index 0, and the Quality reads return their quality and time stamp in
  // it. Raises for an unknown name and for a failed read; a failed write
  // returns false.
  Variant FS_CallMethod(TObject* Instance, TClass ClassType, const std::u16string& MethodName, Variant& Params);

  // "Script." + instance + ".": every variable a script writes lies below it.
  std::string WritePrefix() const;

 protected:
  void ThreadStart() override;
  bool ReloadConfig() override;
  bool LoadConfig(TScriptThreadConfig& AConfigNew) override;
  uint32_t IntervalMS() const override { return Config.Script.IntervalMS; }
  void DoWork() override;
  void FreeClient() override;
  void StopRequested() noexcept override;

 private:
  // Prepares the program for AConfig (host sequence: clear, parent,
  // language, lines, host functions) and compiles it; logs a compile error.
  bool Compile(const TScriptThreadConfig& AConfig);
  // The value written by a Write host function: the name with the write
  // prefix, put back into Params[0].
  std::string WriteName(Variant& Params);

  // Created by ThreadStart and kept across passes; freed after the store
  // client. Set and reset under FProgramMutex, read without it on the
  // worker thread (which alone changes it).
  std::unique_ptr<TfsScript> FProgram;
  std::mutex FProgramMutex;
  // True from just before a run is decided until Execute has returned, so
  // that a stop can tell a run that is about to clear the stop flag.
  std::atomic<bool> FInRun{false};
};

// The record of the programs ZOMA_Scripts and ZOMA_ScriptsConsole.
const TModuleTraits& Scripts();
