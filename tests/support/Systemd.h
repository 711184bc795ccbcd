// Service units installed into a test's systemd root folder
// (ZOMA_SYSTEMD_ROOT), read back with the real systemctl, which works on such
// a root without a running systemd; installation trees owned by an
// unprivileged account, and a unit's command run as its account the way
// systemd would start it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The unit folder below `root`: "<root>/etc/systemd/system".
std::filesystem::path UnitDir(const std::filesystem::path& root);

// What "systemctl --root=<root> is-enabled <unit>" prints, trimmed:
// "enabled", "disabled", or its error message (standard error included).
std::string UnitFileState(const std::filesystem::path& root, std::string_view unit);

// The unprivileged account that owns installation trees in tests: "nobody"
// with its primary group (tests create no accounts).
struct TestAccount {
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  std::string User;
  std::string Group;
};
TestAccount UnprivilegedAccount();
// A second one, for trees that two accounts can change: "daemon".
TestAccount SecondUnprivilegedAccount();

// Gives `root` and everything below it to `account` (symbolic links
// themselves, not what they point to).
void GiveTree(const std::filesystem::path& root, const TestAccount& account);

// Lets `account` write `path` through an entry of its access control list
// (setfacl, Debian package acl); its group bits then show the list's mask.
// Throws std::runtime_error when that fails.
void GrantWrite(const std::filesystem::path& path, const TestAccount& account);

// `argv` run as `account` (user, group and its supplementary groups)
// through setpriv.
std::vector<std::string> AsAccount(const TestAccount& account, const std::vector<std::string>& argv);

// What systemd runs for the unit text `unit`: ExecStart's quoted program and
// its arguments, as "User="/"Group=" through setpriv, or as root when the
// unit names no user. Starting the unit itself needs a running systemd,
// which these machines do not have.
std::vector<std::string> UnitCommand(const std::string& unit);

// The value of `key` in `section` of the unit text `unit` (the last one
// when the key repeats, as systemd reads it); empty when absent.
std::string UnitSetting(const std::string& unit, std::string_view section, std::string_view key);

// Why the unit text `unit` would not bring its service back the way this
// system's services come back: restarted a few seconds after it failed
// (not after a stop), until a crash loop reaches systemd's start-rate limit
// (the limit in "[Unit]", where systemd reads it, and reachable: the starts
// of a loop fit in its interval). Empty when nothing is wrong.
std::string RestartPolicyFault(const std::string& unit);

}  // namespace testsupport
