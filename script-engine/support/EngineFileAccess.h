// The one gate between scripts and the file system. Every file a script
// names (string lists, streams, XML documents) is resolved here: a relative
// name against the first allowed root, the result made canonical (symbolic
// links followed, "." and ".." removed), and accepted only when it lies
// inside one of the allowed roots. An escape by ".." or by a symbolic link,
// a symbolic link that leads nowhere, and any name while no root is set are
// refused with EfsFOpenError, so a script cannot read or overwrite files
// outside the folders its host gave it.
//
// Writing is narrower still: the files that decide what a script can reach
// or run ("Config.INI" with its roots, "Script.TXT") and the ones the tool
// and the service own ("Notes.TXT", "Tasks", "Log") may be read but never
// written, in the first root (the instance folder) and in every instance
// folder ("Instances/<name>") another root reaches; nor may a file with
// more than one hard link, which could be another name of one of them. The
// class library offers no deletion or renaming, so writing is the only way
// to change them.
//
// The roots are process-wide (one script runs per process): the host sets
// them before scripts run; any thread may read them.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

// Replaces the allowed roots (an empty list refuses every name).
void fsSetFileRoots(std::vector<std::filesystem::path> Roots);
std::vector<std::filesystem::path> fsFileRoots();

// The roots of a script-module instance: the instance folder first, then
// each entry of the key "FileRoots" in section "Script" of its
// "Config.INI", split at ";" and trimmed; a relative entry counts from the
// instance folder.
std::vector<std::filesystem::path> fsInstanceFileRoots(const std::filesystem::path& InstanceFolder);

enum class TfsFileUse { Read, Write };

// The file a script means by FileName, canonical and inside a root, and for
// Write none of the files above; raises EfsFOpenError "Cannot open file
// "<name>". Permission denied" otherwise.
std::filesystem::path fsScriptFilePath(std::u16string_view FileName, TfsFileUse Use);
