// Child processes through posix_spawnp: the argument vector goes to the
// program as it is, no shell ever parses it. The child starts with no signal
// blocked and default dispositions for the signals our programs handle, so a
// child of a service (which blocks its stop signals) can still be stopped.
#include "platform/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "platform/Exception.h"

// Turns an argument vector and options into a running child and follows it until it is reaped. The
// constructor gathers file actions and attributes, spawns, and keeps the pid, a pidfd if the
// kernel gives one, and the pipe's reading end or the memory file. Wait and WaitFor go through
// Reap, which keeps the result in FExit and sets FReaped; the signalling methods and the
// destructor look at FReaped before they use the pid. Captured output gathers in FStdOutBuffer
// through FillStdOut, and the reading methods take it from there.
extern char** environ;

namespace platform {

namespace {

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU variant returns the text, which may or may not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

// The environment for the child: ours with the changes applied, or the
// changes alone.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::optional<std::string>>& changes,
                                          bool clear) {
  std::vector<std::string> env;
  for (char** entry = clear ? nullptr : environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without "=" counts as a name as a whole, since substr with npos takes the entire
    // text.
    const std::string name(text.substr(0, text.find('=')));
    // Names that are to change are left out here, so the child doesn't get a variable twice. With
    // A=1 and B=2 of ours and the changes A to 3 and B to nothing, the result is A=3 alone.
    if (changes.count(name) == 0) env.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// Builds the null-terminated array that the spawn call expects. The pointers borrow from `texts`,
// which must stay alive and unchanged until the spawn has returned.
std::vector<char*> PointerVector(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Owns the spawn attributes and file actions for the duration of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;

  SpawnSetup() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
  // A copy would make two destructors destroy the same actions and attributes.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Resets the descriptor to -1, so a second call on the same variable does nothing and can't close
// a number that has been given out again.
void CloseFd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Fills one of the two fields and leaves the other at its default, which is what Exited relies on:
// exit(3) gives ExitCode 3 and Signal 0, a kill by signal 9 gives ExitCode -1 and Signal 9.
ProcessExit ExitFromStatus(int status) {
  ProcessExit result;
  if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

std::string ProcessExit::Text() const {
  if (Exited()) return "exit code " + std::to_string(ExitCode);
  return "signal " + std::to_string(Signal);
}

Process::Process(const std::vector<std::string>& argv, ProcessOptions options) {
  if (argv.empty() || argv[0].empty()) throw Exception("Cannot start a program: no program name given");
  const std::string& program = argv[0];

  SpawnSetup setup;
  int pipeFds[2] = {-1, -1};
  if (options.OutputToMemoryFile) {
    FOutputFd = ::memfd_create("ZOMA process output", MFD_CLOEXEC);
    if (FOutputFd < 0) throw Exception("Cannot start \"" + program + "\": no memory file: " + ErrorText(errno));
    // The memory file takes both streams, so the options that would redirect them again are
    // switched off before the blocks below look at them.
    options.CaptureStdOut = false;
    options.StdErrFd = -1;
    options.OutputToNull = false;
    // The child carries out file actions in the order they were added. The copies that dup2 makes
    // lack the close-on-exec flag, so they survive the exec while the original descriptor does
    // not.
    posix_spawn_file_actions_adddup2(&setup.Actions, FOutputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.Actions, FOutputFd, STDERR_FILENO);
  }
  if (options.OutputToNull) {
    posix_spawn_file_actions_addopen(&setup.Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.Actions, STDOUT_FILENO, STDERR_FILENO);
    options.CaptureStdOut = false;
    options.StdErrFd = -1;
  }
  if (options.CaptureStdOut) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      throw Exception("Cannot start \"" + program + "\": no pipe: " + ErrorText(errno));
    }
    posix_spawn_file_actions_adddup2(&setup.Actions, pipeFds[1], STDOUT_FILENO);
    if (options.MergeStdErr) posix_spawn_file_actions_adddup2(&setup.Actions, pipeFds[1], STDERR_FILENO);
  }
  if (options.StdErrFd >= 0 && !(options.CaptureStdOut && options.MergeStdErr)) {
    posix_spawn_file_actions_adddup2(&setup.Actions, options.StdErrFd, STDERR_FILENO);
  }
  if (options.StdInFromNull) {
    posix_spawn_file_actions_addopen(&setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (!options.WorkingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.Actions, options.WorkingDir.c_str());
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Sockets and files of ours (listening ports above all) stay ours.
  posix_spawn_file_actions_addclosefrom_np(&setup.Actions, 3);
#endif

  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Handled signals fall back to their default at exec anyway, but ignored ones would stay ignored
  // in the child; naming them here resets both kinds.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&setup.Attributes, &noSignals);
  posix_spawnattr_setsigdefault(&setup.Attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.NewSession) flags |= POSIX_SPAWN_SETSID;
  // A session leader already leads its own process group, and setpgid on it would fail, so the
  // group is requested only without a new session.
  if (options.NewProcessGroup && !options.NewSession) {
    posix_spawnattr_setpgroup(&setup.Attributes, 0);  // its own pid
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.Attributes, flags);

  std::vector<char*> args = PointerVector(argv);
  // A named variable, because the pointers in `env` refer to its strings until the spawn is done.
  const std::vector<std::string> envTexts = ChildEnvironment(options.Environment, options.ClearEnvironment);
  std::vector<char*> env = PointerVector(envTexts);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &setup.Actions, &setup.Attributes, args.data(),
                                env.data());
  // Our copy of the writing end has to go, or reading would never meet the end of the output even
  // after the child has closed its own.
  CloseFd(pipeFds[1]);
  if (rc != 0) {
    CloseFd(pipeFds[0]);
    // The destructor doesn't run when the constructor throws, so the descriptors are closed here.
    // posix_spawnp returns its error number, hence `rc` rather than errno in the message.
    CloseFd(FOutputFd);
    throw Exception("Cannot start \"" + program + "\": " + ErrorText(rc));
  }
  FPid = pid;
  FStdOutFd = pipeFds[0];
  FStdOutEnded = !options.CaptureStdOut;
  FPidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (FPidFd >= 0) ::fcntl(FPidFd, F_SETFD, FD_CLOEXEC);
}

Process::~Process() {
  if (!FReaped.load()) {
    // Killing comes first, as Wait would otherwise block for as long as the child cares to run. An
    // exception from Wait must not leave a destructor, so it is dropped.
    Signal(SIGKILL);
    try {
      Wait();
    } catch (...) {
    }
  }
  CloseFd(FStdOutFd);
  CloseFd(FOutputFd);
  CloseFd(FPidFd);
}

// FExit stays empty, so a later Wait would still call waitpid on the released child. The pipe and
// the memory file stay open until the destructor.
void Process::Release() {
  // Marked reaped, so the destructor leaves it alone; whoever inherits it
  // (init or a subreaper) reaps it.
  FReaped.store(true);
  CloseFd(FPidFd);
}

void Process::Signal(int signal) {
  if (FReaped.load()) return;
  if (FPidFd >= 0) {
    ::syscall(SYS_pidfd_send_signal, FPidFd, signal, nullptr, 0);
    return;
  }
  ::kill(FPid, signal);
}

// A negative pid addresses the process group with that id, which equals the child's pid only if
// the child leads a group.
void Process::SignalGroup(int signal) {
  if (FReaped.load()) return;
  ::kill(-FPid, signal);
}

bool Process::Reap(bool block) {
  if (FExit) return true;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(FPid, &status, block ? 0 : WNOHANG);
    if (done == FPid) break;
    // Zero comes back only with WNOHANG and means that the child is still running.
    if (done == 0) return false;
    if (errno == EINTR) continue;
    throw Exception("Waiting for process " + std::to_string(FPid) + " failed: " + ErrorText(errno));
  }
  FExit = ExitFromStatus(status);
  FReaped.store(true);
  return true;
}

ProcessExit Process::Wait() {
  Reap(true);
  return *FExit;
}

std::optional<ProcessExit> Process::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before the time is checked, so a zero timeout still notices a child that has
    // ended. Without a pidfd the wait may overrun by about a slice: with 25 ms the looks come near
    // 0, 10, 20 and 30 ms.
    if (Reap(false)) return FExit;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (FPidFd >= 0) {
      // The pidfd turns readable when the child ends.
      pollfd fd{FPidFd, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    } else {
      ::usleep(10000);  // no pidfd: a short slice, then look again
    }
  }
}

// Does one poll and at most one read of up to 4096 bytes. End of output and a read error both set
// FStdOutEnded, which tells them apart from a time-out.
bool Process::FillStdOut(int timeoutMs) {
  if (FStdOutEnded) return false;
  pollfd fd{FStdOutFd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&fd, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char buffer[4096];
  ssize_t count;
  do {
    count = ::read(FStdOutFd, buffer, sizeof buffer);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) {
    FStdOutEnded = true;
    return false;
  }
  FStdOutBuffer.append(buffer, static_cast<size_t>(count));
  return true;
}

bool Process::ReadStdOutLine(std::string& line, std::chrono::milliseconds timeout) {
  if (FStdOutFd < 0) throw Exception("Process.ReadStdOutLine: the output is not captured");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t end = FStdOutBuffer.find('\n');
    if (end != std::string::npos) {
      line.assign(FStdOutBuffer, 0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Whatever follows the line stays for the next call: from "a\r\nb" the caller gets "a", and
      // "b" waits for its line end or for ReadStdOutToEnd.
      FStdOutBuffer.erase(0, end + 1);
      return true;
    }
    if (FStdOutEnded) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    FillStdOut(static_cast<int>(left.count()));
  }
}

std::string Process::ReadStdOutToEnd() {
  if (FStdOutFd < 0) throw Exception("Process.ReadStdOutToEnd: the output is not captured");
  while (!FStdOutEnded) FillStdOut(-1);
  // Leaves the buffer empty, so a second call returns an empty string.
  return std::exchange(FStdOutBuffer, std::string());
}

std::string Process::OutputText(size_t maxBytes) const {
  struct stat info {};
  if (FOutputFd < 0 || ::fstat(FOutputFd, &info) != 0 || info.st_size <= 0) return {};
  const auto size = static_cast<size_t>(info.st_size);
  // Skips to the tail: with 1000 bytes written and `maxBytes` 300, reading starts at offset 700.
  const size_t start = size > maxBytes ? size - maxBytes : 0;
  std::string text(size - start, '\0');
  size_t done = 0;
  // pread leaves the file offset alone. The child's descriptors share that offset with ours, so
  // seeking here would move the place where its next output lands.
  while (done < text.size()) {
    const ssize_t count =
        ::pread(FOutputFd, text.data() + done, text.size() - done, static_cast<off_t>(start + done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  text.resize(done);
  return text;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, ProcessOptions options) {
  const bool capture = options.CaptureStdOut;
  Process process(argv, std::move(options));
  ProcessResult result;
  // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and Wait
  // would then not return.
  if (capture) result.Output = process.ReadStdOutToEnd();
  result.Exit = process.Wait();
  return result;
}

void UseFixedEnvironment(const std::map<std::string, std::string>& variables) {
  // Children started later build on this environment, since ChildEnvironment copies `environ`.
  if (::clearenv() != 0) throw Exception("Cannot clear the environment");
  for (const auto& [name, value] : variables) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
      throw Exception("Cannot set the environment variable " + name + ": " + ErrorText(errno));
    }
  }
  if (::chdir("/") != 0) throw Exception("Cannot change to the folder \"/\": " + ErrorText(errno));
}

}  // namespace platform
