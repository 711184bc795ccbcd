/*
 * Decides whether a command handed to the launcher may run, and turns it into a plan of an action,
 * a resolved program and separate parameter words. CheckLauncherCommand rejects control
 * characters, removes quotes and then tries the permitted forms in a fixed order: systemctl, the
 * installation's scripts, the administrator's own command, and the service programs of the
 * instance kinds. The first form that fits returns its plan; a command that fits none ends in an
 * exception. Nothing is started here and no state is kept between calls.
 */
#include "launcher/AllowList.h"

#include <optional>
#include <string_view>

#include "platform/Files.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using platform::Quoted;

bool HasControlChar(std::string_view AText) {
  for (char c : AText) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would count as below 0x20
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Lexically normal, without a trailing "/".
fs::path Normal(const fs::path& APath) {
  fs::path path = APath.lexically_normal();
  // Normalising keeps a final slash: "/opt/a/" has an empty file name and becomes "/opt/a" here,
  // so that it compares equal to the same folder written without it. The root "/" stays as it is.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

// A folder or program path of the command as an absolute path. A relative
// path starts from the launcher's folder, and only there may ".." stand (the
// tool's "../<kind folder>"); anywhere else ".." could walk out through a
// symbolic link, so it is refused, as is a double quote.
fs::path ResolvePath(std::string_view AText, const fs::path& ALauncherDir) {
  if (AText.empty()) throw ECommandRefused("an empty path");
  if (AText.find('"') != std::string_view::npos) throw ECommandRefused("a double quote in the path " + Quoted(AText));
  const fs::path path(AText);
  // True while only ".." parts of a relative path have been seen. "../A/x" passes; "A/../x" is
  // refused because "A" ended the leading run, and "/A/../x" because an absolute path never has
  // one.
  bool leading = path.is_relative();
  for (const fs::path& part : path) {
    if (part == "..") {
      if (!leading) throw ECommandRefused("\"..\" in the path " + Quoted(AText));
    } else {
      leading = false;
    }
  }
  return Normal(path.is_absolute() ? path : ALauncherDir / path);
}

// The first executable file named AName in the folders of LauncherSafePath.
std::optional<fs::path> FindOnSafePath(std::string_view AName) {
  std::string_view folders = LauncherSafePath;
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    const fs::path candidate = fs::path(folders.substr(0, colon)) / AName;
    std::error_code error;
    // With the error argument a missing file gives a status that is not a regular file instead of
    // raising, so the search goes on to the next folder.
    const fs::file_status status = fs::status(candidate, error);
    constexpr fs::perms anyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (fs::is_regular_file(status) && (status.permissions() & anyExec) != fs::perms::none) return candidate;
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return std::nullopt;
}

fs::path ProgramOnSafePath(std::string_view AName) {
  if (auto found = FindOnSafePath(AName)) return *found;
  // Callers come here after accepting the command, so this reports a missing program, not a
  // forbidden one.
  throw platform::Exception("\"" + std::string(AName) + "\" is not found in " + LauncherSafePath);
}

// AText is APrefix followed by an instance name.
bool IsPrefixedName(std::string_view AText, std::string_view APrefix) {
  // The prefix test must come first: it guarantees that the text is long enough for the cut.
  return AText.starts_with(APrefix) && IsInstanceName(AText.substr(APrefix.size()));
}

bool IsModuleUnit(std::string_view AUnit) {
  constexpr std::string_view Suffix = ".service";
  return AUnit.ends_with(Suffix) && IsModuleService(AUnit.substr(0, AUnit.size() - Suffix.size()));
}

// "/INSTALL /name <prefix><name> /display <display prefix><name>" or
// "/UNINSTALL /name <prefix><name>" for the kind, one name throughout.
bool IsKindServiceCall(const TInstanceKindDir& AKind, const std::vector<std::string>& AWords) {
  if (AWords.size() == 5 && AWords[0] == "/INSTALL" && AWords[1] == "/name" && AWords[3] == "/display") {
    if (!IsPrefixedName(AWords[2], AKind.ServicePrefix)) return false;
    const std::string_view name = std::string_view(AWords[2]).substr(AKind.ServicePrefix.size());
    // Ties the display name to the service name: a service ending in "L1" with a display name
    // ending in "L2" is refused.
    return AWords[4] == std::string(AKind.ServiceName) + std::string(name);
  }
  return AWords.size() == 3 && AWords[0] == "/UNINSTALL" && AWords[1] == "/name" &&
         IsPrefixedName(AWords[2], AKind.ServicePrefix);
}

}  // namespace

bool IsModuleService(std::string_view AService) {
  for (const TInstanceKindDir& kind : InstanceKindDirs) {
    if (IsPrefixedName(AService, kind.ServicePrefix)) return true;
  }
  return false;
}

std::string ReadAdminManagerCommand(const fs::path& AFile) {
  const std::optional<std::string> text = platform::ReadRootOnlyFile(AFile);
  // No text from the file and a blank file give the same empty result, which the caller takes as
  // no administrator command.
  if (!text) return std::string();
  return platform::Trim(*text);
}

TLaunchPlan CheckLauncherCommand(const TLauncherCommand& ACommand, const fs::path& ALauncherDir) {
  return CheckLauncherCommand(ACommand, ALauncherDir, ALauncherDir);
}

TLaunchPlan CheckLauncherCommand(const TLauncherCommand& ACommand, const fs::path& ALauncherDir,
                                 const fs::path& AOwnDir) {
  // Done on the raw texts before anything is split or quoted in a message.
  if (HasControlChar(ACommand.WorkingDirectory) || HasControlChar(ACommand.Command) ||
      HasControlChar(ACommand.Parameter)) {
    throw ECommandRefused("a control character in the command");
  }
  const std::string program = UnquoteLauncherText(ACommand.Command);
  if (program.empty()) throw ECommandRefused("no program");
  // Resolved for every command, so an empty or malformed working folder refuses even those forms
  // that do not compare it below.
  const fs::path workingDir = ResolvePath(UnquoteLauncherText(ACommand.WorkingDirectory), ALauncherDir);
  const std::vector<std::string> words = SplitLauncherParameters(ACommand.Parameter);
  // The installation's folder. ALauncherDir must have no final slash, or parent_path would return
  // the launcher's folder itself and the scripts would not match.
  const fs::path root = ALauncherDir.parent_path();
  const std::string refused = "the command " + Quoted(program) + " with " + Quoted(ACommand.Parameter);

  if (program == "systemctl") {
    // Exactly two words, so no option or second unit can follow. The store's service is named
    // separately from the services of the instance kinds.
    const bool allowed = words.size() == 2 && (words[0] == "start" || words[0] == "stop") &&
                         (words[1] == std::string(StoreServiceName) + ".service" || IsModuleUnit(words[1]));
    if (!allowed) throw ECommandRefused(refused + ": only start or stop of a service of this system");
    return {TLaunchAction::ControlService, ProgramOnSafePath("systemctl"), words};
  }

  if (program == "/bin/sh") {
    const std::optional<fs::path> script =
        words.size() == 1 ? std::optional<fs::path>(ResolvePath(words[0], ALauncherDir)) : std::nullopt;
    // Compared after resolving: from "/opt/z/Launcher", "../_Start.sh" becomes "/opt/z/_Start.sh"
    // and matches. The plan carries this resolved path, not the text received.
    if (!script || (*script != root / "_Start.sh" && *script != root / "_Stop.sh")) {
      throw ECommandRefused(refused + ": only the installation's _Start.sh or _Stop.sh");
    }
    return {TLaunchAction::ControlAll, "/bin/sh", {script->string()}};
  }

  // The administrator's own command, word for word.
  const std::string manager = ReadAdminManagerCommand(AOwnDir / AdminManagerFileName);
  // The program texts "systemctl" and "/bin/sh" never get this far, so the administrator's file
  // cannot widen what they may do. A command that differs from the file's is not refused yet; it
  // goes on to the service programs.
  if (!manager.empty()) {
    std::string managerCommand;
    std::string managerParameter;
    try {
      SplitLauncherProgram(manager, managerCommand, managerParameter);
    } catch (const ELauncherCommandLine&) {
      managerCommand.clear();  // a broken file allows nothing
    }
    const std::string managerProgram = UnquoteLauncherText(managerCommand);
    if (!managerProgram.empty() && managerProgram == program &&
        SplitLauncherParameters(managerParameter) == words) {
      // A bare name is looked up in the folders of LauncherSafePath; one with a slash is taken as
      // a path, from the launcher's folder if relative.
      const fs::path resolved = program.find('/') == std::string::npos ? ProgramOnSafePath(program)
                                                                       : ResolvePath(program, ALauncherDir);
      return {TLaunchAction::Run, resolved, words};
    }
  }

  const fs::path resolved = ResolvePath(program, ALauncherDir);
  for (const TInstanceKindDir& kind : InstanceKindDirs) {
    const fs::path programDir = Normal(ALauncherDir / kind.ProgramDir);
    // Once the full path matches, the kind is settled: a wrong folder or wrong words raise instead
    // of trying the next kind.
    if (resolved != programDir / kind.Service) continue;
    if (workingDir != programDir) {
      throw ECommandRefused(refused + ": it runs only in " + Quoted(programDir.string()));
    }
    if (!IsKindServiceCall(kind, words)) {
      throw ECommandRefused(refused + ": only /INSTALL or /UNINSTALL of a service named " +
                            std::string(kind.ServicePrefix) + " and letters and digits");
    }
    // IsKindServiceCall accepts just two first words, so anything other than "/INSTALL" is
    // "/UNINSTALL" here.
    const TLaunchAction action = words[0] == "/INSTALL" ? TLaunchAction::InstallService : TLaunchAction::RemoveService;
    return {action, resolved, words, &kind};
  }
  throw ECommandRefused("the program " + Quoted(program) + " is not one the launcher runs");
}
