// The class library through the call protocol: objects made by
// constructors as a script makes them, members and properties called on
// their handles, string lists, lists, streams, components, the XML classes,
// and the handle rules (freed, made-up and stale objects raise; leftovers go
// with the program's Clear). Runs under AddressSanitizer in CI, which is
// what shows that no freed object is ever touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script-engine/libraries/fs_iclassesrtti.h"
#include "script-engine/libraries/fs_isysrtti.h"
#include "script-engine/support/EngineClasses.h"
#include "tests/script-engine/LibraryTestSupport.h"

namespace {

using libtest::Outcome;
using libtest::S;
using libtest::Text;

// The tests create script objects with New and reach their members by class name, handle and
// member name through Call, Set and Try. Try and Outcome turn a result into text, either a type
// with its value or "!" with the exception class and message, so values and failures are compared
// alike. A handle is a number held in a Variant, and FProgram keeps the objects behind it until
// Free or Clear. What a call leaves in a var parameter is fetched afterwards with VarResult. The
// constant is the text expected whenever a handle does not name a live object of the class asked
// for.
constexpr const char* kInvalidObject = "!EInvalidPointer: Invalid object reference";

class ClassLibrary : public libtest::TScriptObjects {
 protected:
  // A string list holding Lines.
  Variant List(const std::vector<const char16_t*>& Lines) {
    // The caller gets a bare handle and need not free it, because the program's Clear takes the
    // objects that are left.
    const Variant list = New(u"TStringList");
    for (const char16_t* line : Lines) Call(u"TStringList", list, u"Add", {Variant(line)});
    return list;
  }
  // Reading CommaText lets one comparison cover the number of lines, their order and their
  // quoting.
  std::string Lines(const Variant& List) { return S(Call(u"TStrings", List, u"CommaText").AsString()); }
};

TEST_F(ClassLibrary, StringListValuesAndNames) {
  const Variant list = List({u"a=1", u"b=2"});
  // Names are matched without regard to case, so "B" finds "b=2". A missing name reads as an empty
  // string and raises nothing.
  EXPECT_EQ(Try(u"TStrings", list, u"Values", {Variant(u"B")}), "UnicodeString '2'");
  EXPECT_EQ(Try(u"TStrings", list, u"Values", {Variant(u"x")}), "UnicodeString ''");
  EXPECT_EQ(Try(u"TStrings", list, u"Names", {Variant(1)}), "UnicodeString 'b'");
  EXPECT_EQ(Try(u"TStrings", list, u"IndexOfName", {Variant(u"b")}), "Integer 1");
  // Setting a value for an unknown name appends a line, here "c=3". Setting an empty value removes
  // the line, so "a=1" disappears and "b=2,c=3" is left.
  Set(u"TStrings", list, u"Values", {Variant(u"c")}, Variant(u"3"));
  Set(u"TStrings", list, u"Values", {Variant(u"a")}, Variant(u""));
  EXPECT_EQ(Lines(list), "b=2,c=3");
  // The default property, and an index outside the list.
  Set(u"TStrings", list, u"Strings", {Variant(0)}, Variant(u"z=9"));
  EXPECT_EQ(Try(u"TStrings", list, u"Strings", {Variant(0)}), "UnicodeString 'z=9'");
  EXPECT_EQ(Try(u"TStrings", list, u"Strings", {Variant(5)}), "!EStringListError: List index out of bounds (5)");
  EXPECT_EQ(Try(u"TStrings", list, u"Count"), "Integer 2");
  // IndexOf ignores case too and compares the whole line, not only the part before "=".
  EXPECT_EQ(Try(u"TStrings", list, u"IndexOf", {Variant(u"C=3")}), "Integer 1");
  // Text ends each line with CR LF, the last one included.
  EXPECT_EQ(Try(u"TStrings", list, u"Text"), "UnicodeString 'z=9\r\nc=3\r\n'");
  Call(u"TStrings", list, u"Move", {Variant(0), Variant(1)});
  EXPECT_EQ(Lines(list), "c=3,z=9");
  // The member is looked up in TObject, but the answer is the class the object was created with.
  EXPECT_EQ(Try(u"TObject", list, u"ClassName"), "UnicodeString 'TStringList'");
}

TEST_F(ClassLibrary, SortedListsFindAndRefuseWhatWouldUnsortThem) {
  const Variant list = List({u"c", u"a", u"b"});
  Set(u"TStringList", list, u"Sorted", {}, Variant(true));
  EXPECT_EQ(Lines(list), "a,b,c");
  EXPECT_EQ(Try(u"TStringList", list, u"Sorted"), "Boolean True");
  // Find returns whether the text is there and puts the index in its second parameter, so the 0
  // passed in is only a placeholder. The index is read back with VarResult.
  EXPECT_EQ(Try(u"TStringList", list, u"Find", {Variant(u"B"), Variant(0)}), "Boolean True");
  EXPECT_EQ(Text(VarResult(u"TStringList", u"Find", 1)), "Integer 1");
  // For a missing text the index is the place where it would be inserted: "bb" belongs after "b"
  // at 1 and before "c", which gives 2.
  EXPECT_EQ(Try(u"TStringList", list, u"Find", {Variant(u"bb"), Variant(0)}), "Boolean False");
  EXPECT_EQ(Text(VarResult(u"TStringList", u"Find", 1)), "Integer 2");

  // dupIgnore (the default) keeps one; dupError refuses; dupAccept adds.
  EXPECT_EQ(Try(u"TStringList", list, u"Duplicates"), "Integer 0");
  // With duplicates ignored, Add returns the index of the line already there instead of raising,
  // and the list stays as it was.
  EXPECT_EQ(Try(u"TStrings", list, u"Add", {Variant(u"a")}), "Integer 0");
  EXPECT_EQ(Lines(list), "a,b,c");
  Set(u"TStringList", list, u"Duplicates", {}, Variant(2));
  EXPECT_EQ(Try(u"TStrings", list, u"Add", {Variant(u"a")}),
            "!EStringListError: String list does not allow duplicates");
  Set(u"TStringList", list, u"Duplicates", {}, Variant(1));
  // The accepted duplicate goes in at the position Find would report, 1, ahead of the "b" already
  // there.
  EXPECT_EQ(Try(u"TStrings", list, u"Add", {Variant(u"b")}), "Integer 1");
  EXPECT_EQ(Lines(list), "a,b,b,c");
  // Set has no result to show, so the lambda returns an empty Variant to give Outcome something to
  // print if nothing is raised.
  EXPECT_EQ(Outcome([&] {
              Set(u"TStringList", list, u"Duplicates", {}, Variant(7));
              return Variant();
            }),
            "!ERangeError: Range check error");

  // Insert names its own position and could break the order, so a sorted list refuses it, while
  // Add picks the position itself.
  EXPECT_EQ(Try(u"TStrings", list, u"Insert", {Variant(0), Variant(u"z")}),
            "!EStringListError: Operation not allowed on sorted list");
  // Once Sorted is off, Insert works again and the list is z,a,b,b,c. Sort then orders it once,
  // without switching Sorted back on.
  Set(u"TStringList", list, u"Sorted", {}, Variant(false));
  Call(u"TStrings", list, u"Insert", {Variant(0), Variant(u"z")});
  Call(u"TStringList", list, u"Sort");
  EXPECT_EQ(Lines(list), "a,b,b,c,z");
}

TEST_F(ClassLibrary, CommaTextRoundTrip) {
  const Variant list = List({u"a", u"b c", u"d,e", u"q\"t", u""});
  const std::string comma = Lines(list);
  // A line is quoted when it holds a blank, a comma or a quote, or when it is empty. A quote
  // inside is doubled, so q"t becomes "q""t". Without the quotes around the empty line, the fifth
  // line could not be told from a trailing comma.
  EXPECT_EQ(comma, "a,\"b c\",\"d,e\",\"q\"\"t\",\"\"");
  const Variant copy = New(u"TStringList");
  Set(u"TStrings", copy, u"CommaText", {}, Variant(fsToUtf16(comma)));
  EXPECT_EQ(Try(u"TStrings", copy, u"Count"), "Integer 5");
  EXPECT_EQ(Try(u"TStrings", copy, u"Strings", {Variant(3)}), "UnicodeString 'q\"t'");
  EXPECT_EQ(Lines(copy), comma);
  // Unquoted blanks split; a trailing comma adds an empty line.
  Set(u"TStrings", copy, u"CommaText", {}, Variant(u"x y,"));
  EXPECT_EQ(Lines(copy), "x,y,\"\"");
}

TEST_F(ClassLibrary, ListsKeepHandlesAndStaleOnesRaise) {
  const Variant list = New(u"TList");
  const Variant a = New(u"TObject");
  const Variant b = New(u"TStringList");
  EXPECT_EQ(Try(u"TList", list, u"Add", {a}), "Integer 0");
  EXPECT_EQ(Try(u"TList", list, u"Add", {b}), "Integer 1");
  // Zero stands for nil and may be stored in a list, unlike a made-up number, which Add refuses
  // further down.
  EXPECT_EQ(Try(u"TList", list, u"Add", {Variant(0)}), "Integer 2");
  // The object removed was never added, so Remove reports -1 and the count below stays at 3.
  EXPECT_EQ(Try(u"TList", list, u"Remove", {New(u"TObject")}), "Integer -1");
  EXPECT_EQ(Try(u"TList", list, u"IndexOf", {b}), "Integer 1");
  EXPECT_EQ(Try(u"TList", list, u"Count"), "Integer 3");
  EXPECT_EQ(Text(Call(u"TList", list, u"Items", {Variant(1)})), Text(b));
  // This replaces the nil at index 2, so the same object now sits at 0 and 2, and IndexOf reports
  // the first.
  Set(u"TList", list, u"Items", {Variant(2)}, a);
  EXPECT_EQ(Try(u"TList", list, u"IndexOf", {a}), "Integer 0");
  EXPECT_EQ(Try(u"TList", list, u"Delete", {Variant(9)}), "!EListError: List index out of bounds (9)");

  // An object freed elsewhere stays in the list as a dead handle, which
  // raises wherever it is used.
  Call(u"TObject", b, u"Free");
  // Reading the entry must not raise, since this Call stands outside Try. Only using the handle
  // afterwards does.
  const Variant stale = Call(u"TList", list, u"Items", {Variant(1)});
  EXPECT_EQ(Try(u"TStrings", stale, u"Add", {Variant(u"x")}), kInvalidObject);
  EXPECT_EQ(Try(u"TStrings", b, u"Count"), kInvalidObject);
  EXPECT_EQ(Try(u"TObject", b, u"Free"), kInvalidObject);
  // A made-up number, nil, an object of another class.
  EXPECT_EQ(Try(u"TStrings", Variant(12345), u"Add", {Variant(u"x")}), kInvalidObject);
  EXPECT_EQ(Try(u"TStrings", Variant(0), u"Add", {Variant(u"x")}), kInvalidObject);
  EXPECT_EQ(Try(u"TStrings", list, u"Add", {Variant(u"x")}), kInvalidObject);
  // Handles passed as arguments are checked as well, not only the object the member is called on.
  EXPECT_EQ(Try(u"TList", list, u"Add", {Variant(12345)}), kInvalidObject);

  // Objects attached to lines behave the same.
  const Variant lines = New(u"TStringList");
  const Variant attached = New(u"TObject");
  Call(u"TStrings", lines, u"AddObject", {Variant(u"one"), attached});
  EXPECT_EQ(Try(u"TStrings", lines, u"IndexOfObject", {attached}), "Integer 0");
  Call(u"TObject", attached, u"Free");
  // The inner Call runs before Try is entered, so an exception from Objects would fail the test.
  // The expected error has to come from ClassName on the freed object.
  EXPECT_EQ(Try(u"TObject", Call(u"TStrings", lines, u"Objects", {Variant(0)}), u"ClassName"), kInvalidObject);
}

TEST_F(ClassLibrary, AssignCopiesStringListsAndRefusesOtherPairs) {
  const Variant source = List({u"x", u"y"});
  const Variant target = List({u"old"});
  Call(u"TPersistent", target, u"Assign", {source});
  EXPECT_EQ(Lines(target), "x,y");
  const Variant component = New(u"TComponent", {Variant(0)});
  // The message names the source first and the target second, each by its actual class.
  EXPECT_EQ(Try(u"TPersistent", component, u"Assign", {source}),
            "!EConvertError: Cannot assign a TStringList to a TComponent");
  // Nil passes the check of the argument and reaches the assignment itself, so the answer is a
  // conversion error. The TList below is refused earlier, as an object of the wrong class.
  EXPECT_EQ(Try(u"TPersistent", target, u"Assign", {Variant(0)}),
            "!EConvertError: Cannot assign a nil to a TStringList");
  EXPECT_EQ(Try(u"TPersistent", target, u"Assign", {New(u"TList")}), kInvalidObject);
}

TEST_F(ClassLibrary, StreamsMoveOneBytePerCharacterWithinTheirBounds) {
  EXPECT_EQ(Outcome([&] { return New(u"TStream"); }), "!Exception: Cannot create instance of abstract class TStream");
  const Variant stream = New(u"TMemoryStream");
  // The zero must not end the text early, and the two characters above 127 must each travel as a
  // single byte, so a conversion to UTF-8 would show up here.
  const std::u16string binary{u'a', u'\0', u'\xFF', u'\x80', u'b'};
  EXPECT_EQ(Try(u"TStream", stream, u"Write", {Variant(binary), Variant(5)}), "Integer 5");
  // A count beyond the text writes the text only.
  EXPECT_EQ(Try(u"TStream", stream, u"Write", {Variant(u"cd"), Variant(1000000)}), "Integer 2");
  EXPECT_EQ(Try(u"TStream", stream, u"Size"), "Int64 7");
  // Origin 2 counts from the end: size 7 minus 2 gives position 5.
  EXPECT_EQ(Try(u"TStream", stream, u"Seek", {Variant(-2), Variant(2)}), "Integer 5");
  EXPECT_EQ(Try(u"TStream", stream, u"Seek", {Variant(0), Variant(7)}), "!EStreamError: Invalid seek origin");
  // The seek left the position at 5, so without this rewind the read below would get only the last
  // two bytes.
  Set(u"TStream", stream, u"Position", {}, Variant(0));
  // A count beyond the stream reads what is there.
  EXPECT_EQ(Try(u"TStream", stream, u"Read", {Variant(u""), Variant(2000000000)}), "Integer 7");
  // The text read comes back through the first parameter. It must hold all seven characters, the
  // five binary ones and then "cd".
  EXPECT_EQ(VarResult(u"TStream", u"Read", 0).AsString(), binary + u"cd");
  // At the end of the stream nothing is read, and the buffer is emptied rather than left holding
  // the "x" passed in.
  EXPECT_EQ(Try(u"TStream", stream, u"Read", {Variant(u"x"), Variant(5)}), "Integer 0");
  EXPECT_EQ(Text(VarResult(u"TStream", u"Read", 0)), "UnicodeString ''");
  // A negative count reads nothing and raises nothing.
  EXPECT_EQ(Try(u"TStream", stream, u"Read", {Variant(u"x"), Variant(-5)}), "Integer 0");

  // A character without a byte is written as "?".
  const Variant other = New(u"TMemoryStream");
  Call(u"TStream", other, u"Write", {Variant(u"\u20ac"), Variant(1)});
  Set(u"TStream", other, u"Position", {}, Variant(0));
  Call(u"TStream", other, u"Read", {Variant(u""), Variant(1)});
  EXPECT_EQ(Text(VarResult(u"TStream", u"Read", 0)), "UnicodeString '?'");

  // CopyFrom with 0 copies the whole source; string lists read streams.
  const Variant copy = New(u"TMemoryStream");
  // The reads above left the source at its end, so a copy of 7 bytes shows that a count of 0
  // starts again from the beginning.
  EXPECT_EQ(Try(u"TStream", copy, u"CopyFrom", {stream, Variant(0)}), "Integer 7");
  const Variant text = New(u"TMemoryStream");
  // The first line ends in CR LF and the second in LF alone, 7 bytes in all. Loading has to accept
  // both endings.
  Call(u"TStream", text, u"Write", {Variant(u"l1\r\nl2\n"), Variant(7)});
  Set(u"TStream", text, u"Position", {}, Variant(0));
  const Variant list = New(u"TStringList");
  Call(u"TStrings", list, u"LoadFromStream", {text});
  EXPECT_EQ(Lines(list), "l1,l2");
  // The stream is emptied first, so the size below counts only what SaveToStream wrote: two lines
  // of two characters, each with CR LF, make 8 bytes.
  Call(u"TMemoryStream", text, u"Clear");
  Call(u"TStrings", list, u"SaveToStream", {text});
  EXPECT_EQ(Try(u"TStream", text, u"Size"), "Int64 8");
  EXPECT_EQ(Try(u"TStrings", list, u"LoadFromStream", {Variant(0)}), kInvalidObject);
}

TEST_F(ClassLibrary, OwnersFreeTheirComponentsAndTheirHandles) {
  const Variant owner = New(u"TComponent", {Variant(0)});
  const Variant child = New(u"TComponent", {owner});
  const Variant grandchild = New(u"TComponent", {child});
  EXPECT_EQ(Text(Call(u"TComponent", child, u"Owner")), Text(owner));
  EXPECT_EQ(Try(u"TComponent", owner, u"Owner"), "Integer 0");
  // Freeing the owner reaches down both levels. The grandchild belongs to the child and not to the
  // owner, yet its handle is dead as well, and no object remains counted.
  Call(u"TObject", owner, u"Free");
  EXPECT_EQ(Try(u"TComponent", child, u"Owner"), kInvalidObject);
  EXPECT_EQ(Try(u"TObject", grandchild, u"ClassName"), kInvalidObject);
  EXPECT_EQ(fsScriptObjectCount(&FProgram), 0);
}

TEST_F(ClassLibrary, LeftoverObjectsGoWithTheProgramsClear) {
  const Variant a = List({u"x"});
  const Variant b = New(u"TMemoryStream");
  const Variant c = New(u"TfsXMLDocument");
  EXPECT_EQ(fsScriptObjectCount(&FProgram), 3);
  FProgram.Clear();
  EXPECT_EQ(fsScriptObjectCount(&FProgram), 0);
  // The Variants still hold their numbers after Clear, but looking those numbers up must find
  // nothing.
  for (const Variant& handle : {a, b, c}) EXPECT_EQ(fsFindObject(handle.AsInt64()), nullptr);
}

TEST_F(ClassLibrary, XmlItemsAndDocuments) {
  const Variant item = New(u"TfsXMLItem");
  Set(u"TfsXMLItem", item, u"Name", {}, Variant(u"config"));
  // Find only searches and gives -1 for a missing name. FindItem below changes the tree, which is
  // why the count is 1 afterwards.
  EXPECT_EQ(Try(u"TfsXMLItem", item, u"Find", {Variant(u"node")}), "Integer -1");
  // FindItem of a missing name adds the child.
  const Variant node = Call(u"TfsXMLItem", item, u"FindItem", {Variant(u"node")});
  EXPECT_EQ(Try(u"TfsXMLItem", item, u"Count"), "Integer 1");
  EXPECT_EQ(Try(u"TfsXMLItem", node, u"Name"), "UnicodeString 'node'");
  EXPECT_EQ(Text(Call(u"TfsXMLItem", item, u"Items", {Variant(0)})), Text(node));
  EXPECT_EQ(Text(Call(u"TfsXMLItem", node, u"Parent")), Text(item));
  // The item has no parent yet, so it is itself the root of its child.
  EXPECT_EQ(Text(Call(u"TfsXMLItem", node, u"Root")), Text(item));
  // The quote in the value matters later, when the tree is written to a stream and must come back
  // with this character intact.
  Set(u"TfsXMLItem", node, u"Prop", {Variant(u"value")}, Variant(u"a\"b"));
  EXPECT_EQ(Try(u"TfsXMLItem", node, u"Prop", {Variant(u"value")}), "UnicodeString 'a\"b'");
  Set(u"TfsXMLItem", node, u"Data", {}, Variant(42));
  // Data is set from an Integer but reads back as Int64.
  EXPECT_EQ(Try(u"TfsXMLItem", node, u"Data"), "Int64 42");
  EXPECT_EQ(Try(u"TfsXMLItem", item, u"Items", {Variant(3)}), "!EListError: List index out of bounds (3)");

  // A document takes the tree; a stream carries it to another document.
  const Variant doc = New(u"TfsXMLDocument");
  const Variant root = Call(u"TfsXMLDocument", doc, u"Root");
  Set(u"TfsXMLItem", root, u"Name", {}, Variant(u"doc"));
  // AddItem hands the item over to the document's tree. From here on it lives and dies with the
  // document, although the script created it.
  Call(u"TfsXMLItem", root, u"AddItem", {item});
  EXPECT_EQ(Text(Call(u"TfsXMLItem", item, u"Parent")), Text(root));
  const Variant stream = New(u"TMemoryStream");
  Call(u"TfsXMLDocument", doc, u"SaveToStream", {stream});
  // Saving leaves the position behind the written text, so loading has to start from a rewound
  // stream.
  Set(u"TStream", stream, u"Position", {}, Variant(0));
  const Variant copy = New(u"TfsXMLDocument");
  Call(u"TfsXMLDocument", copy, u"LoadFromStream", {stream});
  const Variant copiedRoot = Call(u"TfsXMLDocument", copy, u"Root");
  // FindItem would add an empty node if the loaded tree lacked one, so this line cannot reveal a
  // loss. The check of the "value" property below does.
  const Variant copiedNode = Call(u"TfsXMLItem", Call(u"TfsXMLItem", copiedRoot, u"Items", {Variant(0)}), u"FindItem",
                                  {Variant(u"node")});
  EXPECT_EQ(Try(u"TfsXMLItem", copiedNode, u"Prop", {Variant(u"value")}), "UnicodeString 'a\"b'");

  // Freeing the document frees the tree and every handle in it; the item
  // the script made goes with it and is not freed twice at Clear.
  Call(u"TObject", doc, u"Free");
  EXPECT_EQ(Try(u"TfsXMLItem", node, u"Name"), kInvalidObject);
  EXPECT_EQ(Try(u"TfsXMLItem", item, u"Name"), kInvalidObject);
  // The copied node is still alive in the other document, so the error comes from the freed root.
  EXPECT_EQ(Try(u"TfsXMLItem", root, u"AddItem", {copiedNode}), kInvalidObject);
  FProgram.Clear();
  EXPECT_EQ(fsScriptObjectCount(&FProgram), 0);
}

TEST_F(ClassLibrary, ConstantsAndEnumerations) {
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"fmCreate", "Integer 65280"},      {u"fmOpenReadWrite", "Integer 2"}, {u"fmShareExclusive", "Integer 16"},
      {u"fmShareDenyNone", "Integer 64"},  {u"soFromEnd", "Integer 2"},       {u"dupError", "Integer 2"},
      {u"poLandscape", "Integer 1"},
  };
  // The name is streamed into the failure message, because the values alone would not tell which
  // constant is wrong.
  for (const auto& [name, expected] : cases) EXPECT_EQ(Text(FProgram.Variables(name)), expected) << S(name);
  EXPECT_EQ(FProgram.Find(u"TDuplicates")->Typ(), TfsVarType::fvtEnum);
}

TEST_F(ClassLibrary, CollectionsStartEmpty) {
  const Variant collection = New(u"TCollection");
  EXPECT_EQ(Try(u"TCollection", collection, u"Count"), "Integer 0");
  // Even index 0 is out of bounds while the collection is empty.
  EXPECT_EQ(Try(u"TCollection", collection, u"Items", {Variant(0)}), "!EListError: List index out of bounds (0)");
  EXPECT_EQ(Try(u"TCollection", collection, u"Clear"), "Empty");
}

TEST(ClassLibraryModule, FollowsTheSystemLibraryAndRegistersOnce) {
  // This has to be an assertion that stops the test, since the next lines read entries 0 and 1 and
  // would run past the end of a shorter list.
  ASSERT_GE(fsRTTIModules()->size(), 2u);
  EXPECT_EQ((*fsRTTIModules())[0], &TfsSysFunctions::Create);
  EXPECT_EQ((*fsRTTIModules())[1], &TFunctions::Create);
  // A program below the global unit that asks for the libraries again sees
  // the global unit's classes and gets no second copy.
  TfsScript child;
  // The parent is set before AddRTTI, so the classes of the global unit can already be seen when
  // the libraries are asked for.
  child.SetParent(fsGlobalUnit());
  child.AddRTTI();
  // FindLocal looks only in the child and finds nothing. FindClass also searches the parent, so
  // both calls below return the same class object.
  EXPECT_EQ(child.FindLocal(u"TStringList"), nullptr);
  EXPECT_EQ(child.FindClass(u"TStringList"), fsGlobalUnit()->FindClass(u"TStringList"));
  child.ClearRTTI();
}

}  // namespace
