// Which launcher the tool runs, and what the user sees of its steps, end to
// end: the tool's real launcher runner, the real launcher (the tree's own,
// or its system copy in a root-only temporary folder, the administrator's
// one-time step), a tree owned by an ordinary account ("nobody"; we are
// root), units under a test systemd root. Two stand-ins, for what cannot run
// here: "pkexec" first on PATH records its arguments and runs the rest as
// root, as pkexec does once an administrator has authenticated; and, since
// no systemd runs on these machines, the systemd root's own systemctl
// ("<root>/usr/bin/systemctl", which the launcher runs for start and stop
// under a test root) records each call and fails the units it is told to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "config-tool/core/InstanceActions.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "platform/Files.h"
#include "platform/Service.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/support/InstallTree.h"
#include "tests/support/Systemd.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;

class LauncherUseTest : public ::testing::Test {
 protected:
  LauncherUseTest() : FBackend(tooltest::WriteFakeSystemctl(FBin.Path() / "query", UnitDir()).string()) {
    tooltest::QtApp<QApplication>();
    FTree.AddProgram("ZOMA_Launcher", "Launcher");
    FTree.AddProgram("ZOMA_Scripts", "Scripts");
    // The launcher inherits it.
    setenv("ZOMA_SYSTEMD_ROOT", FUnits.Path().c_str(), 1);
    FPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", ((FBin.Path() / "pkexec-dir").string() + ":" + FPath).c_str(), 1);
    const fs::path pkexec = FBin.Write("pkexec-dir/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                                                 PkexecCalls().string() + "'\nexec \"$@\"\n");
    fs::permissions(pkexec, fs::perms(0755));
    const fs::path systemctl =
        FUnits.Write("usr/bin/systemctl", "#!/bin/sh\necho \"$*\" >> '" + SystemctlCalls().string() +
                                              "'\nif [ \"$1\" = start ] && [ -e \"" + UnitDir().string() +
                                              "/$2.fails\" ]; then echo \"Job for $2 failed.\" >&2; exit 1; fi\n");
    fs::permissions(systemctl, fs::perms(0755));
  }
  ~LauncherUseTest() override {
    unsetenv("ZOMA_SYSTEMD_ROOT");
    setenv("PATH", FPath.c_str(), 1);
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners and accounts needs root";
    FOwner = testsupport::UnprivilegedAccount();
  }

  fs::path UnitDir() const { return testsupport::UnitDir(FUnits.Path()); }
  fs::path PkexecCalls() const { return FBin.Path() / "pkexec.calls"; }
  fs::path SystemctlCalls() const { return FBin.Path() / "systemctl.calls"; }
  std::string Read(const fs::path& AFile) const { return platform::ReadFileBytes(AFile).value_or(""); }

  // A unit as an installation writes it, for the program `AProgram`.
  void WriteUnit(const std::string& AService, const fs::path& AProgram) const {
    fs::create_directories(UnitDir());
    platform::WriteFileAtomic(UnitDir() / (AService + ".service"),
                              platform::ServiceUnitText({AService, AService, "test", AProgram,
                                                         AService != "ZOMA_StoreSvc", FOwner.User, FOwner.Group}));
  }

  // The tool as an administrator's account runs it (through pkexec), or as
  // root (the launcher directly).
  TToolContext& Tool(const TToolPaths& APaths, bool AAsRoot) {
    FPaths = std::make_unique<TToolPaths>(APaths);
    FLauncher = std::make_unique<TProcessLauncherRunner>(*FPaths, AAsRoot);
    FContext = std::make_unique<TToolContext>(TToolContext{*FPaths, FBackend, *FLauncher, FMessages});
    return *FContext;
  }

  TFrmMain& Main() {
    if (!FApp) FApp = std::make_unique<TConfigApp>(*FContext);
    return *FApp->FrmMain;
  }

  // Serves events until a message was shown; false after 20 s.
  bool WaitForMessage() {
    return tooltest::ServeEventsUntil([this] { return !FMessages.Messages.empty(); }, 20000);
  }

  // The administrator's one-time step for this tree, as the README gives it.
  std::string OneTimeStep(const fs::path& ASystemLauncher) const {
    const std::string root = FTree.Root().string();
    return "sudo install -D -o root -g root -m 0755 " + root + "/Launcher/ZOMA_Launcher " +
           ASystemLauncher.string() + "\necho " + root + " | sudo tee " +
           (ASystemLauncher.parent_path() / "Installation.TXT").string() +
           " >/dev/null\nsudo install -o root -g root -m 0644 " + root +
           "/Launcher/com.korvat.zoma.launcher.policy /usr/share/polkit-1/actions/";
  }

  testsupport::TempDir FBin;
  testsupport::TempDir FUnits;
  testsupport::TempDir FSystem;
  testsupport::InstallTree FTree;
  testsupport::TestAccount FOwner;
  std::string FPath;
  TSystemctlBackend FBackend;
  tooltest::TRecordingMessages FMessages;
  std::unique_ptr<TToolPaths> FPaths;
  std::unique_ptr<TProcessLauncherRunner> FLauncher;
  std::unique_ptr<TToolContext> FContext;
  std::unique_ptr<TConfigApp> FApp;
};

// The tree is its account's and no administrator installed the launcher: the
// tree's own launcher, which that account can change, is never run through
// pkexec or as root; the message says what the administrator must do once.
TEST_F(LauncherUseTest, WithoutTheOneTimeStepNoLauncherRunsAndTheStepIsShown) {
  testsupport::GiveTree(FTree.Root(), FOwner);
  const fs::path missing = FSystem.Path() / "libexec" / "ZOMA_Launcher";
  for (const bool asRoot : {false, true}) {
    SCOPED_TRACE(asRoot ? "as root" : "through pkexec");
    FMessages.Messages.clear();
    TToolContext& tool = Tool(TToolPaths(FTree.Root() / "Config", missing), asRoot);
    EXPECT_EQ(InstallInstance(tool, "Script", "A", ""), TInstallOutcome::Failed);
    ASSERT_EQ(FMessages.Messages.size(), 1u);
    const std::string& message = FMessages.Messages[0];
    EXPECT_TRUE(message.starts_with("Could not install service instance\n\nThe administrator's one-time step is "
                                    "missing: there is no launcher at " +
                                    missing.string() + ", and " + (FTree.Root() / "Launcher/ZOMA_Launcher").string() +
                                    " can be changed by the account nobody"))
        << message;
    EXPECT_NE(message.find(OneTimeStep(missing)), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(PkexecCalls())) << Read(PkexecCalls());
    EXPECT_FALSE(fs::exists(UnitDir() / "ZOMA_ScriptsSvc_A.service"));
    EXPECT_FALSE(fs::exists(FTree.Root() / "Scripts/Instances/A"));
  }
}

// pkexec runs the system copy only when it serves this tree; a copy that
// serves another one is not used, and the message names that tree.
TEST_F(LauncherUseTest, TheSystemCopyIsUsedOnlyForTheTreeItServes) {
  testsupport::GiveTree(FTree.Root(), FOwner);
  testsupport::TempDir other;
  struct Case {
    const char* Label;  // the instance
    fs::path Served;    // the tree the system copy serves
  };
  const Case cases[] = {{"A", FTree.Root()}, {"B", other.Path()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FMessages.Messages.clear();
    fs::remove(PkexecCalls());
    const fs::path system = testsupport::InstallSystemLauncher(FSystem, c.Served);
    TToolContext& tool = Tool(TToolPaths(FTree.Root() / "Config", system), false);
    const TInstallOutcome outcome = InstallInstance(tool, "Script", c.Label, "");
    if (c.Served == FTree.Root()) {
      EXPECT_EQ(outcome, TInstallOutcome::Installed) << testing::PrintToString(FMessages.Messages);
      EXPECT_EQ(Read(PkexecCalls()), system.string() +
                                         " 1 \"../Scripts\" \"../Scripts/ZOMA_Scripts\" /INSTALL /name "
                                         "\"ZOMA_ScriptsSvc_A\" /display \"ZOMA Script: A\"\n");
      EXPECT_EQ(testsupport::UnitFileState(FUnits.Path(), "ZOMA_ScriptsSvc_A.service"), "enabled");
      continue;
    }
    EXPECT_EQ(outcome, TInstallOutcome::Failed);
    EXPECT_FALSE(fs::exists(PkexecCalls())) << Read(PkexecCalls());
    ASSERT_EQ(FMessages.Messages.size(), 1u);
    EXPECT_NE(FMessages.Messages[0].find("The launcher " + system.string() + " serves the installation " +
                                         other.Path().string() + ", not this one (" + FTree.Root().string() + ")"),
              std::string::npos)
        << FMessages.Messages[0];
    EXPECT_NE(FMessages.Messages[0].find(OneTimeStep(system)), std::string::npos) << FMessages.Messages[0];
  }
}

// The tool weighs a launcher as the launcher weighs itself: a system copy
// in a folder that anyone may write into (sticky, as /tmp) could find files
// put beside it first, so it refuses to run as root there; the tool does not
// hand it to pkexec either, and says why.
TEST_F(LauncherUseTest, ALauncherInAFolderAnyoneMayWriteIntoIsNotRun) {
  testsupport::GiveTree(FTree.Root(), FOwner);
  const fs::path system = testsupport::InstallSystemLauncher(FSystem, FTree.Root());
  fs::permissions(system.parent_path(), fs::perms(01777));
  TToolContext& tool = Tool(TToolPaths(FTree.Root() / "Config", system), false);
  EXPECT_EQ(InstallInstance(tool, "Script", "A", ""), TInstallOutcome::Failed);
  EXPECT_FALSE(fs::exists(PkexecCalls())) << Read(PkexecCalls());
  ASSERT_EQ(FMessages.Messages.size(), 1u);
  EXPECT_NE(FMessages.Messages[0].find("the launcher " + system.string() + " cannot be used: " +
                                       system.parent_path().string() +
                                       " can be changed by every account (it is writable by others)"),
            std::string::npos)
      << FMessages.Messages[0];
  EXPECT_NE(FMessages.Messages[0].find(OneTimeStep(system)), std::string::npos) << FMessages.Messages[0];
  EXPECT_FALSE(fs::exists(FTree.Root() / "Scripts/Instances/A"));
}

// The launcher resolves the command's paths against the tree it serves and
// runs in "/" itself: it is started there too, so a tree without its own
// "Launcher" folder (only the system copy serves it) installs all the same.
TEST_F(LauncherUseTest, TheSystemCopyRunsWithoutTheTreesLauncherFolder) {
  testsupport::GiveTree(FTree.Root(), FOwner);
  fs::remove_all(FTree.Root() / "Launcher");
  const fs::path system = testsupport::InstallSystemLauncher(FSystem, FTree.Root());
  TToolContext& tool = Tool(TToolPaths(FTree.Root() / "Config", system), true);
  EXPECT_EQ(InstallInstance(tool, "Script", "A", ""), TInstallOutcome::Installed)
      << testing::PrintToString(FMessages.Messages);
  EXPECT_EQ(testsupport::UnitFileState(FUnits.Path(), "ZOMA_ScriptsSvc_A.service"), "enabled");
}

// "Start all services" and "Stop all services" in a tree that is its
// account's: "_Start.sh" and "_Stop.sh" are the account's, so the launcher
// starts the store and then this tree's module units itself (stop in
// reverse), leaves another tree's unit alone, and the message box tells each
// unit's outcome when one failed. A single start that fails says so too.
TEST_F(LauncherUseTest, StartAllInAnOperatorsTreeStartsItsUnitsAndShowsEachOutcome) {
  testsupport::TempDir other;
  FTree.InstanceDir("Scripts", "A");
  WriteUnit("ZOMA_StoreSvc", FTree.StoreDir() / "ZOMA_Store");
  WriteUnit("ZOMA_ScriptsSvc_A", FTree.Root() / "Scripts/ZOMA_Scripts");
  WriteUnit("ZOMA_InputModbusTcpSvc_B", FTree.Root() / "InputModbusTcp/ZOMA_InputModbusTcp");
  WriteUnit("ZOMA_ScriptsSvc_C", other.Path() / "Scripts/ZOMA_Scripts");
  FUnits.Write("etc/systemd/system/ZOMA_ScriptsSvc_A.service.fails", "");
  // The account's own scripts, which root never runs.
  for (const char* script : {"_Start.sh", "_Stop.sh"}) {
    platform::WriteFileAtomic(FTree.Root() / script, "echo " + std::string(script) + " >> '" +
                                                         SystemctlCalls().string() + "'\n");
  }
  testsupport::GiveTree(FTree.Root(), FOwner);
  Tool(TToolPaths(FTree.Root() / "Config", testsupport::InstallSystemLauncher(FSystem, FTree.Root())), true);
  TFrmMain& main = Main();

  main.ActStartAll->trigger();
  ASSERT_TRUE(WaitForMessage());
  const std::string failed =
      "Service ZOMA_ScriptsSvc_A could not be started: systemctl start ZOMA_ScriptsSvc_A.service failed (exit code "
      "1): Job for ZOMA_ScriptsSvc_A.service failed.";
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Could not start all services\n\n"
                                                       "Service ZOMA_StoreSvc started.\n"
                                                       "Service ZOMA_InputModbusTcpSvc_B started.\n" +
                                                       failed});
  EXPECT_EQ(Read(SystemctlCalls()),
            "start ZOMA_StoreSvc.service\nstart ZOMA_InputModbusTcpSvc_B.service\nstart ZOMA_ScriptsSvc_A.service\n");

  // Every stop succeeds: nothing to tell.
  fs::remove(SystemctlCalls());
  FMessages.Messages.clear();
  FMessages.Errors.clear();
  main.ActStopAll->trigger();
  tooltest::ServeEventsUntil([this] { return Read(SystemctlCalls()).find("ZOMA_StoreSvc") != std::string::npos; },
                             20000);
  QTest::qWait(300);
  EXPECT_TRUE(FMessages.Messages.empty()) << FMessages.Messages.front();
  EXPECT_EQ(Read(SystemctlCalls()),
            "stop ZOMA_ScriptsSvc_A.service\nstop ZOMA_InputModbusTcpSvc_B.service\nstop ZOMA_StoreSvc.service\n");

  // The instance's own "Start".
  main.LVJobs->setCurrentItem(main.LVJobs->topLevelItem(0));
  main.Frame()->findChild<QPushButton*>("BtnStart")->click();
  ASSERT_TRUE(WaitForMessage());
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Could not start the service\n\n" + failed});
}

}  // namespace
