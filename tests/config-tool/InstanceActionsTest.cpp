// Install and removal flows over a temporary installation tree, with the
// real systemctl backend asking a stand-in systemctl (no systemd runs here)
// and a launcher runner that records each command and plays its effect on
// the stand-in's unit folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config-tool/core/InstanceActions.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/support/Immutable.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;

class InstanceActionsTest : public ::testing::Test {
 protected:
  // Units() is called here while the fixture is still being built; that works because it reads
  // only FTemp, which is declared first.
  InstanceActionsTest()
      : FBackend(tooltest::WriteFakeSystemctl(FTemp.Path() / "bin", Units()).string()),
        FContext{tooltest::TreePaths(FTemp.Path() / "Config"), FBackend, FLauncher, FMessages} {
    tooltest::QtApp();
    fs::create_directories(FTemp.Path() / "Config");
    fs::create_directories(FTemp.Path() / "Scripts/Instances");
    // The module program's effect: the unit appears or goes.
    FLauncher.OnRun = [this](const TLauncherCommand& ACommand) {
      if (!FServiceProgramWorks) return;
      // The order of the two searches does not matter: "/UNINSTALL" does not contain "/INSTALL",
      // since the slash there stands before the U.
      if (ACommand.Text.find("/INSTALL") != std::string::npos) {
        FTemp.Write("units/ZOMA_ScriptsSvc_" + FName + ".service", "Description=ZOMA Script: " + FName + "\n");
      } else if (ACommand.Text.find("/UNINSTALL") != std::string::npos) {
        // Removing a missing file is no error for fs::remove. A ".state" file written by a test
        // stays behind.
        fs::remove(Units() / ("ZOMA_ScriptsSvc_" + FName + ".service"));
      }
    };
  }

  fs::path Units() const { return FTemp.Path() / "units"; }
  fs::path Instance(const std::string& AName) const { return FTemp.Path() / "Scripts/Instances" / AName; }

  TInstallOutcome Install(const std::string& AName, const std::string& ANotes = "") {
    FName = AName;
    return InstallInstance(FContext, "Script", AName, ANotes);
  }
  bool Remove(const std::string& AName) {
    FName = AName;
    return RemoveInstance(FContext, "Script", AName);
  }
  // Puts a service in place without the launcher, so no command is recorded and no instance folder
  // is made.
  void AddService(const std::string& AName, const char* AState) {
    FTemp.Write("units/ZOMA_ScriptsSvc_" + AName + ".service", "Description=ZOMA Script: " + AName + "\n");
    FTemp.Write("units/ZOMA_ScriptsSvc_" + AName + ".service.state", AState);
  }

  // Must stay the first member: the backend's and the context's initializers take their paths from
  // it.
  testsupport::TempDir FTemp;
  TSystemctlBackend FBackend;
  tooltest::TRecordingLauncher FLauncher;
  tooltest::TRecordingMessages FMessages;
  TToolContext FContext;
  std::string FName;
  // While false, commands are still recorded but the units folder stays as it is.
  bool FServiceProgramWorks = true;
};

TEST_F(InstanceActionsTest, InstallCreatesFolderServiceAndFirstFiles) {
  // The kind's instances folder is created when missing.
  fs::remove_all(FTemp.Path() / "Scripts/Instances");
  EXPECT_EQ(Install("Totals", "first line\nsecond line"), TInstallOutcome::Installed);
  EXPECT_TRUE(FMessages.Messages.empty());
  ASSERT_EQ(FLauncher.Commands.size(), 1u);
  EXPECT_EQ(FLauncher.Commands[0].Text,
            "1 \"../Scripts\" \"../Scripts/ZOMA_Scripts\" /INSTALL /name \"ZOMA_ScriptsSvc_Totals\" /display "
            "\"ZOMA Script: Totals\"");
  // The notes go in with bare line feeds and no final break; the file has CRLF after both lines,
  // the last included.
  EXPECT_EQ(FTemp.Read("Scripts/Instances/Totals/Notes.TXT"), "first line\r\nsecond line\r\n");
  const platform::IniFile ini(Instance("Totals") / "Config.INI");
  // The time varies from run to run, so only its length is checked: 14 digits and 5 separators
  // make 19.
  EXPECT_EQ(ini.ReadString("Service", "Created", "").size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_FALSE(FContext.Busy);
}

TEST_F(InstanceActionsTest, InstallRefusals) {
  // A folder alone, with no unit behind it, is enough for the name to be taken.
  fs::create_directories(Instance("Taken"));
  struct Case {
    std::string Name;
    TInstallOutcome Outcome;
    std::string Message;
  };
  // The last name holds nothing but the letter a, 201 times, so its length alone gets it refused.
  const Case cases[] = {
      {"Taken", TInstallOutcome::NameTaken, "Instance with that name already exists"},
      // Names equal but for the case of their letters are one instance.
      {"TAKEN", TInstallOutcome::NameTaken, "Instance with that name already exists"},
      {"tAkEn", TInstallOutcome::NameTaken, "Instance with that name already exists"},
      {"", TInstallOutcome::Failed, "Please enter an instance name."},
      {"a b", TInstallOutcome::Failed, "Invalid instance name"},
      {std::string(201, 'a'), TInstallOutcome::Failed, "Invalid instance name"},
  };
  for (const Case& c : cases) {
    // Messages pile up over calls; clearing them lets the comparison below demand exactly one
    // message for this case.
    FMessages.Messages.clear();
    EXPECT_EQ(Install(c.Name), c.Outcome) << c.Name;
    EXPECT_EQ(FMessages.Messages, std::vector<std::string>{c.Message}) << c.Name;
  }
  EXPECT_TRUE(FLauncher.Commands.empty());
  // No refused name left a folder behind, not even "TAKEN", which a case-sensitive file system
  // would have accepted beside "Taken".
  EXPECT_EQ(platform::ListOrdered(FTemp.Path() / "Scripts/Instances", platform::EntryKind::Folders),
            std::vector<std::string>{"Taken"});
  // No kind chosen, or busy: nothing at all.
  EXPECT_EQ(InstallInstance(FContext, "", "A", ""), TInstallOutcome::Nothing);
  FContext.Busy = true;
  EXPECT_EQ(Install("A"), TInstallOutcome::Nothing);
  EXPECT_FALSE(fs::exists(Instance("A")));
}

TEST_F(InstanceActionsTest, InstallStopsWhenTheFolderCannotBeCreated) {
  fs::remove_all(FTemp.Path() / "Scripts/Instances");
  // A plain file at the parent's path makes the creation fail for root too, whom missing
  // permissions would not stop.
  FTemp.Write("Scripts/Instances", "a file in the way");
  EXPECT_EQ(Install("A"), TInstallOutcome::Failed);
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"Could not create instance folder"});
  // The folder comes before the service command, so a failure here leaves no unit to undo.
  EXPECT_TRUE(FLauncher.Commands.empty());
}

TEST_F(InstanceActionsTest, ServiceNotCreatedRemovesTheEmptyFolder) {
  FServiceProgramWorks = false;
  FLauncher.Outcome.Exit = {1, 0};
  // The launcher's output line is what the user gets as the reason, after a blank line.
  FLauncher.Outcome.Lines = {"Service installation failed: the reason"};
  EXPECT_EQ(Install("A", "notes"), TInstallOutcome::Failed);
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"Could not install service instance\n\n"
                                                         "Service installation failed: the reason"});
  // The same text in both lists means it was raised as an error and nothing else was shown.
  EXPECT_EQ(FMessages.Errors, FMessages.Messages);
  EXPECT_EQ(FLauncher.Commands.size(), 1u);
  EXPECT_FALSE(fs::exists(Instance("A")));

  // The launcher says it installed the unit, but the service manager does
  // not know it: the folder stays with the unit, and the user learns so.
  FMessages.Messages.clear();
  // The default outcome counts as success, while the hook is still off and writes no unit file.
  FLauncher.Outcome = {};
  EXPECT_EQ(Install("B", "notes"), TInstallOutcome::Installed);
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"The service ZOMA_ScriptsSvc_B was installed, but the "
                                                         "service manager could not confirm it: it does not know "
                                                         "the service."});
  EXPECT_EQ(FTemp.Read("Scripts/Instances/B/Notes.TXT"), "notes\r\n");
}

TEST_F(InstanceActionsTest, RemovalOnlyWhenStopped) {
  ASSERT_EQ(Install("A"), TInstallOutcome::Installed);
  FTemp.Write("units/ZOMA_ScriptsSvc_A.service.state", "active");
  // Drops the install command, so that an empty list below proves the refused removal ran nothing.
  FLauncher.Commands.clear();
  EXPECT_FALSE(Remove("A"));
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"The service can only be removed in the stopped state."});
  EXPECT_TRUE(FLauncher.Commands.empty());
  EXPECT_TRUE(fs::exists(Instance("A") / "Notes.TXT"));

  FTemp.Write("units/ZOMA_ScriptsSvc_A.service.state", "inactive");
  FMessages.Messages.clear();
  EXPECT_TRUE(Remove("A"));
  EXPECT_TRUE(FMessages.Messages.empty());
  ASSERT_EQ(FLauncher.Commands.size(), 1u);
  EXPECT_EQ(FLauncher.Commands[0].Text,
            "1 \"../Scripts\" \"../Scripts/ZOMA_Scripts\" /UNINSTALL /name \"ZOMA_ScriptsSvc_A\"");
  EXPECT_FALSE(fs::exists(Instance("A")));
}

TEST_F(InstanceActionsTest, ServiceStillThereKeepsTheFolder) {
  // "failed" counts as stopped: the removal gets as far as the command instead of being refused
  // for the state.
  AddService("A", "failed");
  fs::create_directories(Instance("A"));
  FServiceProgramWorks = false;
  EXPECT_FALSE(Remove("A"));
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"Could not remove service instance"});
  EXPECT_EQ(FMessages.Errors, FMessages.Messages);
  // The folder goes only once the service is gone.
  EXPECT_TRUE(fs::exists(Instance("A")));
}

// A folder that cannot be deleted: the message names it and says why.
TEST_F(InstanceActionsTest, AFolderThatCannotBeDeletedIsNamedWithTheReason) {
  FTemp.Write("Scripts/Instances/Stuck/Config.INI", "x");
  {
    // The inner block ends the guard before the temporary tree is cleaned up, which could not
    // delete an immutable file.
    const testsupport::Immutable stuck(Instance("Stuck") / "Config.INI");
    if (!stuck.Set()) GTEST_SKIP() << "the immutable flag needs root and a file system that has it";
    // True although the folder is still there: the leftover is reported as an error, not through
    // the result.
    EXPECT_TRUE(Remove("Stuck"));
  }
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Could not delete instance folder " +
                                                       Instance("Stuck").string() + ": Operation not permitted"});
}

TEST_F(InstanceActionsTest, FoldersWithoutServiceGoWithoutCommand) {
  // A folder made by hand, one with a name no service can have, and a link
  // whose target must survive.
  FTemp.Write("Scripts/Instances/Hand/Tasks/0.INI", "x");
  // Installing refuses "a b", but removal has to accept it, or such a folder could not be cleared
  // away.
  fs::create_directories(Instance("a b"));
  FTemp.Write("target/keep.txt", "keep");
  fs::create_directory_symlink(FTemp.Path() / "target", Instance("Link"));
  for (const char* name : {"Hand", "a b", "Link"}) {
    EXPECT_TRUE(Remove(name)) << name;
    // symlink_status looks at the link itself; following it would miss a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Instance(name)))) << name;
  }
  EXPECT_EQ(FTemp.Read("target/keep.txt"), "keep");
  EXPECT_TRUE(FLauncher.Commands.empty());
  EXPECT_TRUE(FMessages.Messages.empty());
  EXPECT_TRUE(fs::exists(FTemp.Path() / "Scripts/Instances"));
  // Joined to the instances folder, "" and "." give that folder itself and ".." its parent, so
  // deleting them would take the other instances along.
  for (const char* name : {"", ".", ".."}) {
    FMessages.Messages.clear();
    EXPECT_FALSE(Remove(name)) << name;
    EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"Invalid instance name"}) << name;
  }
  EXPECT_TRUE(fs::exists(FTemp.Path() / "Scripts/Instances"));
}

}  // namespace
