#include "config-tool/core/LauncherRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

#include "platform/Exception.h"
#include "platform/Service.h"
#include "platform/Text.h"

namespace configtool {

namespace {

// What is read of the launcher's output, from its end, and of one line.
constexpr size_t OutputTailBytes = 64 * 1024;
constexpr size_t LineLimit = 1000;

platform::ProcessExit WaitServingEvents(platform::Process& AProcess) {
  for (;;) {
    if (const auto exit = AProcess.WaitFor(std::chrono::milliseconds(20))) return *exit;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
  }
}

// The lines of `AText` that are not blank, each trimmed, cut and escaped.
std::vector<std::string> OutputLines(std::string_view AText) {
  std::vector<std::string> lines;
  for (const std::string& untrimmed : platform::SplitLines(AText)) {
    const std::string line = platform::Trim(untrimmed);
    if (!line.empty()) lines.push_back(platform::EscapeControlChars(line.substr(0, LineLimit)));
  }
  return lines;
}

}  // namespace

std::string LauncherFailureText(const TLauncherOutcome& AOutcome) {
  if (AOutcome.Succeeded()) return {};
  if (!AOutcome.NotRun.empty()) return AOutcome.NotRun;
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
  } else if (AOutcome.Lines.empty()) {
    // Otherwise its own lines say which step failed and why.
    text = "The launcher ended with exit code " + std::to_string(code) + ".";
  }
  for (const std::string& line : AOutcome.Lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::string WithLauncherReason(std::string_view AWhat, const TLauncherOutcome& AOutcome) {
  std::string text(AWhat);
  if (!AOutcome.Succeeded()) text += "\n\n" + LauncherFailureText(AOutcome);
  return text;
}

struct TProcessLauncherRunner::TRunning {
  // The launcher's output goes to a memory file (platform::Process), which
  // nothing the launcher leaves running holds: the launcher gives such a
  // program /dev/null.
  std::unique_ptr<platform::Process> Process;
  TLauncherOutcome Outcome;
  TDone Done;

  void Finish(const platform::ProcessExit& AExit) {
    Outcome.Exit = AExit;
    Outcome.Lines = OutputLines(Process->OutputText(OutputTailBytes));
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

std::vector<std::string> TProcessLauncherRunner::Argv(const TLauncherCommand& ACommand,
                                                      const std::filesystem::path& ALauncher) const {
  std::vector<std::string> argv;
  if (!FAsRoot) argv.push_back("pkexec");
  argv.push_back(ALauncher.string());
  argv.push_back(ACommand.Text);
  return argv;
}

std::unique_ptr<TProcessLauncherRunner::TRunning> TProcessLauncherRunner::Spawn(const TLauncherCommand& ACommand) {
  auto running = std::make_unique<TRunning>();
  // Chosen for every command: the administrator's step may come while the
  // tool runs.
  const TLauncherChoice launcher = ChooseLauncher(FPaths);
  if (launcher.Program.empty()) {
    running->Outcome.NotRun = launcher.Problem;
    return running;
  }
  platform::ProcessOptions options;
  // The launcher resolves the command's paths against the tree it serves and
  // runs in "/" itself; the tree's "Launcher" folder may be missing or out
  // of reach when the system copy serves it.
  options.WorkingDir = "/";
  options.OutputToMemoryFile = true;
  try {
    running->Process = std::make_unique<platform::Process>(Argv(ACommand, launcher.Program), options);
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
