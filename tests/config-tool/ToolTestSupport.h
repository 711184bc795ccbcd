// Shared pieces of the configuration tool's tests: one offscreen Qt
// application per test process, a stand-in systemctl (systemd does not run
// on these machines) that answers "show" and "list-units" from unit files in
// a folder, a launcher runner that records commands, and a message sink that
// records messages.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config-tool/core/ToolContext.h"
#include "tests/support/TempDir.h"

namespace tooltest {

namespace fs = std::filesystem;

// The process's application object: QCoreApplication for the core tests,
// QApplication for the window tests (one kind per test program).
template <class TApp = QCoreApplication>
TApp& QtApp() {
  static int argc = 1;
  static char name[] = "config_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Kept for the whole process and reachable, so no leak is reported.
  static TApp* app = new TApp(argc, argv);
  return *app;
}

// The tool's paths for a test tree: its launcher is never the machine's
// system copy (the one named here never exists), so that no test runs or
// replaces what an administrator installed.
inline configtool::TToolPaths TreePaths(const fs::path& AToolDir) {
  return configtool::TToolPaths(AToolDir, AToolDir / "no-system-launcher" / "ZOMA_Launcher");
}

// Writes an executable stand-in systemctl into `ADir`: "show" reports a unit
// as found when "<units>/<unit>" exists (its "Description=" line the
// description) with the ActiveState written in "<units>/<unit>.state"
// (default "inactive"); "list-units" lists the found units; every call is
// appended to "<units>/calls.log".
inline fs::path WriteFakeSystemctl(const fs::path& ADir, const fs::path& AUnits) {
  fs::create_directories(ADir);
  fs::create_directories(AUnits);
  const fs::path script = ADir / "systemctl";
  const std::string units = AUnits.string();
  const std::string text =
      "#!/bin/sh\n"
      "units='" + units + "'\n"
      "echo \"$*\" >> \"$units/calls.log\"\n"
      "case \"$1\" in\n"
      "show)\n"
      "  for unit; do :; done\n"
      "  if [ -f \"$units/$unit\" ]; then\n"
      "    state=inactive; [ -f \"$units/$unit.state\" ] && state=$(cat \"$units/$unit.state\")\n"
      "    echo LoadState=loaded; echo ActiveState=$state; echo SubState=dead\n"
      "    grep '^Description=' \"$units/$unit\"\n"
      "  else\n"
      "    echo LoadState=not-found; echo ActiveState=inactive; echo SubState=dead; echo Description=$unit\n"
      "  fi ;;\n"
      "list-units)\n"
      "  for f in \"$units\"/*.service; do\n"
      "    [ -f \"$f\" ] || continue\n"
      "    u=$(basename \"$f\"); d=$(sed -n 's/^Description=//p' \"$f\")\n"
      "    echo \"$u loaded inactive dead $d\"\n"
      "  done ;;\n"
      "*) exit 1 ;;\n"
      "esac\n";
  std::FILE* file = std::fopen(script.c_str(), "w");
  std::fputs(text.c_str(), file);
  std::fclose(file);
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Every command ends at once with Outcome (success unless a test sets
// another); a command started with Start tells so before Start returns,
// unless HoldStarts keeps it running: its callback then waits in Held until
// the test ends it.
class TRecordingLauncher : public configtool::TLauncherRunner {
 public:
  configtool::TLauncherOutcome Run(const configtool::TLauncherCommand& ACommand) override {
    Commands.push_back(ACommand);
    if (OnRun) OnRun(ACommand);
    return Outcome;
  }
  void Start(const configtool::TLauncherCommand& ACommand, TDone ADone) override {
    if (!HoldStarts) {
      ADone(Run(ACommand));
      return;
    }
    Commands.push_back(ACommand);
    Held.push_back(std::move(ADone));
  }
  std::vector<configtool::TLauncherCommand> Commands;
  std::function<void(const configtool::TLauncherCommand&)> OnRun;
  configtool::TLauncherOutcome Outcome;
  bool HoldStarts = false;
  std::vector<TDone> Held;
};

// Serves events until `ADone` holds; false when it still does not after
// `ATimeoutMs`.
inline bool ServeEventsUntil(const std::function<bool()>& ADone, int ATimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!ADone() && timer.elapsed() < ATimeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return ADone();
}

// Every service unknown; asked without a process.
class TNoServices : public configtool::TServiceBackend {
 public:
  configtool::TServiceState Query(const std::string&) override { return {configtool::SvcUnknown, ""}; }
  void QueryAsync(const std::string& AService, std::function<void(configtool::TServiceState)> ADone) override {
    ADone(Query(AService));
  }
  configtool::TUnitList ListUnits() override { return {{}, "no service manager here"}; }
};

// Messages holds every text shown, in order; Errors those shown as errors.
class TRecordingMessages : public configtool::TMessageSink {
 public:
  void ShowMessage(const std::string& AText) override { Messages.push_back(AText); }
  void ShowError(const std::string& AText) override {
    Messages.push_back(AText);
    Errors.push_back(AText);
  }
  std::vector<std::string> Messages;
  std::vector<std::string> Errors;
};

}  // namespace tooltest
