#include "config-tool/core/InstanceActions.h"

#include <filesystem>
#include <system_error>

#include "config-tool/core/InstanceFiles.h"
#include "config-tool/core/LauncherCommands.h"
#include "platform/Exception.h"

namespace configtool {

namespace fs = std::filesystem;

namespace {

const char* const MsgInvalidName = "Invalid instance name";

bool IsFolderEntryName(std::string_view AName) {
  return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string_view::npos;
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
  if (fs::exists(fs::symlink_status(folder, ec))) {
    AContext.Messages.ShowError("Instance with that name already exists");
    return TInstallOutcome::NameTaken;
  }
  fs::create_directories(instances, ec);
  if (ec || !fs::create_directory(folder, ec) || ec) {
    AContext.Messages.ShowError("Could not create instance folder");
    return TInstallOutcome::Failed;
  }

  TBusyScope busy(AContext);
  AContext.Launcher.Run(*command);
  const std::string service = std::string(kind->ServicePrefix) + AName;
  if (SvcGetDisplayName(AContext.Services, service).empty()) {
    fs::remove(folder, ec);  // only when still empty
    AContext.Messages.ShowError("Could not install service instance");
    return TInstallOutcome::Failed;
  }
  // The service exists; the first files are a convenience, so a failure to
  // write them does not undo the installation.
  try {
    WriteNotes(folder, ANotes);
  } catch (const platform::Exception&) {
  }
  try {
    WriteCreated(folder);
  } catch (const platform::Exception&) {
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
    if (!state.DisplayName.empty()) {
      if (state.State != SvcStopped) {
        AContext.Messages.ShowMessage("The service can only be removed in the stopped state.");
        return false;
      }
      AContext.Launcher.Run(*RemoveCommand(*kind, AName));
      if (!SvcGetDisplayName(AContext.Services, service).empty()) {
        AContext.Messages.ShowError("Could not remove service instance");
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
  if (ec) AContext.Messages.ShowError("Could not delete instance folder");
  return true;
}

}  // namespace configtool
