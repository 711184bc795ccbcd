// Feeds arbitrary bytes to the store's table-file loader as
// "ZOMA_Store.DAT": loading must never fail on the contents, and saving what
// was loaded and loading that again must give the same table.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fuzz/StoreFixture.h"

namespace {

TMain& Table() { return fuzzstore::Store("store-table-file-fuzz"); }

// Name, kind, quality and value of every variable; the time stamp is the
// load's time and not kept in the file.
std::vector<std::string> Snapshot(TMain& AStore) {
  std::vector<std::string> rows;
  const TVarGetAllResult all = AStore.GetAllVar();
  if (!all.Result) __builtin_trap();
  for (const TVarGetResult& var : all.Variables) {
    rows.push_back(var.Name + '\0' + var.Kind + '\0' + std::to_string(var.Quality) + '\0' + var.Value);
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMain& store = Table();
  fuzzstore::ClearTable(store);
  {
    std::ofstream out(store.TableFileName(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  store.LoadVarlist();
  const std::vector<std::string> first = Snapshot(store);
  store.SaveVarlist();
  fuzzstore::ClearTable(store);
  store.LoadVarlist();
  if (Snapshot(store) != first) __builtin_trap();
  return 0;
}
