// The instance listing over a temporary installation tree, and the tool's
// paths from its own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config-tool/core/InstanceList.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using configtool::TToolPaths;

std::vector<std::string> Rows(const TToolPaths& APaths) {
  std::vector<std::string> rows;
  for (const auto& row : configtool::ListInstances(APaths)) {
    rows.push_back(std::string(row.Kind->Kind) + "/" + row.Name);
  }
  return rows;
}

TEST(InstanceListTest, KindsInTableOrderThenInstancesInNameOrder) {
  testsupport::TempDir temp;
  const fs::path root = temp.Path();
  fs::create_directories(root / "Config");
  // Program folders of three kinds; Scripts has no instances folder.
  for (const char* dir : {"TargetMySql/Instances/B", "TargetMySql/Instances/a", "TargetMySql/Instances/10",
                          "TargetMySql/Instances/9", "InputMySql/Instances/Same", "Scripts"}) {
    fs::create_directories(root / dir);
  }
  fs::create_directories(root / "TargetMySql/Instances/Same");
  // A file is no instance; instances of a kind without its program folder
  // are not listed; a folder spelled in another case is another folder.
  temp.Write("TargetMySql/Instances/Notes.TXT", "x");
  fs::create_directories(root / "InputOpcUA/Instances");
  fs::remove_all(root / "InputOpcUA");
  fs::create_directories(root / "inputopcua/Instances/Lost");
  // A symbolic link to a folder counts as an instance.
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "InputMySql/Instances/Linked");

  const TToolPaths paths(root / "Config");
  EXPECT_EQ(Rows(paths), (std::vector<std::string>{"Input MySQL/Linked", "Input MySQL/Same", "Target MySQL/9",
                                                   "Target MySQL/10", "Target MySQL/a", "Target MySQL/B",
                                                   "Target MySQL/Same"}));
  std::vector<std::string> kinds;
  for (const auto* kind : configtool::AvailableKinds(paths)) kinds.emplace_back(kind->Kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"Input MySQL", "Script", "Target MySQL"}));
}

TEST(InstanceListTest, PathsStartFromTheToolFolder) {
  testsupport::TempDir system;
  const TToolPaths paths("/opt/my root/Config/", system.Path() / "ZOMA_Launcher");
  EXPECT_EQ(paths.Root(), fs::path("/opt/my root"));
  EXPECT_EQ(paths.LauncherPath(), fs::path("/opt/my root/Launcher"));
  EXPECT_EQ(paths.TreeLauncher(), fs::path("/opt/my root/Launcher/ZOMA_Launcher"));
  EXPECT_EQ(paths.SystemLauncher(), system.Path() / "ZOMA_Launcher");
  const auto* kind = FindInstanceKind("Input OPC UA");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(paths.ProgramDir(*kind), fs::path("/opt/my root/InputOpcUA"));
  EXPECT_EQ(paths.InstancesDir(*kind), fs::path("/opt/my root/InputOpcUA/Instances"));
}

}  // namespace
