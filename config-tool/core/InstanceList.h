// The instances the tool lists: for every module kind whose program folder
// exists, in the kind table's order, the sub-folders of its instances folder
// in name order. Reads the file system only; any thread.
#pragma once

#include <string>
#include <vector>

#include "common/ModuleKinds.h"
#include "config-tool/core/ToolPaths.h"

namespace configtool {

struct TInstanceRow {
  std::string Name;              // the instance folder's name
  const TInstanceKindDir* Kind;  // its row of InstanceKindDirs
};

// Kinds whose program folder exists, in table order.
std::vector<const TInstanceKindDir*> AvailableKinds(const TToolPaths& APaths);

// Every folder (a symbolic link to a folder included) inside the instances
// folder of every available kind; a missing instances folder adds nothing.
std::vector<TInstanceRow> ListInstances(const TToolPaths& APaths);

}  // namespace configtool
