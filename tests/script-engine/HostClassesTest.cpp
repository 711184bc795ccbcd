// The host-class layer: the class registry, handles (freed, foreign, zero
// and made-up objects), ownership of script-made objects, and the general
// classes scripts use (string lists, lists, collections, components,
// streams). Single-threaded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script-engine/support/EngineClasses.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "tests/script-engine/ValueTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace valuetest;

// Drives the registry, handle and container calls directly from C++ and compares results, with
// failures compared as text of the form "!Class: message". TGauge supplies a class with a property
// of its own, registered on the first call of its StaticClass. The handle tests use the address of
// a local int as the owner key under which script-made objects are adopted, counted and freed,
// while objects held by the test itself are borrowed. The later tests call the string list, list,
// collection, component and stream classes directly, and several of them free an object that a
// container still refers to.
const std::string kInvalidObject = "!EInvalidPointer: Invalid object reference";

// A host class with published properties of several kinds.
class TGauge : public TComponent {
 public:
  // The static local runs the lambda once, on the first call, so TGauge enters the registry at
  // that moment and later calls return the same info. TComponent::StaticClass() is evaluated while
  // the info is being built, so the ancestor's info exists before it is linked as the parent.
  static TClass StaticClass() {
    static const TClass info = [] {
      auto classInfo = std::make_unique<TfsClassInfo>(u"TGauge", TComponent::StaticClass(), fsFactoryOf<TGauge>());
      // Both accessors cast without a check, so they may be called only with an object that really
      // is a TGauge.
      classInfo->AddProperty(
          TfsPropInfo{u"Level",
                      TfsTypeKind::tkFloat,
                      u"",
                      [](TObject* o) { return Variant(static_cast<TGauge*>(o)->Level); },
                      [](TObject* o, const Variant& v) { static_cast<TGauge*>(o)->Level = v.AsDouble(); },
                      {}});
      return fsRegisterClass(std::move(classInfo));
    }();
    return info;
  }
  // Lets an object reached through a base pointer report TGauge; without the override the virtual
  // call would end at an ancestor's class.
  TClass ClassType() const override { return StaticClass(); }
  double Level = 0;
};

TEST(HostClasses, RegistryKnowsThePlatformClassesAndTheirAncestry) {
  // The lookup ignores letter case, yet the class reports the spelling it was registered with.
  const TClass stringList = fsGetClass(u"tstringlist");
  ASSERT_NE(stringList, nullptr);
  EXPECT_EQ(S(stringList->ClassName()), "TStringList");
  EXPECT_TRUE(stringList->InheritsFrom(fsGetClass(u"TStrings")));
  EXPECT_TRUE(stringList->InheritsFrom(TPersistent::StaticClass()));
  EXPECT_FALSE(TStrings::StaticClass()->InheritsFrom(stringList));
  for (const char16_t* name : {u"TObject", u"TPersistent", u"TCollectionItem", u"TCollection", u"TList", u"TStrings",
                               u"TStream", u"TFileStream", u"TMemoryStream", u"TComponent"}) {
    EXPECT_NE(fsGetClass(name), nullptr) << S(name);
  }
  EXPECT_EQ(fsGetClass(u"TNoSuchClass"), nullptr);

  std::unique_ptr<TObject> list = stringList->CreateInstance();
  EXPECT_EQ(S(list->ClassName()), "TStringList");
  // TStreamObject goes by the registered name TStream, which is why the message does not show the
  // C++ name.
  EXPECT_EQ(Raised([] { TStreamObject::StaticClass()->CreateInstance(); }),
            "!Exception: Cannot create instance of abstract class TStream");

  // Published properties: the ancestors' first.
  std::vector<std::string> names;
  for (const TfsPropInfo* p : TGauge::StaticClass()->Properties()) names.push_back(S(p->Name));
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Tag", "Level"}));
  ASSERT_NE(TGauge::StaticClass()->FindProperty(u"level"), nullptr);
  EXPECT_EQ(TGauge::StaticClass()->FindProperty(u"Missing"), nullptr);
}

TEST(HostClasses, HandlesRejectZeroFreedForeignAndMadeUpObjects) {
  // Nothing reads the value of this int; its address alone tells one owner's objects from
  // another's.
  int owner = 0;
  const int32_t handle = fsAdoptScriptObject(std::make_unique<TStringList>(), &owner);
  // Real handles lie above 65535, so the made-up 12345 further down cannot happen to match one.
  EXPECT_GT(handle, 65535);
  EXPECT_EQ(fsScriptObjectCount(&owner), 1);
  TObject* list = fsHandleToObject(handle, TStrings::StaticClass());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(fsVariantToObject(Variant(handle), nullptr), list);
  // Asking again for the handle of a known object returns the one it has, not a second one.
  EXPECT_EQ(fsObjectHandle(list), handle);

  // The wrong class, nil where an object is needed, made-up numbers and
  // values that are no integers.
  EXPECT_EQ(Raised([&] { fsVariantToObject(Variant(handle), TList::StaticClass()); }), kInvalidObject);
  // Zero and Null convert to nil even when a class is demanded; fsCheckedObject is the stricter
  // call and raises for the same zero.
  EXPECT_EQ(fsVariantToObject(Variant(0), TList::StaticClass()), nullptr);
  EXPECT_EQ(fsVariantToObject(Variant::Null(), nullptr), nullptr);
  EXPECT_EQ(Raised([] { fsCheckedObject(Variant(0), nullptr); }), kInvalidObject);
  EXPECT_EQ(Raised([] { fsCheckedObject(Variant(12345), nullptr); }), kInvalidObject);
  // Text or a floating-point value holding the right number is still refused: a handle has to
  // arrive as an integer.
  EXPECT_EQ(Raised([&] { fsCheckedObject(Variant(fsIntToStr(handle)), nullptr); }), kInvalidObject);
  EXPECT_EQ(Raised([&] { fsCheckedObject(Variant(static_cast<double>(handle)), nullptr); }), kInvalidObject);

  // Freed: the handle is dead for good.
  fsFreeScriptObject(list);
  EXPECT_EQ(fsScriptObjectCount(&owner), 0);
  EXPECT_EQ(Raised([&] { fsCheckedObject(Variant(handle), nullptr); }), kInvalidObject);
  // For a dead handle fsFindObject answers null where fsCheckedObject raises. The pointer in list
  // dangles from here on, so the checks go by handle.
  EXPECT_EQ(fsFindObject(handle), nullptr);

  // A borrowed object: scripts may use it while it lives, never free it.
  auto host = std::make_unique<TStringList>();
  // Taking a handle does not adopt the object: the unique_ptr still owns it, so the free below
  // raises and leaves it usable.
  const int32_t hostHandle = fsObjectHandle(host.get());
  EXPECT_EQ(Raised([&] { fsFreeScriptObject(host.get()); }), "!EInvalidPointer: Invalid pointer operation");
  EXPECT_EQ(fsCheckedObject(Variant(hostHandle), nullptr), host.get());
  host.reset();
  EXPECT_EQ(Raised([&] { fsCheckedObject(Variant(hostHandle), nullptr); }), kInvalidObject);
}

TEST(HostClasses, FreeingAProgramsObjectsCopesWithOwnersThatFreeTheirOwn) {
  int program = 0;
  int other = 0;
  auto ownerComponent = std::make_unique<TComponent>();
  TComponent* ownerRaw = ownerComponent.get();
  fsAdoptScriptObject(std::move(ownerComponent), &program);
  auto child = std::make_unique<TComponent>();
  TComponent* childRaw = child.get();
  const int32_t childHandle = fsAdoptScriptObject(std::move(child), &program);
  // The child now has two parties that would free it, the program key and the owning component.
  ownerRaw->InsertComponent(childRaw);
  // Adopted under another key, so that freeing everything of program can be seen to leave it
  // alone.
  const int32_t keptHandle = fsAdoptScriptObject(std::make_unique<TList>(), &other);
  EXPECT_EQ(fsScriptObjectCount(&program), 2);

  // The child is made last and freed first; the owner must then not free
  // it again (the sanitizers watch for that).
  fsFreeScriptObjects(&program);
  EXPECT_EQ(fsScriptObjectCount(&program), 0);
  EXPECT_EQ(fsFindObject(childHandle), nullptr);
  ASSERT_NE(fsFindObject(keptHandle), nullptr);
  fsFreeScriptObjects(&other);

  // And the other order: the owner frees a script-made child with itself.
  auto owner2 = std::make_unique<TComponent>();
  TComponent* owner2Raw = owner2.get();
  // The constructor argument makes owner2 the owner, and the child is adopted before it, the
  // reverse of the order above.
  auto child2 = std::make_unique<TComponent>(owner2Raw);
  const int32_t child2Handle = fsAdoptScriptObject(std::move(child2), &program);
  fsAdoptScriptObject(std::move(owner2), &program);
  fsFreeScriptObject(owner2Raw);
  EXPECT_EQ(fsFindObject(child2Handle), nullptr);
  // Two objects were adopted and one was freed by name; a count of 0 shows that the child's entry
  // went along with its owner.
  EXPECT_EQ(fsScriptObjectCount(&program), 0);
}

TEST(HostClasses, StringListNamesValuesAndCommaText) {
  TStringList list;
  // Mixed line ends are accepted, and the last line counts without one, which gives three lines.
  list.SetText(u"a=1\r\nb=2\nc");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(S(list.Values(u"B")), "2");
  EXPECT_EQ(S(list.Names(1)), "b");
  // A line without an equals sign has an empty name.
  EXPECT_EQ(S(list.Names(2)), "");
  EXPECT_EQ(list.IndexOfName(u"A"), 0);
  list.SetValues(u"d", u"3");
  EXPECT_EQ(S(list.Strings(3)), "d=3");
  // Setting an empty value deletes the line, so b=2 moves up to index 0; setting an unknown name,
  // as with d above, appends a line.
  list.SetValues(u"a", u"");
  EXPECT_EQ(S(list.Strings(0)), "b=2");
  list.SetValues(u"b", u"9");
  EXPECT_EQ(S(list.Text()), "b=9\r\nc\r\nd=3\r\n");

  TStringList comma;
  comma.Add(u"a");
  comma.Add(u"b c");
  comma.Add(u"");
  comma.Add(u"say \"hi\"");
  // The plain word stays bare, while the blank, the empty line and the quotes each force quoting,
  // with inner quotes doubled. That keeps the empty line distinct when the text is read back.
  EXPECT_EQ(S(comma.CommaText()), "a,\"b c\",\"\",\"say \"\"hi\"\"\"");
  TStringList back;
  back.SetCommaText(comma.CommaText());
  EXPECT_EQ(S(back.Text()), S(comma.Text()));

  EXPECT_EQ(list.IndexOf(u"C"), 1);
  EXPECT_EQ(Raised([&] { list.Strings(7); }), "!EStringListError: List index out of bounds (7)");
  EXPECT_EQ(Raised([&] { list.Delete(-1); }), "!EStringListError: List index out of bounds (-1)");
  // The line is taken out and put back at its final index: b=9, c, d=3 becomes c, d=3, b=9.
  list.Move(0, 2);
  EXPECT_EQ(S(list.Strings(2)), "b=9");
}

TEST(HostClasses, SortedStringListsKeepOrderAndHandleDuplicates) {
  TStringList list;
  list.SetText(u"pear\r\nApple\r\nfig");
  list.SetSorted(true);
  EXPECT_EQ(S(list.Text()), "Apple\r\nfig\r\npear\r\n");
  int32_t index = -1;
  EXPECT_TRUE(list.Find(u"FIG", index));
  EXPECT_EQ(index, 1);
  // On a miss, index receives the place where the text would be inserted: kiwi belongs between fig
  // at 1 and pear, hence 2.
  EXPECT_FALSE(list.Find(u"kiwi", index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.Add(u"banana"), 1);
  EXPECT_EQ(list.Add(u"apple"), 0);  // dupIgnore: the line that is there
  EXPECT_EQ(list.Count(), 4);
  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_EQ(Raised([&] { list.Add(u"PEAR"); }), "!EStringListError: String list does not allow duplicates");
  list.SetDuplicates(TDuplicates::dupAccept);
  list.Add(u"PEAR");
  EXPECT_EQ(list.Count(), 5);
  // Calls that name a position are refused while the list is sorted, since they could break the
  // order; Add picks the place itself.
  EXPECT_EQ(Raised([&] { list.Insert(0, u"z"); }), "!EStringListError: Operation not allowed on sorted list");
  EXPECT_EQ(Raised([&] { list.SetStrings(0, u"z"); }), "!EStringListError: Operation not allowed on sorted list");
}

TEST(HostClasses, StringListObjectsAssignFilesAndStreams) {
  TStringList list;
  auto gauge = std::make_unique<TGauge>();
  // The list refers to the gauge without owning it, so the test may free it while the entry stays.
  list.AddObject(u"g", gauge.get());
  EXPECT_EQ(list.Objects(0), gauge.get());
  EXPECT_EQ(list.IndexOfObject(gauge.get()), 0);
  const int32_t handle = list.ObjectHandle(0);
  gauge.reset();
  EXPECT_EQ(list.Objects(0), nullptr);  // a dead object reads as nil
  EXPECT_EQ(list.ObjectHandle(0), handle);

  TStringList copy;
  copy.Assign(&list);
  EXPECT_EQ(S(copy.Text()), "g\r\n");
  TComponent other;
  EXPECT_EQ(Raised([&] { copy.Assign(&other); }), "!EConvertError: Cannot assign a TComponent to a TStringList");
  EXPECT_EQ(Raised([&] { copy.Assign(nullptr); }), "!EConvertError: Cannot assign a nil to a TStringList");

  const testsupport::TempDir dir;
  TStringList lines;
  lines.SetText(u"\u00e4\r\nzwei");
  lines.SaveToFile(dir / "lines.txt");
  // The file holds UTF-8 without a byte-order mark, and each line gets a CR LF, the last one
  // included, although the text was set without a final one.
  EXPECT_EQ(dir.Read("lines.txt"), "\xc3\xa4\r\nzwei\r\n");
  dir.Write("mixed.txt", "eins\nzwei\rdrei\r\n");
  TStringList loaded;
  loaded.LoadFromFile(dir / "mixed.txt");
  EXPECT_EQ(S(loaded.CommaText()), "eins,zwei,drei");
  // Compares just the start of the message, because the rest depends on the temporary folder.
  EXPECT_EQ(Raised([&] { loaded.LoadFromFile(dir / "missing.txt"); }).rfind("!EFOpenError: Cannot open file", 0), 0u);

  TMemoryStreamObject stream;
  lines.SaveToStream(stream.Stream());
  // Rewinds so that loading starts at the first byte saved.
  stream.Stream().SetPosition(0);
  TStringList fromStream;
  fromStream.LoadFromStream(stream.Stream());
  EXPECT_EQ(S(fromStream.Text()), S(lines.Text()));
}

TEST(HostClasses, ListsCollectionsAndComponents) {
  // Declared before a and b, so it is destroyed after them; its items live on the stack and must
  // not be freed by it.
  TList list;
  TStringList a;
  TStringList b;
  auto c = std::make_unique<TStringList>();
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&b), 1);
  EXPECT_EQ(list.Add(c.get()), 2);
  EXPECT_EQ(list.Remove(&a), 0);
  EXPECT_EQ(list.Remove(&a), -1);
  c.reset();
  // With a removed, c sits at index 1. Its slot survives the object: it reads as nil but keeps its
  // handle, so the count stays 2 and index 2 is the first one out of range.
  EXPECT_EQ(list.Items(1), nullptr);
  EXPECT_NE(list.ItemHandle(1), 0);
  EXPECT_EQ(Raised([&] { list.Delete(2); }), "!EListError: List index out of bounds (2)");

  TCollection collection;
  TCollectionItem* first = collection.Add();
  TCollectionItem* second = collection.Add();
  EXPECT_EQ(second->Index(), 1);
  delete first;  // an item freed by other means leaves its collection
  EXPECT_EQ(collection.Count(), 1);
  EXPECT_EQ(second->Index(), 0);
  EXPECT_EQ(Raised([&] { collection.Items(3); }), "!EListError: List index out of bounds (3)");
  // The message names items, not collections: the collection assigns item by item, and a plain
  // TCollectionItem does not know how to copy another.
  EXPECT_EQ(Raised([&] {
              TCollection copy;
              copy.Assign(&collection);
            }),
            "!EConvertError: Cannot assign a TCollectionItem to a TCollectionItem");

  auto owner = std::make_unique<TComponent>();
  auto* child = new TComponent(owner.get());  // owned by owner
  child->SetName(u"Child");
  auto* grandchild = new TComponent(child);
  EXPECT_EQ(owner->FindComponent(u"child"), child);
  // The owner stands two levels above grandchild, through child, so accepting it would close a
  // ring of ownership.
  EXPECT_EQ(Raised([&] { grandchild->InsertComponent(owner.get()); }),
            "!Exception: A component cannot own itself or its owner");
  // Deleting a component takes it off its owner's list; otherwise child would free it a second
  // time when owner goes.
  delete grandchild;
  EXPECT_EQ(child->ComponentCount(), 0);
  owner.reset();  // frees child

  TFileStreamObject closed;
  EXPECT_EQ(Raised([&] { closed.Stream(); }), "!EStreamError: Stream is not open");
  const testsupport::TempDir dir;
  EXPECT_EQ(Raised([&] { closed.Open(dir / "none.bin", fmOpenRead); }).rfind("!EFOpenError", 0), 0u);
  // A failed Open leaves the object usable, so the same one can now create a file.
  closed.Open(dir / "new.bin", fmCreate);
  closed.Stream().WriteBuffer("xyz", 3);
  EXPECT_EQ(closed.Stream().Size(), 3);
}

}  // namespace
