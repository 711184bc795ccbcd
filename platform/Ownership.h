// Who can change a file: the rule behind every decision of what may run as
// root and as which account a service runs. The installation tree belongs to
// an ordinary account, so a file is only as safe as the folders above it:
// whoever can replace an entry anywhere on the way can change what the path
// names. Pure apart from reading the file system and the account database;
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An account other than root that can change a path, and the first entry on
// the way (from "/") that it owns.
struct PathChanger {
  uint32_t Uid = 0;
  uint32_t Gid = 0;  // the group of that entry
  std::filesystem::path Entry;
};

// The accounts other than root that can change what the absolute `path`
// names: the owners of the file itself and of every folder from "/" to it,
// following symbolic links as the system does (so the folder that holds a
// link counts as well as everything on the way to its target). One entry per
// account, in the order met. Raises platform::Exception with the reason when
// an entry on the way can be changed by a whole group or by every account
// (writable by its group or by others; a folder with the sticky bit, such as
// /tmp, is exempt: there only an entry's owner, who is counted, may replace
// it), or when the path cannot be examined.
std::vector<PathChanger> AccountsThatCanChange(const std::filesystem::path& path);

// Raises platform::Exception with the reason unless root alone can change
// `path` (AccountsThatCanChange finds nobody). For what runs as root or
// decides what root does.
void CheckOnlyRootCanChange(const std::filesystem::path& path);

// The accounts other than root and `account` that can change `path`
// (AccountsThatCanChange without `account`): for what a program running
// as `account` reads as code or settings.
std::vector<PathChanger> OtherAccountsThatCanChange(const std::filesystem::path& path, uint32_t account);

// True for a name systemd takes in "User="/"Group=" without escaping.
bool IsPlainAccountName(std::string_view name);

// The account's or group's name as systemd takes it in "User="/"Group="
// (letters, digits, "_", "." and "-", not starting with "-" or ".", not all
// digits, at most 32 characters); the number when there is no such name.
std::string AccountName(uint32_t uid);
std::string AccountGroupName(uint32_t gid);

// "the account <name> (owner of <entry>)", joined with " and ", for reasons
// given to the user.
std::string ChangersText(const std::vector<PathChanger>& changers);

// The account this process runs as (its effective user id).
uint32_t ProcessAccount();

}  // namespace platform
