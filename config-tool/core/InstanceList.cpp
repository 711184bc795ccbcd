/*
 * Walks the kind table once, then each available kind's instances folder, so rows come out grouped
 * by kind and a kind without instance folders yields none.
 */
#include "config-tool/core/InstanceList.h"

#include "platform/Files.h"

namespace configtool {

std::vector<const TInstanceKindDir*> AvailableKinds(const TToolPaths& APaths) {
  std::vector<const TInstanceKindDir*> kinds;
  // Must stay a reference: the address taken below ends up in the returned rows.
  for (const auto& kind : InstanceKindDirs) {
    if (APaths.KindAvailable(kind)) kinds.push_back(&kind);
  }
  return kinds;
}

std::vector<TInstanceRow> ListInstances(const TToolPaths& APaths) {
  std::vector<TInstanceRow> rows;
  for (const TInstanceKindDir* kind : AvailableKinds(APaths)) {
    for (auto& name : platform::ListOrdered(APaths.InstancesDir(*kind), platform::EntryKind::Folders)) {
      rows.push_back({std::move(name), kind});
    }
  }
  return rows;
}

}  // namespace configtool
