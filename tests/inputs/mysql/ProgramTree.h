// An installation tree for running the MySQL module programs as child
// processes: the real store console on a free port, the module's service and
// console programs in their kind folder, instance files and store access
// through a store client. Test thread only.
#pragma once

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitProject.h"
#include "common/UnitStoreClient.h"
#include "platform/Files.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/support/InstallTree.h"

namespace mariadbtest {

class ProgramTree {
 public:
  // AModule: "InputMySql" or "TargetMySql" (program stem and kind folder).
  explicit ProgramTree(const std::string& AModule) : FModule(AModule), FPort(moduletest::FreePort()) {
    FTree.WriteStoreIni(FPort);
    FService = FTree.AddProgram("ZOMA_" + AModule, AModule);
    FConsole = FTree.AddProgram("ZOMA_" + AModule + "Console", AModule);
    const std::filesystem::path store = FTree.AddProgram("ZOMA_StoreConsole", "Store");
    FStore =
        std::make_unique<moduletest::Program>(std::vector<std::string>{store.string()}, FTree.StoreDir());
    EXPECT_TRUE(FStore->WaitForLine("Init TCP Server done!")) << "the store did not start";
  }
  ~ProgramTree() {
    FStore->Process().Signal(SIGTERM);
    FStore->Process().WaitFor(std::chrono::seconds(10));
  }
  ProgramTree(const ProgramTree&) = delete;
  ProgramTree& operator=(const ProgramTree&) = delete;

  const std::filesystem::path& ServiceProgram() const { return FService; }
  const std::filesystem::path& ConsoleProgram() const { return FConsole; }
  std::filesystem::path InstanceDir(const std::string& AInstance) const {
    return FTree.InstanceDir(FModule, AInstance);
  }
  std::filesystem::path InstanceLog(const std::string& AInstance) const {
    return InstanceDir(AInstance) / "Log" / "current.log";
  }
  std::filesystem::path ConsoleLog() const { return FTree.KindDir(FModule) / "Log" / "current.log"; }

  void WriteConfig(const std::string& AInstance, const std::string& AText) const {
    platform::WriteFileAtomic(InstanceDir(AInstance) / "Config.INI", AText, true);
  }
  void WriteTask(const std::string& AInstance, const std::string& AName, const std::string& AText) const {
    std::filesystem::create_directories(InstanceDir(AInstance) / "Tasks");
    platform::WriteFileAtomic(InstanceDir(AInstance) / "Tasks" / AName, AText);
  }

  // The variable's value as text ("-1" or "0" for bits); empty when it
  // cannot be read.
  std::string ReadStore(const std::string& AName) const {
    TStoreClient client("127.0.0.1", FPort);
    TStoreClient_Value value;
    if (!client.ReadVar(AName, value)) return std::string();
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) return FloatToStrDot(*d);
    if (const auto* b = std::get_if<bool>(&value)) return *b ? "-1" : "0";
    return "?";
  }
  uint16_t StorePort() const { return FPort; }

 private:
  testsupport::InstallTree FTree;
  std::string FModule;
  uint16_t FPort;
  std::filesystem::path FService;
  std::filesystem::path FConsole;
  std::unique_ptr<moduletest::Program> FStore;
};

}  // namespace mariadbtest
