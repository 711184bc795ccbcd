// An installation tree for running the MySQL module programs as child
// processes: the module tree of the module-program tests, with the MySQL
// instance files (Config.INI holds a password, so it is written owner-only).
// Test thread only.
#pragma once

#include <string>

#include "tests/common/ModuleProgramFixture.h"

namespace mariadbtest {

class ProgramTree : public moduletest::ModuleTree {
 public:
  // AModule: "InputMySql" or "TargetMySql" (program stem and kind folder).
  explicit ProgramTree(const std::string& AModule) : ModuleTree(AModule, AModule) {}

  void WriteConfig(const std::string& AInstance, const std::string& AText) const {
    WriteInstanceFile(AInstance, "Config.INI", AText, true);
  }
  void WriteTask(const std::string& AInstance, const std::string& AName, const std::string& AText) const {
    WriteInstanceFile(AInstance, "Tasks/" + AName, AText);
  }
};

}  // namespace mariadbtest
