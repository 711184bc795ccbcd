// What each service of this system reads as code or settings, or writes its
// log into, besides its program: the service's account is decided by all of
// it (platform::ServiceAccountFor). The launcher, which installs module
// services itself, uses the same lists as the programs' own "/INSTALL".
// Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Service.h"

// A module service of the instance AInstance whose program lies in
// AProgramDir: the kind folder and its "Instances" (anyone who may write
// there may make a missing instance folder), the store settings every
// module reads its store's address from, the kind folder's "Log" (the
// console programs' log, which the program writes through as well), and
// the instance folder with all it holds (settings, tasks, the kind's own
// files, scripts and their units, the log).
inline platform::ServiceFiles ModuleServiceFiles(const std::filesystem::path& AProgramDir,
                                                 std::string_view AInstance) {
  const std::filesystem::path instances = AProgramDir / "Instances";
  return {{AProgramDir, instances, (AProgramDir / ".." / "Store" / "ZOMA_Store.INI").lexically_normal()},
          {AProgramDir / "Log", instances / AInstance}};
}

// The store's service, whose program lies in AStoreDir: that folder, its
// settings and table files, and its log folder.
inline platform::ServiceFiles StoreServiceFiles(const std::filesystem::path& AStoreDir) {
  return {{AStoreDir, AStoreDir / "ZOMA_Store.INI", AStoreDir / "ZOMA_Store.DAT"}, {AStoreDir / "Log"}};
}
