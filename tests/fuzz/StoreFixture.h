// A store table for harnesses: TMain in a folder of its own under the
// temporary folder, with its server on a free loopback port (the harnesses
// never connect to it except through its request handler) and saving off,
// in the harness's scratch folder. Header-only.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store/UnitMain.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fuzzstore {

// Created once per process and kept: TMain starts a server.
inline TMain& Store(const std::string& AHarness) {
  static TMain* store = [&] {
    const std::filesystem::path& dir = fuzzsupport::ProcessDir(AHarness);
    std::ofstream(dir / "ZOMA_Store.INI") << "[TCP]\nIP=127.0.0.1\nPort=0\n[Variables]\nSave=0\n";
    return new TMain(nullptr, nullptr, dir.string());
  }();
  return *store;
}

// Empties the table, as a fresh store would start.
inline void ClearTable(TMain& AStore) {
  std::vector<std::string> names;
  AStore.VariableStore->GetItemList(names);
  for (const std::string& name : names) AStore.DelVar(name);
}

}  // namespace fuzzstore
