// The steps the launcher does itself rather than running a program of the
// tree, whose account may change it: a unit's installation and removal, one
// service's start or stop, and the start or stop of every service of its
// installation. It acts only on units whose program lies in the
// installation it serves. Each step reports one line per unit on the given
// stream, as the service programs' "/INSTALL" does. Any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "launcher/AllowList.h"

// For the launcher as root: raises ECommandRefused with the reason unless
// root alone can change a systemd root in force (ZOMA_SYSTEMD_ROOT, as far as
// its unit folder exists, and its systemctl): another account could lead
// root's writes anywhere through its links.
void CheckSystemdRoot();

// Raises ECommandRefused with the reason unless the unit of `AService`, when
// there is one, runs a program inside `ATree` (a real path), or when its
// program cannot be read.
void CheckTreeService(const std::string& AService, const std::filesystem::path& ATree);

// Installs or removes (by APlan's action) the unit of APlan's kind service;
// a relative instance folder starts from `ALauncherDir`. One line on `AOut`:
// "Service X installed.", "Service installation failed: <reason>" and the
// like. Returns 0 or 1.
int RunUnitStep(const TLaunchPlan& APlan, const std::filesystem::path& ALauncherDir, std::ostream& AOut);

// Starts or stops (`AVerb`) the installed service `AService`, waiting at
// most platform::SystemctlStepTimeout. One line on `AOut`: "Service X started.",
// "Service X stopped." or "Service X could not be started: <reason>".
// Returns 0 or 1.
int ControlService(std::string_view AVerb, const std::string& AService, std::ostream& AOut);

// Starts the store and then every module service whose program lies in
// `ATree`, in name order; stops them in the reverse order. Services of other
// installations are left alone. One line per service on `AOut`; 0 when every
// step succeeded, else 1.
int ControlAllServices(std::string_view AVerb, const std::filesystem::path& ATree, std::ostream& AOut);
