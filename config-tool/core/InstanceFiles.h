// The two instance files every kind shares and only the tool writes:
// "Notes.TXT" (the user's notes, each line ended by CR LF, UTF-8) and the
// key "Created" of section "Service" of "Config.INI". Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace configtool {

// The file text of notes as a memo holds them ("\n" between lines).
std::string NotesFileText(std::string_view AMemoText);

// Write atomically; raise platform::Exception on failure. "Created" goes
// into the keys "Config.INI" holds, read as every file of the tree is
// (LoadTreeIni): one that cannot be read, a symbolic link included, is left
// as it is.
void WriteNotes(const std::filesystem::path& AInstanceDir, std::string_view AMemoText);
void WriteCreated(const std::filesystem::path& AInstanceDir);

}  // namespace configtool
