/*
 * Works on systemd units through the platform functions and ties a unit to an installation by the
 * program path it names. CheckSystemdRoot and CheckTreeService only decide, raising
 * ECommandRefused, and must run before a step is taken. ControlAllServices makes the tree check
 * itself, because it finds its services rather than being given one. The steps report on the
 * stream and return 0 or 1.
 */
#include "launcher/ServiceSteps.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include "common/ServiceFiles.h"
#include "platform/Exception.h"
#include "platform/Ownership.h"
#include "platform/Service.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using platform::Quoted;


// AProgram (absolute, lexically normal) lies below ATree.
bool InsideTree(const fs::path& AProgram, const fs::path& ATree) {
  // Compares whole path parts, not text: /srv/zoma2/x is not inside /srv/zoma, though the text
  // begins alike. The tree's own path is not inside either, since at least one part must remain
  // after the match.
  auto program = AProgram.begin();
  for (const fs::path& part : ATree) {
    if (part.empty()) continue;  // a trailing "/"
    if (program == AProgram.end() || *program != part) return false;
    ++program;
  }
  return program != AProgram.end();
}

std::string Done(std::string_view AVerb) { return AVerb == "start" ? "started" : "stopped"; }

}  // namespace

void CheckSystemdRoot() {
  const std::optional<fs::path> root = platform::SystemdRoot();
  if (!root) return;
  const std::string what = "the systemd root " + Quoted(root->string()) + " (ZOMA_SYSTEMD_ROOT)";
  const std::string rule = "; as root the launcher uses a systemd root only where root alone can change it";
  // What root will write or run there: the unit folder (as far as it exists
  // already, since root creates the rest) and the systemctl that starts and
  // stops its services, each also before it exists, since whoever may
  // create it decides what root writes through or runs.
  for (const fs::path& path : {platform::ServiceUnitDir(), fs::path(platform::ServiceControlProgram())}) {
    // An empty list is the only result that passes. When the accounts cannot be determined, the
    // exception becomes a refusal too, so doubt never lets root go on.
    std::vector<platform::PathChanger> changers;
    try {
      changers = platform::AccountsThatCanChangeOrCreate(path);
    } catch (const platform::Exception& e) {
      throw ECommandRefused(what + ": " + e.what() + rule);
    }
    if (!changers.empty()) throw ECommandRefused(what + " can be changed by " + platform::ChangersText(changers) + rule);
  }
}

void CheckTreeService(const std::string& AService, const fs::path& ATree) {
  std::error_code error;
  // A missing unit: the step itself says so.
  if (!fs::exists(platform::ServiceUnitFile(AService), error)) return;
  fs::path program;
  try {
    program = platform::ServiceUnitProgram(AService);
  } catch (const platform::Exception& e) {
    throw ECommandRefused("cannot tell which installation the service " + AService + " belongs to: " + e.what());
  }
  if (!InsideTree(program, ATree)) {
    throw ECommandRefused("the service " + AService + " runs " + Quoted(program.string()) +
                          ", outside the installation " + Quoted(ATree.string()) + " that this launcher serves");
  }
}

int RunUnitStep(const TLaunchPlan& APlan, const fs::path& ALauncherDir, std::ostream& AOut) {
  const TInstanceKindDir& kind = *APlan.Kind;
  const std::string& name = APlan.Arguments[2];
  // Removal returns before the installation code because its arguments end with the name at index
  // 2; the display name at index 4 exists only for an installation.
  if (APlan.Action == TLaunchAction::RemoveService) {
    return platform::ReportServiceStep(platform::ServiceMode::Uninstall, name, AOut, false,
                                       [&name] { platform::RemoveServiceUnit(name); });
  }
  return platform::ReportServiceStep(platform::ServiceMode::Install, name, AOut, false, [&] {
    // The files are named after the bare instance: with the prefix P_, the service P_Line1 gives
    // Line1. This relies on the name starting with the kind's prefix, which the allow-list grammar
    // demands. lexically_normal folds a relative folder, so /srv/z/Launcher joined with ../K
    // becomes /srv/z/K.
    const platform::ServiceAccount account = platform::ServiceAccountFor(
        APlan.Program,
        ModuleServiceFiles((ALauncherDir / kind.ProgramDir).lexically_normal(), name.substr(kind.ServicePrefix.size())));
    platform::InstallServiceUnit(platform::ServiceUnit{name, APlan.Arguments[4], std::string(kind.Description),
                                                       APlan.Program, true, account.User, account.Group});
  });
}

// A failed step becomes a line and the code 1 instead of an exception, which lets
// ControlAllServices carry on with the next service.
int ControlService(std::string_view AVerb, const std::string& AService, std::ostream& AOut) {
  try {
    // Only an installed service: its unit is what was checked.
    platform::ServiceUnitProgram(AService);
    platform::ControlServiceUnit(AVerb, AService, platform::SystemctlStepTimeout);
  } catch (const std::exception& e) {
    AOut << "Service " << AService << " could not be " << Done(AVerb) << ": " << platform::EscapeControlChars(e.what())
         << std::endl;
    return 1;
  }
  AOut << "Service " << AService << " " << Done(AVerb) << "." << std::endl;
  return 0;
}

int ControlAllServices(std::string_view AVerb, const fs::path& ATree, std::ostream& AOut) {
  std::vector<std::string> services;
  for (const std::string& name : platform::InstalledServiceNames()) {
    if (name == StoreServiceName || IsModuleService(name)) services.push_back(name);
  }
  // The store first: the modules write to it from their start on.
  std::stable_partition(services.begin(), services.end(),
                        [](const std::string& AName) { return AName == StoreServiceName; });
  // Reversing after the partition puts the store last, so it stops only after the modules that
  // write to it. With modules A and B, starting goes store, A, B and stopping goes B, A, store.
  if (AVerb == "stop") std::reverse(services.begin(), services.end());
  int code = 0;
  bool any = false;
  for (const std::string& name : services) {
    fs::path program;
    try {
      program = platform::ServiceUnitProgram(name);
    } catch (const platform::Exception& e) {
      AOut << "Service " << name << " could not be " << Done(AVerb)
           << ": cannot tell which installation it belongs to: " << platform::EscapeControlChars(e.what()) << std::endl;
      // A unit that cannot be attributed is left alone but makes the whole run fail; the remaining
      // services still get their turn.
      code = 1;
      continue;
    }
    if (!InsideTree(program, ATree)) continue;  // another installation's
    any = true;
    if (ControlService(AVerb, name, AOut) != 0) code = 1;
  }
  // Said only when code is 0: after an unreadable unit it is not known that none belongs to this
  // tree. Finding nothing to do counts as success.
  if (!any && code == 0) {
    AOut << "No service of the installation " << Quoted(ATree.string()) << " is installed." << std::endl;
  }
  return code;
}
