// Child processes: a program started from an argument vector with
// posix_spawnp (never through a shell), optionally with its standard output
// (and standard error) on a pipe or in a memory file, waited for with or
// without a time limit.
// A Process object serves one thread at a time; Signal may be called from any
// thread while another one waits.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  // The child's standard output goes to a pipe that ReadStdOutLine and
  // ReadStdOutToEnd read; otherwise it inherits ours.
  bool CaptureStdOut = false;
  // With CaptureStdOut: standard error goes into the same pipe.
  bool MergeStdErr = false;
  // Otherwise, an open descriptor of ours that the child's standard error
  // goes to (a file, so that what the child and its own children write is
  // kept after we stopped reading); -1 inherits ours.
  int StdErrFd = -1;
  // Working folder of the child; ours when empty.
  std::filesystem::path WorkingDir;
  // Changes to our environment for the child: a value sets the variable,
  // nothing removes it. The program itself is looked up on our own PATH.
  std::map<std::string, std::optional<std::string>> Environment;
  // The child leads a session of its own (setsid), so it outlives our
  // process group and terminal.
  bool NewSession = false;
  // The child leads a process group of its own, which SignalGroup reaches
  // with everything the child starts (and does not move elsewhere).
  bool NewProcessGroup = false;
  // The child's standard input reads from /dev/null instead of ours.
  bool StdInFromNull = false;
  // The child's standard output and standard error go to /dev/null (a
  // program started to run on its own: nothing of ours is kept open by it).
  bool OutputToNull = false;
  // The child's standard output and standard error both go to an anonymous
  // memory file that this object keeps and OutputText reads, also after the
  // child has ended. Unlike a pipe it never blocks a writer, nor breaks one
  // that outlives our reading. Wins over the options above.
  bool OutputToMemoryFile = false;
  // The child's environment is the values in Environment alone, nothing of
  // ours.
  bool ClearEnvironment = false;
};

// How a child ended.
struct ProcessExit {
  // The exit code; -1 when a signal ended the child.
  int ExitCode = -1;
  // The signal that ended the child; 0 when it exited.
  int Signal = 0;

  bool Exited() const { return Signal == 0; }
  // "exit code 3" or "signal 9", for messages.
  std::string Text() const;
};

class Process {
 public:
  // Starts argv[0] with the arguments argv[1..] passed verbatim; argv[0] is
  // looked up on PATH unless it contains a "/". File descriptors other than
  // 0, 1 and 2 are not inherited. Raises platform::Exception naming the
  // program and the system's reason (for example a missing program) when it
  // cannot be started.
  explicit Process(const std::vector<std::string>& argv, ProcessOptions options = {});
  // A child still running is killed (SIGKILL) and reaped, so no test or
  // caller leaves a stray process behind.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return FPid; }

  // Sends `signal` to the child unless it has been reaped. Any thread.
  void Signal(int signal);
  // Sends `signal` to the child's process group (NewProcessGroup or
  // NewSession) unless the child has been reaped, which keeps the group's
  // id from being reused meanwhile. Same thread as Wait and WaitFor.
  void SignalGroup(int signal);

  // Lets the child go: it is neither killed nor waited for by this object any
  // more (a program started to run on its own). Signal, Wait and WaitFor must
  // not be called afterwards.
  void Release();

  // Waits until the child ends. Repeated calls return the same result.
  ProcessExit Wait();
  // Waits at most `timeout`; nothing when the child still runs then.
  std::optional<ProcessExit> WaitFor(std::chrono::milliseconds timeout);

  // With CaptureStdOut: the next line of the child's output without its line
  // end ("\n", also "\r\n"), waiting at most `timeout` for it to be complete.
  // False on time-out or at the end of the output (see StdOutEnded); a partial
  // line stays buffered. Raises when the output is not captured.
  bool ReadStdOutLine(std::string& line, std::chrono::milliseconds timeout);
  // With CaptureStdOut: everything not yet read, up to the end of the output
  // (the child and every process that inherited the pipe have closed it).
  std::string ReadStdOutToEnd();
  bool StdOutEnded() const { return FStdOutEnded; }

  // With OutputToMemoryFile: what the child (and whatever inherited its
  // output) wrote so far, its last `maxBytes` bytes when there is more.
  std::string OutputText(size_t maxBytes) const;

 private:
  // Reads what the pipe has, waiting at most `timeoutMs` (-1: no limit).
  // False when nothing arrived in time.
  bool FillStdOut(int timeoutMs);
  bool Reap(bool block);

  pid_t FPid = -1;
  // A pidfd, so that waiting can poll and Signal can never hit a reused pid;
  // -1 on kernels without pidfds.
  int FPidFd = -1;
  std::atomic<bool> FReaped{false};
  int FStdOutFd = -1;
  int FOutputFd = -1;  // the memory file of OutputToMemoryFile
  bool FStdOutEnded = false;
  std::string FStdOutBuffer;
  std::optional<ProcessExit> FExit;
};

struct ProcessResult {
  ProcessExit Exit;
  std::string Output;  // standard output (and error when merged) when captured
};

// Starts `argv`, reads its output when captured, and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, ProcessOptions options = {});

// For a program that must take nothing from its caller (the launcher, run as
// root): replaces this process's environment by `variables` and makes "/"
// its working folder. Main thread, before any other thread starts. Raises
// platform::Exception with the reason.
void UseFixedEnvironment(const std::map<std::string, std::string>& variables);

}  // namespace platform
