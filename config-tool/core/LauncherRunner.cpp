#include "config-tool/core/LauncherRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include <chrono>

#include "platform/Exception.h"
#include "platform/Process.h"

namespace configtool {

std::optional<int> ExecuteAndWait(const std::vector<std::string>& AArgv, const std::filesystem::path& AWorkingDir) {
  platform::ProcessOptions options;
  options.WorkingDir = AWorkingDir;
  std::optional<platform::Process> child;
  try {
    child.emplace(AArgv, options);
  } catch (const platform::Exception&) {
    return std::nullopt;
  }
  for (;;) {
    if (const auto exit = child->WaitFor(std::chrono::milliseconds(20))) return exit->ExitCode;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
  }
}

TProcessLauncherRunner::TProcessLauncherRunner(TToolPaths APaths, bool AAsRoot)
    : FPaths(std::move(APaths)), FAsRoot(AAsRoot) {}

std::vector<std::string> TProcessLauncherRunner::Argv(const TLauncherCommand& ACommand) const {
  std::vector<std::string> argv;
  if (!FAsRoot) argv.push_back("pkexec");
  argv.push_back(FPaths.LauncherProgram().string());
  argv.push_back(ACommand.Text);
  return argv;
}

std::optional<int> TProcessLauncherRunner::Run(const TLauncherCommand& ACommand) {
  const auto argv = Argv(ACommand);
  if (ACommand.Wait) return ExecuteAndWait(argv, FPaths.LauncherPath());
  QStringList args;
  for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  // Detached: the launcher (or the password prompt) outlives nothing of ours
  // and leaves no child to reap.
  if (!QProcess::startDetached(QString::fromStdString(argv[0]), args,
                               QString::fromStdString(FPaths.LauncherPath().string()))) {
    return std::nullopt;
  }
  return 0;
}

}  // namespace configtool
