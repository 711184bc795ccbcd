#include "config-tool/core/InstanceSettings.h"

#include <charconv>
#include <system_error>

#include "config-tool/core/InstanceFiles.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

namespace configtool {

namespace fs = std::filesystem;

namespace {

bool StartsWith(std::string_view AText, std::string_view APrefix) {
  return AText.substr(0, APrefix.size()) == APrefix;
}

TTextEncoding EncodingOf(std::string_view ABytes) {
  if (StartsWith(ABytes, "\xEF\xBB\xBF")) return TTextEncoding::Utf8Bom;
  if (StartsWith(ABytes, "\xFF\xFE")) return TTextEncoding::Utf16LE;
  if (StartsWith(ABytes, "\xFE\xFF")) return TTextEncoding::Utf16BE;
  // As DecodeText reads it.
  return platform::IsValidUtf8(ABytes) ? TTextEncoding::Utf8 : TTextEncoding::Windows1252;
}

// Lines joined by "\n"; a line break after the last line ends it, it does
// not start another one.
std::string MemoText(std::string_view AText) {
  std::string text;
  text.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '\r') {
      if (i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
      text += '\n';
    } else {
      text += AText[i];
    }
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string Utf16Bytes(std::string_view AUtf8, bool ABigEndian) {
  const std::u16string units = platform::Utf8ToUtf16(AUtf8);
  std::string bytes = ABigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += ABigEndian ? high : low;
    bytes += ABigEndian ? low : high;
  }
  return bytes;
}

std::string ErrorText(const std::exception& AError) { return AError.what(); }

void WriteTasks(const fs::path& AFolder, std::span<const std::unique_ptr<TTaskRecord>> ATasks) {
  // 0755 whatever the umask: the module refuses tasks in a folder its group
  // could write.
  if (!platform::CreateFolder(AFolder, 0755)) {
    throw platform::Exception("Could not create " + AFolder.string() + ": it exists already");
  }
  for (size_t i = 0; i < ATasks.size(); ++i) {
    platform::IniFile file(AFolder / (std::to_string(i) + ".INI"));
    ATasks[i]->Save(file);
    file.UpdateFile();
  }
}

// Replaces "Tasks" by a complete new folder; the old one goes only once the
// new one is in place.
void ReplaceTasks(const fs::path& AInstanceDir, std::span<const std::unique_ptr<TTaskRecord>> ATasks) {
  const fs::path tasks = AInstanceDir / "Tasks";
  const fs::path fresh = AInstanceDir / "Tasks.new";
  const fs::path away = AInstanceDir / "Tasks.old";
  std::error_code ec;
  // Left over by a save that was cut off.
  fs::remove_all(fresh, ec);
  fs::remove_all(away, ec);
  try {
    WriteTasks(fresh, ATasks);
  } catch (const std::exception& e) {
    fs::remove_all(fresh, ec);
    throw platform::Exception("Could not save the tasks: " + ErrorText(e));
  }
  const bool hadTasks = fs::exists(fs::symlink_status(tasks, ec));
  if (hadTasks) {
    fs::rename(tasks, away, ec);
    if (ec) {
      const std::string reason = ec.message();
      fs::remove_all(fresh, ec);
      throw platform::Exception("Could not save the tasks: " + tasks.string() + ": " + reason);
    }
  }
  fs::rename(fresh, tasks, ec);
  if (ec) {
    const std::string reason = ec.message();
    if (hadTasks) fs::rename(away, tasks, ec);
    fs::remove_all(fresh, ec);
    throw platform::Exception("Could not save the tasks: " + tasks.string() + ": " + reason);
  }
  // The new tasks are in place; an old folder that will not go is removed
  // by the next save.
  if (hadTasks) fs::remove_all(away, ec);
}

}  // namespace

std::optional<std::string> ReadTreeFile(const fs::path& AFile) {
  return platform::ReadRegularFile(AFile, TreeFileLinks);
}

platform::IniFile ReadTreeIni(const fs::path& AFile) { return platform::IniFile(AFile, TreeFileLinks); }

platform::IniFile LoadTreeIni(const fs::path& AFile) { return platform::IniFile(AFile, ReadTreeFile(AFile)); }

TMemoFile MemoFromBytes(std::string_view ABytes) {
  return {MemoText(platform::DecodeText(ABytes)), EncodingOf(ABytes)};
}

std::string MemoFileBytes(std::string_view AMemoText, TTextEncoding AEncoding) {
  const std::string text = NotesFileText(AMemoText);
  switch (AEncoding) {
    case TTextEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + text;
    case TTextEncoding::Utf16LE:
      return Utf16Bytes(text, false);
    case TTextEncoding::Utf16BE:
      return Utf16Bytes(text, true);
    case TTextEncoding::Windows1252:
      if (const auto bytes = platform::Utf8ToCp1252(text); bytes && !platform::IsValidUtf8(*bytes)) return *bytes;
      break;
    case TTextEncoding::Utf8:
      break;
  }
  return text;
}

std::vector<fs::path> TaskFiles(const fs::path& AInstanceDir) {
  const fs::path folder = AInstanceDir / "Tasks";
  std::vector<fs::path> files;
  for (const std::string& name : platform::ListOrdered(folder, platform::EntryKind::Files)) {
    if (platform::SameTextAscii(fs::path(name).extension().string(), ".INI")) files.push_back(folder / name);
  }
  return files;
}

std::string TaskListLine(size_t AIndex, std::string_view ASummary) {
  return std::to_string(AIndex) + ": " + std::string(ASummary);
}

int TaskIndexOfLine(std::string_view ALine) {
  const std::string_view digits = ALine.substr(0, ALine.find(':'));
  int index = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || index < 0) return -1;
  return index;
}

void SaveInstance(const fs::path& AInstanceDir, const TInstanceSave& ASave) {
  std::error_code ec;
  if (!fs::is_directory(AInstanceDir, ec)) {
    throw platform::Exception("The instance folder no longer exists: " + AInstanceDir.string());
  }
  // Read before anything is written: an unreadable file would end the save
  // at "Config.INI" with the other files already replaced. The keys go into
  // the text in memory first: a value the frame refuses (a port out of
  // range, a line break) ends the save before the first write.
  platform::IniFile ini = LoadTreeIni(AInstanceDir / "Config.INI");
  if (ASave.WriteConfig) ASave.WriteConfig(ini);
  for (const TTextFile& file : ASave.TextFiles) platform::WriteFileAtomic(AInstanceDir / file.Name, file.Bytes);
  if (ASave.HasTasks) ReplaceTasks(AInstanceDir, ASave.Tasks);
  ini.UpdateFile(ASave.ConfigOwnerOnly);
}

}  // namespace configtool
