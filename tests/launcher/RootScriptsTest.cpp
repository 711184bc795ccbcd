// The launcher's install step into a temporary prefix (the launcher's part of
// the build's install script): the program, its polkit action naming the
// launcher's system copy (which the administrator makes once), and the root
// scripts "_Start.sh" and "_Stop.sh", which
// start or stop the store and every installed module unit. systemctl start
// and stop need a running systemd, which these machines lack: the scripts run
// against a stand-in "systemctl" first on PATH that records its calls and
// lists two installed module units.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/ModuleKinds.h"
#include "platform/Files.h"
#include "platform/Process.h"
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

  // Runs a root script with the stand-in systemctl; returns its calls.
  std::string RunScript(const char* AScript, int AStandInExit = 0) const {
    const std::string calls = (FTools.Path() / "calls").string();
    const fs::path standIn = FTools.Write(
        "bin/systemctl", "#!/bin/sh\necho \"$*\" >> '" + calls +
                             "'\nif [ \"$1\" = list-unit-files ]; then\n"
                             "  echo 'ZOMA_InputMySqlSvc_A.service disabled enabled'\n"
                             "  echo 'ZOMA_ScriptsSvc_B.service    enabled  enabled'\n"
                             "  exit 0\nfi\nexit " +
                             std::to_string(AStandInExit) + "\n");
    fs::permissions(standIn, fs::perms::owner_all);
    fs::remove(calls);
    platform::ProcessOptions options;
    options.Environment["PATH"] = standIn.parent_path().string() + ":/usr/bin:/bin";
    const platform::ProcessResult result = platform::RunProcess({"/bin/sh", (Root() / AScript).string()}, options);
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

TEST_F(RootScriptsTest, StartAndStopTheStoreAndEveryInstalledModule) {
  std::string list = "list-unit-files --no-legend --plain --type=service";
  for (const TInstanceKindDir& kind : InstanceKindDirs) list += " " + std::string(kind.ServicePrefix) + "*";
  EXPECT_EQ(RunScript("_Start.sh"), "0\n" + list +
                                        "\nstart ZOMA_StoreSvc.service\nstart ZOMA_InputMySqlSvc_A.service\n"
                                        "start ZOMA_ScriptsSvc_B.service\n");
  EXPECT_EQ(RunScript("_Stop.sh"), "0\n" + list +
                                       "\nstop ZOMA_InputMySqlSvc_A.service\nstop ZOMA_ScriptsSvc_B.service\n"
                                       "stop ZOMA_StoreSvc.service\n");
  // A failing start or stop does not keep the others from theirs, and is told.
  EXPECT_EQ(RunScript("_Stop.sh", 1), "1\n" + list +
                                          "\nstop ZOMA_InputMySqlSvc_A.service\nstop ZOMA_ScriptsSvc_B.service\n"
                                          "stop ZOMA_StoreSvc.service\n");
}

}  // namespace
