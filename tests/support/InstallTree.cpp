/*
 * Builds temporary installation trees and finds loopback ports for end-to-end tests. The
 * constructor lays out the folders below the TempDir it owns; later calls add instances, settings
 * and programs, and the tree goes when the object does. AddProgram and InstallSystemLauncher take
 * their binaries from BuiltProgram, and PortInTimeWait builds on a port from FreePort. The port
 * helpers report failure as 0, while folder and copy steps throw.
 */
#include "tests/support/InstallTree.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testsupport {

const std::vector<std::string>& KindFolders() {
  // Spelling counts on a case-sensitive file system: "InputOpcUA" and "TargetOpcUa" differ in
  // their last letter.
  static const std::vector<std::string> folders = {
      "InputMySql", "InputOpc", "InputOpcUA",  "InputModbusTcp", "InputCsv",
      "InputWeihenstephan", "Scripts", "TargetMySql", "TargetOpc", "TargetOpcUa"};
  return folders;
}

InstallTree::InstallTree() {
  for (const auto& kind : KindFolders()) std::filesystem::create_directories(Root() / kind / "Instances");
  for (const char* dir : {"Store", "Launcher", "Config"}) std::filesystem::create_directories(Root() / dir);
}

std::filesystem::path InstallTree::InstanceDir(std::string_view kindFolder, std::string_view instance) const {
  auto dir = KindDir(kindFolder) / "Instances" / instance;
  std::filesystem::create_directories(dir);
  return dir;
}

void InstallTree::WriteStoreIni(uint16_t port, bool save, std::string_view ip) const {
  std::string text = "[TCP]\r\nIP=" + std::string(ip) + "\r\nPort=" + std::to_string(port) +
                     "\r\n[Variables]\r\nSave=" + (save ? "1" : "0") + "\r\n[Connect]\r\nIP=" +
                     std::string(ip) + "\r\nPort=" + std::to_string(port) + "\r\n";
  FTemp.Write("Store/ZOMA_Store.INI", text);
}

// `folder` and `name` must be relative: joining an absolute path would drop Root() and copy
// outside the tree.
std::filesystem::path InstallTree::AddProgram(std::string_view name, std::string_view folder) const {
  auto target = Root() / folder / name;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(BuiltProgram(name), target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

std::filesystem::path InstallSystemLauncher(const TempDir& place, const std::filesystem::path& tree) {
  const auto launcher = place.Path() / "libexec" / "ZOMA_Launcher";
  std::filesystem::create_directories(launcher.parent_path());
  std::filesystem::copy_file(BuiltProgram("ZOMA_Launcher"), launcher,
                             std::filesystem::copy_options::overwrite_existing);
  // Replaces the mode copied from the build, so the launcher is executable for everyone and
  // writable by its owner alone, whatever the build's umask was.
  std::filesystem::permissions(launcher, std::filesystem::perms(0755));
  place.Write("libexec/Installation.TXT", tree.string() + "\n");
  return launcher;
}

uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;
  socklen_t len = sizeof addr;
  // The port in `addr` is still 0, so bind lets the kernel choose and getsockname reads the choice
  // back. The socket never listens or connects, so closing it leaves no TIME-WAIT behind.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

uint16_t PortInTimeWait() {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof any;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target = any;
  // The listener also binds port 0; getsockname puts the real port into `target` for connect,
  // while `any` keeps port 0 as the template for `local`.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&target), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return 0;
  }
  uint16_t port = 0;
  for (int attempt = 0; attempt < 10 && port == 0; ++attempt) {
    // If FreePort gives 0, the client binds to some other port, but `port` stays 0 and the loop
    // tries again.
    const uint16_t wanted = FreePort();
    sockaddr_in local = any;
    local.sin_port = htons(wanted);
    // An outgoing connection from the wanted port that this side closes
    // first: this side's end stays in TIME-WAIT.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) break;
    if (::bind(client, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
      const int accepted = ::accept(listener, nullptr, nullptr);
      ::close(client);
      if (accepted >= 0) {
        // The accepted side sees the end, then closes too.
        char byte = 0;
        // Waits for the client's end of stream before closing. The client has then closed first,
        // so TIME-WAIT falls on the wanted port and not on the listener's.
        [[maybe_unused]] const ssize_t n = ::recv(accepted, &byte, 1, 0);
        ::close(accepted);
        port = wanted;
      }
    } else {
      ::close(client);
    }
  }
  ::close(listener);
  return port;
}

std::filesystem::path BuiltProgram(std::string_view name) {
  return std::filesystem::path(ZOMA_BUILD_DIR) / "bin" / name;
}

}  // namespace testsupport
