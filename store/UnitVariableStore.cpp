// The name index: a sorted body and a short sorted run of additions, both
// searched by binary search. Single-threaded by contract (see the header).
#include "store/UnitVariableStore.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr size_t NotFound = static_cast<size_t>(-1);
// Below this the run is always cheap to keep apart.
constexpr size_t MinRunBeforeMerge = 16;

bool NameLess(const TVariableStore_Item& AItem, std::string_view AName) {
  return TVariableStore::CompareNames(AItem.Name, AName) < 0;
}

bool ItemLess(const TVariableStore_Item& A, const TVariableStore_Item& B) {
  return TVariableStore::CompareNames(A.Name, B.Name) < 0;
}

// UTF-8 byte order is code point order; UTF-16 order differs only in that
// U+E000..U+FFFF (lead bytes EE, EF) come after the surrogate pairs of
// U+10000 and above (lead bytes F0..F4). Moving EE and EF to the top of the
// byte range gives UTF-16 order. Continuation bytes and everything below EE
// keep their place; bytes that are no UTF-8 keep a fixed place too, so the
// order stays total for any bytes.
unsigned Utf16OrderKey(char AByte) {
  const auto b = static_cast<unsigned char>(AByte);
  if (b < 0xEE) return b;
  if (b <= 0xEF) return b + 0x10u;  // FE, FF
  return b - 2u;                     // F0..FF to EE..FD
}

using TIter = std::vector<TVariableStore_Item>::const_iterator;

// Index of the first entry in [ABegin, AEnd) not below AName.
TIter LowerBound(TIter ABegin, TIter AEnd, std::string_view AName) {
  return std::lower_bound(ABegin, AEnd, AName, NameLess);
}

}  // namespace

int TVariableStore::CompareNames(std::string_view A, std::string_view B) {
  const size_t common = std::min(A.size(), B.size());
  const auto [a, b] = std::mismatch(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(common), B.begin());
  if (a == A.begin() + static_cast<std::ptrdiff_t>(common)) {
    if (A.size() == B.size()) return 0;
    return A.size() < B.size() ? -1 : 1;
  }
  return Utf16OrderKey(*a) < Utf16OrderKey(*b) ? -1 : 1;
}

size_t TVariableStore::Find(std::string_view Name) const {
  const TIter begin = FItems.begin();
  const TIter bodyEnd = begin + static_cast<std::ptrdiff_t>(FSortedCount);
  TIter it = LowerBound(begin, bodyEnd, Name);
  if (it != bodyEnd && it->Name == Name) return static_cast<size_t>(it - begin);
  it = LowerBound(bodyEnd, FItems.end(), Name);
  if (it != FItems.end() && it->Name == Name) return static_cast<size_t>(it - begin);
  return NotFound;
}

int32_t TVariableStore::GetItemPos(std::string_view Name) {
  SortItems();
  const size_t pos = Find(Name);
  return pos == NotFound ? -1 : static_cast<int32_t>(pos);
}

bool TVariableStore::AddItem(std::string_view Name, void* Data) {
  if (Find(Name) != NotFound) return false;
  // Keep the run sorted by inserting in place; it is short.
  const auto runBegin = FItems.begin() + static_cast<std::ptrdiff_t>(FSortedCount);
  const auto at = std::lower_bound(runBegin, FItems.end(), Name, NameLess);
  FItems.insert(at, TVariableStore_Item{std::string(Name), Data});
  const size_t run = FItems.size() - FSortedCount;
  if (run > MinRunBeforeMerge && run * run > FSortedCount) SortItems();
  return true;
}

void* TVariableStore::DelItem(std::string_view Name) {
  const size_t pos = Find(Name);
  if (pos == NotFound) return nullptr;
  void* data = FItems[pos].Data;
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(pos));
  if (pos < FSortedCount) --FSortedCount;
  return data;
}

void* TVariableStore::GetItem(std::string_view Name) const {
  const size_t pos = Find(Name);
  return pos == NotFound ? nullptr : FItems[pos].Data;
}

void TVariableStore::GetItemList(std::vector<std::string>& SL) {
  SL.clear();
  SortItems();
  SL.reserve(FItems.size());
  for (const TVariableStore_Item& item : FItems) SL.push_back(item.Name);
}

void TVariableStore::SortItems() {
  if (IsSorted()) return;
  // The run is short, so it is taken out and each of its entries, from the
  // last, placed after the body entries below it, moving every body entry
  // at most once and none of those before the run's first name, with no
  // copy of the whole table: this runs on the main thread for every listing
  // piece after a name was created.
  std::vector<TVariableStore_Item> run(
      std::make_move_iterator(FItems.begin() + static_cast<std::ptrdiff_t>(FSortedCount)),
      std::make_move_iterator(FItems.end()));
  auto bodyEnd = FItems.begin() + static_cast<std::ptrdiff_t>(FSortedCount);
  auto out = FItems.end();
  for (auto item = run.rbegin(); item != run.rend(); ++item) {
    const auto at = std::upper_bound(FItems.begin(), bodyEnd, *item, ItemLess);
    out = std::move_backward(at, bodyEnd, out);
    bodyEnd = at;
    *--out = std::move(*item);
  }
  FSortedCount = FItems.size();
}

size_t TVariableStore::FirstAfter(std::string_view Name) {
  SortItems();
  const auto after = std::upper_bound(FItems.begin(), FItems.end(), Name,
                                      [](std::string_view AName, const TVariableStore_Item& AItem) {
                                        return CompareNames(AName, AItem.Name) < 0;
                                      });
  return static_cast<size_t>(after - FItems.begin());
}

void TVariableStore::Clear() {
  FItems.clear();
  FSortedCount = 0;
}
