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

#include "platform/Files.h"

namespace platform {

// An account other than root that can change a path, and the first entry on
// the way (from "/") that it owns.
struct PathChanger {
  uint32_t Uid = 0;
  uint32_t Gid = 0;  // the group of that entry
  std::filesystem::path Entry;
};

// How a sticky folder (such as /tmp) that a path names itself is weighed.
// On the way to a path it is no opening: there only an entry's owner, who is
// counted, may replace that entry. But anyone may create a missing name in
// it, so a folder whose content a program reads (an instance folder, the
// launcher's own folder) counts as writable by every account that may write
// into it.
enum class StickyEnd { Exempt, Writable };

// The accounts other than root that can change what the absolute `path`
// names: the owners of the file itself and of every folder from "/" to it,
// following symbolic links as the system does (so the folder that holds a
// link counts as well as everything on the way to its target). One entry per
// account, in the order met. Raises platform::Exception with the reason when
// an entry on the way can be changed by a whole group, by every account or
// by the accounts an access control list names (writable by its group or by
// others; the group bits are an access control list's mask), except a
// sticky folder on the way, and the folder `path` names itself as
// `stickyEnd` says; or when the path cannot be examined.
std::vector<PathChanger> AccountsThatCanChange(const std::filesystem::path& path,
                                               StickyEnd stickyEnd = StickyEnd::Exempt);

// Raises platform::Exception with the reason unless root alone can change
// `path` (AccountsThatCanChange finds nobody). For what runs as root or
// decides what root does.
void CheckOnlyRootCanChange(const std::filesystem::path& path);

// The accounts other than root and `account` that can change `path`
// (AccountsThatCanChange without `account`, a sticky folder at its end
// weighed as `stickyEnd` says): for what a program running as `account`
// reads as code or settings.
std::vector<PathChanger> OtherAccountsThatCanChange(const std::filesystem::path& path, uint32_t account,
                                                    StickyEnd stickyEnd = StickyEnd::Exempt);

// The same, and `end`: what the entry the walk ended at was when the walk
// examined it. A caller holding the file or folder `path` named when it was
// opened learns so whether the answer concerns that very one, since a path
// may name another from one moment to the next.
std::vector<PathChanger> OtherAccountsThatCanChange(const std::filesystem::path& path, uint32_t account,
                                                    FileIdentity& end);

// The accounts other than root that can change the folder `dir` or anything
// in it: AccountsThatCanChange(..., StickyEnd::Writable) of the folder and
// of every file and folder below it, symbolic links followed (a folder
// reached through one is walked as well, each folder once). Raises as
// AccountsThatCanChange does for any of them.
std::vector<PathChanger> AccountsThatCanChangeAnythingIn(const std::filesystem::path& dir);

// CheckOnlyRootCanChange with a sticky folder at the end weighed as
// `stickyEnd` says.
void CheckOnlyRootCanChange(const std::filesystem::path& path, StickyEnd stickyEnd);

// The accounts other than root that can change `path`, or before it exists
// put it there: AccountsThatCanChange(..., StickyEnd::Writable) of the path,
// or of its nearest existing folder while it is missing (whoever may create
// it there decides what it holds). For a path a program reads or writes
// whether or not it exists yet.
std::vector<PathChanger> AccountsThatCanChangeOrCreate(const std::filesystem::path& path);

// `path` made absolute and lexically normal, or before it exists its
// nearest existing folder.
std::filesystem::path ExistingOrNearest(const std::filesystem::path& path);

// True for a name systemd takes in "User="/"Group=" without escaping.
bool IsPlainAccountName(std::string_view name);

// The account's primary group from the account database; `fallback` when
// the account has no entry there.
uint32_t AccountPrimaryGroup(uint32_t uid, uint32_t fallback);

// The home folder of `uid` as the account database gives it (never the
// environment's); empty when the account has none.
std::filesystem::path AccountHome(uint32_t uid);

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
