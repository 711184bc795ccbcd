// The one gate between scripts and the file system. Every file a script
// names (string lists, streams, XML documents, units) is opened here and
// handed back open, so that what was checked is what is read or written: a
// name is never checked first and opened by name later, when another
// process may have swapped a folder on its path for a symbolic link.
//
// A relative name counts from the first allowed root. The name is made
// absolute and normal ("." and ".." removed by their text), the root it lies
// under is found by its components, and the rest is opened from a handle of
// that root one component at a time without following any symbolic link
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, or openat with
// O_NOFOLLOW per component where the kernel lacks openat2). Since no link is
// followed, the normal name is exactly where the file lies. A name outside
// every root, a symbolic link anywhere below the root, something other than
// a regular file, and any name while no root is set are refused with
// EfsFOpenError "Permission denied", so a script cannot reach files outside
// the folders its host gave it. Symbolic links in a root's own path are the
// host's configuration and are followed.
//
// Writing is narrower still: the files that decide what a script can reach
// or run ("Config.INI" with its roots, "Script.TXT") and the ones the tool
// and the service own ("Notes.TXT", "Tasks", "Log") may be read but never
// written, in the first root (the instance folder) and in every instance
// folder ("Instances/<name>") another root reaches; nor may a file with
// more than one hard link (checked on the opened file), which could be
// another name of one of them. Inside the host's installation tree nothing
// may be written but the files of its instance folders, whatever the roots
// say: the programs there, "_Start.sh" and the settings are what enforce
// the roots. The class library offers no deletion or renaming, so opening
// for writing is the only way to change a file.
//
// The roots and the tree are process-wide (one script runs per process):
// the host sets them before scripts run; any thread may read them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "script-engine/support/EngineStreams.h"

namespace platform {
class IniFile;
}

// Replaces the allowed roots (an empty list refuses every name).
void fsSetFileRoots(std::vector<std::filesystem::path> Roots);
std::vector<std::filesystem::path> fsFileRoots();

// The roots of a script-module instance: the instance folder first, then
// each entry of the key "FileRoots" in section "Script" of its
// "Config.INI", split at ";" and trimmed; a relative entry counts from the
// instance folder.
std::vector<std::filesystem::path> fsInstanceFileRoots(const std::filesystem::path& InstanceFolder);
// The same from that "Config.INI" as its host has read it already.
std::vector<std::filesystem::path> fsInstanceFileRoots(const std::filesystem::path& InstanceFolder,
                                                       const platform::IniFile& Config);

// The host's installation tree and the folder of its instance folders:
// nothing inside Tree may be written but what lies inside a folder of
// Instances (their control files stay refused). Empty paths: no tree.
void fsSetInstallTree(std::filesystem::path Tree, std::filesystem::path Instances);

// FileName opened as a TFileStream of Mode (TFileStream's modes; fmOpenRead
// reads, every other mode writes). Raises EfsFOpenError "Cannot open file
// "<FileName>". Permission denied" for a name the rules above refuse, and
// the stream's own errors (EfsFCreateError for fmCreate) with the full name
// when the system fails the open.
std::unique_ptr<TFileStream> fsOpenScriptFile(std::u16string_view FileName, uint16_t Mode);

// The unit file Name (relative, without "..") in Folder (relative folders
// count from the first root), opened for reading by the same rules; each
// component of Name that does not exist as written matches an entry that
// differs only in letter case (the first in name order). Null when there is
// no such file or the rules refuse it, so that a file outside the roots
// looks exactly like a missing one; EfsFOpenError when the system fails the
// open of a file inside the roots.
std::unique_ptr<TFileStream> fsOpenScriptUnit(const std::filesystem::path& Folder, const std::filesystem::path& Name);

// Tests: false makes every open walk component by component, as on kernels
// without openat2.
void fsSetOpenat2Allowed(bool Value);
