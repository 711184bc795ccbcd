// Registrations of the class library. Each member is bound to its own
// routine; the runtime has already checked that the instance is nil or a
// live object of the registering class, and the wrappers below refuse nil
// for every member but Free, so the routines cast it directly. Object
// arguments are checked here, by the class they must have.
#include "script-engine/libraries/fs_iclassesrtti.h"

#include <algorithm>
#include <memory>
#include <string>

#include "script-engine/base/fs_xml.h"
#include "script-engine/support/EngineClasses.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineFileAccess.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "script-engine/support/EngineStreams.h"

namespace {

using TMember = Variant (*)(TObject* Instance, TfsMethodHelper& C);
using TGetter = Variant (*)(TObject* Instance);
using TSetter = void (*)(TObject* Instance, const Variant& Value);

// An unchecked cast: T must be the class the member is registered for, or an ancestor of it.
// Binding a routine to an unrelated class would compile and misread the object.
template <class T>
T& Self(TObject* Instance) {
  return *static_cast<T*>(Instance);
}

// Arguments count from 0 in the order of the registered declaration: for InsertObject(Index, S,
// AObject) the text is argument 1. Changing a declaration means changing these numbers as well.
std::u16string Str(TfsMethodHelper& C, int32_t N) { return C.GetVParam(N).AsString(); }
// Counts and offsets read through here are 32-bit; routines that need a narrower range test it
// themselves.
int32_t Int(TfsMethodHelper& C, int32_t N) { return C.GetVParam(N).AsInteger(); }
// An object argument of class T; nil allowed.
template <class T>
T* Obj(TfsMethodHelper& C, int32_t N) {
  // For members where nil is a meaningful value, such as list entries, search keys or a
  // component's owner. Members that dereference the object at once use Need instead.
  return fsVariantTo<T>(C.GetVParam(N));
}
// An object argument that must be there.
template <class T>
T& Need(TfsMethodHelper& C, int32_t N) {
  // The class is checked before the cast, so a script that passes an object of another class gets
  // an error and not a misread object.
  return *static_cast<T*>(fsCheckedObject(C.GetVParam(N), T::StaticClass()));
}
// A script's stream is an object wrapped around a TStream. The reference belongs to that object
// and is meant for use within the one call.
TStream& StreamArg(TfsMethodHelper& C, int32_t N) { return Need<TStreamObject>(C, N).Stream(); }
// The file a script names in argument 0, opened through the file gate, so
// that what the gate checked is what is read or written.
std::unique_ptr<TFileStream> FileArg(TfsMethodHelper& C, uint16_t Mode) { return fsOpenScriptFile(Str(C, 0), Mode); }
// The modes of the classes' own LoadFromFile and SaveToFile.
constexpr uint16_t kLoadMode = fmOpenRead | fmShareDenyWrite;
constexpr uint16_t kSaveMode = fmCreate;
// Object results go back to the script as handles and not as bare pointers. TList entries and
// TStrings objects are the exception: their classes supply the variant through ItemHandle and
// ObjectHandle.
Variant Handle(TObject* Obj) { return fsObjectToVariant(Obj); }

// The instance of a member that reaches into its object.
TObject* Live(TObject* Instance) {
  // Calling Clear on a nil variable therefore ends in a script error and not in a null dereference
  // inside the routine.
  if (Instance == nullptr) throw EfsInvalidPointer::InvalidObject();
  return Instance;
}

// Adapts a plain routine to the runtime's event. The class and member name are dropped, since each
// routine serves one member.
TfsCallMethodNewEvent Method(TMember Member) {
  return [Member](TObject* Instance, TClass, const std::u16string&, TfsMethodHelper* Caller) {
    // The instance is tested before the routine runs. Caller is dereferenced without a test, so
    // the runtime has to supply the argument helper with each call.
    return Member(Live(Instance), *Caller);
  };
}

// An indexed property: the read routine for ".GET", the write routine for
// ".SET" (the value follows the index).
TfsCallMethodNewEvent Indexed(TMember Get, TMember Set = nullptr) {
  // Both accesses arrive through one event and only the name's ending tells them apart:
  // "Items.SET" writes, any other ending reads. The routine pointers are captured by value, so the
  // event can outlive this call.
  return [Get, Set](TObject* Instance, TClass, const std::u16string& Name, TfsMethodHelper* Caller) {
    // A write to a property without a write routine has no effect and yields an empty value. Such
    // properties are also registered with true as their last argument.
    if (Name.ends_with(u".SET")) return Set != nullptr ? Set(Live(Instance), *Caller) : Variant();
    return Get(Live(Instance), *Caller);
  };
}

// TGetter is a plain function pointer, so the lambdas handed in at registration cannot capture
// anything; all they need must come from the instance.
TfsGetValueEvent Getter(TGetter Get) {
  return [Get](TObject* Instance, TClass, const std::u16string&) { return Get(Live(Instance)); };
}
// The value arrives as the script gave it; converting it and checking its range is up to the
// individual setter.
TfsSetValueEvent Setter(TSetter Set) {
  return [Set](TObject* Instance, TClass, const std::u16string&, const Variant& Value) {
    Set(Live(Instance), Value);
  };
}

// The body shared by the constructors without arguments. The object already exists when it runs,
// so all that remains is to return its handle as the value of the Create expression.
Variant Created(TObject* Instance, TfsMethodHelper&) { return Handle(Instance); }

// ---- TObject, TPersistent, TCollection ----

// Free of nil does nothing, so that "finally x.Free" needs no test.
Variant ObjectFree(TObject* Instance, TClass, const std::u16string&, TfsMethodHelper*) {
  // Registered directly and not through Method, because Live would reject nil before this test
  // could let it pass.
  if (Instance != nullptr) fsFreeScriptObject(Instance);
  return Variant();
}
Variant ObjectClassName(TObject* Instance, TfsMethodHelper&) { return Instance->ClassName(); }
Variant PersistentAssign(TObject* Instance, TfsMethodHelper& C) {
  // A nil Source is passed on; what that means is decided by the Assign of the object's own class.
  Self<TPersistent>(Instance).Assign(Obj<TPersistent>(C, 0));
  return Variant();
}
Variant CollectionClear(TObject* Instance, TfsMethodHelper&) {
  Self<TCollection>(Instance).Clear();
  return Variant();
}
Variant CollectionItems(TObject* Instance, TfsMethodHelper& C) {
  // The index goes through unchecked; bounds are the collection's business. The same holds for the
  // other indexed routines below.
  return Handle(Self<TCollection>(Instance).Items(Int(C, 0)));
}

// ---- TList ----

Variant ListAdd(TObject* Instance, TfsMethodHelper& C) { return Self<TList>(Instance).Add(Obj<TObject>(C, 0)); }
Variant ListClear(TObject* Instance, TfsMethodHelper&) {
  Self<TList>(Instance).Clear();
  return Variant();
}
Variant ListDelete(TObject* Instance, TfsMethodHelper& C) {
  Self<TList>(Instance).Delete(Int(C, 0));
  return Variant();
}
Variant ListIndexOf(TObject* Instance, TfsMethodHelper& C) {
  // Since nil passes through Obj, a script can look for an empty entry as well as for an object.
  return Self<TList>(Instance).IndexOf(Obj<TObject>(C, 0));
}
Variant ListInsert(TObject* Instance, TfsMethodHelper& C) {
  // Index is argument 0 and the object argument 1, following the declaration; Add, which has no
  // index, takes its object from argument 0.
  Self<TList>(Instance).Insert(Int(C, 0), Obj<TObject>(C, 1));
  return Variant();
}
Variant ListRemove(TObject* Instance, TfsMethodHelper& C) { return Self<TList>(Instance).Remove(Obj<TObject>(C, 0)); }
Variant ListItemsGet(TObject* Instance, TfsMethodHelper& C) { return Self<TList>(Instance).ItemHandle(Int(C, 0)); }
// On a write the index comes first and the new value follows it, so the value is argument 1. The
// other ".SET" routines rely on the same layout.
Variant ListItemsSet(TObject* Instance, TfsMethodHelper& C) {
  Self<TList>(Instance).SetItems(Int(C, 0), Obj<TObject>(C, 1));
  return Variant();
}

// ---- TStrings, TStringList ----

TStrings& Lines(TObject* Instance) { return Self<TStrings>(Instance); }

Variant StringsAdd(TObject* Instance, TfsMethodHelper& C) { return Lines(Instance).Add(Str(C, 0)); }
Variant StringsAddObject(TObject* Instance, TfsMethodHelper& C) {
  // The object may be nil, which adds the line with no object attached.
  return Lines(Instance).AddObject(Str(C, 0), Obj<TObject>(C, 1));
}
Variant StringsClear(TObject* Instance, TfsMethodHelper&) {
  Lines(Instance).Clear();
  return Variant();
}
Variant StringsDelete(TObject* Instance, TfsMethodHelper& C) {
  Lines(Instance).Delete(Int(C, 0));
  return Variant();
}
Variant StringsIndexOf(TObject* Instance, TfsMethodHelper& C) { return Lines(Instance).IndexOf(Str(C, 0)); }
Variant StringsIndexOfName(TObject* Instance, TfsMethodHelper& C) { return Lines(Instance).IndexOfName(Str(C, 0)); }
Variant StringsIndexOfObject(TObject* Instance, TfsMethodHelper& C) {
  // Matches on the attached object and not on the text, so the argument is an object reference,
  // nil included.
  return Lines(Instance).IndexOfObject(Obj<TObject>(C, 0));
}
Variant StringsInsert(TObject* Instance, TfsMethodHelper& C) {
  Lines(Instance).Insert(Int(C, 0), Str(C, 1));
  return Variant();
}
Variant StringsInsertObject(TObject* Instance, TfsMethodHelper& C) {
  Lines(Instance).InsertObject(Int(C, 0), Str(C, 1), Obj<TObject>(C, 2));
  return Variant();
}
Variant StringsLoadFromFile(TObject* Instance, TfsMethodHelper& C) {
  // The file stream is a temporary that lives to the end of this statement. It is closed before
  // the routine returns, and also when loading throws.
  Lines(Instance).LoadFromStream(*FileArg(C, kLoadMode));
  return Variant();
}
Variant StringsLoadFromStream(TObject* Instance, TfsMethodHelper& C) {
  Lines(Instance).LoadFromStream(StreamArg(C, 0));
  return Variant();
}
Variant StringsSaveToFile(TObject* Instance, TfsMethodHelper& C) {
  // The file is opened before any line is written, so a name the gate refuses raises an error
  // without SaveToStream having run. The temporary closes the file when the statement ends.
  Lines(Instance).SaveToStream(*FileArg(C, kSaveMode));
  return Variant();
}
Variant StringsMove(TObject* Instance, TfsMethodHelper& C) {
  Lines(Instance).Move(Int(C, 0), Int(C, 1));
  return Variant();
}
Variant StringsSaveToStream(TObject* Instance, TfsMethodHelper& C) {
  Lines(Instance).SaveToStream(StreamArg(C, 0));
  return Variant();
}
Variant StringsNames(TObject* Instance, TfsMethodHelper& C) { return Lines(Instance).Names(Int(C, 0)); }
// Uses ObjectHandle, which already returns a variant, so no Handle call is wrapped around it.
Variant StringsObjectsGet(TObject* Instance, TfsMethodHelper& C) { return Lines(Instance).ObjectHandle(Int(C, 0)); }
Variant StringsObjectsSet(TObject* Instance, TfsMethodHelper& C) {
  Lines(Instance).SetObjects(Int(C, 0), Obj<TObject>(C, 1));
  return Variant();
}
Variant StringsValuesGet(TObject* Instance, TfsMethodHelper& C) { return Lines(Instance).Values(Str(C, 0)); }
// Here the index is a name and not a number: argument 0 is the key and argument 1 the text to
// store under it.
Variant StringsValuesSet(TObject* Instance, TfsMethodHelper& C) {
  Lines(Instance).SetValues(Str(C, 0), Str(C, 1));
  return Variant();
}
Variant StringsGet(TObject* Instance, TfsMethodHelper& C) { return Lines(Instance).Strings(Int(C, 0)); }
Variant StringsSet(TObject* Instance, TfsMethodHelper& C) {
  Lines(Instance).SetStrings(Int(C, 0), Str(C, 1));
  return Variant();
}

Variant StringListFind(TObject* Instance, TfsMethodHelper& C) {
  // A local is needed because Find reports the position through an int32_t reference, while the
  // script's variable is reached only through SetVParam.
  int32_t index = 0;
  const bool found = Self<TStringList>(Instance).Find(Str(C, 0), index);
  // Written back whether or not the text was found, so the script's Index variable changes in both
  // cases. Parameter 1 is the one declared "var" in the registration.
  C.SetVParam(1, index);
  return found;
}
Variant StringListSort(TObject* Instance, TfsMethodHelper&) {
  Self<TStringList>(Instance).Sort();
  return Variant();
}

// ---- streams ----

TStream& StreamOf(TObject* Instance) { return Self<TStreamObject>(Instance).Stream(); }

// Scripts move bytes as text, one character per byte (codes 0 to 255), so
// binary data survives a round trip.
Variant StreamRead(TObject* Instance, TfsMethodHelper& C) {
  // The wrapped stream is fetched once, so size, position and the read itself all refer to the
  // same stream.
  TStream& stream = StreamOf(Instance);
  // Never more than the stream still holds, whatever Count says.
  const int64_t available = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  // With 10 bytes in the stream, position 7 and Count 100, available is 3 and 3 bytes are read. A
  // negative Count gives 0, as does a position beyond the end, where the max above keeps available
  // from going negative.
  const int64_t count = std::clamp<int64_t>(Int(C, 1), 0, available);
  std::string bytes(static_cast<size_t>(count), '\0');
  const int64_t n = stream.Read(bytes.data(), count);
  std::u16string text;
  text.reserve(static_cast<size_t>(n));
  // The step through uint8_t matters where char is signed: byte 0xE9 must become code 0x00E9, and
  // a direct cast would extend the sign to 0xFFE9. Only the n bytes really read are converted, not
  // the whole buffer.
  for (int64_t i = 0; i < n; ++i) text += static_cast<char16_t>(static_cast<uint8_t>(bytes[static_cast<size_t>(i)]));
  // Buffer is the "var" parameter, so the text goes back through argument 0 and the function
  // result carries only the byte count.
  C.SetVParam(0, text);
  return static_cast<int32_t>(n);
}
// At most the text's length; a character above 255 has no byte and is
// written as "?".
Variant StreamWrite(TObject* Instance, TfsMethodHelper& C) {
  const std::u16string text = Str(C, 0);
  // For the text "ab", Count 5 gives 2 and Count -1 gives 0. The comparison is done in signed 64
  // bits so that a negative Count is not taken for a huge unsigned one.
  const size_t count = static_cast<size_t>(std::clamp<int64_t>(Int(C, 1), 0, static_cast<int64_t>(text.size())));
  std::string bytes(count, '\0');
  // The mirror of StreamRead: code 0xE9 becomes byte 0xE9 again, while 0x100 is the first code
  // that turns into "?".
  for (size_t i = 0; i < count; ++i) bytes[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
  return static_cast<int32_t>(StreamOf(Instance).Write(bytes.data(), static_cast<int64_t>(count)));
}
Variant StreamSeek(TObject* Instance, TfsMethodHelper& C) {
  const int32_t origin = Int(C, 1);
  // Origin is tested before the cast, so only 0, 1 and 2 become a TSeekOrigin. They are the values
  // registered as soFromBeginning, soFromCurrent and soFromEnd.
  if (origin < 0 || origin > 2) throw EfsStreamError(u"Invalid seek origin");
  return static_cast<int32_t>(StreamOf(Instance).Seek(Int(C, 0), static_cast<TSeekOrigin>(origin)));
}
Variant StreamCopyFrom(TObject* Instance, TfsMethodHelper& C) {
  TStream& source = StreamArg(C, 0);
  const int32_t count = Int(C, 1);
  // A negative count copies nothing, but the source has been checked by then, so a bad source
  // still raises an error. Zero is passed on, and its meaning is left to CopyFrom.
  if (count < 0) return 0;
  return static_cast<int32_t>(StreamOf(Instance).CopyFrom(source, count));
}
Variant FileStreamCreate(TObject* Instance, TfsMethodHelper& C) {
  const int32_t mode = Int(C, 1);
  // The mode is narrowed to 16 bits below. Without this test 65536 would wrap to 0 and open the
  // file in a mode the script never asked for.
  if (mode < 0 || mode > 0xFFFF) throw EfsStreamError(u"Invalid file mode");
  // FileArg runs first; if it throws, Open is never called. On success the object takes over
  // ownership of the stream.
  Self<TFileStreamObject>(Instance).Open(FileArg(C, static_cast<uint16_t>(mode)));
  return Handle(Instance);
}

// Gives the memory stream's own type, because Clear and the load and save routines below are
// called on it and not on the general TStream that StreamOf returns.
TMemoryStream& Memory(TObject* Instance) { return Self<TMemoryStreamObject>(Instance).MemoryStream(); }

Variant MemoryClear(TObject* Instance, TfsMethodHelper&) {
  Memory(Instance).Clear();
  return Variant();
}
Variant MemoryLoadFromStream(TObject* Instance, TfsMethodHelper& C) {
  Memory(Instance).LoadFromStream(StreamArg(C, 0));
  return Variant();
}
Variant MemoryLoadFromFile(TObject* Instance, TfsMethodHelper& C) {
  // Reads through a temporary file stream that is closed when the statement ends, so the object
  // keeps the data but no open file.
  Memory(Instance).LoadFromStream(*FileArg(C, kLoadMode));
  return Variant();
}
Variant MemorySaveToStream(TObject* Instance, TfsMethodHelper& C) {
  Memory(Instance).SaveToStream(StreamArg(C, 0));
  return Variant();
}
Variant MemorySaveToFile(TObject* Instance, TfsMethodHelper& C) {
  Memory(Instance).SaveToStream(*FileArg(C, kSaveMode));
  return Variant();
}

// ---- TComponent ----

// The owner frees the component with itself (and its handle dies then).
Variant ComponentCreate(TObject* Instance, TfsMethodHelper& C) {
  // With a nil owner nothing is inserted, and the script itself is responsible for freeing the
  // component.
  if (TComponent* owner = Obj<TComponent>(C, 0)) owner->InsertComponent(&Self<TComponent>(Instance));
  return Handle(Instance);
}

// ---- XML ----

TfsXMLItem& Item(TObject* Instance) { return Self<TfsXMLItem>(Instance); }

Variant XMLAddItem(TObject* Instance, TfsMethodHelper& C) {
  // Need, not Obj: an item has to be given, because its address is taken and passed into the tree.
  Item(Instance).AddItem(&Need<TfsXMLItem>(C, 0));
  return Variant();
}
Variant XMLClear(TObject* Instance, TfsMethodHelper&) {
  Item(Instance).Clear();
  return Variant();
}
Variant XMLInsertItem(TObject* Instance, TfsMethodHelper& C) {
  // The position is argument 0 and the item argument 1, and the item must not be nil, as for
  // AddItem.
  Item(Instance).InsertItem(Int(C, 0), &Need<TfsXMLItem>(C, 1));
  return Variant();
}
Variant XMLAdd(TObject* Instance, TfsMethodHelper&) { return Handle(Item(Instance).Add()); }
Variant XMLFind(TObject* Instance, TfsMethodHelper& C) { return Item(Instance).Find(Str(C, 0)); }
// Returns the item itself, whereas Find above returns a number; that is why only this one goes
// through Handle.
Variant XMLFindItem(TObject* Instance, TfsMethodHelper& C) { return Handle(Item(Instance).FindItem(Str(C, 0))); }
Variant XMLRoot(TObject* Instance, TfsMethodHelper&) { return Handle(Item(Instance).Root()); }
Variant XMLItems(TObject* Instance, TfsMethodHelper& C) { return Handle(Item(Instance).Items(Int(C, 0))); }
Variant XMLPropGet(TObject* Instance, TfsMethodHelper& C) { return Item(Instance).Prop(Str(C, 0)); }
// Attributes are addressed by name: argument 0 is the name, argument 1 the text to set.
Variant XMLPropSet(TObject* Instance, TfsMethodHelper& C) {
  Item(Instance).SetProp(Str(C, 0), Str(C, 1));
  return Variant();
}

TfsXMLDocument& Document(TObject* Instance) { return Self<TfsXMLDocument>(Instance); }

Variant DocSaveToStream(TObject* Instance, TfsMethodHelper& C) {
  Document(Instance).SaveToStream(StreamArg(C, 0));
  return Variant();
}
Variant DocLoadFromStream(TObject* Instance, TfsMethodHelper& C) {
  Document(Instance).LoadFromStream(StreamArg(C, 0));
  return Variant();
}
Variant DocSaveToFile(TObject* Instance, TfsMethodHelper& C) {
  // The document gets a function that opens the file and not an open stream, so SaveToFile decides
  // when it is opened. The lambda holds C by reference and must not be kept after this call.
  Document(Instance).SaveToFile([&C]() -> std::unique_ptr<TStream> { return FileArg(C, kSaveMode); });
  return Variant();
}
Variant DocLoadFromFile(TObject* Instance, TfsMethodHelper& C) {
  // Loading needs no such delay: the file is opened at once and closed when the statement ends.
  Document(Instance).LoadFromStream(*FileArg(C, kLoadMode));
  return Variant();
}

}  // namespace

// Fills the program with the constants, enumerations and classes of the library. The order counts:
// an ancestor is added before the classes that name it. AScript is dereferenced at once and must
// not be null.
TFunctions::TFunctions(TfsScript* AScript) : TfsRTTIModule(AScript) {
  TfsScript& s = *AScript;
  // A program below one that has the library already sees all of it; its
  // classes must not be registered twice.
  if (s.Find(u"TObject") != nullptr) return;
  // Only the first pair spells out its type, which the compiler needs to deduce the list's element
  // type; the braces that follow convert to it. Removing or moving that first entry means spelling
  // the type out again.
  for (const auto& [name, value] : {std::pair<const char16_t*, int32_t>{u"fmCreate", fmCreate},
                                    {u"fmOpenRead", fmOpenRead},
                                    {u"fmOpenWrite", fmOpenWrite},
                                    {u"fmOpenReadWrite", fmOpenReadWrite},
                                    {u"fmShareExclusive", fmShareExclusive},
                                    {u"fmShareDenyWrite", fmShareDenyWrite},
                                    {u"fmShareDenyNone", fmShareDenyNone},
                                    {u"soFromBeginning", 0},
                                    {u"soFromCurrent", 1},
                                    {u"soFromEnd", 2}}) {
    s.AddConst(name, u"Integer", Variant(value));
  }
  // The position of each name is its value, so the order has to match the C++ TDuplicates: the
  // Duplicates property casts between the two in both directions.
  s.AddEnum(u"TDuplicates", u"dupIgnore, dupAccept, dupError");
  s.AddEnum(u"TPrinterOrientation", u"poPortrait, poLandscape");

  // The root of the hierarchy, hence the empty ancestor name. The variable c is reused, so each
  // group of calls below belongs to the AddClass last assigned to it.
  TfsClassVariable* c = s.AddClass(TObject::StaticClass(), u"");
  c->AddConstructor(u"constructor Create", Method(Created));
  // The one member bound without a wrapper, so it receives nil as well.
  c->AddMethod(u"procedure Free", ObjectFree);
  c->AddMethod(u"function ClassName: String", Method(ObjectClassName));

  c = s.AddClass(TPersistent::StaticClass(), u"TObject");
  c->AddMethod(u"procedure Assign(Source: TPersistent)", Method(PersistentAssign));

  // No members of its own are added, but the class must be known because the Items property of
  // TCollection returns it.
  s.AddClass(TCollectionItem::StaticClass(), u"TPersistent");

  c = s.AddClass(TCollection::StaticClass(), u"TPersistent");
  c->AddMethod(u"procedure Clear", Method(CollectionClear));
  c->AddProperty(u"Count", u"Integer", Getter([](TObject* I) { return Variant(Self<TCollection>(I).Count()); }));
  // The final true goes together with the missing write routine: scripts can read items by index
  // but not replace them.
  c->AddDefaultProperty(u"Items", u"Integer", u"TCollectionItem", Indexed(CollectionItems), true);

  c = s.AddClass(TList::StaticClass(), u"TObject");
  c->AddMethod(u"function Add(Item: TObject): Integer", Method(ListAdd));
  c->AddMethod(u"procedure Clear", Method(ListClear));
  c->AddMethod(u"procedure Delete(Index: Integer)", Method(ListDelete));
  c->AddMethod(u"function IndexOf(Item: TObject): Integer", Method(ListIndexOf));
  c->AddMethod(u"procedure Insert(Index: Integer; Item: TObject)", Method(ListInsert));
  c->AddMethod(u"function Remove(Item: TObject): Integer", Method(ListRemove));
  c->AddProperty(u"Count", u"Integer", Getter([](TObject* I) { return Variant(Self<TList>(I).Count()); }));
  // Has both routines, so a script can replace an entry as well as read it.
  c->AddDefaultProperty(u"Items", u"Integer", u"TObject", Indexed(ListItemsGet, ListItemsSet));

  c = s.AddClass(TStrings::StaticClass(), u"TPersistent");
  c->AddConstructor(u"constructor Create", Method(Created));
  c->AddMethod(u"function Add(const S: string): Integer", Method(StringsAdd));
  c->AddMethod(u"function AddObject(const S: string; AObject: TObject): Integer", Method(StringsAddObject));
  c->AddMethod(u"procedure Clear", Method(StringsClear));
  c->AddMethod(u"procedure Delete(Index: Integer)", Method(StringsDelete));
  c->AddMethod(u"function IndexOf(const S: string): Integer", Method(StringsIndexOf));
  c->AddMethod(u"function IndexOfName(const Name: string): Integer", Method(StringsIndexOfName));
  c->AddMethod(u"function IndexOfObject(AObject: TObject): Integer", Method(StringsIndexOfObject));
  c->AddMethod(u"procedure Insert(Index: Integer; const S: string)", Method(StringsInsert));
  c->AddMethod(u"procedure InsertObject(Index: Integer; const S: string; AObject: TObject)",
               Method(StringsInsertObject));
  c->AddMethod(u"procedure LoadFromFile(const FileName: string)", Method(StringsLoadFromFile));
  c->AddMethod(u"procedure LoadFromStream(Stream: TStream)", Method(StringsLoadFromStream));
  c->AddMethod(u"procedure SaveToFile(const FileName: string)", Method(StringsSaveToFile));
  c->AddMethod(u"procedure Move(CurIndex, NewIndex: Integer)", Method(StringsMove));
  c->AddMethod(u"procedure SaveToStream(Stream: TStream)", Method(StringsSaveToStream));
  // Setting it goes through SetCommaText on the same object, so the lines are changed in place and
  // references to the list remain valid.
  c->AddProperty(
      u"CommaText", u"string", Getter([](TObject* I) { return Variant(Lines(I).CommaText()); }),
      Setter([](TObject* I, const Variant& V) { Lines(I).SetCommaText(V.AsString()); }));
  c->AddProperty(u"Count", u"Integer", Getter([](TObject* I) { return Variant(Lines(I).Count()); }));
  // Has no write routine, hence the true. Values, two lines down, is the way to change what stands
  // behind a name.
  c->AddIndexProperty(u"Names", u"Integer", u"string", Indexed(StringsNames), true);
  c->AddIndexProperty(u"Objects", u"Integer", u"TObject", Indexed(StringsObjectsGet, StringsObjectsSet));
  c->AddIndexProperty(u"Values", u"String", u"string", Indexed(StringsValuesGet, StringsValuesSet));
  c->AddDefaultProperty(u"Strings", u"Integer", u"string", Indexed(StringsGet, StringsSet));
  c->AddProperty(
      u"Text", u"string", Getter([](TObject* I) { return Variant(Lines(I).Text()); }),
      Setter([](TObject* I, const Variant& V) { Lines(I).SetText(V.AsString()); }));

  // Only what the descendant adds is listed here. The routines cast to TStringList, so they must
  // not be moved up to TStrings, where the instance could be another kind of list.
  c = s.AddClass(TStringList::StaticClass(), u"TStrings");
  c->AddMethod(u"function Find(s: String; var Index: Integer): Boolean", Method(StringListFind));
  c->AddMethod(u"procedure Sort", Method(StringListSort));
  c->AddProperty(
      u"Duplicates", u"TDuplicates",
      Getter([](TObject* I) { return Variant(static_cast<int32_t>(Self<TStringList>(I).Duplicates())); }),
      Setter([](TObject* I, const Variant& V) {
        const int32_t value = V.AsInteger();
        // Any integer can arrive here, so 3 or -1 raises a range error before the cast could
        // produce a value outside the enumeration.
        if (value < 0 || value > 2) throw EfsRangeError();
        Self<TStringList>(I).SetDuplicates(static_cast<TDuplicates>(value));
      }));
  c->AddProperty(
      u"Sorted", u"Boolean", Getter([](TObject* I) { return Variant(Self<TStringList>(I).Sorted()); }),
      Setter([](TObject* I, const Variant& V) { Self<TStringList>(I).SetSorted(V.AsBoolean()); }));

  // The C++ class is TStreamObject, but the descendants below name their ancestor as "TStream",
  // and the declarations use that name too.
  c = s.AddClass(TStreamObject::StaticClass(), u"TObject");
  c->AddMethod(u"function Read(var Buffer: string; Count: Longint): Longint", Method(StreamRead));
  c->AddMethod(u"function Write(Buffer: string; Count: Longint): Longint", Method(StreamWrite));
  c->AddMethod(u"function Seek(Offset: Longint; Origin: Word): Longint", Method(StreamSeek));
  c->AddMethod(u"function CopyFrom(Source: TStream; Count: Longint): Longint", Method(StreamCopyFrom));
  // The setter reads 64 bits, so unlike Seek, whose offset passes through Int, it does not itself
  // cut positions above 2147483647.
  c->AddProperty(
      u"Position", u"Longint", Getter([](TObject* I) { return Variant(StreamOf(I).Position()); }),
      Setter([](TObject* I, const Variant& V) { StreamOf(I).SetPosition(V.AsInt64()); }));
  c->AddProperty(u"Size", u"Longint", Getter([](TObject* I) { return Variant(StreamOf(I).Size()); }));

  c = s.AddClass(TFileStreamObject::StaticClass(), u"TStream");
  // Takes a file name and a mode, so a file stream is opened as part of its creation.
  c->AddConstructor(u"constructor Create(Filename: String; Mode: Word)", Method(FileStreamCreate));

  // No constructor is added here. The load and save routines need the memory stream type and are
  // therefore bound on this class and not on TStream.
  c = s.AddClass(TMemoryStreamObject::StaticClass(), u"TStream");
  c->AddMethod(u"procedure Clear", Method(MemoryClear));
  c->AddMethod(u"procedure LoadFromStream(Stream: TStream)", Method(MemoryLoadFromStream));
  c->AddMethod(u"procedure LoadFromFile(Filename: String)", Method(MemoryLoadFromFile));
  c->AddMethod(u"procedure SaveToStream(Stream: TStream)", Method(MemorySaveToStream));
  c->AddMethod(u"procedure SaveToFile(Filename: String)", Method(MemorySaveToFile));

  c = s.AddClass(TComponent::StaticClass(), u"TPersistent");
  // Replaces the argumentless form of TObject with one that takes the owner, for which nil is
  // allowed.
  c->AddConstructor(u"constructor Create(AOwner: TComponent)", Method(ComponentCreate));
  c->AddProperty(u"Owner", u"TComponent", Getter([](TObject* I) { return Handle(Self<TComponent>(I).Owner()); }));

  c = s.AddClass(TfsXMLItem::StaticClass(), u"TObject");
  c->AddConstructor(u"constructor Create", Method(Created));
  c->AddMethod(u"procedure AddItem(Item: TfsXMLItem)", Method(XMLAddItem));
  c->AddMethod(u"procedure Clear", Method(XMLClear));
  c->AddMethod(u"procedure InsertItem(Index: Integer; Item: TfsXMLItem)", Method(XMLInsertItem));
  c->AddMethod(u"function Add: TfsXMLItem", Method(XMLAdd));
  c->AddMethod(u"function Find(const Name: String): Integer", Method(XMLFind));
  c->AddMethod(u"function FindItem(const Name: String): TfsXMLItem", Method(XMLFindItem));
  c->AddMethod(u"function Root: TfsXMLItem", Method(XMLRoot));
  // Data is an integer of pointer size in the item. It travels as 64 bits in both directions, so a
  // 64-bit build loses nothing on the way.
  c->AddProperty(
      u"Data", u"Integer", Getter([](TObject* I) { return Variant(static_cast<int64_t>(Item(I).Data())); }),
      Setter([](TObject* I, const Variant& V) { Item(I).SetData(static_cast<intptr_t>(V.AsInt64())); }));
  c->AddProperty(u"Count", u"Integer", Getter([](TObject* I) { return Variant(Item(I).Count()); }));
  // Read-only by index, hence the true; items are placed with Add, AddItem or InsertItem instead.
  c->AddDefaultProperty(u"Items", u"Integer", u"TfsXMLItem", Indexed(XMLItems), true);
  c->AddIndexProperty(u"Prop", u"String", u"String", Indexed(XMLPropGet, XMLPropSet));
  c->AddProperty(
      u"Name", u"String", Getter([](TObject* I) { return Variant(Item(I).Name()); }),
      Setter([](TObject* I, const Variant& V) { Item(I).SetName(V.AsString()); }));
  // Given a getter only: an item's place in the tree is changed through the parent's methods and
  // not by assigning Parent.
  c->AddProperty(u"Parent", u"TfsXMLItem", Getter([](TObject* I) { return Handle(Item(I).Parent()); }));
  c->AddProperty(
      u"Text", u"String", Getter([](TObject* I) { return Variant(Item(I).Text()); }),
      Setter([](TObject* I, const Variant& V) { Item(I).SetText(V.AsString()); }));

  // Registered below TObject and not below TfsXMLItem, so a script reaches the document's items
  // through Root.
  c = s.AddClass(TfsXMLDocument::StaticClass(), u"TObject");
  c->AddConstructor(u"constructor Create", Method(Created));
  c->AddMethod(u"procedure SaveToStream(Stream: TStream)", Method(DocSaveToStream));
  c->AddMethod(u"procedure LoadFromStream(Stream: TStream)", Method(DocLoadFromStream));
  c->AddMethod(u"procedure SaveToFile(const FileName: String)", Method(DocSaveToFile));
  c->AddMethod(u"procedure LoadFromFile(const FileName: String)", Method(DocLoadFromFile));
  c->AddProperty(u"Root", u"TfsXMLItem", Getter([](TObject* I) { return Handle(Document(I).Root()); }));
}

// The factory form of the constructor: registration happens during this call, and the caller owns
// the returned module.
std::unique_ptr<TfsRTTIModule> TFunctions::Create(TfsScript* AScript) { return std::make_unique<TFunctions>(AScript); }
