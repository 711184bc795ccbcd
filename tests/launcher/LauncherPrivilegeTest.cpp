// What the launcher does as root with a tree that an ordinary account can
// change ("nobody" here; we are root): the real launcher as a child process,
// run as root the way pkexec runs it, units written under a test systemd
// root with the real systemctl. The launcher pkexec runs is a copy only root
// can change beside "Installation.TXT" (the administrator's one-time step,
// laid out in a root-only temporary folder); the tree's own copy serves a
// tree only when root alone can change it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Service.h"
#include "tests/support/InstallTree.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string InstallB =
    "1 \"../Scripts\" \"../Scripts/ZOMA_Scripts\" /INSTALL /name \"ZOMA_ScriptsSvc_B\" /display \"ZOMA Script: B\"";
const std::string RemoveB = "1 \"../Scripts\" \"../Scripts/ZOMA_Scripts\" /UNINSTALL /name \"ZOMA_ScriptsSvc_B\"";

const testsupport::TestAccount Root = {0, 0, "root", "root"};

bool StartsWith(const std::string& AText, const std::string& APrefix) { return AText.rfind(APrefix, 0) == 0; }

void Chown(const fs::path& APath, const testsupport::TestAccount& AAccount) {
  ASSERT_EQ(::lchown(APath.c_str(), AAccount.Uid, AAccount.Gid), 0) << APath;
}

class LauncherPrivilegeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners and accounts needs root";
    FOwner = testsupport::UnprivilegedAccount();
    FTree.AddProgram("ZOMA_Launcher", "Launcher");
    FRoot = fs::canonical(FTree.Root());
  }

  fs::path TreeLauncher() const { return FRoot / "Launcher" / "ZOMA_Launcher"; }
  fs::path SystemLauncher() const { return testsupport::InstallSystemLauncher(FSystem, FRoot); }
  fs::path Unit() const { return testsupport::UnitDir(FUnits.Path()) / "ZOMA_ScriptsSvc_B.service"; }
  std::string UnitText() const { return platform::ReadFileBytes(Unit()).value_or(""); }

  // The launcher as root (or as `AAccount` through setpriv), from the file
  // system's root; standard output and error together.
  platform::ProcessResult Launch(const fs::path& ALauncher, const std::string& AArgument,
                                 const testsupport::TestAccount* AAccount = nullptr) const {
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    options.WorkingDir = "/";
    options.Environment["ZOMA_SYSTEMD_ROOT"] = FSystemdRoot.empty() ? FUnits.Path().string() : FSystemdRoot.string();
    const std::vector<std::string> argv = {ALauncher.string(), AArgument};
    return platform::RunProcess(AAccount != nullptr ? testsupport::AsAccount(*AAccount, argv) : argv, options);
  }

  // A stand-in Script program that appends its "Uid:" line (real,
  // effective, saved, file system) to "Ids" beside itself whenever it runs.
  void WriteIdRecorder() const {
    const fs::path program = FRoot / "Scripts" / "ZOMA_Scripts";
    platform::WriteFileAtomic(program, "#!/bin/sh\ngrep '^Uid:' /proc/$$/status >> \"$(dirname \"$0\")/Ids\"\n");
    fs::permissions(program, fs::perms(0755));
  }

  // A root script that writes who ran it into "Marker" in the tree root.
  void WriteRootScript(const char* AName) const {
    platform::WriteFileAtomic(FRoot / AName, "id -u > \"" + (FRoot / "Marker").string() + "\"\nexit 5\n");
  }

  testsupport::TempDir FUnits;
  // The launcher's ZOMA_SYSTEMD_ROOT when not FUnits.
  fs::path FSystemdRoot;
  testsupport::TempDir FSystem;
  testsupport::InstallTree FTree;
  fs::path FRoot;
  testsupport::TestAccount FOwner;
};

// The launcher, its folder or its tree record changeable by another
// account: as root it does nothing and says what the administrator must do;
// run by that account itself it acts with that account's rights.
TEST_F(LauncherPrivilegeTest, RefusesAsRootWhenAnotherAccountCanChangeIt) {
  WriteRootScript("_Stop.sh");
  const std::string stop = "1 \"..\" /bin/sh ../_Stop.sh";
  struct Case {
    const char* Label;
    std::function<fs::path()> Setup;  // returns the launcher to run
    std::string Reason;               // the start of the reason
  };
  const Case cases[] = {
      {"the tree is the account's",
       [&] {
         testsupport::GiveTree(FRoot, FOwner);
         return TreeLauncher();
       },
       TreeLauncher().string() + " can be changed by the account nobody (owner of " + FRoot.string() + ")"},
      {"the launcher file is the account's",
       [&] {
         Chown(TreeLauncher(), FOwner);
         return TreeLauncher();
       },
       TreeLauncher().string() + " can be changed by the account nobody (owner of " + TreeLauncher().string() + ")"},
      {"the tree record is the account's",
       [&] {
         const fs::path launcher = SystemLauncher();
         Chown(launcher.parent_path() / "Installation.TXT", FOwner);
         return launcher;
       },
       (FSystem.Path() / "libexec" / "Installation.TXT").string() + " can be changed by the account nobody"},
      // Anyone may put the files it reads beside it first.
      {"the launcher's folder is sticky and world-writable",
       [&] {
         fs::permissions(TreeLauncher().parent_path(), fs::perms(01777));
         return TreeLauncher();
       },
       TreeLauncher().parent_path().string() + " can be changed by every account (it is writable by others)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    testsupport::GiveTree(FRoot, Root);
    fs::permissions(TreeLauncher().parent_path(), fs::perms(0755));
    const fs::path launcher = c.Setup();
    const platform::ProcessResult result = Launch(launcher, stop);
    EXPECT_EQ(result.Exit.Text(), "exit code 3");
    EXPECT_TRUE(StartsWith(result.Output, "ZOMA_Launcher: Command refused: " + c.Reason)) << result.Output;
    EXPECT_EQ(std::count(result.Output.begin(), result.Output.end(), '\n'), 1) << result.Output;
    EXPECT_FALSE(fs::exists(FRoot / "Marker"));
  }
  // The launcher says what to do: install it where only root can change it
  // and name the tree.
  fs::permissions(TreeLauncher().parent_path(), fs::perms(0755));
  testsupport::GiveTree(FRoot, FOwner);
  const platform::ProcessResult result = Launch(TreeLauncher(), stop);
  EXPECT_NE(result.Output.find("install -D -o root -g root -m 0755 " + TreeLauncher().string() + " " +
                               ZOMA_SYSTEM_LAUNCHER),
            std::string::npos)
      << result.Output;
  EXPECT_NE(result.Output.find("Installation.TXT"), std::string::npos) << result.Output;

  // Run by the account, it runs the account's script as the account.
  const platform::ProcessResult asOwner = Launch(TreeLauncher(), stop, &FOwner);
  EXPECT_EQ(asOwner.Exit.Text(), "exit code 5") << asOwner.Output;
  EXPECT_EQ(platform::ReadFileBytes(FRoot / "Marker").value_or("none"), std::to_string(FOwner.Uid) + "\n");
}

// The tool's install and removal for a kind program the account can change:
// the launcher writes the unit itself, for the account, and never runs the
// program as root. Once through the system copy for a tree that is the
// account's throughout, once through the tree's own launcher where root owns
// the root and the launcher but the account owns the kind folder.
TEST_F(LauncherPrivilegeTest, InstallsTheAccountsProgramForTheAccountWithoutRunningIt) {
  struct Case {
    const char* Label;
    std::function<fs::path()> Setup;
  };
  const Case cases[] = {
      {"the account's tree, the system launcher",
       [&] {
         testsupport::GiveTree(FRoot, FOwner);
         return SystemLauncher();
       }},
      {"the account's kind folder, the tree's launcher",
       [&] {
         testsupport::GiveTree(FRoot / "Scripts", FOwner);
         return TreeLauncher();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    testsupport::GiveTree(FRoot, Root);
    WriteIdRecorder();
    const fs::path launcher = c.Setup();
    platform::ProcessResult result = Launch(launcher, InstallB);
    EXPECT_EQ(result.Exit.Text(), "exit code 0") << result.Output;
    EXPECT_EQ(result.Output, "Service ZOMA_ScriptsSvc_B installed.\n");
    const std::string unit = UnitText();
    EXPECT_NE(unit.find("\nX-ZOMA-Description=Executing Pascal scripts for data processing\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nExecStart=\"" + (FRoot / "Scripts" / "ZOMA_Scripts").string() +
                        "\" /name ZOMA_ScriptsSvc_B\nUser=" + FOwner.User + "\nGroup=" + FOwner.Group + "\n"),
              std::string::npos)
        << unit;
    EXPECT_EQ(testsupport::UnitFileState(FUnits.Path(), "ZOMA_ScriptsSvc_B.service"), "enabled");

    result = Launch(launcher, RemoveB);
    EXPECT_EQ(result.Exit.Text(), "exit code 0") << result.Output;
    EXPECT_EQ(result.Output, "Service ZOMA_ScriptsSvc_B uninstalled.\n");
    EXPECT_FALSE(fs::exists(Unit()));

    // Whatever ran the program, none of its user ids was root's.
    std::istringstream lines(platform::ReadFileBytes(FRoot / "Scripts" / "Ids").value_or(""));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream ids(line.substr(4));
      for (std::string id; ids >> id;) EXPECT_NE(id, "0") << line;
    }
    fs::remove(FRoot / "Scripts" / "Ids");
  }
}

// The kind folder made a symbolic link to the account's copy of the program
// elsewhere: no unit, and the reason.
TEST_F(LauncherPrivilegeTest, RefusesAKindProgramThatLiesOutsideTheTree) {
  testsupport::TempDir elsewhere;
  const fs::path copy = elsewhere.Path() / "Scripts" / "ZOMA_Scripts";
  fs::create_directories(copy.parent_path());
  fs::copy_file(testsupport::BuiltProgram("ZOMA_Scripts"), copy);
  elsewhere.Write("Scripts/Instances/B/Config.INI", "[Script]\r\nFileRoots=/\r\n");
  fs::remove_all(FRoot / "Scripts");
  fs::create_directory_symlink(copy.parent_path(), FRoot / "Scripts");
  testsupport::GiveTree(FRoot, FOwner);
  testsupport::GiveTree(elsewhere.Path(), FOwner);

  const platform::ProcessResult result = Launch(SystemLauncher(), InstallB);
  EXPECT_EQ(result.Exit.Text(), "exit code 3") << result.Output;
  EXPECT_EQ(result.Output, "ZOMA_Launcher: Command refused: the program \"" +
                               (FRoot / "Scripts" / "ZOMA_Scripts").string() + "\" leads to \"" + copy.string() +
                               "\" through a symbolic link; the launcher installs only programs that lie in its "
                               "installation by their real path\n");
  EXPECT_FALSE(fs::exists(Unit()));
}

// A program and an instance folder that two accounts can change give no
// service: it would run with the rights of one for the other.
TEST_F(LauncherPrivilegeTest, RefusesAServiceThatTwoAccountsCanChange) {
  const testsupport::TestAccount other = testsupport::SecondUnprivilegedAccount();
  FTree.AddProgram("ZOMA_Scripts", "Scripts");
  const fs::path instance = FTree.InstanceDir("Scripts", "B");
  testsupport::GiveTree(FRoot, FOwner);
  Chown(instance, other);

  const platform::ProcessResult result = Launch(SystemLauncher(), InstallB);
  EXPECT_EQ(result.Exit.Text(), "exit code 1") << result.Output;
  // The line of a service program's "/INSTALL", once.
  EXPECT_EQ(result.Output, "Service installation failed: the program and its files can be changed by the "
                           "account nobody (owner of " +
                               FRoot.string() + ") and the account " + other.User + " (owner of " + instance.string() +
                               "); a service runs as the one account that can change them\n");
  EXPECT_FALSE(fs::exists(Unit()));
}

// "_Start.sh" and "_Stop.sh" run as root only when root alone can change
// them and their folders; otherwise the launcher does their steps itself
// (here: no service is installed).
TEST_F(LauncherPrivilegeTest, RunsTheRootScriptsOnlyWhenRootAloneCanChangeThem) {
  WriteRootScript("_Start.sh");
  WriteRootScript("_Stop.sh");
  const std::string none = "No service of the installation \"" + FRoot.string() + "\" is installed.\n";

  // Root's tree and script: it runs, as root.
  platform::ProcessResult result = Launch(TreeLauncher(), "1 \"..\" /bin/sh ../_Stop.sh");
  EXPECT_EQ(result.Exit.Text(), "exit code 5") << result.Output;
  EXPECT_EQ(platform::ReadFileBytes(FRoot / "Marker").value_or("none"), "0\n");
  fs::remove(FRoot / "Marker");

  // The account's script in root's tree.
  Chown(FRoot / "_Start.sh", FOwner);
  result = Launch(TreeLauncher(), "1 \"..\" /bin/sh ../_Start.sh");
  EXPECT_EQ(result.Exit.Text(), "exit code 0");
  EXPECT_EQ(result.Output, none);
  EXPECT_FALSE(fs::exists(FRoot / "Marker"));

  // Root's script in the account's tree, through the system launcher.
  Chown(FRoot, FOwner);
  result = Launch(SystemLauncher(), "1 \"..\" /bin/sh ../_Stop.sh");
  EXPECT_EQ(result.Exit.Text(), "exit code 0");
  EXPECT_EQ(result.Output, none);
  EXPECT_FALSE(fs::exists(FRoot / "Marker"));
}

// A systemd root that another account can change: as root the launcher
// takes no unit folder from it (that account could lead root's writes
// anywhere through its links) and says why.
TEST_F(LauncherPrivilegeTest, RefusesASystemdRootAnotherAccountCanChange) {
  FTree.AddProgram("ZOMA_Scripts", "Scripts");
  struct Case {
    const char* Label;
    // Lays out the systemd root in `APlace` and returns it.
    std::function<fs::path(const fs::path& APlace)> Setup;
    std::string Reason;  // after the root's name; "<place>" stands for APlace
  };
  const Case cases[] = {
      {"the account's own folder",
       [&](const fs::path& APlace) {
         testsupport::GiveTree(APlace, FOwner);
         return APlace;
       },
       " can be changed by the account nobody (owner of <place>)"},
      // Anyone may create the missing root in a sticky folder after the
      // check, and then lead root's writes anywhere.
      {"a root yet to be made in a sticky folder every account writes",
       [](const fs::path& APlace) {
         fs::permissions(APlace, fs::perms(01777));
         return APlace / "units";
       },
       ": <place> can be changed by every account (it is writable by others)"},
      // Root would run whatever the account puts there as systemctl.
      {"a missing systemctl in the account's folder",
       [&](const fs::path& APlace) {
         fs::create_directories(APlace / "usr" / "bin");
         testsupport::GiveTree(APlace / "usr", FOwner);
         return APlace;
       },
       " can be changed by the account nobody (owner of <place>/usr)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    testsupport::TempDir place;
    FSystemdRoot = c.Setup(place.Path());
    std::string reason = c.Reason;
    reason.replace(reason.find("<place>"), 7, place.Path().string());
    const platform::ProcessResult result = Launch(TreeLauncher(), InstallB);
    EXPECT_EQ(result.Exit.Text(), "exit code 3") << result.Output;
    EXPECT_TRUE(StartsWith(result.Output, "ZOMA_Launcher: Command refused: the systemd root \"" +
                                              FSystemdRoot.string() + "\" (ZOMA_SYSTEMD_ROOT)" + reason))
        << result.Output;
    EXPECT_FALSE(fs::exists(testsupport::UnitDir(FSystemdRoot)));
  }
}

// The system copy serves its own tree: another tree's units (their program
// lies there) are neither removed nor started nor stopped through it, the
// store's unit included; nothing runs, and the reason names both.
TEST_F(LauncherPrivilegeTest, ActsOnlyOnTheUnitsOfTheTreeItServes) {
  FTree.AddProgram("ZOMA_Scripts", "Scripts");
  testsupport::TempDir other;
  const fs::path otherRoot = fs::canonical(other.Path());
  const fs::path unitDir = testsupport::UnitDir(FUnits.Path());
  fs::create_directories(unitDir);
  for (const auto& [service, program] :
       {std::pair<std::string, fs::path>{"ZOMA_ScriptsSvc_B", otherRoot / "Scripts/ZOMA_Scripts"},
        {"ZOMA_StoreSvc", otherRoot / "Store/ZOMA_Store"}}) {
    platform::WriteFileAtomic(unitDir / (service + ".service"),
                              platform::ServiceUnitText({service, service, "test", program, service != "ZOMA_StoreSvc"}));
  }
  const fs::path calls = FUnits.Path() / "calls";
  const fs::path systemctl = FUnits.Write("usr/bin/systemctl", "#!/bin/sh\necho \"$*\" >> " + calls.string() + "\n");
  fs::permissions(systemctl, fs::perms(0755));
  const fs::path launcher = SystemLauncher();

  struct Case {
    std::string Command;
    std::string Unit;
    fs::path Program;
  };
  const Case cases[] = {
      {RemoveB, "ZOMA_ScriptsSvc_B", otherRoot / "Scripts/ZOMA_Scripts"},
      {"0 \"/\" systemctl stop ZOMA_ScriptsSvc_B.service", "ZOMA_ScriptsSvc_B", otherRoot / "Scripts/ZOMA_Scripts"},
      {"0 \"/\" systemctl start ZOMA_StoreSvc.service", "ZOMA_StoreSvc", otherRoot / "Store/ZOMA_Store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    const platform::ProcessResult result = Launch(launcher, c.Command);
    EXPECT_EQ(result.Exit.Text(), "exit code 3") << result.Output;
    EXPECT_EQ(result.Output, "ZOMA_Launcher: Command refused: the service " + c.Unit + " runs \"" +
                                 c.Program.string() + "\", outside the installation \"" + FRoot.string() +
                                 "\" that this launcher serves\n");
    EXPECT_TRUE(fs::exists(unitDir / (c.Unit + ".service")));
    EXPECT_FALSE(fs::exists(calls)) << platform::ReadFileBytes(calls).value_or("");
  }
}

// The launcher decides the service's account by everything the service
// reads as code or settings, also in a tree that is root's: a settings file
// of another account gives that account, a script file every account can
// change or a sticky folder every account can write into gives no service.
TEST_F(LauncherPrivilegeTest, AnInstanceFileAnotherAccountCanChangeNeverGivesRoot) {
  FTree.AddProgram("ZOMA_Scripts", "Scripts");
  const fs::path instance = FTree.InstanceDir("Scripts", "B");
  struct Case {
    const char* Label;
    std::function<void()> Setup;
    std::string Expected;  // the unit's account lines, or the refusal's end after "..."
  };
  const Case cases[] = {
      {"the account's settings file", [&] { Chown(instance / "Config.INI", FOwner); },
       "User=" + FOwner.User + "\nGroup=" + FOwner.Group + "\n"},
      {"a world-writable script file", [&] { fs::permissions(instance / "Script.TXT", fs::perms(0666)); },
       "..." + (instance / "Script.TXT").string() + " can be changed by every account (it is writable by others)\n"},
      {"a sticky world-writable instance folder", [&] { fs::permissions(instance, fs::perms(01777)); },
       "..." + instance.string() + " can be changed by every account (it is writable by others)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    fs::permissions(instance, fs::perms(0755));
    for (const char* name : {"Config.INI", "Script.TXT"}) {
      platform::WriteFileAtomic(instance / name, "");
      fs::permissions(instance / name, fs::perms(0644));
      Chown(instance / name, Root);
    }
    c.Setup();
    const platform::ProcessResult result = Launch(TreeLauncher(), InstallB);
    if (c.Expected.starts_with("...")) {
      EXPECT_EQ(result.Exit.Text(), "exit code 1") << result.Output;
      EXPECT_TRUE(StartsWith(result.Output, "Service installation failed: ")) << result.Output;
      EXPECT_TRUE(result.Output.ends_with(c.Expected.substr(3))) << result.Output;
      EXPECT_FALSE(fs::exists(Unit()));
      continue;
    }
    EXPECT_EQ(result.Exit.Text(), "exit code 0") << result.Output;
    EXPECT_NE(UnitText().find("\n" + c.Expected), std::string::npos) << UnitText();
    EXPECT_EQ(Launch(TreeLauncher(), RemoveB).Exit.Text(), "exit code 0");
  }
}

// Under umask 000 the unit, and the folders made for it, are still root's
// alone to change: whoever runs the launcher or a program's "/INSTALL"
// passes its umask on.
TEST_F(LauncherPrivilegeTest, UnitsAreWrittenWithTheirOwnModesWhateverTheUmask) {
  const fs::path program = FTree.AddProgram("ZOMA_Scripts", "Scripts");
  struct Case {
    const char* Label;
    std::vector<std::string> Argv;
  };
  const Case cases[] = {
      {"the launcher", {TreeLauncher().string(), InstallB}},
      {"the program's /INSTALL", {program.string(), "/INSTALL", "/name", "ZOMA_ScriptsSvc_B", "/display", "D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    testsupport::TempDir units;
    std::vector<std::string> argv = {"/bin/sh", "-c", "umask 000 && exec \"$@\"", "sh"};
    argv.insert(argv.end(), c.Argv.begin(), c.Argv.end());
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    options.Environment["ZOMA_SYSTEMD_ROOT"] = units.Path().string();
    const platform::ProcessResult result = platform::RunProcess(argv, options);
    ASSERT_EQ(result.Output, "Service ZOMA_ScriptsSvc_B installed.\n");
    const fs::path unitDir = testsupport::UnitDir(units.Path());
    const auto mode = [](const fs::path& APath) {
      struct stat info {};
      EXPECT_EQ(::stat(APath.c_str(), &info), 0) << APath;
      return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(unitDir / "ZOMA_ScriptsSvc_B.service"), 0644u);
    // The folders we create; the wants folder is systemctl's.
    for (const fs::path& dir : {units.Path() / "etc", unitDir.parent_path(), unitDir}) {
      EXPECT_EQ(mode(dir), 0755u) << dir;
    }
  }
}

// The longest instance name the tool allows, with the longest prefix, and
// a "$" in the installation path: the unit is one systemd takes, and it
// names the program that is there.
TEST_F(LauncherPrivilegeTest, LongNamesAndDollarSignsGiveValidUnits) {
  testsupport::TempDir place;
  const fs::path dollarTree = place.Path() / "plant$HOME$$";
  fs::create_directories(dollarTree / "Launcher");
  fs::copy_file(TreeLauncher(), dollarTree / "Launcher" / "ZOMA_Launcher");
  const std::string longName(200, 'L');
  struct Case {
    const char* Label;
    fs::path Tree;
    const char* KindFolder;
    std::string Program;
    std::string Service;
    std::string Display;
  };
  const Case cases[] = {
      {"a 200-character name", FRoot, "InputWeihenstephan", "ZOMA_InputWeihenstephan",
       "ZOMA_InputWeihenstephanSvc_" + longName, "ZOMA Input Weihenstephan: " + longName},
      {"a \"$\" in the installation path", dollarTree, "Scripts", "ZOMA_Scripts", "ZOMA_ScriptsSvc_B",
       "ZOMA Script: B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const fs::path program = c.Tree / c.KindFolder / c.Program;
    fs::create_directories(program.parent_path());
    fs::copy_file(testsupport::BuiltProgram(c.Program), program);
    const std::string folder = std::string("../") + c.KindFolder;
    const platform::ProcessResult result =
        Launch(c.Tree / "Launcher" / "ZOMA_Launcher", "1 \"" + folder + "\" \"" + folder + "/" + c.Program +
                                                         "\" /INSTALL /name \"" + c.Service + "\" /display \"" +
                                                         c.Display + "\"");
    EXPECT_EQ(result.Output, "Service " + c.Service + " installed.\n");
    const fs::path unit = testsupport::UnitDir(FUnits.Path()) / (c.Service + ".service");
    if (!fs::exists(unit)) continue;
    const std::string text = platform::ReadFileBytes(unit).value_or("");
    EXPECT_NE(text.find("\nExecStart=\"" + program.string() + "\" /name " + c.Service + "\n"), std::string::npos)
        << text;
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    options.MergeStdErr = true;
    const platform::ProcessResult verified =
        platform::RunProcess({"systemd-analyze", "verify", unit.string()}, options);
    EXPECT_EQ(verified.Exit.Text(), "exit code 0") << verified.Output;
  }
}

}  // namespace
