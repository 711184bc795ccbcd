/*
 * Writes the notes and the creation time into an instance folder. The notes file is replaced as a
 * whole, while the time is merged into the settings already there.
 */
#include "config-tool/core/InstanceFiles.h"

#include "config-tool/core/InstanceSettings.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/IniFile.h"

namespace configtool {

std::string NotesFileText(std::string_view AMemoText) {
  std::string text;
  size_t start = 0;
  // "a\nb" becomes two lines, each with CR LF; a final "\n" adds no empty line, and empty notes
  // give an empty file.
  while (start < AMemoText.size()) {
    size_t end = AMemoText.find('\n', start);
    if (end == std::string_view::npos) end = AMemoText.size();
    std::string_view line = AMemoText.substr(start, end - start);
    // Drops a CR already present so that it is not doubled.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.append(line).append("\r\n");
    start = end + 1;
  }
  return text;
}

void WriteNotes(const std::filesystem::path& AInstanceDir, std::string_view AMemoText) {
  platform::WriteFileAtomic(AInstanceDir / "Notes.TXT", NotesFileText(AMemoText));
}

void WriteCreated(const std::filesystem::path& AInstanceDir) {
  platform::IniFile ini = LoadTreeIni(AInstanceDir / "Config.INI");
  ini.WriteString("Service", "Created", platform::FormatLocalTimestamp(platform::Now()));
  ini.UpdateFile();
}

}  // namespace configtool
