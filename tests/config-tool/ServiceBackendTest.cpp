// Service states from systemctl outputs, the backend against stand-in
// systemctl programs (systemd does not run on these machines: a missing
// program, a machine not booted with systemd, a hanging call), and the
// launcher runner keeping the event loop alive while it waits.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <string>

#include "config-tool/core/LauncherRunner.h"
#include "config-tool/core/ServiceBackend.h"
#include "tests/config-tool/ToolTestSupport.h"

namespace {

using namespace configtool;
using namespace std::chrono_literals;

// Feeds recorded text to the parser, so no systemctl is needed. The rows fix the numbers: 0 for
// not found or unknown, 1 for inactive, failed or masked, 2 for activating, 3 for deactivating, 4
// for active or reloading.
TEST(ServiceBackendTest, StatesFromRecordedOutputs) {
  struct Case {
    const char* Name;
    std::string Output;
    uint32_t State;
    std::string DisplayName;
  };
  auto show = [](const char* ALoad, const char* AActive, const char* ASub, const char* ADescription) {
    return std::string("LoadState=") + ALoad + "\nActiveState=" + AActive + "\nSubState=" + ASub +
           "\nDescription=" + ADescription + "\n";
  };
  // The load state counts before the description: "not found" drops the name it was given, while
  // "masked" and an unknown active state keep theirs. In the "order" row the value is cut at the
  // first "=" only, giving "ZOMA Script: a=b c", and the absent SubState does no harm.
  const Case cases[] = {
      {"not found", show("not-found", "inactive", "dead", "ZOMA_ScriptsSvc_A.service"), 0, ""},
      {"masked", show("masked", "inactive", "dead", "ZOMA_ScriptsSvc_A.service"), 1, "ZOMA_ScriptsSvc_A.service"},
      {"active", show("loaded", "active", "running", "ZOMA Script: A"), 4, "ZOMA Script: A"},
      {"reloading", show("loaded", "reloading", "reload", "ZOMA Script: A"), 4, "ZOMA Script: A"},
      {"activating", show("loaded", "activating", "start", "ZOMA Script: A"), 2, "ZOMA Script: A"},
      {"deactivating", show("loaded", "deactivating", "stop-sigterm", "ZOMA Script: A"), 3, "ZOMA Script: A"},
      {"failed", show("loaded", "failed", "failed", "ZOMA Script: A"), 1, "ZOMA Script: A"},
      {"inactive", show("loaded", "inactive", "dead", "ZOMA Script: A"), 1, "ZOMA Script: A"},
      {"unknown state", show("loaded", "maintenance", "x", "ZOMA Script: A"), 0, "ZOMA Script: A"},
      // Keys in another order, a description holding "=" and blanks.
      {"order", "Description=ZOMA Script: a=b c\nActiveState=active\nLoadState=loaded\n", 4, "ZOMA Script: a=b c"},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) {
    const TServiceState state = ParseSystemctlShow(c.Output);
    EXPECT_EQ(state.State, c.State) << c.Name;
    EXPECT_EQ(state.DisplayName, c.DisplayName) << c.Name;
  }
}

TEST(ServiceBackendTest, UnitListFromRecordedOutput) {
  // Runs of blanks separate the first four columns, and the remainder, blanks included, is the
  // description. The empty line and the line with too few columns are skipped, so four lines give
  // two rows.
  const auto rows = ParseListUnits(
      "ZOMA_StoreSvc.service loaded active running ZOMA Store\n"
      "ZOMA_ScriptsSvc_A.service    loaded failed failed   ZOMA Script: A\n"
      "\n"
      "broken line\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Unit, "ZOMA_ScriptsSvc_A.service");
  EXPECT_EQ(rows[1].Load, "loaded");
  EXPECT_EQ(rows[1].Active, "failed");
  EXPECT_EQ(rows[1].Sub, "failed");
  EXPECT_EQ(rows[1].Description, "ZOMA Script: A");
}

class SystemctlBackendTest : public ::testing::Test {
 protected:
  // The Qt application has to exist before a test lets the event loop run, since the asynchronous
  // answers arrive through it.
  SystemctlBackendTest() { tooltest::QtApp(); }

  // Writes a small shell program to stand in for systemctl or another tool. Without the execute
  // permission it could not be started, and the test would see the wrong failure.
  std::string Script(const std::string& AName, const std::string& ABody) const {
    const auto path = FTemp.Write(AName, "#!/bin/sh\n" + ABody);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  testsupport::TempDir FTemp;
};

// Every way of asking says why it failed: the blocking and the
// asynchronous query and the unit list alike.
TEST_F(SystemctlBackendTest, FailuresAreUnknownAndSayWhy) {
  struct Case {
    const char* Name;
    std::string Program;
    std::string Error;  // its start; "VERB" stands for systemctl's verb
  };
  // In the second case the two lines on stderr are expected as one line, joined by a blank. The
  // third uses "exec" so that the sleep replaces the shell: ending the started process then ends
  // the sleep too, with no child left behind.
  const Case cases[] = {
      {"systemctl missing", (FTemp.Path() / "missing/systemctl").string(), "systemctl could not be started: "},
      {"not booted with systemd",
       Script("notbooted", "echo \"System has not been booted with systemd as init system (PID 1). Can't operate.\" >&2\n"
                           "echo 'Failed to connect to bus: Host is down' >&2\nexit 1\n"),
       "systemctl VERB failed (exit code 1): System has not been booted with systemd as init system (PID 1). Can't "
       "operate. Failed to connect to bus: Host is down"},
      {"hangs", Script("hangs", "exec sleep 10\n"), "systemctl VERB did not answer within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Puts the verb of the call under test into the expected text. The message for a missing
    // program has no placeholder and comes back unchanged.
    const auto expected = [&c](const std::string& AVerb) {
      std::string error = c.Error;
      if (const size_t at = error.find("VERB"); at != std::string::npos) error.replace(at, 4, AVerb);
      return error;
    };
    // The limit is far below the script's ten seconds, so the hanging case ends through the limit
    // and not because the program finished.
    TSystemctlBackend backend(c.Program, 300ms);
    QElapsedTimer clock;
    clock.start();
    // Only the start is compared, because the reason appended when a program cannot be started is
    // left open in the expected text.
    EXPECT_TRUE(backend.Query("ZOMA_ScriptsSvc_A").Error.starts_with(expected("show")))
        << backend.Query("ZOMA_ScriptsSvc_A").Error;
    // These two helpers have no way to report an error: a failed call looks like an unknown
    // service, 0 and an empty name. Whoever needs the reason has to use Query.
    EXPECT_EQ(SvcStatus(backend, "ZOMA_ScriptsSvc_A"), 0u);
    EXPECT_EQ(SvcGetDisplayName(backend, "ZOMA_ScriptsSvc_A"), "");
    const TUnitList units = backend.ListUnits();
    EXPECT_TRUE(units.Rows.empty());
    EXPECT_TRUE(units.Error.starts_with(expected("list-units"))) << units.Error;
    // Five calls, each bounded by the time limit.
    EXPECT_LT(clock.elapsed(), 5000);

    bool answered = false;
    // Starts with values a failed query must not return, so the checks below prove that the
    // callback replaced them.
    TServiceState state{4, "x"};
    backend.QueryAsync("ZOMA_ScriptsSvc_A", [&](TServiceState AState) {
      answered = true;
      state = AState;
    });
    // Restarted so that the three seconds cover the asynchronous wait alone, which is ten times
    // the backend's limit of 300 ms.
    clock.restart();
    while (!answered && clock.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(answered);
    EXPECT_EQ(state.State, 0u);
    EXPECT_EQ(state.DisplayName, "");
    EXPECT_TRUE(state.Error.starts_with(expected("show"))) << state.Error;
  }
}

TEST_F(SystemctlBackendTest, AsksSystemctlShowForTheServiceUnit) {
  const auto units = FTemp.Path() / "units";
  const auto systemctl = tooltest::WriteFakeSystemctl(FTemp.Path() / "bin", units);
  FTemp.Write("units/ZOMA_ScriptsSvc_A.service", "[Unit]\nDescription=ZOMA Script: A\n");
  FTemp.Write("units/ZOMA_ScriptsSvc_A.service.state", "activating\n");
  TSystemctlBackend backend(systemctl.string());
  EXPECT_EQ(backend.Query("ZOMA_ScriptsSvc_A").State, 2u);
  EXPECT_EQ(SvcGetDisplayName(backend, "ZOMA_ScriptsSvc_A"), "ZOMA Script: A");
  EXPECT_EQ(SvcStatus(backend, "ZOMA_ScriptsSvc_B"), 0u);
  // One line per question: the second query for the same service asks again, so nothing is cached.
  // The backend appends ".service" to the name and fetches the four properties in a single call.
  EXPECT_EQ(FTemp.Read("units/calls.log"),
            "show --property=LoadState,ActiveState,SubState,Description ZOMA_ScriptsSvc_A.service\n"
            "show --property=LoadState,ActiveState,SubState,Description ZOMA_ScriptsSvc_A.service\n"
            "show --property=LoadState,ActiveState,SubState,Description ZOMA_ScriptsSvc_B.service\n");

  // The asynchronous query answers through the event loop, the caller goes on.
  std::optional<TServiceState> answer;
  backend.QueryAsync("ZOMA_ScriptsSvc_A", [&](TServiceState AState) { answer = AState; });
  // Checked before events are processed: the callback must not run inside QueryAsync itself, or
  // callers would be re-entered before the call returns.
  EXPECT_FALSE(answer.has_value());
  QElapsedTimer clock;
  clock.start();
  while (!answer && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->State, 2u);
  EXPECT_EQ(answer->DisplayName, "ZOMA Script: A");

  EXPECT_EQ(answer->Error, "");

  const TUnitList listed = backend.ListUnits();
  EXPECT_EQ(listed.Error, "");
  ASSERT_EQ(listed.Rows.size(), 1u);
  EXPECT_EQ(listed.Rows[0].Unit, "ZOMA_ScriptsSvc_A.service");
  EXPECT_EQ(listed.Rows[0].Description, "ZOMA Script: A");
}

// The callback refers to variables of its caller, so it must not be called once the backend is
// gone. Destroying the backend has to drop the query without an answer.
TEST_F(SystemctlBackendTest, PendingQueriesEndWithTheBackend) {
  bool answered = false;
  {
    TSystemctlBackend backend(Script("slow", "exec sleep 10\n"));
    backend.QueryAsync("ZOMA_ScriptsSvc_A", [&](TServiceState) { answered = true; });
    // Lets the query get under way, so that the destructor meets a pending one.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // An answer still queued after the destruction would be delivered here and set the flag.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(answered);
}

// A command the tool waits for (an installation) keeps timers and repaints
// going; the launcher's lines are the outcome's. A stand-in launcher in a
// tree of root's, run directly as the tool run by root does.
TEST_F(SystemctlBackendTest, TheLauncherRunnerKeepsTimersTickingWhileItWaits) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a launcher that root alone can change runs";
  const auto launcher = FTemp.Write("Launcher/ZOMA_Launcher", "#!/bin/sh\nsleep 1\necho \"$1\"\necho 'step failed' >&2\nexit 7\n");
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  // The second path does not exist, so the runner has to use the launcher in the "Launcher" folder
  // beside "Config", which is the script written above.
  TProcessLauncherRunner runner(TToolPaths(FTemp.Path() / "Config", FTemp.Path() / "none/ZOMA_Launcher"), true);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(50);
  QElapsedTimer clock;
  clock.start();
  // The script prints only its first argument, yet the whole text is expected back, so the command
  // has to arrive as one argument with its quotes intact.
  const TLauncherOutcome outcome = runner.Run({"1 \"..\" x"});
  const auto elapsed = clock.elapsed();
  EXPECT_EQ(outcome.Exit.Text(), "exit code 7");
  EXPECT_EQ(LauncherFailureText(outcome), "1 \"..\" x\nstep failed");
  // The lower bound shows that Run waited for the script's one-second sleep instead of returning
  // early.
  EXPECT_GE(elapsed, 1000);
  EXPECT_LT(elapsed, 5000);
  // A 50 ms timer can fire about 20 times in that second. Half of it leaves room for a slow
  // machine, while a blocked event loop would stay far below.
  EXPECT_GE(ticks, 10);
}

}  // namespace
