// Installing and removing an instance: the instance folder plus the kind's
// service, whose unit the launcher installs and removes for the kind's
// service program. The launcher's outcome decides, and the service manager
// is asked afterwards; no failure leaves a unit without its folder. Every
// failure is told through the context's message sink with its cause. Main
// thread only.
#pragma once

#include <string>
#include <string_view>

#include "config-tool/core/ToolContext.h"

namespace configtool {

enum class TInstallOutcome {
  Nothing,    // busy, or no kind chosen
  Installed,  // folder, service, "Notes.TXT" and "Created" are there (a message
              // said so when the service manager could not confirm the service)
  Failed,     // a message was shown; the dialog stays open
  NameTaken,  // "Instance with that name already exists"; the name is to be selected
};

TInstallOutcome InstallInstance(TToolContext& AContext, std::string_view AKind, const std::string& AName,
                                const std::string& ANotes);

// Removes the service (only when it is stopped) and the instance folder.
// When the service manager cannot be asked for the service's state, nothing
// is removed and the message says why. True when the instance list is to be
// rebuilt.
bool RemoveInstance(TToolContext& AContext, std::string_view AKind, const std::string& AName);

}  // namespace configtool
