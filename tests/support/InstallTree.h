// A temporary installation tree laid out as the programs expect it: one folder
// per module kind with its "Instances" folder, "Store" with its settings file,
// "Launcher" and "Config". Built programs are copied in, so end-to-end tests
// run them from the real layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TempDir.h"

namespace testsupport {

// Folder names of the ten module kinds.
const std::vector<std::string>& KindFolders();

class InstallTree {
 public:
  InstallTree();

  const std::filesystem::path& Root() const { return FTemp.Path(); }
  std::filesystem::path StoreDir() const { return Root() / "Store"; }
  std::filesystem::path KindDir(std::string_view kindFolder) const { return Root() / kindFolder; }
  // Creates "<kind>/Instances/<instance>" and returns it.
  std::filesystem::path InstanceDir(std::string_view kindFolder, std::string_view instance) const;

  // Writes "Store/ZOMA_Store.INI" with sections "TCP", "Variables" and
  // "Connect" (both addresses `ip`, both ports `port`).
  void WriteStoreIni(uint16_t port, bool save = false, std::string_view ip = "127.0.0.1") const;

  // Copies the built program `name` into `folder` of the tree; returns its path.
  std::filesystem::path AddProgram(std::string_view name, std::string_view folder) const;

 private:
  TempDir FTemp;
};

// The administrator's one-time step, in `place` (a test's own temporary
// folder, which root alone can change): a copy of the built launcher and
// "Installation.TXT" naming `tree` beside it. Returns the copy's path.
std::filesystem::path InstallSystemLauncher(const TempDir& place, const std::filesystem::path& tree);

// A loopback port nothing listens on right now (bound to port 0, then
// released; another process may still take it before the caller binds it).
// 0 when none could be had.
uint16_t FreePort();

// A loopback port that an outgoing connection used as its own and closed
// first, so that it lies in TIME-WAIT: nothing listens there, yet binding it
// fails with "Address already in use" for about a minute. 0 when none could
// be had.
uint16_t PortInTimeWait();

// Path of a program in the build's bin folder.
std::filesystem::path BuiltProgram(std::string_view name);

}  // namespace testsupport
