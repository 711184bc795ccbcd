// The launcher's install step into a temporary prefix (the launcher's part of
// the build's install script): the program, its polkit action naming the
// launcher's system copy (which the administrator makes once), and the root
// scripts "_Start.sh" and "_Stop.sh", which start or stop the store and every
// installed module unit of their own installation. systemctl start and stop
// need a running systemd, which these machines lack: the scripts run against
// a stand-in "systemctl" first on PATH that records its calls and lists
// installed module units, whose unit files lie in a test systemd root.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/ModuleKinds.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Service.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class RootScriptsTest : public ::testing::Test {
 protected:
  RootScriptsTest() {
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    const platform::ProcessResult result = platform::RunProcess(
        {ZOMA_CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=" + Root().string(), "-P", ZOMA_LAUNCHER_INSTALL_SCRIPT},
        options);
    EXPECT_EQ(result.Exit.Text(), "exit code 0") << result.Output;
  }

  fs::path Root() const { return FPrefix.Path() / "my zoma"; }

  // The installation the scripts are run in: a copy of the installed
  // scripts in a folder whose name the unit files escape, reached through a
  // symbolic link (the units name programs by their real paths).
  fs::path Tree() const { return FPrefix.Path() / "plant \"7\" 100% a\\b"; }
  fs::path TreeLink() const { return FPrefix.Path() / "link"; }
  void CopyScriptsToTree() const {
    fs::create_directory(Tree());
    for (const char* script : {"_Start.sh", "_Stop.sh"}) fs::copy_file(Root() / script, Tree() / script);
    fs::create_directory_symlink(Tree(), TreeLink());
  }

  // Writes the unit of `AService` running `AProgram` into the test systemd
  // root, as the launcher and the service programs write it.
  void WriteUnit(const std::string& AService, const fs::path& AProgram) const {
    FTools.Write("systemd/etc/systemd/system/" + AService + ".service",
                 platform::ServiceUnitText({AService, "D", "T", AProgram, AService != StoreServiceName}));
  }

  // Runs a root script of the tree (through its link) with the stand-in
  // systemctl; returns its exit code and the stand-in's calls.
  std::string RunScript(const char* AScript, int AStandInExit = 0) const {
    const std::string calls = (FTools.Path() / "calls").string();
    const fs::path standIn = FTools.Write(
        "bin/systemctl", "#!/bin/sh\necho \"$*\" >> '" + calls +
                             "'\nif [ \"$1\" = list-unit-files ]; then\n"
                             "  echo 'ZOMA_InputMySqlSvc_A.service disabled enabled'\n"
                             "  echo 'ZOMA_ScriptsSvc_B.service    enabled  enabled'\n"
                             "  echo 'ZOMA_TargetOpcSvc_C.service  enabled  enabled'\n"
                             "  exit 0\nfi\nexit " +
                             std::to_string(AStandInExit) + "\n");
    fs::permissions(standIn, fs::perms::owner_all);
    fs::remove(calls);
    platform::ProcessOptions options;
    options.CaptureStdOut = true;  // its lines per unit, not checked here
    options.Environment["PATH"] = standIn.parent_path().string() + ":/usr/bin:/bin";
    options.Environment["ZOMA_SYSTEMD_ROOT"] = (FTools.Path() / "systemd").string();
    const platform::ProcessResult result = platform::RunProcess({"/bin/sh", (TreeLink() / AScript).string()}, options);
    return std::to_string(result.Exit.ExitCode) + "\n" + platform::ReadFileBytes(calls).value_or("");
  }

  testsupport::TempDir FPrefix;
  testsupport::TempDir FTools;
};

TEST_F(RootScriptsTest, InstallsTheLauncherWithItsPolkitAction) {
  const fs::path launcher = Root() / "Launcher" / "ZOMA_Launcher";
  EXPECT_TRUE(fs::is_regular_file(launcher));
  EXPECT_EQ(::access(launcher.c_str(), X_OK), 0);
  const std::string policy =
      platform::ReadFileBytes(Root() / "Launcher" / "com.korvat.zoma.launcher.policy").value_or("");
  EXPECT_NE(policy.find("<action id=\"com.korvat.zoma.launcher\">"), std::string::npos) << policy;
  // Not the tree's copy, which the tree's account can change.
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" ZOMA_SYSTEM_LAUNCHER "</annotate>"),
            std::string::npos)
      << policy;
  // An administrator on every call, whatever the session.
  for (const char* who : {"allow_any", "allow_inactive", "allow_active"}) {
    EXPECT_NE(policy.find(std::string("<") + who + ">auth_admin</" + who + ">"), std::string::npos) << who;
  }
  EXPECT_EQ(policy.find("auth_admin_keep"), std::string::npos);
}

// Only the units whose program lies in the script's own installation: the
// store's too. A unit of another installation (one whose path merely starts
// with this one's name, here) is listed but left alone, and so is a listed
// unit without a unit file of this system's.
TEST_F(RootScriptsTest, StartAndStopTheStoreAndEveryModuleOfTheirInstallation) {
  CopyScriptsToTree();
  const fs::path other = Tree().string() + "2";
  WriteUnit("ZOMA_InputMySqlSvc_A", Tree() / "InputMySql" / "ZOMA_InputMySql");
  WriteUnit("ZOMA_ScriptsSvc_B", other / "Scripts" / "ZOMA_Scripts");
  std::string list = "list-unit-files --no-legend --plain --type=service";
  for (const TInstanceKindDir& kind : InstanceKindDirs) list += " " + std::string(kind.ServicePrefix) + "*";
  const std::string store(StoreServiceName);
  struct Case {
    const char* Label;
    fs::path StoreTree;
    const char* Script;
    int StandInExit;
    std::string Calls;  // after the list
  };
  const Case cases[] = {
      {"start", Tree(), "_Start.sh", 0,
       "0\n" + list + "\nstart " + store + ".service\nstart ZOMA_InputMySqlSvc_A.service\n"},
      {"stop", Tree(), "_Stop.sh", 0,
       "0\n" + list + "\nstop ZOMA_InputMySqlSvc_A.service\nstop " + store + ".service\n"},
      // A failing start or stop does not keep the others from theirs, and is told.
      {"failing stop", Tree(), "_Stop.sh", 1,
       "1\n" + list + "\nstop ZOMA_InputMySqlSvc_A.service\nstop " + store + ".service\n"},
      {"start, the store of another installation", other, "_Start.sh", 0,
       "0\n" + list + "\nstart ZOMA_InputMySqlSvc_A.service\n"},
      {"stop, the store of another installation", other, "_Stop.sh", 0,
       "0\n" + list + "\nstop ZOMA_InputMySqlSvc_A.service\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    WriteUnit(store, c.StoreTree / "Store" / "ZOMA_Store");
    EXPECT_EQ(RunScript(c.Script, c.StandInExit), c.Calls);
  }
}

}  // namespace
