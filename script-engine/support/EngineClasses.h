// Host classes for scripts: the class registry that stands in for run-time
// type information, the handle registry through which scripts refer to
// objects, and small C++ versions of the general classes the libraries
// expose (TObject, TPersistent, TCollectionItem, TCollection, TList,
// TStrings, TStringList, the stream classes and TComponent).
//
// Class registry: every exposed class has one TfsClassInfo (its TClass):
// name, parent, factory (none for abstract classes) and published
// properties, each with a kind, a getter and an optional setter. Classes
// register when their StaticClass() first runs; add properties before any
// script uses the class.
//
// Handles: a script never holds an address. An object given to a script
// gets a handle, an Integer above 65535 that is never reused while the
// object lives, and every use of a handle checks that the object is alive
// and of the expected class (EfsInvalidPointer "Invalid object reference"
// otherwise), so a freed or made-up object cannot crash the process.
// Objects a script constructs are owned by the handle registry on behalf of
// their program and freed when the script frees them or when the program
// is cleared; other objects (the host's, items of containers) are only
// borrowed: their handle dies with them, and a script may not free them.
//
// Threads: the registries are guarded by locks, so any thread may create,
// hand out and destroy objects; an object itself serves one thread at a
// time (the one running the script that uses it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/support/EngineStreams.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/support/EngineVariant.h"

class TObject;
class TfsClassInfo;
using TClass = const TfsClassInfo*;

enum class TfsTypeKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkInt64,
  tkUString
};

// An event handler as an object's event property holds it: the event's
// arguments in order; the handler may write var arguments back.
using TfsEventMethod = std::function<void(std::vector<Variant>& Params)>;

struct TfsPropInfo {
  std::u16string Name;
  TfsTypeKind Kind = TfsTypeKind::tkUnknown;
  // The enumeration's name ("Boolean" for a boolean property), the set
  // type's name or the class name; empty for the other kinds.
  std::u16string TypeName;
  std::function<Variant(TObject* Instance)> Getter;
  // Empty for a read-only property.
  std::function<void(TObject* Instance, const Variant& Value)> Setter;
  // tkMethod only: sets (or, with an empty handler, clears) the event.
  std::function<void(TObject* Instance, TfsEventMethod Handler)> EventSetter;
};

class TfsClassInfo {
 public:
  using TFactory = std::function<std::unique_ptr<TObject>()>;

  // A class without factory is abstract.
  TfsClassInfo(std::u16string AClassName, TClass AParent, TFactory AFactory);
  TfsClassInfo(const TfsClassInfo&) = delete;
  TfsClassInfo& operator=(const TfsClassInfo&) = delete;

  const std::u16string& ClassName() const { return FClassName; }
  TClass ClassParent() const { return FParent; }
  // This class or a descendant of AClass.
  bool InheritsFrom(TClass AClass) const;
  bool CanCreate() const { return static_cast<bool>(FFactory); }
  // A new default-constructed instance; EfsException "Cannot create
  // instance of abstract class X" without factory.
  std::unique_ptr<TObject> CreateInstance() const;

  void AddProperty(TfsPropInfo Info);
  // The property of that name (without regard to case) in this class or
  // its ancestors, the nearest first; nullptr when none.
  const TfsPropInfo* FindProperty(std::u16string_view Name) const;
  // All published properties, the root class's first.
  std::vector<const TfsPropInfo*> Properties() const;

 private:
  std::u16string FClassName;
  TClass FParent;
  TFactory FFactory;
  std::vector<TfsPropInfo> FProperties;
};

// Registers a class under its name (the registry keeps it for the life of
// the process) and returns it; a name registered before is replaced.
TClass fsRegisterClass(std::unique_ptr<TfsClassInfo> Info);
// The registered class of that name (without regard to case), the classes
// of this header included; nullptr when none.
TClass fsGetClass(std::u16string_view Name);

template <class T>
TfsClassInfo::TFactory fsFactoryOf() {
  return [] { return std::unique_ptr<TObject>(new T()); };
}

class TObject {
 public:
  TObject() = default;
  // A handle the object had dies with it.
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  static TClass StaticClass();
  virtual TClass ClassType() const { return StaticClass(); }
  const std::u16string& ClassName() const { return ClassType()->ClassName(); }
  bool InheritsFrom(TClass AClass) const { return ClassType()->InheritsFrom(AClass); }

 private:
  friend class TfsObjectRegistry;
  int32_t FHandle = 0;
};

// ---- handles ----

// The object's handle, registering it as borrowed when it has none; 0 for
// nullptr.
int32_t fsObjectHandle(TObject* Obj);
// The handle as a script value (Integer).
Variant fsObjectToVariant(TObject* Obj);
// The live object behind Handle if it is of class Expected (or a
// descendant; nullptr accepts any class). 0 gives nullptr; anything else
// raises EfsInvalidPointer "Invalid object reference".
TObject* fsHandleToObject(int64_t Handle, TClass Expected);
// The same for a script value: Empty, Null and 0 give nullptr; an integer
// kind is a handle; any other kind raises "Invalid object reference".
TObject* fsVariantToObject(const Variant& Value, TClass Expected);
// The live object behind Handle, nullptr when none (never raises).
TObject* fsFindObject(int64_t Handle);
// As fsVariantToObject, but nil raises "Invalid object reference" as well.
TObject* fsCheckedObject(const Variant& Value, TClass Expected);

template <class T>
T* fsVariantTo(const Variant& Value) {
  return static_cast<T*>(fsVariantToObject(Value, T::StaticClass()));
}

// Takes an object a script constructed into the registry, owned on behalf
// of Owner (the program that made it); returns its handle.
int32_t fsAdoptScriptObject(std::unique_ptr<TObject> Obj, const void* Owner);
// A script's "Free": frees an object the registry owns. Raises
// EfsInvalidPointer "Invalid pointer operation" for a borrowed object.
void fsFreeScriptObject(TObject* Obj);
// Frees every object owned on behalf of Owner, the last made first
// (destructors may free further objects).
void fsFreeScriptObjects(const void* Owner);
// The number of objects owned on behalf of Owner.
int32_t fsScriptObjectCount(const void* Owner);

// ---- the general classes ----

class TPersistent : public TObject {
 public:
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }
  // Copies Source's contents into this object: Source->AssignTo(this).
  // EfsConvertError "Cannot assign a X to a Y" when the classes do not fit
  // ("a nil" for no source).
  virtual void Assign(TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest);
};

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  TCollectionItem() = default;
  // Leaves its collection.
  ~TCollectionItem() override;
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }

  TCollection* Collection() const { return FCollection; }
  // Moves the item to Value's end (nullptr: out of any collection; whoever
  // called then owns it).
  void SetCollection(TCollection* Value);
  // Position in the collection, -1 outside one.
  int32_t Index() const;

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

// Owns its items; an item freed by other means leaves it.
class TCollection : public TPersistent {
 public:
  explicit TCollection(TClass AItemClass = TCollectionItem::StaticClass());
  ~TCollection() override;
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }

  TClass ItemClass() const { return FItemClass; }
  // A new item of ItemClass at the end.
  TCollectionItem* Add();
  void Clear();
  // EfsListError "List index out of bounds (n)" outside 0..Count-1.
  void Delete(int32_t Index);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TCollectionItem* Items(int32_t Index) const;
  // Same item count, each item assigned from its counterpart.
  void Assign(TPersistent* Source) override;

 private:
  friend class TCollectionItem;
  TClass FItemClass;
  std::vector<TCollectionItem*> FItems;  // owned
};

// A list of object references. It keeps handles, so an entry whose object
// died reads as nil from C++ and as a dead handle in scripts.
class TList : public TObject {
 public:
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }

  int32_t Add(TObject* Item);
  void Clear() { FItems.clear(); }
  // Index errors raise EfsListError "List index out of bounds (n)".
  void Delete(int32_t Index);
  int32_t IndexOf(TObject* Item) const;
  void Insert(int32_t Index, TObject* Item);
  // The index the item had, -1 when absent.
  int32_t Remove(TObject* Item);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // nullptr for a dead entry.
  TObject* Items(int32_t Index) const;
  int32_t ItemHandle(int32_t Index) const;
  void SetItems(int32_t Index, TObject* Item);

 private:
  void CheckIndex(int32_t Index) const;
  std::vector<int32_t> FItems;
};

// Lines of text, each with an optional object (kept as a handle). Index
// errors raise EfsStringListError "List index out of bounds (n)". Reading
// accepts any line break and decodes as fsDecodeText does; texts are
// written with CR LF line breaks in the encoding the last load found
// (UTF-8 without a mark when nothing was loaded).
class TStrings : public TPersistent {
 public:
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }

  int32_t Count() const { return static_cast<int32_t>(FLines.size()); }
  const std::u16string& Strings(int32_t Index) const;
  virtual void SetStrings(int32_t Index, std::u16string_view S);
  // nullptr for no object or a dead one.
  TObject* Objects(int32_t Index) const;
  int32_t ObjectHandle(int32_t Index) const;
  void SetObjects(int32_t Index, TObject* Obj);

  int32_t Add(std::u16string_view S) { return AddObject(S, nullptr); }
  virtual int32_t AddObject(std::u16string_view S, TObject* Obj);
  void AddStrings(const TStrings& Source);
  virtual void Clear();
  void Delete(int32_t Index);
  // Without regard to case; -1 when absent.
  virtual int32_t IndexOf(std::u16string_view S) const;
  int32_t IndexOfName(std::u16string_view Name) const;
  int32_t IndexOfObject(TObject* Obj) const;
  void Insert(int32_t Index, std::u16string_view S) { InsertObject(Index, S, nullptr); }
  // Index may be Count (append).
  virtual void InsertObject(int32_t Index, std::u16string_view S, TObject* Obj);
  virtual void Move(int32_t CurIndex, int32_t NewIndex);

  // The lines, each followed by CR LF.
  std::u16string Text() const;
  // Splits at CR LF, LF or CR; a final line break adds no empty line.
  virtual void SetText(std::u16string_view Value);
  // Lines joined by ","; a line that is empty or holds a blank, a control
  // character, '"' or ',' is put in double quotes with inner quotes doubled.
  std::u16string CommaText() const;
  void SetCommaText(std::u16string_view Value);
  // The part before the first "=" of the line (empty without "=").
  std::u16string Names(int32_t Index) const;
  // The part after "=" of the first line whose name is Name (without regard
  // to case); empty when none.
  std::u16string Values(std::u16string_view Name) const;
  // Replaces that line, adds "Name=Value" when none exists; an empty Value
  // removes the line.
  void SetValues(std::u16string_view Name, std::u16string_view Value);

  void LoadFromFile(const std::filesystem::path& FileName);
  void LoadFromStream(TStream& Stream);
  void SaveToFile(const std::filesystem::path& FileName) const;
  void SaveToStream(TStream& Stream) const;

  void Assign(TPersistent* Source) override;
  TfsTextEncoding Encoding() const { return FEncoding; }

 protected:
  struct TLine {
    std::u16string Text;
    int32_t Object = 0;  // handle
  };
  void CheckIndex(int32_t Index) const;
  std::vector<TLine> FLines;
  TfsTextEncoding FEncoding = TfsTextEncoding::Utf8;
};

enum class TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

// A string list that can keep itself sorted (without regard to case).
class TStringList : public TStrings {
 public:
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }

  bool Sorted() const { return FSorted; }
  // Switching it on sorts the list.
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  // Binary search in a sorted list: true when S is there; Index receives
  // where it is (the first of equal lines) or would be inserted.
  bool Find(std::u16string_view S, int32_t& Index) const;
  void Sort();

  // A sorted list inserts at the sorted place: a duplicate is skipped
  // (dupIgnore, the existing index returned), added (dupAccept) or refused
  // (dupError: EfsStringListError "String list does not allow duplicates").
  int32_t AddObject(std::u16string_view S, TObject* Obj) override;
  int32_t IndexOf(std::u16string_view S) const override;
  // Refused on a sorted list: "Operation not allowed on sorted list".
  void SetStrings(int32_t Index, std::u16string_view S) override;
  void InsertObject(int32_t Index, std::u16string_view S, TObject* Obj) override;
  void Move(int32_t CurIndex, int32_t NewIndex) override;
  void SetText(std::u16string_view Value) override;

 private:
  bool FSorted = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

// Script-visible streams: object identities around the engine's streams.
// "TStream" is abstract.
class TStreamObject : public TObject {
 public:
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }
  virtual TStream& Stream() = 0;
};

class TMemoryStreamObject : public TStreamObject {
 public:
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }
  TStream& Stream() override { return FStream; }
  TMemoryStream& MemoryStream() { return FStream; }

 private:
  TMemoryStream FStream;
};

// Made closed by the registry; its constructor call opens the file.
class TFileStreamObject : public TStreamObject {
 public:
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }
  // Opens (or reopens) FileName as TFileStream does.
  void Open(const std::filesystem::path& FileName, uint16_t Mode);
  // Takes over a stream opened elsewhere (the script file gate).
  void Open(std::unique_ptr<TFileStream> Stream);
  bool IsOpen() const { return FStream != nullptr; }
  // EfsStreamError "Stream is not open" before Open.
  TStream& Stream() override;

 private:
  std::unique_ptr<TFileStream> FStream;
};

// A component owns the components created with it as owner and frees them
// with itself; a component freed by other means leaves its owner.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }

  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string_view Value) { FName = Value; }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }
  TComponent* Owner() const { return FOwner; }
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  // EfsListError outside 0..ComponentCount-1.
  TComponent* Components(int32_t Index) const;
  // An owned component of that name (without regard to case), or nullptr.
  TComponent* FindComponent(std::u16string_view AName) const;
  // Takes AComponent from its former owner; nullptr is ignored.
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

 private:
  std::u16string FName;
  int32_t FTag = 0;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;  // owned
};
