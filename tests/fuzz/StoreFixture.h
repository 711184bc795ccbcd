// A store table for harnesses: TMain in a folder of its own under the
// temporary folder, with its server on a free loopback port (the harnesses
// never connect to it) and saving off, so that nothing outlives the process
// but that folder (in /dev/shm where there is one). Header-only.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store/UnitMain.h"

namespace fuzzstore {

inline std::filesystem::path StoreDir(const std::string& AHarness) {
  // Saving the table syncs the file; in memory that costs nothing per input.
  std::error_code error;
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  const std::filesystem::path dir = base / ("zoma-" + AHarness + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ZOMA_Store.INI") << "[TCP]\nIP=127.0.0.1\nPort=0\n[Variables]\nSave=0\n";
  return dir;
}

// Created once per process and kept: TMain starts a server. Its folder goes
// when the process exits.
inline TMain& Store(const std::string& AHarness) {
  static const std::filesystem::path dir = StoreDir(AHarness);
  static TMain* store = [] {
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(dir, error);
    });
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
