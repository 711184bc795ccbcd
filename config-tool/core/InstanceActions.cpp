#include "config-tool/core/InstanceActions.h"

#include <filesystem>
#include <system_error>

#include "config-tool/core/InstanceFiles.h"
#include "config-tool/core/LauncherCommands.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace configtool {

namespace fs = std::filesystem;

namespace {

const char* const MsgInvalidName = "Invalid instance name";

bool IsFolderEntryName(std::string_view AName) {
  return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string_view::npos;
}

// An entry of `AFolder` whose name equals `AName` without regard to the case
// of its letters: instance names differ in more than case, or they name
// one instance (names hold ASCII letters and digits only).
bool NameTaken(const fs::path& AFolder, std::string_view AName) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(AFolder / AName, ec))) return true;
  for (fs::directory_iterator it(AFolder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (platform::SameTextAscii(it->path().filename().string(), AName)) return true;
  }
  return false;
}

}  // namespace

TInstallOutcome InstallInstance(TToolContext& AContext, std::string_view AKind, const std::string& AName,
                                const std::string& ANotes) {
  if (AContext.Busy) return TInstallOutcome::Nothing;
  const TInstanceKindDir* kind = FindInstanceKind(AKind);
  if (kind == nullptr) return TInstallOutcome::Nothing;
  if (AName.empty()) {
    AContext.Messages.ShowMessage("Please enter an instance name.");
    return TInstallOutcome::Failed;
  }
  const auto command = InstallCommand(*kind, AName);
  if (!command) {
    AContext.Messages.ShowError(MsgInvalidName);
    return TInstallOutcome::Failed;
  }
  const fs::path instances = AContext.Paths.InstancesDir(*kind);
  const fs::path folder = instances / AName;
  std::error_code ec;
  if (NameTaken(instances, AName)) {
    AContext.Messages.ShowError("Instance with that name already exists");
    return TInstallOutcome::NameTaken;
  }
  // 0755 whatever the operator's umask: a folder its group could write is
  // refused by the launcher and by the module running as root.
  bool created = false;
  try {
    platform::CreateFolders(instances, 0755);
    created = platform::CreateFolder(folder, 0755);
  } catch (const platform::Exception&) {
  }
  if (!created) {
    AContext.Messages.ShowError("Could not create instance folder");
    return TInstallOutcome::Failed;
  }

  TBusyScope busy(AContext);
  // The launcher's exit code decides: it installed the unit, or it says why
  // not (a unit of that name that is there already included).
  const TLauncherOutcome outcome = AContext.Launcher.Run(*command);
  if (!outcome.Succeeded()) {
    fs::remove(folder, ec);  // only when still empty
    AContext.Messages.ShowError(WithLauncherReason("Could not install service instance", outcome));
    return TInstallOutcome::Failed;
  }
  // The first files are a convenience, so a failure to write them does not
  // undo the installation.
  try {
    WriteNotes(folder, ANotes);
  } catch (const platform::Exception&) {
  }
  try {
    WriteCreated(folder);
  } catch (const platform::Exception&) {
  }
  // The service manager's word on the new service. Should it fail to give
  // it, the unit is there all the same, enabled: the folder stays with it, so
  // that the list shows the instance, and the user learns which step failed.
  const std::string service = std::string(kind->ServicePrefix) + AName;
  const TServiceState state = AContext.Services.Query(service);
  if (!state.Error.empty() || state.DisplayName.empty()) {
    AContext.Messages.ShowError("The service " + service +
                                " was installed, but the service manager could not confirm it: " +
                                (state.Error.empty() ? "it does not know the service" : state.Error) + ".");
  }
  return TInstallOutcome::Installed;
}

bool RemoveInstance(TToolContext& AContext, std::string_view AKind, const std::string& AName) {
  if (AContext.Busy) return false;
  const TInstanceKindDir* kind = FindInstanceKind(AKind);
  if (kind == nullptr) return false;
  if (!IsFolderEntryName(AName)) {
    AContext.Messages.ShowError(MsgInvalidName);
    return false;
  }
  TBusyScope busy(AContext);
  // A folder whose name is no valid instance name (made by hand) can have no
  // service: the module programs refuse such names.
  if (IsInstanceName(AName)) {
    const std::string service = std::string(kind->ServicePrefix) + AName;
    const TServiceState state = AContext.Services.Query(service);
    // Without the service manager's word a unit may well be there, enabled:
    // it keeps its folder, which the list shows.
    if (!state.Error.empty()) {
      AContext.Messages.ShowError("Could not remove service instance\n\nThe service manager could not tell whether "
                                  "the service " + service + " is installed: " + state.Error + ".");
      return false;
    }
    if (!state.DisplayName.empty()) {
      if (state.State != SvcStopped) {
        AContext.Messages.ShowMessage("The service can only be removed in the stopped state.");
        return false;
      }
      const TLauncherOutcome outcome = AContext.Launcher.Run(*RemoveCommand(*kind, AName));
      // A unit the launcher may have left stays with its folder.
      if (!outcome.Succeeded() || !SvcGetDisplayName(AContext.Services, service).empty()) {
        AContext.Messages.ShowError(WithLauncherReason("Could not remove service instance", outcome));
        return false;
      }
    }
  }
  // Exactly one entry below the kind's instances folder goes; a symbolic link
  // is removed itself, never what it points to.
  const fs::path folder = AContext.Paths.InstancesDir(*kind) / AName;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (fs::is_symlink(status)) {
    fs::remove(folder, ec);
  } else if (fs::exists(status)) {
    fs::remove_all(folder, ec);
  }
  if (ec) AContext.Messages.ShowError("Could not delete instance folder " + folder.string() + ": " + ec.message());
  return true;
}

}  // namespace configtool
