/*
 * Settles which installation a launcher serves and whether a program or script may be used. Failed
 * ownership checks and an unusable record become ECommandRefused, while a missing file stays a
 * plain platform::Exception, so RunLauncher can answer with different exit codes. LauncherSite has
 * to come first, because the command is then checked against the folder it yields.
 */
#include "launcher/LauncherSite.h"

#include <string>
#include <system_error>

#include "platform/Exception.h"
#include "platform/Ownership.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using platform::Quoted;

// Runs AStep; a failure becomes a refusal: its reason and ARule.
template <class TStep>
void Refuse(TStep AStep, const std::string& ARule) {
  try {
    AStep();
  } catch (const platform::Exception& e) {
    throw ECommandRefused(std::string(e.what()) + "; " + ARule);
  }
}

}  // namespace

TLauncherSite LauncherSite(const fs::path& AProgram, bool AAsRoot) {
  const fs::path ownDir = AProgram.parent_path();
  const fs::path systemDir = fs::path(SystemLauncherProgram).parent_path();
  if (AAsRoot) {
    Refuse(
        [&] { CheckLauncherSite(AProgram); },
        "as root the launcher runs only where root alone can change it: an administrator installs it once with "
        "\"install -D -o root -g root -m 0755 " +
            AProgram.string() + " " + SystemLauncherProgram + "\" and writes the installation root into " +
            (systemDir / InstallationFileName).string() + " (see the README)");
  }

  const fs::path record = ownDir / InstallationFileName;
  std::error_code error;
  // symlink_status looks at the entry itself, so a link that leads nowhere still counts as a
  // record and is handed to ReadInstallationRecord rather than ignored. With no record, a launcher
  // in /srv/z/Launcher serves /srv/z.
  if (!fs::exists(fs::symlink_status(record, error))) return {ownDir, ownDir.parent_path()};
  try {
    return {ownDir, ReadInstallationRecord(record)};
  } catch (const platform::Exception& e) {
    throw ECommandRefused(e.what());
  }
}

void CheckTreeProgram(const fs::path& AProgram) {
  std::error_code error;
  const fs::path real = fs::canonical(AProgram, error);
  if (error) throw platform::Exception("there is no program " + Quoted(AProgram.string()) + ": " + error.message());
  // canonical resolves links and dots, so the two are equal only when AProgram is already
  // absolute, normal and free of links.
  if (real != AProgram) {
    throw ECommandRefused("the program " + Quoted(AProgram.string()) + " leads to " + Quoted(real.string()) +
                          " through a symbolic link; the launcher installs only programs that lie in its "
                          "installation by their real path");
  }
  if (!fs::is_regular_file(real, error)) {
    throw platform::Exception(Quoted(AProgram.string()) + " is not a program file");
  }
}

void CheckRunAsRoot(const TLaunchPlan& APlan) {
  // What is missing cannot run; said plainly rather than as a refusal.
  const auto mustExist = [](const fs::path& APath) {
    std::error_code error;
    if (!fs::exists(APath, error)) throw platform::Exception("there is no file " + Quoted(APath.string()));
  };
  mustExist(APlan.Program);
  Refuse([&] { platform::CheckOnlyRootCanChange(APlan.Program); },
         "as root the launcher runs only programs that root alone can change");
  // For the shell, the code that runs is in the script, so a check of /bin/sh alone would say
  // nothing about it. RunLauncher turns a failure here into doing the steps itself.
  if (APlan.Program != "/bin/sh") return;
  for (const std::string& script : APlan.Arguments) {
    mustExist(script);
    Refuse([&] { platform::CheckOnlyRootCanChange(script); },
           "as root the launcher runs the installation's _Start.sh and _Stop.sh only when root alone can change "
           "them and their folders");
  }
}
