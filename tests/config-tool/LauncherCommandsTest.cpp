// The launcher's command texts, golden, and the refusals of invalid names;
// which launcher the tool may run, and the manager command beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/LauncherInstallation.h"
#include "config-tool/core/LauncherCommands.h"
#include "tests/support/TempDir.h"

namespace {

using namespace configtool;

// Finds a kind by its caption, which need not match its service name: "Script" leads to units that
// begin with ZOMA_ScriptsSvc.
const TInstanceKindDir& Kind(std::string_view ACaption) {
  const TInstanceKindDir* kind = FindInstanceKind(ACaption);
  EXPECT_NE(kind, nullptr) << ACaption;
  return *kind;
}

TEST(LauncherCommandsTest, GoldenTexts) {
  // The root, the parent of this Config folder, contains a blank. The texts of the two "all"
  // commands therefore show that the script path is quoted.
  const TToolPaths paths("/opt/my root/Config");
  struct Case {
    std::optional<TLauncherCommand> Command;
    std::string Text;
  };
  // Folder, program and service are spelled on their own and cannot be derived from each other:
  // the folder InputOpcUA holds ZOMA_InputOpcUa. Install and remove use paths relative to the
  // tree, while start and stop run in "/" with the unit's full name.
  const Case cases[] = {
      {InstallCommand(Kind("Input Modbus TCP"), "Line4"),
       "1 \"../InputModbusTcp\" \"../InputModbusTcp/ZOMA_InputModbusTcp\" /INSTALL /name "
       "\"ZOMA_InputModbusTcpSvc_Line4\" /display \"ZOMA Modbus TCP: Line4\""},
      {InstallCommand(Kind("Input OPC UA"), "A1"),
       "1 \"../InputOpcUA\" \"../InputOpcUA/ZOMA_InputOpcUa\" /INSTALL /name \"ZOMA_InputOpcUaSvc_A1\" "
       "/display \"ZOMA Input OPC UA: A1\""},
      {RemoveCommand(Kind("Input CSV"), "x"),
       "1 \"../InputCsv\" \"../InputCsv/ZOMA_InputCsv\" /UNINSTALL /name \"ZOMA_InputCsvSvc_x\""},
      {StartCommand(paths, Kind("Script"), "Totals"), "0 \"/\" systemctl start ZOMA_ScriptsSvc_Totals.service"},
      {StopCommand(paths, Kind("Target OPC UA"), "T"), "0 \"/\" systemctl stop ZOMA_TargetOpcUaSvc_T.service"},
      {StartStoreCommand(paths), "0 \"/\" systemctl start ZOMA_StoreSvc.service"},
      {StopStoreCommand(paths), "0 \"/\" systemctl stop ZOMA_StoreSvc.service"},
      {StartAllCommand(paths), "0 \"/\" /bin/sh \"/opt/my root/_Start.sh\""},
      {StopAllCommand(paths), "0 \"/\" /bin/sh \"/opt/my root/_Stop.sh\""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.Command.has_value()) << c.Text;
    EXPECT_EQ(c.Command->Text, c.Text);
  }
}

TEST(LauncherCommandsTest, InvalidNamesBuildNoCommand) {
  const TToolPaths paths("/opt/zoma/Config");
  const std::string tooLong(MaxInstanceNameLength + 1, 'a');
  // Blanks, quotes, semicolons, "$(", path parts and line feeds could change the meaning of a
  // command text built from the name. Letters outside ASCII and the underscore are refused too, as
  // is a name one character over the limit.
  for (const std::string& name : {std::string(), std::string("a b"), std::string("a;rm"), std::string("$(id)"),
                                 std::string("a\"b"), std::string("../x"), std::string("a\nb"),
                                 std::string("Gr\xC3\xBC\xC3\x9F"), std::string("a_b"), tooLong}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsInstanceName(name));
    // The four builders refuse the name themselves, so a caller that forgot to ask IsInstanceName
    // still gets no command.
    EXPECT_FALSE(InstallCommand(Kind("Script"), name));
    EXPECT_FALSE(RemoveCommand(Kind("Script"), name));
    EXPECT_FALSE(StartCommand(paths, Kind("Script"), name));
    EXPECT_FALSE(StopCommand(paths, Kind("Script"), name));
  }
  EXPECT_TRUE(IsInstanceName(std::string(MaxInstanceNameLength, 'Z')));
  EXPECT_TRUE(IsInstanceName("0"));
}

TEST(LauncherCommandsTest, NameFilterKeepsLettersDigitsAndTheCaret) {
  struct Case {
    std::string Text;
    int Caret;
    std::string Name;
    int NewCaret;
  };
  // The caret counts bytes, and in each case it moves left by the number of bytes dropped: in
  // "a_bc" from 2 to 1, and for the two-byte letter after "x" from 3 to 1.
  const Case cases[] = {
      {"a.b c", 5, "abc", 3},         // pasted at once: the caret stays at the end
      {"ab.", 3, "ab", 2},            // a typed dot: one position left
      {"a_bc", 2, "abc", 1},          // typed in the middle
      {"x\xC3\xA4y", 3, "xy", 1},     // a two-byte letter typed after "x"
      {"Line4", 2, "Line4", 2},
      {"", 0, "", 0},
  };
  for (const Case& c : cases) {
    const TFilteredName filtered = FilterInstanceName(c.Text, c.Caret);
    EXPECT_EQ(filtered.Name, c.Name) << c.Text;
    EXPECT_EQ(filtered.Caret, c.NewCaret) << c.Text;
  }
}

// Only a launcher that no account but root can change, and the system copy
// only for the tree it serves (our temporary trees are root's).
TEST(LauncherCommandsTest, ChoosesOnlyALauncherRootAloneCanChange) {
  // Files made by another account would belong to it, and then no launcher here could count as
  // changeable by root alone.
  if (::geteuid() != 0) GTEST_SKIP() << "the trees here are root's";
  namespace fs = std::filesystem;
  testsupport::TempDir other;
  struct Case {
    const char* Label;
    std::function<void(const testsupport::TempDir&)> Setup;
    const char* Chosen;  // "system", "tree" or "" (none)
  };
  // Installation.TXT names the tree that the copy serves. An empty file will do as the launcher,
  // since the test only asks which one is chosen and starts none.
  const auto systemCopy = [](const testsupport::TempDir& ATemp, const fs::path& AServed) {
    ATemp.Write("system/ZOMA_Launcher", "");
    ATemp.Write("system/Installation.TXT", AServed.string() + "\n");
  };
  const auto groupWritable = [](const fs::path& APath) {
    fs::permissions(APath, fs::perms::group_write, fs::perm_options::add);
  };
  const Case cases[] = {
      {"the tree's own", [](const testsupport::TempDir&) {}, "tree"},
      {"the system copy for this tree", [&](const testsupport::TempDir& ATemp) { systemCopy(ATemp, ATemp.Path()); },
       "system"},
      {"the system copy for another tree",
       [&](const testsupport::TempDir& ATemp) { systemCopy(ATemp, other.Path()); }, "tree"},
      {"a system copy its group can change",
       [&](const testsupport::TempDir& ATemp) {
         systemCopy(ATemp, ATemp.Path());
         // Write access to the folder is enough to rule the copy out, because whoever has it can
         // replace the file inside. The choice then falls back to the tree's own launcher.
         groupWritable(ATemp.Path() / "system");
       },
       "tree"},
      {"a tree's launcher its group can change",
       [&](const testsupport::TempDir& ATemp) { groupWritable(ATemp.Path() / "Launcher/ZOMA_Launcher"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    testsupport::TempDir temp;
    temp.Write("Launcher/ZOMA_Launcher", "");
    // Runs after the tree's launcher is written, because the last case changes the rights of that
    // file.
    c.Setup(temp);
    const TToolPaths paths(temp.Path() / "Config", temp.Path() / "system" / "ZOMA_Launcher");
    const TLauncherChoice choice = ChooseLauncher(paths);
    const std::string chosen = c.Chosen;
    EXPECT_EQ(choice.Program, chosen == "system" ? paths.SystemLauncher()
                              : chosen == "tree" ? paths.TreeLauncher()
                                                 : fs::path());
    if (!chosen.empty()) {
      EXPECT_EQ(choice.Problem, "");
      continue;
    }
    // Just the beginning and the end of the message are compared; what stands between them is left
    // open.
    EXPECT_TRUE(choice.Problem.starts_with("The administrator's one-time step is missing: there is no launcher at " +
                                           paths.SystemLauncher().string() + ", and " +
                                           paths.TreeLauncher().string() + " can be changed by every member of the "
                                           "group root (it is writable by its group)."))
        << choice.Problem;
    EXPECT_TRUE(choice.Problem.ends_with(":\n\n" + OneTimeStepLines(paths.Root(), paths.SystemLauncher())))
        << choice.Problem;
  }
}

// Each step builds on the files the one before it left behind, so the steps cannot be reordered or
// split up freely.
TEST(LauncherCommandsTest, AdminManagerCommandComesFromTheFileBesideTheLauncher) {
  testsupport::TempDir temp;
  const TToolPaths paths(temp.Path() / "Config", temp.Path() / "system" / "ZOMA_Launcher");
  EXPECT_FALSE(AdminManagerCommand(paths));
  temp.Write("Launcher/ZOMA_Launcher", "");
  EXPECT_FALSE(AdminManagerCommand(paths));
  temp.Write("Launcher/" + std::string(AdminManagerFileName), "  \r\n");
  EXPECT_FALSE(AdminManagerCommand(paths));
  // The blanks and the CR LF around the command are trimmed, as the expected text below shows.
  const auto file =
      temp.Write("Launcher/" + std::string(AdminManagerFileName), " /usr/bin/xterm -e systemctl \r\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const auto command = AdminManagerCommand(paths);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->Text, "0 \"/\" /usr/bin/xterm -e systemctl");
  // A second line makes the whole file invalid; the first line is not used on its own.
  temp.Write("Launcher/" + std::string(AdminManagerFileName), "/usr/bin/xterm\nsecond line\n");
  EXPECT_FALSE(AdminManagerCommand(paths));
  temp.Write("Launcher/" + std::string(AdminManagerFileName), "/usr/bin/xterm -e systemctl\n");
  // A file others may write is not the administrator's (the launcher would
  // refuse the command); neither is a symbolic link.
  std::filesystem::permissions(file, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
  EXPECT_FALSE(AdminManagerCommand(paths));
  // The group's write right is taken away again before the link is made, so that the link itself
  // is what remains to be refused.
  std::filesystem::rename(file, temp.Path() / "real");
  std::filesystem::permissions(temp.Path() / "real", std::filesystem::perms::group_write,
                               std::filesystem::perm_options::remove);
  std::filesystem::create_symlink(temp.Path() / "real", file);
  EXPECT_FALSE(AdminManagerCommand(paths));

  // With the launcher's system copy for this tree the file beside that one
  // counts.
  temp.Write("system/ZOMA_Launcher", "");
  // Written without a line end here, while the test above writes one; both forms are accepted.
  // From now on the system copy is the launcher chosen, and its folder holds no manager file until
  // the next write.
  temp.Write("system/Installation.TXT", temp.Path().string());
  EXPECT_FALSE(AdminManagerCommand(paths));
  temp.Write("system/" + std::string(AdminManagerFileName), "/usr/bin/xterm\n");
  ASSERT_TRUE(AdminManagerCommand(paths));
  EXPECT_EQ(AdminManagerCommand(paths)->Text, "0 \"/\" /usr/bin/xterm");
}

}  // namespace
