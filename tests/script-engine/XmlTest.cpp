// The engine's XML model: a reader table over raw bytes (with the stream
// position each load leaves), attribute coding and lookup, exact writer
// bytes, element operations with their refusals, and trees too deep for
// recursion. Single-threaded; files live in a temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineStreams.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/base/fs_xml.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;

// Checks the XML model by turning trees into strings and comparing them. Dump gives a tree a
// compact text form, while Save and Load carry a document through a memory stream, so a test can
// follow a tree to bytes and back to a tree. Refusals are checked by the exception and, where it
// matters, by a second look at the tree or file, which must be as it was. The tests share only
// constants and helper functions; each builds its own documents and items. Dump calls itself per
// level, so the very deep trees are checked by walking down or by single names instead.
std::string S(std::u16string_view text) { return fsToUtf8(text); }

// name[text](child,child)
std::string Dump(const TfsXMLItem& Item) {
  std::string out = S(Item.Name());
  if (!Item.Text().empty()) out += "[" + S(Item.Text()) + "]";
  // An element without children gets no parentheses, so a(b) and a are told apart by Count alone.
  if (Item.Count() > 0) {
    out += "(";
    for (int32_t i = 0; i < Item.Count(); ++i) {
      if (i > 0) out += ",";
      out += Dump(*Item.Items(i));
    }
    out += ")";
  }
  return out;
}

std::string Save(const TfsXMLDocument& Doc) {
  TMemoryStream s;
  Doc.SaveToStream(s);
  // Copies the bytes into a string of its own, because the stream ends with this function.
  return std::string(s.Bytes());
}

// Relies on SetBytes leaving the stream at its start, since the reader begins wherever the stream
// stands.
void Load(TfsXMLDocument& Doc, std::string_view Bytes) {
  TMemoryStream s;
  s.SetBytes(Bytes);
  Doc.LoadFromStream(s);
}

// 21 bytes long, a number the padding and the expected stream positions below are built on. The
// reader refuses input without a header, and the writer tests expect this same text in front of
// every document.
const std::string kHeader = "<?xml version=\"1.0\"?>";

struct ReaderCase {
  const char* Name;
  std::string Input;
  std::string Tree;       // after the load, also after a failed one
  bool Fails;             // "Invalid file format"
  int64_t Position = -1;  // where the stream stands after a good load; -1: at the end
};

// The rows fix which broken input is forgiven. Input that ends between tags closes whatever is
// still open, so <a><b/> loads as a(b), but input that ends inside a tag or a comment fails. A
// closing tag may differ in case from its opening tag but not in name.
std::vector<ReaderCase> ReaderCases() {
  // With the 21-byte header this is 4067 blanks. After <r> the item tag starts at byte 21 + 3 +
  // 4067 = 4091, so "<item" fills the last five bytes of the first block and the attribute lies in
  // the second.
  const std::string pad(4096 - kHeader.size() - 8, ' ');  // puts the next tag across byte 4096
  // Longer than two blocks of 4096 bytes, so one tag has to be gathered from at least three of
  // them.
  const std::string longValue(10000, 'y');
  // The two rows with a position expect 21 + 4 = 25 and 21 + 7 = 28, the byte right behind the top
  // element; the line break and <b/> after it stay unread.
  return {
      {"empty element", kHeader + "<a/>", "a", false},
      {"empty element with blank", kHeader + "<a />", "a", false},
      {"empty element with attribute", kHeader + "<a x=\"1\"/>", "a[x=\"1\"]", false},
      {"empty element with attribute and blank", kHeader + "<a x=\"1\" />", "a[x=\"1\" ]", false},
      {"closing tag", kHeader + "<a><b/></a>", "a(b)", false},
      {"closing tag in other case", kHeader + "<a><b></B></A>", "a(b)", false},
      {"missing closing tag at the end", kHeader + "<a><b/>", "a(b)", false},
      {"missing closing tags of several levels", kHeader + "<a><b><c/>", "a(b(c))", false},
      {"mismatched closing tag", kHeader + "<a><b/></c>", "a(b)", true},
      {"header missing", "<a><b/></a>", "", true},
      {"nothing at all", "", "", true},
      {"header only", kHeader, "", false},
      {"closing tag first", kHeader + "</a>", "", false},
      {"'<' inside a tag", kHeader + "<a <b/></a>", "", true},
      {"end inside a tag keeps the partial tree", kHeader + "<a><b x=\"1\"/><c", "a(b[x=\"1\"])", true},
      {"text between tags is skipped", kHeader + "<a>hello<b/>world</a>", "a(b)", false},
      {"byte-order mark before the header", "\xEF\xBB\xBF" + kHeader + "<a/>", "a", false},
      {"comments anywhere between tags", kHeader + "<!-- c --><a><!-- <x> --><b/><!----></a>", "a(b)", false},
      {"three dashes do not close a comment", kHeader + "<a><!-- c ---><b/>--><c/></a>", "a(c)", false},
      {"unterminated comment", kHeader + "<a><!-- c", "a", true},
      {"only the blank separates", kHeader + "<a\tx=\"1\"/>", "a\tx=\"1\"", false},
      {"header with other attributes", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a/>", "a", false},
      {"UTF-8 names and attributes", kHeader + "<größe wert=\"€\"/>", "größe[wert=\"€\"]", false},
      {"Windows-1252 name bytes", kHeader + "<gr\xF6\xDF\x65/>", "größe", false},
      {"tag across the 4096-byte block boundary", kHeader + "<r>" + pad + "<item x=\"1\"/></r>",
       "r(item[x=\"1\"])", false},
      {"tag longer than 4096 bytes", kHeader + "<a v=\"" + longValue + "\"/>", "a[v=\"" + longValue + "\"]",
       false},
      {"what follows the top element is not read", kHeader + "<a/><b/>", "a", false,
       static_cast<int64_t>(kHeader.size() + 4)},
      {"after the closing tag", kHeader + "<a></a>\r\n<b/>", "a", false,
       static_cast<int64_t>(kHeader.size() + 7)},
  };
}

TEST(XmlReader, Table) {
  for (const ReaderCase& c : ReaderCases()) {
    TfsXMLDocument doc;
    // Puts something in the document that each load must remove. Rows that expect an empty tree,
    // such as "nothing at all", would show "stale" if a failing load kept the old content.
    doc.Root()->SetName(u"stale");
    TMemoryStream s;
    s.SetBytes(c.Input);
    try {
      doc.LoadFromStream(s);
      // Reached only when the load did not throw, so a row marked as failing is reported here.
      EXPECT_FALSE(c.Fails) << c.Name;
      const int64_t expected = c.Position >= 0 ? c.Position : static_cast<int64_t>(c.Input.size());
      EXPECT_EQ(s.Position(), expected) << c.Name;
    } catch (const EfsException& e) {
      EXPECT_TRUE(c.Fails) << c.Name << ": " << e.what();
      EXPECT_EQ(e.Message(), u"Invalid file format") << c.Name;
    }
    // Runs after both outcomes, because a failed load has a defined result too: the elements
    // completed before the error.
    EXPECT_EQ(Dump(*doc.Root()), c.Tree) << c.Name;
  }
}

// Works only if a load leaves the stream exactly behind its top element, here at 4 + 21 + 4 = 29.
// A reader that kept the rest of a block to itself would make the second load miss its header.
TEST(XmlReader, DocumentsBackToBackLoadOneAfterAnother) {
  TMemoryStream s;
  s.SetBytes("junk" + kHeader + "<a/>" + kHeader + "<b><c/></b>");
  s.SetPosition(4);  // the reader starts where the stream stands
  TfsXMLDocument doc;
  doc.LoadFromStream(s);
  EXPECT_EQ(Dump(*doc.Root()), "a");
  doc.LoadFromStream(s);
  EXPECT_EQ(Dump(*doc.Root()), "b(c)");
}

// Depth counts the top element: 2 gives the header and then <e><e></e></e>.
std::string Nested(int Depth) {
  std::string open, close;
  for (int i = 0; i < Depth; ++i) {
    open += "<e>";
    close += "</e>";
  }
  return kHeader + open + close;
}

TEST(XmlReader, NestingDepthIsBounded) {
  TfsXMLDocument doc;
  Load(doc, Nested(fsXMLMaxDepth));
  // Starts at 1 for the root, which counts as a level; the loop adds one for each step down to the
  // element without children.
  int depth = 1;
  for (const TfsXMLItem* item = doc.Root(); item->Count() > 0; item = item->Items(0)) ++depth;
  EXPECT_EQ(depth, fsXMLMaxDepth);

  EXPECT_THROW(Load(doc, Nested(fsXMLMaxDepth + 1)), EfsException);
  // Without closing tags, and far deeper: still an error, not a crash.
  std::string deep = kHeader;
  for (int i = 0; i < 200000; ++i) deep += "<e>";
  EXPECT_THROW(Load(doc, deep), EfsException);
}

TEST(XmlAttributes, EverySpecialCharacterRoundTrips) {
  // The suffix s on the value with the embedded NUL keeps its full length; a plain literal would
  // be cut off at the NUL.
  const std::vector<std::u16string> values = {
      u"",
      u"plain",
      u"say \"hi\"",
      u"a < b > c",
      u"line1\r\nline2\rline3\n",
      u"a & b",
      u"&quot;",   // comes back as written, not as a quote
      u"a&#65;b",  // not turned into aAb
      u"&amp; &lt; &",
      u"it's = 'x'",
      u"tab\there  two blanks ",
      u"Grüße € \U0001F600",
      u"\xD800 lone",  // an unpaired surrogate
      u"nul\0inside"s,
      u"/",
  };
  for (const std::u16string& value : values) {
    TfsXMLDocument doc;
    doc.Root()->SetName(u"r");
    doc.Root()->SetProp(u"v", value);
    // A second attribute behind the tested one shows whether a value's quotes or brackets spill
    // into the text that follows.
    doc.Root()->SetProp(u"w", u"after");
    // Read once from the item in memory and once more after the trip through bytes, so a fault in
    // the attribute coding is told apart from one in the writer or reader.
    EXPECT_EQ(doc.Root()->Prop(u"v"), value) << S(value);

    TfsXMLDocument again;
    Load(again, Save(doc));
    EXPECT_EQ(again.Root()->Prop(u"v"), value) << S(value);
    EXPECT_EQ(again.Root()->Prop(u"w"), u"after") << S(value);
  }
}

TEST(XmlAttributes, LookupAndReplacementInTheRawText) {
  TfsXMLItem item;
  // The raw text holds the same name twice in different case, a name that merely ends in "a", and
  // a last value without its closing quote.
  item.SetText(u"xa=\"1\" A=\"2\" a=\"3\" b=\"4");
  EXPECT_EQ(item.Prop(u"a"), u"2");  // ignoring case, first match; "xa" is another name
  EXPECT_EQ(item.Prop(u"XA"), u"1");
  // Prop gives an empty string both for an unclosed value and for a missing name; PropExists tells
  // the two apart.
  EXPECT_EQ(item.Prop(u"b"), u"");  // no closing quote
  EXPECT_TRUE(item.PropExists(u"b"));
  EXPECT_FALSE(item.PropExists(u"c"));
  EXPECT_EQ(item.Prop(u"c"), u"");

  // Only the first match, A="2", is replaced, and its spelling becomes that of the call; the later
  // a="3" stays although lookups do not reach it.
  item.SetProp(u"a", u"x");  // in place, name as passed
  EXPECT_EQ(item.Text(), u"xa=\"1\" a=\"x\" a=\"3\" b=\"4");
  item.SetProp(u"b", u"5");  // the unclosed value runs to the end
  EXPECT_EQ(item.Text(), u"xa=\"1\" a=\"x\" a=\"3\" b=\"5\"");
  item.SetProp(u"c", u"<");  // appended after one blank
  EXPECT_EQ(item.Text(), u"xa=\"1\" a=\"x\" a=\"3\" b=\"5\" c=\"&#60;\"");

  TfsXMLItem empty;
  empty.SetProp(u"n", u"1");
  EXPECT_EQ(empty.Text(), u"n=\"1\"");
  // The text already ends in a blank, so no second one is put before the new attribute.
  empty.SetText(u"m=\"0\" ");
  empty.SetProp(u"n", u"1");
  EXPECT_EQ(empty.Text(), u"m=\"0\" n=\"1\"");
}

TEST(XmlAttributes, ValueCoding) {
  // These pairs hold in both directions. Coding & itself as &#38; keeps a literal "&quot;" intact:
  // it becomes &#38;quot; and decodes in one pass, without a second look at the result. A
  // surrogate pair is left as it is, while an unpaired half becomes its number, 0xDC00 = 56320.
  const std::vector<std::pair<std::u16string, std::u16string>> encode = {
      {u"a\"b", u"a&#34;b"},          {u"<>", u"&#60;&#62;"},   {u"&", u"&#38;"},
      {u"&quot;", u"&#38;quot;"},     {u"\r\n", u"&#13;&#10;"}, {u"it's ä €", u"it's ä €"},
      {u"\U0001F600", u"\U0001F600"}, {u"\xDC00", u"&#56320;"},
  };
  for (const auto& [plain, coded] : encode) {
    EXPECT_EQ(StrToXML(plain), coded) << S(plain);
    EXPECT_EQ(XMLToStr(coded), plain) << S(coded);
  }
  // Checked for decoding only, as coding the plain text gives another form. Of the named
  // references just &quot; is decoded; &amp; and &lt; stay as written, and so does a reference
  // without a semicolon or without digits. Both x and $ introduce hexadecimal: 0x41 is A and 0x42
  // is B.
  const std::vector<std::pair<std::u16string, std::u16string>> decode = {
      {u"&quot;x", u"\"x"},
      {u"&amp;&lt;", u"&amp;&lt;"},
      {u"a&", u"a&"},
      {u"&#65", u"&#65"},
      {u"&#;", u"&#;"},
      {u"&#x41;&#$42;", u"AB"},
      {u"&#128512;", u"\U0001F600"},
      {u"&#65;&#66;", u"AB"},
      {u"&quot", u"&quot"},
  };
  for (const auto& [coded, plain] : decode) EXPECT_EQ(XMLToStr(coded), plain) << S(coded);

  // Everything from &# to the next semicolon has to be one number, so "&#65 and more;" is an error
  // although "&#65" without any semicolon is plain text. 1114112 is 0x110000, one past the last
  // Unicode code point.
  const std::vector<std::pair<std::u16string, std::string>> errors = {
      {u"&#abc;", "'abc' is not a valid integer value"},
      {u"&#65 and more;", "'65 and more' is not a valid integer value"},
      {u"&#1114112;", "'1114112' is not a valid character code"},
      {u"&#-1;", "'-1' is not a valid character code"},
  };
  for (const auto& [coded, message] : errors) {
    try {
      XMLToStr(coded);
      // Reached only if the call returned, so a value that decodes quietly fails the test.
      ADD_FAILURE() << "no exception for " << S(coded);
    } catch (const EfsConvertError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // The error reaches a Prop read and a load alike.
  TfsXMLItem item;
  item.SetText(u"v=\"&#zz;\"");
  EXPECT_THROW(item.Prop(u"v"), EfsConvertError);
}

// A root with an attribute, an empty child whose text starts with a blank,
// and a child with a grandchild.
void BuildSample(TfsXMLDocument& Doc) {
  Doc.Root()->SetName(u"program");
  Doc.Root()->SetText(u"a=\"1\"");
  Doc.Root()->Add()->SetName(u"x");
  Doc.Root()->Items(0)->SetText(u" b=\"2\"");
  TfsXMLItem* y = Doc.Root()->Add();
  y->SetName(u"y");
  y->Add()->SetName(u"z");
}

TEST(XmlWriter, ExactBytesWithAndWithoutIndent) {
  TfsXMLDocument doc;
  BuildSample(doc);
  // The text's own leading blank follows the separator.
  EXPECT_EQ(Save(doc), "<?xml version=\"1.0\"?><program a=\"1\"><x  b=\"2\"/><y><z/></y></program>");
  doc.SetAutoIndent(true);
  EXPECT_EQ(Save(doc),
            "<?xml version=\"1.0\"?>\r\n"
            "<program a=\"1\">\r\n"
            "  <x  b=\"2\"/>\r\n"
            "  <y>\r\n"
            "    <z/>\r\n"
            "  </y>\r\n"
            "</program>\r\n");
  // Writing changes nothing; the indented form reads back the same.
  EXPECT_EQ(Dump(*doc.Root()), "program[a=\"1\"](x[ b=\"2\"],y(z))");
  TfsXMLDocument again;
  // The line breaks and blanks of the indented form stand between tags, where the reader skips
  // text, so they leave no trace in the tree.
  Load(again, Save(doc));
  EXPECT_EQ(Dump(*again.Root()), "program[a=\"1\"](x[ b=\"2\"],y(z))");
}

// Whatever a tree holds, a save either loads back as the same tree or is
// refused before any byte is written.
TEST(XmlWriter, WhatItSavesLoadsBackTheSame) {
  struct TCase {
    std::u16string Name;
    std::u16string Text;
    bool WithChild;
    bool Refused;
  };
  // A name ends at the first blank, so "a b" would come back as name a with text b, while
  // "a<tab>b" stays one name. Text "x/" is fine without a child, since <a x//> gives up only its
  // last slash, but with a child <a x/> would read as an empty element and lose it.
  const std::vector<TCase> cases = {
      {u"a", u"/ ", true, false},  // read from "<a /  ><c>": its child must stay
      {u"a", u"/", false, false},
      {u"a", u"x/", false, false},
      {u"a", u"x/", true, true},  // "/" before ">" makes an empty element
      {u"a", u"x ", true, false},
      {u"a", u"x ", false, false},
      {u"a", u" ", true, false},
      {u"a", u"  x", false, false},
      {u"a", u"\t\r\n", true, false},
      {u"a\tb", u"", true, false},
      {u"a", u"x>y", false, true},
      {u"a", u"x<y", true, true},
      {u"a b", u"", false, true},
      {u"a>", u"", false, true},
      {u"<a", u"", false, true},
      {u"/a", u"", false, true},
      {u"a/", u"", false, true},
      {u"!--a", u"", false, true},
      {u"", u"", true, true},
      {u"", u"x", false, true},
      {u"a\xD800", u"", false, true},
      {u"a", u"\xDC00", false, true},
      {u"a\U0001F600", u"\U0001F600", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(S(c.Name) + " / " + S(c.Text) + (c.WithChild ? " / child" : ""));
    // Each case runs as the top element and as a child of one, so the checks must cover the whole
    // tree and not just its root.
    for (const bool asRoot : {true, false}) {
      TfsXMLDocument doc;
      TfsXMLItem* item = doc.Root();
      if (!asRoot) {
        item->SetName(u"top");
        item = item->Add();
      }
      item->SetName(c.Name);
      item->SetText(c.Text);
      if (c.WithChild) item->Add()->SetName(u"c");
      // Taken before the save, so the comparison would also show a save that altered the tree.
      const std::string before = Dump(*doc.Root());
      if (c.Refused) {
        EXPECT_THROW(Save(doc), EfsException);
        continue;
      }
      const std::string bytes = Save(doc);
      TfsXMLDocument again;
      Load(again, bytes);
      EXPECT_EQ(Dump(*again.Root()), before) << bytes;
    }
  }
  // The empty document saves and loads as it is.
  TfsXMLDocument empty;
  TfsXMLDocument again;
  Load(again, Save(empty));
  EXPECT_EQ(Dump(*again.Root()), "");
}

TEST(XmlWriter, ARefusedSaveLeavesTheFileAsItWas) {
  testsupport::TempDir dir;
  TfsXMLDocument doc;
  doc.Root()->SetName(u"a");
  doc.SaveToFile(dir / "doc.xml");
  // A name with a blank is refused by the writer, which gives the second save something to fail on
  // after the file already exists.
  doc.Root()->SetName(u"a b");
  EXPECT_THROW(doc.SaveToFile(dir / "doc.xml"), EfsException);
  TfsXMLDocument again;
  again.LoadFromFile(dir / "doc.xml");
  // The first document is still there, so the refusal has to come before the existing file is
  // emptied or replaced.
  EXPECT_EQ(Dump(*again.Root()), "a");
}

TEST(XmlWriter, LargeDocumentsAndFiles) {
  TfsXMLDocument doc;
  doc.Root()->SetName(u"list");
  for (int i = 0; i < 3000; ++i) doc.Root()->Add()->SetProp(u"n", fsIntToStr(i));
  // The children received their attribute while still unnamed; they need a name before the save,
  // which refuses an element without one.
  for (int i = 0; i < doc.Root()->Count(); ++i) doc.Root()->Items(i)->SetName(u"item");

  testsupport::TempDir dir;
  doc.SaveToFile(dir / "big.xml");
  TfsXMLDocument again;
  again.LoadFromFile(dir / "big.xml");
  EXPECT_EQ(Save(again), Save(doc));
  // Asks for N although n was written, as attribute lookup ignores case after a load too.
  EXPECT_EQ(again.Root()->Items(2999)->Prop(u"N"), u"2999");

  EXPECT_THROW(again.LoadFromFile(dir / "missing.xml"), EfsFOpenError);
  // The folder "no" does not exist, and a save does not create it.
  EXPECT_THROW(doc.SaveToFile(dir / "no" / "folder.xml"), EfsFCreateError);
}

// A small tree a(b(c(d)),e) and pointers to its elements.
struct Sample {
  std::unique_ptr<TfsXMLItem> A = std::make_unique<TfsXMLItem>();
  TfsXMLItem* B;
  TfsXMLItem* C;
  TfsXMLItem* D;
  TfsXMLItem* E;
  Sample() {
    A->SetName(u"a");
    B = A->Add();
    B->SetName(u"b");
    C = B->Add();
    C->SetName(u"c");
    D = C->Add();
    D->SetName(u"d");
    E = A->Add();
    E->SetName(u"e");
  }
};

TEST(XmlItems, AddAndInsertMoveElements) {
  Sample t;
  t.A->AddItem(t.B);  // to its own parent: moves to the end
  EXPECT_EQ(Dump(*t.A), "a(e,b(c(d)))");
  t.A->AddItem(t.D);  // from another parent
  EXPECT_EQ(Dump(*t.A), "a(e,b(c),d)");
  EXPECT_EQ(t.D->Parent(), t.A.get());
  t.A->InsertItem(0, t.D);
  EXPECT_EQ(Dump(*t.A), "a(d,e,b(c))");
  // An element from another parent may go to any index up to Count: a has three children here, so
  // 3 is allowed and appends.
  t.A->InsertItem(3, t.C);  // one past the old end: the new last place
  EXPECT_EQ(Dump(*t.A), "a(d,e,b,c)");

  auto loose = std::make_unique<TfsXMLItem>();
  loose->SetName(u"n");
  t.B->AddItem(std::move(loose));  // ownership passes to b
  EXPECT_EQ(Dump(*t.A), "a(d,e,b(n),c)");
  EXPECT_EQ(t.C->Root(), t.A.get());
  EXPECT_EQ(t.A->IndexOf(t.C), 3);
  // An element is not its own child, so the search gives -1.
  EXPECT_EQ(t.A->IndexOf(t.A.get()), -1);
}

TEST(XmlItems, RefusedInsertionsChangeNothing) {
  Sample t;
  TfsXMLDocument doc;
  const std::string before = Dump(*t.A);
  struct Case {
    const char* Name;
    std::function<void()> Call;
    bool ListError;
  };
  // In a(b,e) an element from elsewhere may go to 0, 1 or 2, so 3 is refused for d. For e, already
  // a child, the limit is one lower: taking it out leaves one element, and 1 is then the last
  // place.
  const std::vector<Case> cases = {
      {"into itself", [&] { t.B->AddItem(t.B); }, false},
      {"into its child", [&] { t.C->AddItem(t.B); }, false},
      {"into its grandchild", [&] { t.D->InsertItem(0, t.B); }, false},
      {"no item", [&] { t.A->AddItem(static_cast<TfsXMLItem*>(nullptr)); }, false},
      {"a document root", [&] { t.A->AddItem(doc.Root()); }, false},
      {"negative index", [&] { t.A->InsertItem(-1, t.D); }, true},
      {"index past the end", [&] { t.A->InsertItem(3, t.D); }, true},
      {"own child past the end", [&] { t.A->InsertItem(2, t.E); }, true},
      {"child index", [&] { t.A->Items(2); }, true},
  };
  for (const Case& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const EfsListError& e) {
      EXPECT_TRUE(c.ListError) << c.Name;
      // rfind with position 0 tests for a prefix; the index that follows in the message is left
      // open.
      EXPECT_EQ(S(e.Message()).rfind("List index out of bounds (", 0), 0u) << c.Name;
    } catch (const EfsException& e) {
      EXPECT_FALSE(c.ListError) << c.Name << ": " << e.what();
    }
    EXPECT_EQ(Dump(*t.A), before) << c.Name;
    // Shows that a refused move did not first take the element out of its old parent.
    EXPECT_EQ(t.D->Parent(), t.C) << c.Name;
  }
  EXPECT_EQ(doc.Root()->Parent(), nullptr);
}

TEST(XmlItems, FindFindItemAndDestruction) {
  Sample t;
  EXPECT_EQ(t.A->Find(u"E"), 1);
  EXPECT_EQ(t.A->Find(u"z"), -1);
  EXPECT_EQ(t.A->FindItem(u"B"), t.B);
  // The lookup changes the tree when nothing matches, so use Find to ask without adding.
  TfsXMLItem* z = t.A->FindItem(u"z");  // absent: added
  EXPECT_EQ(Dump(*t.A), "a(b(c(d)),e,z)");
  EXPECT_EQ(t.A->Find(u"z"), 2);
  EXPECT_EQ(z->Parent(), t.A.get());

  // Takes d along with it, so t.C and t.D must not be used after this line.
  delete t.C;  // an element leaves its parent's list when destroyed
  EXPECT_EQ(Dump(*t.A), "a(b,e,z)");
  // Removes the children but keeps the element's own name; t.B, t.E and z are dangling from here
  // on.
  t.A->Clear();
  EXPECT_EQ(t.A->Count(), 0);
  EXPECT_EQ(t.A->Name(), u"a");
}

TEST(XmlItems, AssignCopiesDeeplyFromAnyRelative) {
  Sample t;
  t.C->SetText(u"k=\"v\"");
  t.C->SetData(42);
  // The source lies inside the tree being replaced, so it has to be copied before the old children
  // go. Name, text, data and children are all taken over, and the former root now reads as c.
  t.A->Assign(t.C);  // from its own grandchild, which Clear destroys
  EXPECT_EQ(Dump(*t.A), "c[k=\"v\"](d)");
  EXPECT_EQ(t.A->Data(), 42);
  EXPECT_EQ(t.A->Items(0)->Parent(), t.A.get());

  Sample u;
  // Here the source contains the target. The copy must be complete before it is attached, or it
  // would go on copying itself; c becomes a full a(b(c(d)),e) as it stood before the call.
  u.C->Assign(u.A.get());  // from its own grandparent
  EXPECT_EQ(Dump(*u.A), "a(b(a(b(c(d)),e)),e)");
  u.B->Assign(u.B);
  EXPECT_EQ(Dump(*u.A), "a(b(a(b(c(d)),e)),e)");
  // The children go, but the name stays.
  u.A->Assign(nullptr);  // only clears
  EXPECT_EQ(Dump(*u.A), "a");
}

TEST(XmlItems, TreesTooDeepForRecursion) {
  constexpr int kDepth = 100000;
  TfsXMLDocument doc;
  TfsXMLItem* item = doc.Root();
  item->SetName(u"e");
  for (int i = 1; i < kDepth; ++i) {
    item = item->Add();
    item->SetName(u"e");
  }
  // Deeper than a load accepts: the save refuses it rather than write a
  // document that would not load.
  EXPECT_THROW(Save(doc), EfsException);

  TfsXMLItem copy;
  // Both the copying and the later destruction of 100000 levels have to work without one nested
  // call per level, or the stack would run out.
  copy.Assign(doc.Root());
  // Looks at a single name two levels down, since Dump would itself recurse through the whole
  // depth.
  EXPECT_EQ(copy.Items(0)->Items(0)->Name(), u"e");

  std::string bytes = kHeader;
  for (int i = 0; i < kDepth; ++i) bytes += "<e>";
  TfsXMLDocument again;
  EXPECT_THROW(Load(again, bytes), EfsException);
  EXPECT_EQ(again.Root()->Name(), u"e");  // the levels read before the error stay

  // The deepest tree a load accepts saves.
  TfsXMLDocument deepest;
  item = deepest.Root();
  item->SetName(u"e");
  // Starts at 1 because the root is already the first level, so the loop ends with exactly
  // fsXMLMaxDepth levels and item at the lowest.
  for (int i = 1; i < fsXMLMaxDepth; ++i) {
    item = item->Add();
    item->SetName(u"e");
  }
  // Loads into the document still holding the partial tree of the failed load, which is replaced.
  Load(again, Save(deepest));
  // One level more than the limit, which shows that the writer and the reader draw the line at the
  // same depth.
  item->Add()->SetName(u"e");
  EXPECT_THROW(Save(deepest), EfsException);
}

}  // namespace
