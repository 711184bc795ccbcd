#include "config-tool/core/LauncherRunner.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

#include "platform/Exception.h"
#include "platform/Service.h"
#include "platform/Text.h"

namespace configtool {

namespace {

// What is read of the launcher's standard error, from its end.
constexpr off_t ErrorTailBytes = 64 * 1024;
constexpr size_t ErrorLineLimit = 1000;

platform::ProcessExit WaitServingEvents(platform::Process& AProcess) {
  for (;;) {
    if (const auto exit = AProcess.WaitFor(std::chrono::milliseconds(20))) return *exit;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
  }
}

// The last line that is not blank in the file `AFd`.
std::string LastErrorLine(int AFd) {
  struct stat info {};
  if (AFd < 0 || ::fstat(AFd, &info) != 0) return {};
  const off_t start = info.st_size > ErrorTailBytes ? info.st_size - ErrorTailBytes : 0;
  std::string text(static_cast<size_t>(info.st_size - start), '\0');
  const ssize_t count = ::pread(AFd, text.data(), text.size(), start);
  if (count <= 0) return {};
  text.resize(static_cast<size_t>(count));
  size_t end = text.size();
  while (end > 0) {
    const size_t begin = text.rfind('\n', end - 1);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    const std::string line = platform::Trim(std::string_view(text).substr(from, end - from));
    if (!line.empty()) return platform::EscapeControlChars(line.substr(0, ErrorLineLimit));
    if (begin == std::string::npos) break;
    end = begin;
  }
  return {};
}

}  // namespace

std::optional<int> ExecuteAndWait(const std::vector<std::string>& AArgv, const std::filesystem::path& AWorkingDir) {
  platform::ProcessOptions options;
  options.WorkingDir = AWorkingDir;
  std::optional<platform::Process> child;
  try {
    child.emplace(AArgv, options);
  } catch (const platform::Exception&) {
    return std::nullopt;
  }
  return WaitServingEvents(*child).ExitCode;
}

std::string LauncherFailureText(const TLauncherOutcome& AOutcome) {
  if (AOutcome.Succeeded()) return {};
  if (!AOutcome.StartError.empty()) return "The launcher could not be started: " + AOutcome.StartError;
  std::string text;
  const int code = AOutcome.Exit.ExitCode;
  if (!AOutcome.Exit.Exited()) {
    text = "The launcher was ended by signal " + std::to_string(AOutcome.Exit.Signal) + ".";
  } else if (code == 2) {
    text = "The launcher could not read the command line (exit code 2).";
  } else if (code == 3) {
    text = "The launcher refused the command (exit code 3).";
  } else if (code == 4) {
    text = "The launcher could not start the program (exit code 4).";
  } else if (AOutcome.Waited) {
    text = "The program ended with exit code " + std::to_string(code) + ".";
  } else {
    text = "The launcher ended with exit code " + std::to_string(code) + ".";
  }
  if (!AOutcome.ErrorLine.empty()) text += "\n" + AOutcome.ErrorLine;
  return text;
}

std::string WithLauncherReason(std::string_view AWhat, const TLauncherOutcome& AOutcome) {
  std::string text(AWhat);
  if (!AOutcome.Succeeded()) text += "\n\n" + LauncherFailureText(AOutcome);
  return text;
}

struct TProcessLauncherRunner::TRunning {
  std::unique_ptr<platform::Process> Process;
  // Standard error of the launcher and of whatever it starts: an anonymous
  // file rather than a pipe, so that a program it leaves running may still
  // write there after the launcher has ended.
  int ErrFd = -1;
  TLauncherOutcome Outcome;
  TDone Done;

  ~TRunning() {
    if (ErrFd >= 0) ::close(ErrFd);
  }
  void Finish(const platform::ProcessExit& AExit) {
    Outcome.Exit = AExit;
    Outcome.ErrorLine = LastErrorLine(ErrFd);
  }
};

TProcessLauncherRunner::TProcessLauncherRunner(TToolPaths APaths, bool AAsRoot)
    : FPaths(std::move(APaths)), FAsRoot(AAsRoot) {}

TProcessLauncherRunner::~TProcessLauncherRunner() {
  if (FPollTimer) FPollTimer->stop();
  for (const auto& running : FRunning) {
    if (running->Process) running->Process->Release();
  }
}

std::vector<std::string> TProcessLauncherRunner::Argv(const TLauncherCommand& ACommand) const {
  std::vector<std::string> argv;
  if (!FAsRoot) argv.push_back("pkexec");
  argv.push_back(FPaths.LauncherProgram().string());
  argv.push_back(ACommand.Text);
  return argv;
}

std::unique_ptr<TProcessLauncherRunner::TRunning> TProcessLauncherRunner::Spawn(const TLauncherCommand& ACommand) {
  auto running = std::make_unique<TRunning>();
  running->Outcome.Waited = ACommand.Wait;
  // Without the file the launcher still runs; only its reason is missing.
  running->ErrFd = ::memfd_create("ZOMA_Launcher stderr", MFD_CLOEXEC);
  platform::ProcessOptions options;
  options.WorkingDir = FPaths.LauncherPath();
  options.StdErrFd = running->ErrFd;
  try {
    running->Process = std::make_unique<platform::Process>(Argv(ACommand), options);
  } catch (const platform::Exception& e) {
    running->Outcome.StartError = e.what();
  }
  return running;
}

TLauncherOutcome TProcessLauncherRunner::Run(const TLauncherCommand& ACommand) {
  const std::unique_ptr<TRunning> running = Spawn(ACommand);
  if (running->Process) running->Finish(WaitServingEvents(*running->Process));
  return running->Outcome;
}

void TProcessLauncherRunner::Start(const TLauncherCommand& ACommand, TDone ADone) {
  std::unique_ptr<TRunning> running = Spawn(ACommand);
  running->Done = std::move(ADone);
  FRunning.push_back(std::move(running));
  if (!FPollTimer) {
    FPollTimer = std::make_unique<QTimer>();
    FPollTimer->setInterval(50);
    QObject::connect(FPollTimer.get(), &QTimer::timeout, [this] { Poll(); });
  }
  // The first look at once: a launcher that could not start is told now.
  FPollTimer->start(0);
}

void TProcessLauncherRunner::Poll() {
  FPollTimer->setInterval(50);
  // Taken out of the list before any caller hears of it: a message box shown
  // there runs the event loop, which polls again.
  std::vector<std::unique_ptr<TRunning>> ended;
  for (auto it = FRunning.begin(); it != FRunning.end();) {
    TRunning& running = **it;
    std::optional<platform::ProcessExit> exit;
    if (running.Process) exit = running.Process->WaitFor(std::chrono::milliseconds(0));
    if (running.Process && !exit) {
      ++it;
      continue;
    }
    if (exit) running.Finish(*exit);
    ended.push_back(std::move(*it));
    it = FRunning.erase(it);
  }
  if (FRunning.empty()) FPollTimer->stop();
  for (const auto& running : ended) {
    if (running->Done) running->Done(running->Outcome);
  }
}

}  // namespace configtool
