// The class and handle registries and the general classes. Each registry has
// one mutex; destructors that run while a registry frees objects take the
// lock again, so objects are always deleted outside it.
#include "script-engine/support/EngineClasses.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "script-engine/support/EngineText.h"

// ---- the handle registry ----

class TfsObjectRegistry {
 public:
  static TfsObjectRegistry& Instance() {
    // Never destroyed: objects may die during static destruction.
    static auto* registry = new TfsObjectRegistry;
    return *registry;
  }

  // An object gets its handle the first time someone asks, and later calls return the same number.
  // The entry made here is not owned, so Free refuses the object and FreeOwned passes over it.
  int32_t HandleOf(TObject* Obj) {
    if (Obj == nullptr) return 0;
    std::lock_guard lock(FLock);
    if (Obj->FHandle == 0) Insert(Obj, nullptr, false);
    return Obj->FHandle;
  }

  // nullptr when the handle names no live object.
  TObject* Find(int64_t Handle) {
    // The lock covers the lookup only. The caller has to make sure that nobody deletes the object
    // while the returned pointer is in use.
    std::lock_guard lock(FLock);
    const auto it = FEntries.find(Handle);
    return it == FEntries.end() ? nullptr : it->second.Object;
  }

  // From here on the registry owns the object, until Free or FreeOwned deletes it or its own
  // destructor takes it out through Forget.
  int32_t Adopt(std::unique_ptr<TObject> Obj, const void* Owner) {
    std::lock_guard lock(FLock);
    TObject* object = Obj.release();
    // An object that already has a handle is entered anew, now with its owner. It gets another
    // number, and the earlier one no longer finds it.
    if (object->FHandle != 0) FEntries.erase(object->FHandle);
    Insert(object, Owner, true);
    return object->FHandle;
  }

  void Free(TObject* Obj) {
    {
      std::lock_guard lock(FLock);
      const auto it = FEntries.find(Obj->FHandle);
      // Refuses an object without a handle and one that has a handle but was not adopted; deleting
      // the latter is up to the code that holds it.
      if (Obj->FHandle == 0 || it == FEntries.end() || !it->second.Owned) throw EfsInvalidPointer::NotOwned();
      FEntries.erase(it);
      // With the handle at 0 the destructor does not call Forget for an entry that is already
      // gone.
      Obj->FHandle = 0;
    }
    delete Obj;
  }

  void FreeOwned(const void* Owner) {
    // The handles are collected first and looked up again one by one, because a destructor may add
    // or remove entries and would upset a loop over the map itself.
    std::vector<int32_t> handles;
    {
      std::lock_guard lock(FLock);
      for (const auto& [handle, entry] : FEntries) {
        if (entry.Owned && entry.Owner == Owner) handles.push_back(handle);
      }
    }
    // Highest handle first, so objects entered later go before earlier ones: 65538, then 65537,
    // then 65536. Once the numbers have wrapped around, this no longer follows age.
    std::sort(handles.begin(), handles.end(), std::greater<>());
    for (int32_t handle : handles) {
      TObject* object = nullptr;
      {
        std::lock_guard lock(FLock);
        const auto it = FEntries.find(handle);
        // An earlier destructor may have freed it already.
        if (it == FEntries.end() || !it->second.Owned || it->second.Owner != Owner) continue;
        object = it->second.Object;
        FEntries.erase(it);
        object->FHandle = 0;
      }
      delete object;
    }
  }

  // Scans the entries of every owner, so the cost grows with the whole registry. Objects that
  // merely have a handle are not counted.
  int32_t Count(const void* Owner) {
    std::lock_guard lock(FLock);
    return static_cast<int32_t>(std::count_if(FEntries.begin(), FEntries.end(), [Owner](const auto& e) {
      return e.second.Owned && e.second.Owner == Owner;
    }));
  }

  // Called from the TObject destructor when the object still has a handle. Afterwards a number
  // kept in a list or a Variant finds nothing instead of a dead object.
  void Forget(TObject* Obj) {
    std::lock_guard lock(FLock);
    FEntries.erase(Obj->FHandle);
    Obj->FHandle = 0;
  }

 private:
  // Owner is only compared, never dereferenced. Owned is a flag of its own because an adopted
  // object may have a null owner, which would otherwise look like an entry made by HandleOf.
  struct TEntry {
    TObject* Object;
    const void* Owner;
    bool Owned;
  };

  // Handles start above 65535 so that small integers are never taken for
  // objects.
  static constexpr int64_t kFirstHandle = 65536;

  // The caller must already hold FLock. This method does not lock, and the mutex is not recursive.
  void Insert(TObject* Obj, const void* Owner, bool Owned) {
    for (;;) {
      // FNext has 64 bits, so it can step past 2147483647 and be compared without overflow.
      // Numbering then starts again at 65536.
      if (FNext > std::numeric_limits<int32_t>::max()) FNext = kFirstHandle;
      const int64_t handle = FNext++;
      // After a wrap some numbers still belong to live objects; those are skipped so that no
      // handle names two objects.
      if (FEntries.count(handle) != 0) continue;
      FEntries.emplace(handle, TEntry{Obj, Owner, Owned});
      Obj->FHandle = static_cast<int32_t>(handle);
      return;
    }
  }

  std::mutex FLock;
  std::unordered_map<int64_t, TEntry> FEntries;
  int64_t FNext = kFirstHandle;
};

namespace {

struct TClassRegistry {
  std::mutex Lock;
  std::map<std::u16string, std::unique_ptr<TfsClassInfo>> Classes;  // upper-case name
  std::vector<std::unique_ptr<TfsClassInfo>> Replaced;              // kept: objects may still point to them
};

// Allocated once and not deleted, so the class pointers kept in the StaticClass statics stay valid
// while other statics are destroyed.
TClassRegistry& ClassRegistry() {
  static auto* registry = new TClassRegistry;
  return *registry;
}

// A class enters the registry when its StaticClass first runs. Without this a lookup by name would
// miss a class that no code had used yet. The static makes it happen once, and concurrent first
// callers wait for it.
void RegisterPlatformClasses() {
  static const bool done = [] {
    TObject::StaticClass();
    TPersistent::StaticClass();
    TCollectionItem::StaticClass();
    TCollection::StaticClass();
    TList::StaticClass();
    TStrings::StaticClass();
    TStringList::StaticClass();
    TStreamObject::StaticClass();
    TFileStreamObject::StaticClass();
    TMemoryStreamObject::StaticClass();
    TComponent::StaticClass();
    return true;
  }();
  (void)done;
}

// Fixed to CR LF on every platform, so Text gives the same result everywhere.
std::u16string LineBreak() { return u"\r\n"; }

}  // namespace

// ---- class information ----

TfsClassInfo::TfsClassInfo(std::u16string AClassName, TClass AParent, TFactory AFactory)
    : FClassName(std::move(AClassName)), FParent(AParent), FFactory(std::move(AFactory)) {}

// Starts at the class itself, so a class inherits from itself. Pointers are compared, not names: a
// replaced class and its replacement are different classes here.
bool TfsClassInfo::InheritsFrom(TClass AClass) const {
  for (TClass c = this; c != nullptr; c = c->FParent) {
    if (c == AClass) return true;
  }
  return false;
}

std::unique_ptr<TObject> TfsClassInfo::CreateInstance() const {
  // An empty factory is what marks a class as abstract; TStream is registered that way.
  if (!FFactory) throw EfsException(u"Cannot create instance of abstract class " + FClassName);
  return FFactory();
}

// FindProperty and Properties hand out pointers to the stored entries, so properties belong in
// before the class is registered and looked at, as TComponent does it.
void TfsClassInfo::AddProperty(TfsPropInfo Info) { FProperties.push_back(std::move(Info)); }

// The class's own properties are searched before those of its ancestors, so a property declared
// again hides the inherited one.
const TfsPropInfo* TfsClassInfo::FindProperty(std::u16string_view Name) const {
  for (TClass c = this; c != nullptr; c = c->FParent) {
    for (const TfsPropInfo& p : c->FProperties) {
      if (fsSameText(p.Name, Name)) return &p;
    }
  }
  return nullptr;
}

std::vector<const TfsPropInfo*> TfsClassInfo::Properties() const {
  std::vector<TClass> chain;
  for (TClass c = this; c != nullptr; c = c->FParent) chain.push_back(c);
  std::vector<const TfsPropInfo*> out;
  // The chain was gathered from the class up to the root and is walked backwards, so inherited
  // properties come first. A name declared again lower down appears once for each declaration.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const TfsPropInfo& p : (*it)->FProperties) out.push_back(&p);
  }
  return out;
}

TClass fsRegisterClass(std::unique_ptr<TfsClassInfo> Info) {
  TClassRegistry& registry = ClassRegistry();
  std::lock_guard lock(registry.Lock);
  // Taken before Info is moved into the map, after which Info is empty.
  TClass result = Info.get();
  auto& slot = registry.Classes[fsUpperCase(Info->ClassName())];
  // The former class of that name is set aside and not freed, because derived classes and cached
  // TClass values still hold its address.
  if (slot) registry.Replaced.push_back(std::move(slot));
  slot = std::move(Info);
  return result;
}

TClass fsGetClass(std::u16string_view Name) {
  // Has to run before the lock is taken: it registers classes through fsRegisterClass, which locks
  // the same mutex.
  RegisterPlatformClasses();
  TClassRegistry& registry = ClassRegistry();
  std::lock_guard lock(registry.Lock);
  const auto it = registry.Classes.find(fsUpperCase(Name));
  return it == registry.Classes.end() ? nullptr : it->second.get();
}

// ---- TObject and handles ----

TObject::~TObject() {
  // Serves objects deleted directly by C++ code. Free and FreeOwned have set the handle to 0 by
  // now, so they do not come here.
  if (FHandle != 0) TfsObjectRegistry::Instance().Forget(this);
}

TClass TObject::StaticClass() {
  static const TClass info =
      fsRegisterClass(std::make_unique<TfsClassInfo>(u"TObject", nullptr, fsFactoryOf<TObject>()));
  return info;
}

int32_t fsObjectHandle(TObject* Obj) { return TfsObjectRegistry::Instance().HandleOf(Obj); }

// The Variant holds the handle as a plain integer, so it does not keep the object alive.
// fsVariantToObject turns the number back into a pointer and raises when the object is gone.
Variant fsObjectToVariant(TObject* Obj) { return Variant(fsObjectHandle(Obj)); }

TObject* fsHandleToObject(int64_t Handle, TClass Expected) {
  // Handle 0 stands for nil and is returned without an error, even when a class is expected.
  if (Handle == 0) return nullptr;
  TObject* object = TfsObjectRegistry::Instance().Find(Handle);
  // A dead handle and an object of the wrong class raise the same error. A null Expected accepts
  // an object of any class.
  if (object == nullptr || (Expected != nullptr && !object->InheritsFrom(Expected))) {
    throw EfsInvalidPointer::InvalidObject();
  }
  return object;
}

// For callers that can deal with a missing object: it returns nullptr where fsHandleToObject
// raises.
TObject* fsFindObject(int64_t Handle) { return TfsObjectRegistry::Instance().Find(Handle); }

TObject* fsVariantToObject(const Variant& Value, TClass Expected) {
  if (Value.IsEmpty() || Value.IsNull()) return nullptr;
  // Refused before AsInt64 gets the chance to convert some other kind of value into a number that
  // happens to be a handle.
  if (!Value.IsOrdinal()) throw EfsInvalidPointer::InvalidObject();
  return fsHandleToObject(Value.AsInt64(), Expected);
}

// For places where nil is not allowed: Empty, Null and handle 0, which fsVariantToObject passes as
// nullptr, raise here as well.
TObject* fsCheckedObject(const Variant& Value, TClass Expected) {
  TObject* object = fsVariantToObject(Value, Expected);
  if (object == nullptr) throw EfsInvalidPointer::InvalidObject();
  return object;
}

int32_t fsAdoptScriptObject(std::unique_ptr<TObject> Obj, const void* Owner) {
  return TfsObjectRegistry::Instance().Adopt(std::move(Obj), Owner);
}

void fsFreeScriptObject(TObject* Obj) {
  // Tested here because Free reads the object's handle straight away.
  if (Obj == nullptr) throw EfsInvalidPointer::InvalidObject();
  TfsObjectRegistry::Instance().Free(Obj);
}

void fsFreeScriptObjects(const void* Owner) { TfsObjectRegistry::Instance().FreeOwned(Owner); }

int32_t fsScriptObjectCount(const void* Owner) { return TfsObjectRegistry::Instance().Count(Owner); }

// ---- TPersistent ----

TClass TPersistent::StaticClass() {
  // The parent's StaticClass runs while the argument is being built, before fsRegisterClass takes
  // its lock. The parent is therefore registered first, and the mutex is not locked twice.
  static const TClass info = fsRegisterClass(
      std::make_unique<TfsClassInfo>(u"TPersistent", TObject::StaticClass(), fsFactoryOf<TPersistent>()));
  return info;
}

void TPersistent::Assign(TPersistent* Source) {
  if (Source == nullptr) throw EfsConvertError(fsFormat(u"Cannot assign a nil to a %s", {ClassName()}));
  // The target did not know how to copy this source, so the source is asked to write itself into
  // the target. A class can support a copy from either side, by overriding Assign or AssignTo.
  Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) {
  // The end of the chain: neither side knew the other. The source class is named first, then the
  // target.
  throw EfsConvertError(fsFormat(u"Cannot assign a %s to a %s", {ClassName(), Dest->ClassName()}));
}

// ---- TCollectionItem, TCollection ----

TCollectionItem::~TCollectionItem() { SetCollection(nullptr); }

TClass TCollectionItem::StaticClass() {
  static const TClass info = fsRegisterClass(
      std::make_unique<TfsClassInfo>(u"TCollectionItem", TPersistent::StaticClass(), fsFactoryOf<TCollectionItem>()));
  return info;
}

// Keeps both ends of the link in step: an item with a collection stands in that collection's list
// exactly once. The erase relies on this, as it does not check whether the item was found.
void TCollectionItem::SetCollection(TCollection* Value) {
  // Setting the same collection again must not go on, or the item would move to the end of the
  // list.
  if (Value == FCollection) return;
  if (FCollection != nullptr) {
    auto& items = FCollection->FItems;
    items.erase(std::find(items.begin(), items.end(), this));
  }
  FCollection = Value;
  if (Value != nullptr) Value->FItems.push_back(this);
}

int32_t TCollectionItem::Index() const {
  if (FCollection == nullptr) return -1;
  const auto& items = FCollection->FItems;
  return static_cast<int32_t>(std::find(items.begin(), items.end(), this) - items.begin());
}

TCollection::TCollection(TClass AItemClass) : FItemClass(AItemClass) {}

TCollection::~TCollection() { Clear(); }

TClass TCollection::StaticClass() {
  static const TClass info = fsRegisterClass(
      std::make_unique<TfsClassInfo>(u"TCollection", TPersistent::StaticClass(), fsFactoryOf<TCollection>()));
  return info;
}

TCollectionItem* TCollection::Add() {
  std::unique_ptr<TObject> object = FItemClass->CreateInstance();
  auto* item = dynamic_cast<TCollectionItem*>(object.get());
  // The unique pointer still holds the object here, so an instance of the wrong class is freed
  // when this raises. Only after the check does ownership pass to the collection.
  if (item == nullptr) throw EfsException(u"Collection item class " + FItemClass->ClassName() + u" is no item class");
  object.release();
  item->SetCollection(this);
  return item;
}

void TCollection::Clear() {
  std::vector<TCollectionItem*> items;
  // The destructor of an item calls SetCollection(nullptr), which would erase from the list being
  // walked. Emptying FItems first and clearing each back link makes that call return at once.
  items.swap(FItems);
  for (TCollectionItem* item : items) {
    item->FCollection = nullptr;
    delete item;
  }
}

void TCollection::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw EfsListError::IndexOutOfBounds(Index);
  TCollectionItem* item = FItems[static_cast<size_t>(Index)];
  // Takes the item out of the list first, so its destructor finds no collection to leave.
  item->SetCollection(nullptr);
  delete item;
}

TCollectionItem* TCollection::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EfsListError::IndexOutOfBounds(Index);
  return FItems[static_cast<size_t>(Index)];
}

void TCollection::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TCollection*>(Source);
  if (source == nullptr) {
    // Reached for nil and for a source that is no collection; the base either reports the nil or
    // asks the source through AssignTo.
    TPersistent::Assign(Source);
    return;
  }
  // Clear would otherwise delete the very items that are about to be copied.
  if (source == this) return;
  Clear();
  // The new items are of this collection's item class, whatever the source holds; each copies its
  // content through its own Assign.
  for (TCollectionItem* item : source->FItems) Add()->Assign(item);
}

// ---- TList ----

TClass TList::StaticClass() {
  static const TClass info =
      fsRegisterClass(std::make_unique<TfsClassInfo>(u"TList", TObject::StaticClass(), fsFactoryOf<TList>()));
  return info;
}

void TList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EfsListError::IndexOutOfBounds(Index);
}

// The list stores handles, not pointers, and does not own the objects. When one is deleted
// elsewhere its entry stays, and Items gives nullptr for it. A nil Item is stored as 0.
int32_t TList::Add(TObject* Item) {
  FItems.push_back(fsObjectHandle(Item));
  return Count() - 1;
}

void TList::Delete(int32_t Index) {
  CheckIndex(Index);
  FItems.erase(FItems.begin() + Index);
}

// An Item without a handle gets one here, and that new number matches no entry, so the result is
// -1. Searching for nil finds the first entry stored as nil, not one whose object has died.
int32_t TList::IndexOf(TObject* Item) const {
  const int32_t handle = fsObjectHandle(Item);
  const auto it = std::find(FItems.begin(), FItems.end(), handle);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TList::Insert(int32_t Index, TObject* Item) {
  // Index may equal Count, which appends.
  if (Index < 0 || Index > Count()) throw EfsListError::IndexOutOfBounds(Index);
  FItems.insert(FItems.begin() + Index, fsObjectHandle(Item));
}

// Takes out the first occurrence only and returns the index it had, or -1 when the object was not
// in the list.
int32_t TList::Remove(TObject* Item) {
  const int32_t index = IndexOf(Item);
  if (index >= 0) FItems.erase(FItems.begin() + index);
  return index;
}

TObject* TList::Items(int32_t Index) const {
  CheckIndex(Index);
  // nullptr means either a nil entry or an object deleted since. ItemHandle tells them apart: it
  // gives 0 only for nil.
  return TfsObjectRegistry::Instance().Find(FItems[static_cast<size_t>(Index)]);
}

int32_t TList::ItemHandle(int32_t Index) const {
  CheckIndex(Index);
  return FItems[static_cast<size_t>(Index)];
}

void TList::SetItems(int32_t Index, TObject* Item) {
  CheckIndex(Index);
  FItems[static_cast<size_t>(Index)] = fsObjectHandle(Item);
}

// ---- TStrings ----

TClass TStrings::StaticClass() {
  static const TClass info =
      fsRegisterClass(std::make_unique<TfsClassInfo>(u"TStrings", TPersistent::StaticClass(), fsFactoryOf<TStrings>()));
  return info;
}

void TStrings::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EfsStringListError::IndexOutOfBounds(Index);
}

// The reference points into the list, so copy the text before adding or deleting lines.
const std::u16string& TStrings::Strings(int32_t Index) const {
  CheckIndex(Index);
  return FLines[static_cast<size_t>(Index)].Text;
}

void TStrings::SetStrings(int32_t Index, std::u16string_view S) {
  CheckIndex(Index);
  FLines[static_cast<size_t>(Index)].Text = S;
}

TObject* TStrings::Objects(int32_t Index) const {
  CheckIndex(Index);
  // As in TList, the line holds a handle, and an object that has been deleted comes back as
  // nullptr.
  return TfsObjectRegistry::Instance().Find(FLines[static_cast<size_t>(Index)].Object);
}

int32_t TStrings::ObjectHandle(int32_t Index) const {
  CheckIndex(Index);
  return FLines[static_cast<size_t>(Index)].Object;
}

void TStrings::SetObjects(int32_t Index, TObject* Obj) {
  CheckIndex(Index);
  FLines[static_cast<size_t>(Index)].Object = fsObjectHandle(Obj);
}

int32_t TStrings::AddObject(std::u16string_view S, TObject* Obj) {
  FLines.push_back(TLine{std::u16string(S), fsObjectHandle(Obj)});
  return Count() - 1;
}

void TStrings::AddStrings(const TStrings& Source) {
  const std::vector<TLine> lines = Source.FLines;  // Source may be this list
  for (const TLine& line : lines) {
    // The index returned is used because a sorted list may place the line anywhere. The handle is
    // then copied as it is, without looking up its object, so one whose object has died is carried
    // over too.
    const int32_t index = AddObject(line.Text, nullptr);
    FLines[static_cast<size_t>(index)].Object = line.Object;
  }
}

void TStrings::Clear() { FLines.clear(); }

void TStrings::Delete(int32_t Index) {
  CheckIndex(Index);
  FLines.erase(FLines.begin() + Index);
}

int32_t TStrings::IndexOf(std::u16string_view S) const {
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (fsSameText(FLines[i].Text, S)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Only lines with a "=" take part, and the name ends at the first one: "a=b=c" has the name a.
int32_t TStrings::IndexOfName(std::u16string_view Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const std::u16string& line = FLines[static_cast<size_t>(i)].Text;
    const size_t eq = line.find(u'=');
    if (eq != std::u16string::npos && fsSameText(std::u16string_view(line).substr(0, eq), Name)) return i;
  }
  return -1;
}

int32_t TStrings::IndexOfObject(TObject* Obj) const {
  // nil has the handle 0, so it finds the first line without an object.
  const int32_t handle = fsObjectHandle(Obj);
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (FLines[i].Object == handle) return static_cast<int32_t>(i);
  }
  return -1;
}

void TStrings::InsertObject(int32_t Index, std::u16string_view S, TObject* Obj) {
  if (Index < 0 || Index > Count()) throw EfsStringListError::IndexOutOfBounds(Index);
  FLines.insert(FLines.begin() + Index, TLine{std::u16string(S), fsObjectHandle(Obj)});
}

// NewIndex is the place the line has afterwards, counted with the line already taken out. With A,
// B, C, D, Move(0, 2) leaves B, C, D and inserts at 2, giving B, C, A, D.
void TStrings::Move(int32_t CurIndex, int32_t NewIndex) {
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  if (CurIndex == NewIndex) return;
  TLine line = std::move(FLines[static_cast<size_t>(CurIndex)]);
  FLines.erase(FLines.begin() + CurIndex);
  FLines.insert(FLines.begin() + NewIndex, std::move(line));
}

// Every line gets a break, the last one too. SetText does not make an extra line of that final
// break, so the lines come back unchanged if they hold no breaks themselves.
std::u16string TStrings::Text() const {
  std::u16string out;
  for (const TLine& line : FLines) {
    out += line.Text;
    out += LineBreak();
  }
  return out;
}

void TStrings::SetText(std::u16string_view Value) {
  FLines.clear();
  size_t start = 0;
  // CR LF, a lone CR and a lone LF each end one line. A text of a, CR LF, LF, b gives three lines:
  // a, an empty one and b.
  while (start < Value.size()) {
    size_t end = start;
    while (end < Value.size() && Value[end] != u'\r' && Value[end] != u'\n') ++end;
    FLines.push_back(TLine{std::u16string(Value.substr(start, end - start)), 0});
    if (end < Value.size() && Value[end] == u'\r') {
      // Steps over the CR and then over an LF right behind it, so that the pair counts as a single
      // break.
      ++end;
      if (end < Value.size() && Value[end] == u'\n') ++end;
    } else if (end < Value.size()) {
      ++end;
    }
    start = end;
  }
}

std::u16string TStrings::CommaText() const {
  std::u16string out;
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (i > 0) out += u',';
    const std::u16string& s = FLines[i].Text;
    // Quotes are needed where a reader could not find the end of the part: at commas, quotes,
    // blanks and control characters. An empty line is quoted as well, so a list with one empty
    // line differs from an empty list.
    const bool quote =
        s.empty() || std::any_of(s.begin(), s.end(), [](char16_t c) { return c <= u' ' || c == u'"' || c == u','; });
    if (!quote) {
      out += s;
      continue;
    }
    out += u'"';
    for (char16_t c : s) {
      // A quote inside the part is doubled, so say "hi" is written as "say ""hi""".
      if (c == u'"') out += u'"';
      out += c;
    }
    out += u'"';
  }
  return out;
}

void TStrings::SetCommaText(std::u16string_view Value) {
  Clear();
  for (const std::u16string& part : fsSplitCommaText(Value)) Add(part);
}

std::u16string TStrings::Names(int32_t Index) const {
  const std::u16string& line = Strings(Index);
  const size_t eq = line.find(u'=');
  // The result is empty both for a line without "=" and for one that begins with it.
  return eq == std::u16string::npos ? std::u16string() : line.substr(0, eq);
}

std::u16string TStrings::Values(std::u16string_view Name) const {
  const int32_t index = IndexOfName(Name);
  if (index < 0) return {};
  const std::u16string& line = FLines[static_cast<size_t>(index)].Text;
  // IndexOfName returns only lines with a "=", so find succeeds here. The value is everything
  // after the first one: for "a=b=c" it is b=c.
  return line.substr(line.find(u'=') + 1);
}

void TStrings::SetValues(std::u16string_view Name, std::u16string_view Value) {
  const int32_t index = IndexOfName(Name);
  // An empty value removes the line instead of storing "Name=". When no such line exists, nothing
  // happens.
  if (Value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  std::u16string line(Name);
  line += u'=';
  line += Value;
  if (index >= 0) {
    SetStrings(index, line);
  } else {
    Add(line);
  }
}

void TStrings::LoadFromFile(const std::filesystem::path& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// The bytes are gathered completely before decoding, since a character of several bytes may be
// split between two blocks of 8192.
void TStrings::LoadFromStream(TStream& Stream) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const int64_t n = Stream.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  TfsTextEncoding encoding = TfsTextEncoding::Utf8;
  std::u16string text = fsDecodeText(bytes, encoding);
  SetText(text);
  // Kept for SaveToStream, which writes the lines back in the encoding they were read in.
  FEncoding = encoding;
}

void TStrings::SaveToFile(const std::filesystem::path& FileName) const {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

void TStrings::SaveToStream(TStream& Stream) const {
  const std::string bytes = fsEncodeText(Text(), FEncoding);
  Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TStrings::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TStrings*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Assigning the list to itself changes nothing, so the lines are not cleared and added again.
  if (source == this) return;
  const std::vector<TLine> lines = source->FLines;
  Clear();
  for (const TLine& line : lines) {
    // The lines are added through AddObject and not copied as a block, so that a sorted target
    // puts them into its own order.
    const int32_t index = AddObject(line.Text, nullptr);
    FLines[static_cast<size_t>(index)].Object = line.Object;
  }
}

// ---- TStringList ----

namespace {

EfsStringListError SortedListError() { return EfsStringListError(u"Operation not allowed on sorted list"); }

}  // namespace

TClass TStringList::StaticClass() {
  static const TClass info = fsRegisterClass(
      std::make_unique<TfsClassInfo>(u"TStringList", TStrings::StaticClass(), fsFactoryOf<TStringList>()));
  return info;
}

void TStringList::SetSorted(bool Value) {
  // Sorting happens only when the flag goes from off to on, since a sorted list is kept in order
  // by AddObject. Switching it off leaves the lines where they are.
  if (Value && !FSorted) Sort();
  FSorted = Value;
}

// A binary search, so the lines must be in fsCompareText order. Index is set on a miss too, to the
// place where S belongs: in a, c a search for b gives false and Index 1, which AddObject uses to
// insert.
bool TStringList::Find(std::u16string_view S, int32_t& Index) const {
  const auto it = std::lower_bound(FLines.begin(), FLines.end(), S, [](const TLine& line, std::u16string_view s) {
    return fsCompareText(line.Text, s) < 0;
  });
  Index = static_cast<int32_t>(it - FLines.begin());
  return it != FLines.end() && fsCompareText(it->Text, S) == 0;
}

void TStringList::Sort() {
  // The stable sort keeps lines that compare equal in their former order, each with its object.
  std::stable_sort(FLines.begin(), FLines.end(),
                   [](const TLine& a, const TLine& b) { return fsCompareText(a.Text, b.Text) < 0; });
}

int32_t TStringList::AddObject(std::u16string_view S, TObject* Obj) {
  if (!FSorted) return TStrings::AddObject(S, Obj);
  int32_t index = 0;
  if (Find(S, index)) {
    // The existing line stays as it is and its index is returned; the object passed in is dropped.
    if (FDuplicates == TDuplicates::dupIgnore) return index;
    if (FDuplicates == TDuplicates::dupError) throw EfsStringListError(u"String list does not allow duplicates");
  }
  // When duplicates are accepted, the new line goes before the equal ones, because Find gives the
  // first position that is not less than S.
  FLines.insert(FLines.begin() + index, TLine{std::u16string(S), fsObjectHandle(Obj)});
  return index;
}

int32_t TStringList::IndexOf(std::u16string_view S) const {
  if (!FSorted) return TStrings::IndexOf(S);
  int32_t index = 0;
  return Find(S, index) ? index : -1;
}

void TStringList::SetStrings(int32_t Index, std::u16string_view S) {
  // Text set at a chosen index could break the order that Find depends on. InsertObject and Move
  // refuse a sorted list for the same reason.
  if (FSorted) throw SortedListError();
  TStrings::SetStrings(Index, S);
}

void TStringList::InsertObject(int32_t Index, std::u16string_view S, TObject* Obj) {
  if (FSorted) throw SortedListError();
  TStrings::InsertObject(Index, S, Obj);
}

void TStringList::Move(int32_t CurIndex, int32_t NewIndex) {
  if (FSorted) throw SortedListError();
  TStrings::Move(CurIndex, NewIndex);
}

void TStringList::SetText(std::u16string_view Value) {
  TStrings::SetText(Value);
  // The base fills the list in text order, so a sorted list takes the lines out and adds them one
  // at a time. This applies the duplicate rule too; if that raises, the lines added up to then
  // remain.
  if (FSorted) {
    std::vector<TLine> lines;
    lines.swap(FLines);
    for (const TLine& line : lines) AddObject(line.Text, nullptr);
  }
}

// ---- streams ----

TClass TStreamObject::StaticClass() {
  // Registered without a factory, so CreateInstance raises for it. Scripts know the class as
  // TStream, while in C++ that name belongs to the stream type these objects wrap.
  static const TClass info =
      fsRegisterClass(std::make_unique<TfsClassInfo>(u"TStream", TObject::StaticClass(), TfsClassInfo::TFactory()));
  return info;
}

TClass TMemoryStreamObject::StaticClass() {
  static const TClass info = fsRegisterClass(std::make_unique<TfsClassInfo>(
      u"TMemoryStream", TStreamObject::StaticClass(), fsFactoryOf<TMemoryStreamObject>()));
  return info;
}

TClass TFileStreamObject::StaticClass() {
  // An instance from this factory has no file yet; Stream raises until one of the Open methods has
  // supplied one.
  static const TClass info = fsRegisterClass(
      std::make_unique<TfsClassInfo>(u"TFileStream", TStreamObject::StaticClass(), fsFactoryOf<TFileStreamObject>()));
  return info;
}

void TFileStreamObject::Open(const std::filesystem::path& FileName, uint16_t Mode) {
  // The new stream is built before the current one is replaced, so a file that cannot be opened
  // leaves the object as it was.
  Open(std::make_unique<TFileStream>(FileName, Mode));
}

void TFileStreamObject::Open(std::unique_ptr<TFileStream> Stream) { FStream = std::move(Stream); }

TStream& TFileStreamObject::Stream() {
  if (FStream == nullptr) throw EfsStreamError(u"Stream is not open");
  // The reference lasts until the next Open, which destroys the stream it points to.
  return *FStream;
}

// ---- TComponent ----

TComponent::TComponent(TComponent* AOwner) {
  // Without an owner nobody deletes the component automatically; whoever made it has to.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Children go in reverse order of insertion. Each is unlinked before it is deleted, so its
  // destructor does not call back into this list. The loop tests the list afresh every time
  // because a destructor may change it.
  while (!FComponents.empty()) {
    TComponent* component = FComponents.back();
    FComponents.pop_back();
    component->FOwner = nullptr;
    delete component;
  }
  // Deleting an owned component directly is allowed: it leaves its owner's list, so the owner will
  // not delete it again.
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TClass TComponent::StaticClass() {
  static const TClass info = [] {
    auto classInfo =
        std::make_unique<TfsClassInfo>(u"TComponent", TPersistent::StaticClass(), fsFactoryOf<TComponent>());
    // The accessors cast Instance without a check, so they must be called only with a TComponent
    // or a class derived from it. Properties are added before registration, when no other thread
    // can see the class.
    classInfo->AddProperty(TfsPropInfo{
        u"Name",
        TfsTypeKind::tkUString,
        u"",
        [](TObject* Instance) { return Variant(static_cast<TComponent*>(Instance)->Name()); },
        [](TObject* Instance, const Variant& Value) { static_cast<TComponent*>(Instance)->SetName(Value.AsString()); },
        {}});
    classInfo->AddProperty(TfsPropInfo{
        u"Tag",
        TfsTypeKind::tkInteger,
        u"",
        [](TObject* Instance) { return Variant(static_cast<TComponent*>(Instance)->Tag()); },
        [](TObject* Instance, const Variant& Value) { static_cast<TComponent*>(Instance)->SetTag(Value.AsInteger()); },
        {}});
    return fsRegisterClass(std::move(classInfo));
  }();
  return info;
}

TComponent* TComponent::Components(int32_t Index) const {
  if (Index < 0 || Index >= ComponentCount()) throw EfsListError::IndexOutOfBounds(Index);
  return FComponents[static_cast<size_t>(Index)];
}

TComponent* TComponent::FindComponent(std::u16string_view AName) const {
  for (TComponent* component : FComponents) {
    // Unnamed components may exist, so an empty name is kept from matching one of them. Only
    // direct children are searched, not theirs.
    if (!AName.empty() && fsSameText(component->Name(), AName)) return component;
  }
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // A component already owned here keeps its place in the order.
  if (AComponent == nullptr || AComponent->FOwner == this) return;
  // Owning oneself or an owner would free a component twice.
  for (const TComponent* c = this; c != nullptr; c = c->FOwner) {
    if (c == AComponent) throw EfsException(u"A component cannot own itself or its owner");
  }
  // Leaving the former owner first keeps the component in one list only, so that a single owner
  // deletes it.
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  AComponent->FOwner = this;
  // The owner will free it with delete, so the component must have been created with new.
  FComponents.push_back(AComponent);
}

// Ends the ownership without deleting anything; the caller then has to look after the component.
// One that is not in the list is ignored.
void TComponent::RemoveComponent(TComponent* AComponent) {
  const auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it == FComponents.end()) return;
  FComponents.erase(it);
  AComponent->FOwner = nullptr;
}
