// The one gate between scripts and the file system. Every file a script
// names (string lists, streams, XML documents, units) is opened here and
// handed back open, so that what was checked is what is read or written: a
// name is never checked first and opened by name later, when another
// process may have swapped a folder on its path for a symbolic link.
//
// A relative name counts from the first allowed root. The name is made
// absolute and normal ("." and ".." removed by their text) and the root it
// lies under is found by its components. For each open, each root is opened
// once as a folder handle: its own path is the host's configuration, so
// links in it are followed, and from then on the root is that folder. A name
// may run through the root as configured or through the path read back from
// its handle; the rest is opened beneath the handle without following any
// link (platform::OpenFileBeneath), so the file lies at the path read back
// from the root's handle followed by the rest of the name, and the checks
// below are made on the folders and the file opened, never on the name
// resolved again. A name
// outside every root, a symbolic link anywhere below the root, something
// other than a regular file, and any name while no root is set are refused
// with EfsFOpenError "Permission denied", so a script cannot reach files
// outside the folders its host gave it.
//
// A root counts only when no account but root and the script's own can
// change its path (platform::OtherAccountsThatCanChange): another could put
// any folder in its place. The walk that decides it must end at the folder
// the root's handle holds, so that it concerns that folder and not one the
// path named a moment before or after. A root another account can change is
// left out, as if it were not in the list, with one log line naming the
// root and the account, until the roots are set again; one whose path led
// elsewhere meanwhile is left out of that open only.
//
// Writing is narrower still: the files that decide what a script can reach
// or run ("Config.INI" with its roots, "Script.TXT") and the ones the tool
// and the service own ("Notes.TXT", "Tasks", "Log") may be read but never
// written, in the first root (the instance folder) and in every instance
// folder; nor may a file with more than one hard link, which could be
// another name of one of them. Inside the host's installation tree nothing
// may be written but the files of the script's own instance folder,
// whatever the roots say: the programs, "_Start.sh" and the settings there
// enforce the roots, and the other instances' folders hold the units and
// settings that decide what those instances run. These places are known by
// what they are (device and inode), not by the path that leads there: the
// tree, its "<kind>/Instances" folders, each instance folder in them and the
// control entries of each, symbolic links followed as the programs follow
// them (an instance folder may be a link to a folder outside the tree), are
// looked up at each open for writing, so that an instance added meanwhile
// counts too. A file may be written when no folder from the one holding it
// up to "/" is such a place before the own instance folder is met, and it
// is none itself; this is decided on the folder the file is opened in and
// on the file itself (platform::FileOpening::MayOpen). Control entries of an
// "Instances/<name>" folder of a tree the gate was not told of are known by
// their place alone. The class library offers no deletion or renaming, so
// opening for writing is the only way to change a file. Reading a file with
// more than one hard link takes the script's own file in a folder no other
// account can add names to (see platform::OpenFileBeneath).
//
// The settings are process-wide (one script runs per process): the host
// sets them before scripts run; any thread may read them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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

// The host's installation tree: nothing inside it may be written but what
// lies inside the first root, the script's own instance folder (its control
// files stay refused). An empty path: no tree. Opened here, once (links
// followed): from then on the tree is that folder; when it cannot be
// opened, nothing may be written. What lies in it is looked up at each
// write.
void fsSetInstallTree(std::filesystem::path Tree);

// The account the script runs as: who besides root may change its roots and
// units, and whose files with more than one name it reads. This process's
// account until a host says otherwise.
void fsSetScriptAccount(uint32_t Account);

// Where the gate's log lines go (a root or a unit left out, with the
// reason); UTF-8, without the host's label. Without a sink they are dropped.
using TfsFileLog = std::function<void(const std::string& Line)>;
void fsSetFileLog(TfsFileLog Log);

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
// looks exactly like a missing one; likewise, with a log line naming the
// file and the account, a unit that an account other than root and the
// script's own can change, since the script would run its code.
// EfsFOpenError when the system fails the open of a file inside the roots.
std::unique_ptr<TFileStream> fsOpenScriptUnit(const std::filesystem::path& Folder, const std::filesystem::path& Name);
