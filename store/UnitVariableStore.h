// The store's name index: variable names mapped to the caller's records,
// kept in ascending name order for binary search. It has no lock: the store
// touches it from one thread at a time (its main thread while serving, the
// host's thread before the server starts and after it stopped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TVariableStore_Item {
  std::string Name;
  void* Data = nullptr;  // the caller's record; never freed by the index
};

// Names are UTF-8 and compare in the order of their UTF-16 code units
// (case-sensitive, locale-free): "A" < "_" < "a", and U+10000 < U+E000. See
// CompareNames.
//
// Additions go to a short sorted run at the end of Items instead of the
// sorted body, so a lookup between two additions never re-sorts the whole
// list: lookups search both runs, and the run is merged into the body (one
// linear merge) once it grows past about the square root of the body. Adding
// n new names with a lookup between each therefore costs O(n sqrt n) moves,
// not n sorts. IsSorted is True while the run is empty.
class TVariableStore {
 public:
  TVariableStore() = default;
  TVariableStore(const TVariableStore&) = delete;
  TVariableStore& operator=(const TVariableStore&) = delete;

  // Negative, 0 or positive as A sorts before, equal to or after B: UTF-16
  // code-unit order of the UTF-8 texts, worked out on the bytes.
  static int CompareNames(std::string_view A, std::string_view B);

  // Position of the name in Items after sorting, or -1.
  int32_t GetItemPos(std::string_view Name);
  // False when the name is present already.
  bool AddItem(std::string_view Name, void* Data);
  // Removes the entry, keeping the order; its data pointer, or nullptr.
  void* DelItem(std::string_view Name);
  // The data pointer, or nullptr. Does not sort.
  void* GetItem(std::string_view Name) const;
  // Every name in ascending order (SL is cleared first).
  void GetItemList(std::vector<std::string>& SL);
  // Merges pending additions; afterwards Items is in ascending name order.
  void SortItems();
  // Sorts, then the position in Items of the first name after Name (Count()
  // when there is none).
  size_t FirstAfter(std::string_view Name);

  // All entries; in name order once SortItems ran (IsSorted).
  const std::vector<TVariableStore_Item>& Items() const { return FItems; }
  bool IsSorted() const { return FSortedCount == FItems.size(); }
  size_t Count() const { return FItems.size(); }
  // Drops every entry (not the data they point to).
  void Clear();

 private:
  // Index of the name in FItems, or npos; searches both runs.
  size_t Find(std::string_view Name) const;

  // FItems[0, FSortedCount) is the sorted body, the rest the sorted run of
  // recent additions.
  std::vector<TVariableStore_Item> FItems;
  size_t FSortedCount = 0;
};
