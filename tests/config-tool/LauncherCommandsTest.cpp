// The launcher's command texts, golden, and the refusals of invalid names.
#include <gtest/gtest.h>

#include <string>

#include "config-tool/core/LauncherCommands.h"
#include "tests/support/TempDir.h"

namespace {

using namespace configtool;

const TInstanceKindDir& Kind(std::string_view ACaption) {
  const TInstanceKindDir* kind = FindInstanceKind(ACaption);
  EXPECT_NE(kind, nullptr) << ACaption;
  return *kind;
}

TEST(LauncherCommandsTest, GoldenTexts) {
  const TToolPaths paths("/opt/my root/Config");
  struct Case {
    std::optional<TLauncherCommand> Command;
    bool Wait;
    std::string Text;
  };
  const Case cases[] = {
      {InstallCommand(Kind("Input Modbus TCP"), "Line4"), true,
       "1 \"../InputModbusTcp\" \"../InputModbusTcp/ZOMA_InputModbusTcp\" /INSTALL /name "
       "\"ZOMA_InputModbusTcpSvc_Line4\" /display \"ZOMA Modbus TCP: Line4\""},
      {InstallCommand(Kind("Input OPC UA"), "A1"), true,
       "1 \"../InputOpcUA\" \"../InputOpcUA/ZOMA_InputOpcUa\" /INSTALL /name \"ZOMA_InputOpcUaSvc_A1\" "
       "/display \"ZOMA Input OPC UA: A1\""},
      {RemoveCommand(Kind("Input CSV"), "x"), true,
       "1 \"../InputCsv\" \"../InputCsv/ZOMA_InputCsv\" /UNINSTALL /name \"ZOMA_InputCsvSvc_x\""},
      {StartCommand(paths, Kind("Script"), "Totals"), false, "0 \"/\" systemctl start ZOMA_ScriptsSvc_Totals.service"},
      {StopCommand(paths, Kind("Target OPC UA"), "T"), false, "0 \"/\" systemctl stop ZOMA_TargetOpcUaSvc_T.service"},
      {StartStoreCommand(paths), false, "0 \"/\" systemctl start ZOMA_StoreSvc.service"},
      {StopStoreCommand(paths), false, "0 \"/\" systemctl stop ZOMA_StoreSvc.service"},
      {StartAllCommand(paths), false, "0 \"/\" /bin/sh \"/opt/my root/_Start.sh\""},
      {StopAllCommand(paths), false, "0 \"/\" /bin/sh \"/opt/my root/_Stop.sh\""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.Command.has_value()) << c.Text;
    EXPECT_EQ(c.Command->Wait, c.Wait) << c.Text;
    EXPECT_EQ(c.Command->Text, c.Text);
  }
}

TEST(LauncherCommandsTest, InvalidNamesBuildNoCommand) {
  const TToolPaths paths("/opt/zoma/Config");
  const std::string tooLong(MaxInstanceNameLength + 1, 'a');
  for (const std::string& name : {std::string(), std::string("a b"), std::string("a;rm"), std::string("$(id)"),
                                 std::string("a\"b"), std::string("../x"), std::string("a\nb"),
                                 std::string("Gr\xC3\xBC\xC3\x9F"), std::string("a_b"), tooLong}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsInstanceName(name));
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

TEST(LauncherCommandsTest, AdminManagerCommandComesFromTheFileBesideTheLauncher) {
  testsupport::TempDir temp;
  const TToolPaths paths(temp.Path() / "Config", temp.Path() / "system" / "ZOMA_Launcher");
  EXPECT_FALSE(AdminManagerCommand(paths));
  temp.Write("Launcher/" + std::string(AdminManagerFileName), "  \r\n");
  EXPECT_FALSE(AdminManagerCommand(paths));
  const auto file =
      temp.Write("Launcher/" + std::string(AdminManagerFileName), " /usr/bin/xterm -e systemctl \r\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const auto command = AdminManagerCommand(paths);
  ASSERT_TRUE(command);
  EXPECT_FALSE(command->Wait);
  EXPECT_EQ(command->Text, "0 \"/\" /usr/bin/xterm -e systemctl");
  temp.Write("Launcher/" + std::string(AdminManagerFileName), "/usr/bin/xterm\nsecond line\n");
  EXPECT_FALSE(AdminManagerCommand(paths));
  temp.Write("Launcher/" + std::string(AdminManagerFileName), "/usr/bin/xterm -e systemctl\n");
  // A file others may write is not the administrator's (the launcher would
  // refuse the command); neither is a symbolic link.
  std::filesystem::permissions(file, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
  EXPECT_FALSE(AdminManagerCommand(paths));
  std::filesystem::rename(file, temp.Path() / "real");
  std::filesystem::permissions(temp.Path() / "real", std::filesystem::perms::group_write,
                               std::filesystem::perm_options::remove);
  std::filesystem::create_symlink(temp.Path() / "real", file);
  EXPECT_FALSE(AdminManagerCommand(paths));

  // With the launcher's system copy the file beside that one counts.
  temp.Write("system/ZOMA_Launcher", "");
  EXPECT_FALSE(AdminManagerCommand(paths));
  temp.Write("system/" + std::string(AdminManagerFileName), "/usr/bin/xterm\n");
  ASSERT_TRUE(AdminManagerCommand(paths));
  EXPECT_EQ(AdminManagerCommand(paths)->Text, "0 \"/\" /usr/bin/xterm");
}

}  // namespace
