// An instance's files as a settings frame loads and saves them: "Notes.TXT"
// in the encoding it was read in, plain line files ("VariableNames.DAT" and
// the like), the task files of "Tasks", and the save order that writes
// "Config.INI" last, so that a module watching its time reads the complete
// new set of files. Any thread; one save at a time per instance.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"
#include "platform/RegularFile.h"

namespace configtool {

enum class TTextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows1252 };

// A memo's text ("\n" between lines, no line break after the last line) and
// the encoding of the file it came from.
struct TMemoFile {
  std::string Text;
  TTextEncoding Encoding = TTextEncoding::Utf8;
};

// Every file of the tree is read as TreeFileLinks says: a symbolic link in a
// file's own name is not followed, so a file of the tree never shows (nor a
// save copies) what lies elsewhere. Reads never wait on a named pipe or a
// device (platform/RegularFile.h). A file is opened once for what is shown
// or changed and for the judgement whether it could be read, so the two
// never see different files.
inline constexpr platform::LinkPolicy TreeFileLinks = platform::LinkPolicy::Refuse;
// The bytes of a file of the tree; nothing when it does not exist. Raises
// platform::Exception "Could not read <file>: <reason>" when it exists but
// cannot be read (no permission, a folder, a named pipe, a link).
std::optional<std::string> ReadTreeFile(const std::filesystem::path& AFile);
// An INI file of the tree to be shown only; an unreadable one reads as empty.
platform::IniFile ReadTreeIni(const std::filesystem::path& AFile);
// An INI file of the tree to take keys from or to change: a missing one is
// empty, an unreadable one raises as ReadTreeFile does (its keys would show
// their defaults, and a write would replace the keys it holds).
platform::IniFile LoadTreeIni(const std::filesystem::path& AFile);

// A memo from the bytes of a text file: a byte-order mark selects its
// encoding, otherwise UTF-8 (Windows-1252 where the bytes are no UTF-8). CR
// LF, LF and CR end lines.
TMemoFile MemoFromBytes(std::string_view ABytes);
// The file bytes of a memo: every line ended by CR LF, in `AEncoding` with its
// byte-order mark. A text that Windows-1252 cannot hold, or whose
// Windows-1252 bytes would read back as other characters (they form UTF-8),
// is written as UTF-8 instead, so that no character is lost.
std::string MemoFileBytes(std::string_view AMemoText, TTextEncoding AEncoding = TTextEncoding::Utf8);

// One task of a kind with tasks; the kind's frame knows its fields.
class TTaskRecord {
 public:
  virtual ~TTaskRecord() = default;
  // The text after "<index>: " in the task list.
  virtual std::string Summary() const = 0;
  // Writes the task's keys into its file "Tasks/<index>.INI".
  virtual void Save(platform::IniFile& AFile) const = 0;
};
using TTaskList = std::vector<std::unique_ptr<TTaskRecord>>;

// "Tasks/*.INI" of the instance (extension without regard to case) in the
// defined order: numbered files by number, then the rest by name. Empty when
// there is no "Tasks" folder.
std::vector<std::filesystem::path> TaskFiles(const std::filesystem::path& AInstanceDir);

// A task list row: the index in decimal, ": " and the summary.
std::string TaskListLine(size_t AIndex, std::string_view ASummary);
// The index a row's text starts with (the characters before the first ":"
// as a decimal number); -1 when there is none.
int TaskIndexOfLine(std::string_view ALine);

struct TTextFile {
  std::string Name;   // file name inside the instance folder
  std::string Bytes;  // the whole file
};

// Everything one "Save" writes, in the order it is written.
struct TInstanceSave {
  std::vector<TTextFile> TextFiles;  // first, in this order ("Notes.TXT" among them)
  bool HasTasks = false;             // kinds with tasks replace "Tasks" as a whole
  std::span<const std::unique_ptr<TTaskRecord>> Tasks;
  // Writes the frame's keys into "Config.INI" as loaded; other keys stay.
  std::function<void(platform::IniFile&)> WriteConfig;
  bool ConfigOwnerOnly = false;  // the file holds a password
};

// Saves in order: the text files, then the tasks, then "Config.INI" in one
// atomic write. The new "Tasks" is written complete as "Tasks.new" before the
// old folder is moved away ("Tasks.old") and removed, so a failure leaves the
// old tasks in place. Raises platform::Exception with a message for the user
// at the first failure; the files written before it stay, "Config.INI" then
// keeps its old contents and time. An instance folder that no longer exists,
// or a "Config.INI" that exists but cannot be read (LoadTreeIni), fails the
// save before anything is written; so does a refusal of WriteConfig, which
// runs before the first write, with the file as that one read found it. The
// folder is never created again.
void SaveInstance(const std::filesystem::path& AInstanceDir, const TInstanceSave& ASave);

}  // namespace configtool
