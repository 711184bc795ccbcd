// "/INSTALL" and "/UNINSTALL" of the test module's service program into a
// temporary systemd root (ZOMA_SYSTEMD_ROOT) with the real systemctl: the unit
// text byte for byte, its enabled state, refused installations that leave no
// unit behind, and the account an administrator's installation gives the
// service when other accounts can change its files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

using namespace moduletest;
using Args = std::vector<std::string>;

// Lays out the test module in ATree with an instance "A" that holds the
// file ARelative (root's, 0644), which AChange then changes; returns the
// program.
fs::path WithInstanceFile(const testsupport::InstallTree& ATree, const std::string& ARelative,
                          const std::function<void(const fs::path&)>& AChange) {
  const fs::path program = ATree.AddProgram("ZOMA_TestModule", "TM");
  const fs::path file = ATree.InstanceDir("TM", "A") / ARelative;
  // ARelative may name a subfolder, as in "Tasks/0.INI", so the parent is created first.
  fs::create_directories(file.parent_path());
  platform::WriteFileAtomic(file, "[Test]\r\n");
  // Sets the mode outright, so that the outcome does not depend on the umask or on the mode the
  // write chose. AChange comes after it, otherwise this line would undo a mode that AChange sets.
  fs::permissions(file, fs::perms(0644));
  AChange(file);
  return program;
}

// A test gets its own systemd root in FTemp and its own program tree in FTree. Run starts the
// program as a separate process that finds the root through its environment, and the tests then
// judge the exit code, the output and the files left under Units().
class ModuleInstallTest : public ::testing::Test {
 protected:
  ModuleInstallTest() {
    // The folder must exist before the program runs, and the check that a refusal leaves it empty
    // needs it as well, since fs::is_empty fails on a missing path.
    fs::create_directories(Units());
    // A folder name with a blank: the unit must quote the program path.
    FProgram = FTree.AddProgram("ZOMA_TestModule", "Test Module");
  }

  fs::path Root() const { return FTemp.Path(); }
  fs::path Units() const { return testsupport::UnitDir(Root()); }

  platform::ProcessResult Run(const Args& AArgs) const { return Run(FProgram, AArgs); }
  platform::ProcessResult Run(const fs::path& AProgram, const Args& AArgs) const {
    // The program path is the first element of the argument list, the switches follow in the given
    // order.
    Args argv = {AProgram.string()};
    argv.insert(argv.end(), AArgs.begin(), AArgs.end());
    platform::ProcessOptions options;
    // Standard output and error arrive merged in one text, so comparing Output exactly also shows
    // that nothing else was printed on either stream.
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    // Points the child process at the temporary root. Without it the installation would go to the
    // units of the machine that runs the tests.
    options.Environment["ZOMA_SYSTEMD_ROOT"] = Root().string();
    return platform::RunProcess(argv, options);
  }

  testsupport::TempDir FTemp;
  testsupport::InstallTree FTree;
  fs::path FProgram;
};

TEST_F(ModuleInstallTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  // The display name holds a percent sign, which systemd reads as the start of a specifier in a
  // unit file; the unit must therefore contain "100%%" for "100%".
  const auto installed =
      Run({"/INSTALL", "/name", "ZOMA_TestModuleSvc_A", "/display", "ZOMA Test 100% A"});
  EXPECT_EQ(installed.Exit.ExitCode, 0) << installed.Output;
  EXPECT_EQ(installed.Output, "Service ZOMA_TestModuleSvc_A installed.\n");
  const fs::path unit = Units() / "ZOMA_TestModuleSvc_A.service";
  // The unit names the resolved path, so the expected text has to be built from the canonical path
  // and not from the one the program was started by.
  const std::string program = fs::canonical(FProgram).string();
  // A missing unit file reads as an empty text here and fails the comparison instead of ending the
  // test with an exception.
  EXPECT_EQ(platform::ReadFileBytes(unit).value_or(""),
            "[Unit]\n"
            "Description=ZOMA Test 100%% A\n"
            "X-ZOMA-Description=Exercise the module runtime\n"
            "StartLimitIntervalSec=120\n"
            "StartLimitBurst=5\n"
            "\n"
            "[Service]\n"
            "Type=exec\n"
            "ExecStart=\"" + program + "\" /name ZOMA_TestModuleSvc_A\n"
            // The tree is root's here.
            "User=root\n"
            "Group=root\n"
            "KillSignal=SIGTERM\n"
            "TimeoutStopSec=30\n"
            "Restart=on-failure\n"
            "RestartSec=5\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(testsupport::UnitFileState(Root(), "ZOMA_TestModuleSvc_A.service"), "enabled");
  // Installing opens no log.
  EXPECT_FALSE(fs::exists(FTree.KindDir("Test Module") / "Instances"));

  const auto removed = Run({"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A"});
  EXPECT_EQ(removed.Exit.ExitCode, 0) << removed.Output;
  EXPECT_EQ(removed.Output, "Service ZOMA_TestModuleSvc_A uninstalled.\n");
  EXPECT_FALSE(fs::exists(unit));
  // Enabling leaves a link in the wants folder. With the unit gone that link would dangle, and
  // fs::exists on the path alone follows links and would report it as absent; symlink_status looks
  // at the link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Units() / "multi-user.target.wants" / "ZOMA_TestModuleSvc_A.service")));
}

// Every refused installation or removal: exit code 1, the message as one
// line, no unit left in the folder. A wants folder that is a file makes the
// real systemctl fail to enable.
TEST_F(ModuleInstallTest, RefusedInstallationsLeaveNoUnit) {
  // One message serves for a wrong prefix as well as for a character that is no letter or digit
  // after the prefix, and it is used for installing and for removing.
  const std::string badName =
      "Please specify the service name as ZOMA_TestModuleSvc_ followed by letters and digits with /name switch";
  struct Case {
    Args Arguments;
    // When set, a plain file takes the place of the wants folder while the program runs.
    bool BlockEnable;
    std::string Output;  // the whole output, or its start when ending in "..."
  };
  // The first two cases leave out one switch each. "A_B" and "A b" have the right prefix but a
  // character that is not allowed after it; "ZOMA_InputOpcSvc_A" has a well-formed ending but
  // another prefix. Where the expected text ends in "...", the reason may vary and just the start
  // is fixed.
  const Case cases[] = {
      {{"/INSTALL", "/display", "D"}, false,
       "Service installation failed: Please specify the service name with /name switch\n"},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A"}, false,
       "Service installation failed: Please specify the service displayname with /display switch\n"},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A_B", "/display", "D"}, false,
       "Service installation failed: " + badName + "\n"},
      {{"/INSTALL", "/name", "ZOMA_InputOpcSvc_A", "/display", "D"}, false,
       "Service installation failed: " + badName + "\n"},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A", "/display", "D\\"}, false, "Service installation failed: ..."},
      {{"/INSTALL", "/name", "ZOMA_TestModuleSvc_A", "/display", "D"}, true, "Service installation failed: ..."},
      {{"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A b"}, false, "Service removal failed: " + badName + "\n"},
      {{"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A"}, false, "Service removal failed: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments.back());
    const fs::path wants = Units() / "multi-user.target.wants";
    // The path is free at this point because the units folder is empty at the start of the test
    // and is checked to be empty after each case.
    if (c.BlockEnable) platform::WriteFileAtomic(wants, "");
    const auto result = Run(c.Arguments);
    // The blocking file has to go before the emptiness check below, which would otherwise count it
    // as something the program left behind.
    if (c.BlockEnable) fs::remove(wants);
    EXPECT_EQ(result.Exit.ExitCode, 1);
    const std::string& expected = c.Output;
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      // Searching backwards from position 0 can match at the start alone, so this is a test for
      // the prefix. For "Service removal failed: ..." the three dots are cut off and the rest must
      // open the output.
      EXPECT_EQ(result.Output.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << result.Output;
      // The wording after the prefix is open in this branch, so the count of line ends is what
      // shows that the message is one line.
      EXPECT_EQ(std::count(result.Output.begin(), result.Output.end(), '\n'), 1) << result.Output;
    } else {
      EXPECT_EQ(result.Output, expected);
    }
    // Besides checking this case, it shows that the next one starts without a unit from this one.
    EXPECT_TRUE(fs::is_empty(Units()));
  }
}

// An administrator runs "/INSTALL" as root: the service runs as the one
// account that can change the program, its folders or the instance folder,
// as root only when root alone can, and not at all when two accounts can or
// a whole group can.
TEST_F(ModuleInstallTest, AsRootTheServiceRunsAsTheAccountThatCanChangeIt) {
  // Giving files to other accounts needs root, and so do the expected "User=root" lines, which
  // rest on the test's own files being root's.
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const testsupport::TestAccount owner = testsupport::UnprivilegedAccount();
  const testsupport::TestAccount other = testsupport::SecondUnprivilegedAccount();
  // The two lines stand next to each other and in this order in the unit, so they can be searched
  // for as one text.
  const std::string asOwner = "User=" + owner.User + "\nGroup=" + owner.Group + "\n";
  // lchown changes a link itself and not its target. A failed assertion leaves the lambda but not
  // the test, so the case runs on and the failure is reported with the path.
  const auto chown = [](const fs::path& APath, const testsupport::TestAccount& AAccount) {
    ASSERT_EQ(::lchown(APath.c_str(), AAccount.Uid, AAccount.Gid), 0) << APath;
  };
  struct Case {
    const char* Label;
    // Lays the program out in the tree (or elsewhere in the temporary
    // folder) and returns the path to run it by.
    std::function<fs::path(const testsupport::InstallTree&, const fs::path&)> Setup;
    std::string Expected;  // the unit's account lines, or the output's end after "..."
  };
  // The cases vary one thing at a time in a tree that is otherwise root's. They fall into two
  // groups: expectations with account lines mean that the installation succeeds, those starting
  // with "..." mean a refusal whose message ends that way.
  const Case cases[] = {
      {"root's throughout",
       [](const testsupport::InstallTree& ATree, const fs::path&) { return ATree.AddProgram("ZOMA_TestModule", "TM"); },
       "User=root\nGroup=root\n"},
      {"the account's kind folder",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         const fs::path program = ATree.AddProgram("ZOMA_TestModule", "TM");
         // Hands over the whole kind folder, program included, whereas the next case changes the
         // owner of the instance folder alone and must give the same result.
         testsupport::GiveTree(ATree.KindDir("TM"), owner);
         return program;
       },
       asOwner},
      {"the account's instance folder",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         const fs::path program = ATree.AddProgram("ZOMA_TestModule", "TM");
         chown(ATree.InstanceDir("TM", "A"), owner);
         return program;
       },
       asOwner},
      {"the account's Instances folder, no instance folder yet",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         const fs::path program = ATree.AddProgram("ZOMA_TestModule", "TM");
         fs::create_directories(ATree.KindDir("TM") / "Instances");
         // The instance folder does not exist here, but the owner of its parent could create it
         // with any content, so that owner counts.
         chown(ATree.KindDir("TM") / "Instances", owner);
         return program;
       },
       asOwner},
      {"the kind folder a link to the account's copy in root's folder",
       [&](const testsupport::InstallTree& ATree, const fs::path& AElsewhere) {
         // The real files lie outside the tree and belong to the account; the tree holds just a
         // link to them, in a folder of root's. Judging by the folder around the link would give
         // root, so the account can be found only by following the link.
         const fs::path copy = AElsewhere / "TM" / "ZOMA_TestModule";
         fs::create_directories(copy.parent_path());
         fs::copy_file(testsupport::BuiltProgram("ZOMA_TestModule"), copy);
         testsupport::GiveTree(copy.parent_path(), owner);
         fs::create_directory_symlink(copy.parent_path(), ATree.KindDir("TM"));
         // The program is started through the link, while the unit must name the copy: the check
         // of ExecStart below compares with the canonical path.
         return ATree.KindDir("TM") / "ZOMA_TestModule";
       },
       asOwner},
      {"two accounts",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         const fs::path program = ATree.AddProgram("ZOMA_TestModule", "TM");
         testsupport::GiveTree(ATree.KindDir("TM"), owner);
         // Comes after GiveTree, so that the instance folder ends up with the second account
         // whatever GiveTree did to it. The first account still owns the program, which makes two,
         // and the expected message names the second with the folder it owns.
         chown(ATree.InstanceDir("TM", "A"), other);
         return program;
       },
       "...) and the account " + other.User + " (owner of <tree>/TM/Instances/A" +
           "); a service runs as the one account that can change them\n"},
      {"a group-writable kind folder",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         const fs::path program = ATree.AddProgram("ZOMA_TestModule", "TM");
         // The add option keeps the existing bits. The default would replace the mode, leaving the
         // folder with group write and nothing else.
         fs::permissions(ATree.KindDir("TM"), fs::perms::group_write, fs::perm_options::add);
         return program;
       },
       "...<tree>/TM can be changed by every member of the group root (it is writable by its group)\n"},
      // What the service reads as settings or writes its log into, in a
      // tree that is root's otherwise: files and folders do not take their
      // folder's owner or mode, so each counts.
      {"the account's settings file in root's instance folder",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         // The account owns neither the program nor a folder here, just one file that the service
         // reads, and that is enough to make the service run as that account.
         return WithInstanceFile(ATree, "Config.INI", [&](const fs::path& AFile) { chown(AFile, owner); });
       },
       asOwner},
      {"the account's task file",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         return WithInstanceFile(ATree, "Tasks/0.INI", [&](const fs::path& AFile) { chown(AFile, owner); });
       },
       asOwner},
      {"the account's log file",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         return WithInstanceFile(ATree, "Log/current.log", [&](const fs::path& AFile) { chown(AFile, owner); });
       },
       asOwner},
      {"the account's file in the kind folder's log, which the programs write through",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         const fs::path program = ATree.AddProgram("ZOMA_TestModule", "TM");
         const fs::path log = ATree.KindDir("TM") / "Log" / "current.log";
         fs::create_directories(log.parent_path());
         // The log has to exist before it can change owner, and its folder stays root's.
         platform::WriteFileAtomic(log, "");
         chown(log, owner);
         return program;
       },
       asOwner},
      {"the account's store settings, which every module reads",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         // This file lies in the store's folder, outside the kind folder of the module, so the
         // search for owners must reach beyond the module's own files.
         ATree.WriteStoreIni(24488);
         chown(ATree.StoreDir() / "ZOMA_Store.INI", owner);
         return ATree.AddProgram("ZOMA_TestModule", "TM");
       },
       asOwner},
      {"a world-writable script file",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         return WithInstanceFile(ATree, "Script.TXT",
                                 [](const fs::path& AFile) { fs::permissions(AFile, fs::perms(0666)); });
       },
       "...<tree>/TM/Instances/A/Script.TXT can be changed by every account (it is writable by others)\n"},
      {"a settings file another account may write through its access control list",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         // The owner stays root and the right comes through the access control list. The result is
         // a refusal and not asOwner, even though the list names a single account.
         return WithInstanceFile(ATree, "Config.INI",
                                 [&](const fs::path& AFile) { testsupport::GrantWrite(AFile, owner); });
       },
       "...<tree>/TM/Instances/A/Config.INI can be changed by accounts its access control list names (it is "
       "writable through that list)\n"},
      {"a sticky world-writable instance folder",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         return WithInstanceFile(ATree, "Config.INI",
                                 [](const fs::path& AFile) { fs::permissions(AFile.parent_path(), fs::perms(01777)); });
       },
       "...<tree>/TM/Instances/A can be changed by every account (it is writable by others)\n"},
      {"a sticky world-writable kind folder, no Instances folder yet",
       [&](const testsupport::InstallTree& ATree, const fs::path&) {
         // Nothing is created below the kind folder, so its own mode decides: whoever can write
         // there could add the Instances folder.
         const fs::path program = ATree.AddProgram("ZOMA_TestModule", "TM");
         fs::permissions(ATree.KindDir("TM"), fs::perms(01777));
         return program;
       },
       "...<tree>/TM can be changed by every account (it is writable by others)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // A fresh tree for each case, because owners and modes set by one would otherwise decide the
    // next. The systemd root is the fixture's and is shared, which is why a successful case has to
    // uninstall at its end.
    testsupport::InstallTree tree;
    testsupport::TempDir elsewhere;
    const fs::path program = c.Setup(tree, elsewhere.Path());
    const auto result = Run(program, {"/INSTALL", "/name", "ZOMA_TestModuleSvc_A", "/display", "D"});
    const fs::path unit = Units() / "ZOMA_TestModuleSvc_A.service";
    if (c.Expected.starts_with("...")) {
      std::string tail = c.Expected.substr(3);
      // The path of the tree is known just now, so the placeholder of six characters is filled in
      // here. A refusal without "<tree>" would make replace throw, so expectations of that kind
      // must contain it.
      tail.replace(tail.find("<tree>"), 6, tree.Root().string());
      EXPECT_EQ(result.Exit.ExitCode, 1);
      // Start and end of the output are fixed; what lies between, such as the first of two
      // accounts, is left open.
      EXPECT_TRUE(result.Output.starts_with("Service installation failed: ") && result.Output.ends_with(tail))
          << result.Output;
      EXPECT_FALSE(fs::exists(unit));
      continue;
    }
    EXPECT_EQ(result.Exit.ExitCode, 0) << result.Output;
    const std::string text = platform::ReadFileBytes(unit).value_or("");
    // The line break in front ties the match to the start of a line, so "User=" cannot match
    // inside a longer key.
    EXPECT_NE(text.find("\n" + c.Expected), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStart=\"" + fs::canonical(program).string() + "\""), std::string::npos) << text;
    // Removes the unit from the shared root, so that a later refusal finds no unit there and its
    // check means something.
    EXPECT_EQ(Run(program, {"/UNINSTALL", "/name", "ZOMA_TestModuleSvc_A"}).Exit.ExitCode, 0);
  }
}

}  // namespace
