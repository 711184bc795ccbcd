// Included units: from the program object's unit event and from files on
// the include path (real files in a temporary folder), their order, each
// included once, errors reported in the unit with its name, a failing unit
// never hiding an earlier error, and deep chains of units. Single-threaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ParserTestSupport.h"
#include "script-engine/support/EngineFileAccess.h"
#include "tests/support/TempDir.h"

namespace {

using namespace parsertest;

// The units of a form as "name[nested units]" in document order.
std::string UsesOutline(const TfsXMLItem& Item) {
  std::string out;
  for (int32_t i = 0; i < Item.Count(); ++i) {
    const TfsXMLItem& child = *Item.Items(i);
    if (child.Name() == u"uses") {
      if (!out.empty()) out += ' ';
      out += S(child.Prop(u"unit")) + "[" + (child.Count() > 0 ? UsesOutline(*child.Items(0)) : "") + "]";
    } else if (child.Name() != u"types") {
      const std::string nested = UsesOutline(child);
      if (!nested.empty()) out += (out.empty() ? "" : " ") + nested;
    }
  }
  return out;
}

struct TUnitParse {
  bool Ok = false;
  std::string Outline;
};

TUnitParse ParseUnits(const std::string& Language, const std::string& Source, TTestHost& Host) {
  TfsILParser parser(&Host);
  parser.SelectLanguage(U(Language));
  TUnitParse r;
  r.Ok = parser.MakeILScript(U(Source));
  if (r.Ok) r.Outline = UsesOutline(*parser.ILScript().Root());
  return r;
}

TEST(ILParserUnits, UnitsOfOneListComeInReverseOrderEachOnce) {
  TTestHost host;
  host.UnitEvent = true;
  host.Units["a.pas"] = "uses 'c.pas', 'B.PAS';\r\nvar a: Integer;\r\nbegin end.";
  host.Units["b.pas"] = "var b: Integer;\r\nbegin end.";
  host.Units["c.pas"] = "uses 'a.pas';\r\nvar c: Integer;\r\nbegin end.";
  const TUnitParse r = ParseUnits("PascalScript", "uses 'a.pas', 'b.pas';\r\nbegin end.", host);
  ASSERT_TRUE(r.Ok) << host.ErrorMsg;
  // b first (named last); a's own list again in reverse, with b and a
  // already included.
  EXPECT_EQ(r.Outline, "b.pas[] a.pas[c.pas[]]");
  EXPECT_EQ(host.Requested, (std::vector<std::string>{"b.pas", "a.pas", "c.pas"}));
  EXPECT_EQ(host.ErrorMsg, "");
  EXPECT_EQ(host.ErrorUnit, "");
}

TEST(ILParserUnits, UnitFormHoldsItsOwnPositionsAndTypes) {
  TTestHost host;
  host.UnitEvent = true;
  host.Units["lib.cpp"] = "\r\n  int y;\r\n{}";
  const TParseResult r = Parse("C++Script", "#include \"lib.cpp\"\r\n{}", host, true);
  ASSERT_TRUE(r.Ok) << r.Msg;
  EXPECT_EQ(
      r.IL,
      "<program><uses unit=\"lib.cpp\"><program><var pos=\"2:3\"><type text=\"int\" pos=\"2:6\"/>"
      "<ident text=\"y\" pos=\"2:8\"/></var><compoundstmt pos=\"3:1\"/><types><int type=\"integer\"/>"
      "<long type=\"integer\"/><void type=\"integer\"/><bool type=\"boolean\"/><float type=\"extended\"/>"
      "</types></program></uses><compoundstmt pos=\"2:1\"/><types><int type=\"integer\"/><long "
      "type=\"integer\"/>"
      "<void type=\"integer\"/><bool type=\"boolean\"/><float type=\"extended\"/></types></program>");
}

TEST(ILParserUnits, ErrorInsideAUnitIsReportedThereWithItsName) {
  TTestHost host;
  host.UnitEvent = true;
  host.Units["a.pas"] = "uses 'c.pas';\r\nbegin end.";
  host.Units["c.pas"] = "var\r\n  c Integer;\r\nbegin end.";
  const TUnitParse r = ParseUnits("PascalScript", "uses 'a.pas';\r\nbegin end.", host);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(host.ErrorMsg, "':' expected");
  EXPECT_EQ(host.ErrorPos, "2:5");
  EXPECT_EQ(host.ErrorUnit, "c.pas");
}

TEST(ILParserUnits, FailingUnitNeverHidesAnEarlierError) {
  // The uses clause misses its semicolon; its units are still read (the
  // clause includes them whatever its outcome), and the unit's own error
  // must not replace the one recorded before it.
  TTestHost host;
  host.UnitEvent = true;
  host.Units["bad.pas"] = "begin x := ; end.";
  const TUnitParse r = ParseUnits("PascalScript", "uses 'bad.pas' begin end.", host);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(host.Requested, std::vector<std::string>{"bad.pas"});
  EXPECT_EQ(host.ErrorMsg, "';' expected");
  EXPECT_EQ(host.ErrorPos, "1:16");
  EXPECT_EQ(host.ErrorUnit, "");
}

TEST(ILParserUnits, UnitMayChooseItsOwnLanguage) {
  TTestHost host;
  host.UnitEvent = true;
  host.Units["lib.vb"] = "#language BasicScript\r\nDim shared = 1\r\n";
  host.Units["plain.js"] = "var other = 2;";
  const TUnitParse r = ParseUnits("JScript", "import \"lib.vb\", \"plain.js\"\r\nx = shared;", host);
  ASSERT_TRUE(r.Ok) << host.ErrorMsg << " at " << host.ErrorPos;
  EXPECT_EQ(r.Outline, "plain.js[] lib.vb[]");
}

TEST(ILParserUnits, EmptyUnitTextIncludesNothing) {
  TTestHost host;
  host.UnitEvent = true;
  const TUnitParse r = ParseUnits("JScript", "import \"nothing.js\"", host);
  ASSERT_TRUE(r.Ok) << host.ErrorMsg;
  EXPECT_EQ(r.Outline, "nothing.js[]");
}

TEST(ILParserUnits, DeepChainsOfUnitsEndAsACompileError) {
  TTestHost host;
  host.UnitEvent = true;
  const int depth = 600;
  for (int i = 0; i < depth; ++i) {
    host.Units["u" + std::to_string(i)] = "import \"u" + std::to_string(i + 1) + "\"";
  }
  const TUnitParse r = ParseUnits("JScript", "import \"u0\"", host);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(host.ErrorMsg, "Expression too complex");
  EXPECT_EQ(host.ErrorUnit.substr(0, 1), "u");
}

// Unit files are read within the script's file roots: here the temporary
// folder.
class ILParserIncludePath : public ::testing::Test {
 protected:
  ILParserIncludePath() : SavedRoots(fsFileRoots()) { fsSetFileRoots({Dir.Path()}); }
  ~ILParserIncludePath() override { fsSetFileRoots(SavedRoots); }

  TUnitParse ParseWithPath(const std::string& Source, std::vector<std::string> Path) {
    for (const std::string& entry : Path) Host.Path.push_back(U(entry));
    return ParseUnits("PascalScript", Source, Host);
  }

  testsupport::TempDir Dir;
  std::vector<std::filesystem::path> SavedRoots;
  TTestHost Host;
};

TEST_F(ILParserIncludePath, FindsUnitsInTheFoldersInOrder) {
  Dir.Write("first/one.pas", "var one: Integer;\r\nbegin end.");
  Dir.Write("second/one.pas", "var wrong: Integer;\r\nbegin end.");
  Dir.Write("second/two.pas", "var two: Integer;\r\nbegin end.");
  const TUnitParse r =
      ParseWithPath("uses 'one.pas', 'two.pas';\r\nbegin end.",
                    {(Dir / "missing").string(), (Dir / "first").string(), (Dir / "second").string()});
  ASSERT_TRUE(r.Ok) << Host.ErrorMsg;
  EXPECT_EQ(r.Outline, "two.pas[] one.pas[]");
  TfsILParser parser(&Host);
  parser.SelectLanguage(u"PascalScript");
  ASSERT_TRUE(parser.MakeILScript(u"uses 'one.pas';\r\nbegin end."));
  const TfsXMLItem& unit = *parser.ILScript().Root()->Items(0)->Items(0);
  EXPECT_EQ(S(unit.Items(0)->Items(0)->Prop(u"text")), "one");
}

TEST_F(ILParserIncludePath, BackslashesAndLetterCaseOfTheNameAreForgiven) {
  Dir.Write("Lib/Units/Tools.PAS", "var t: Integer;\r\nbegin end.");
  const TUnitParse r = ParseWithPath("uses 'lib\\units\\tools.pas';\r\nbegin end.", {Dir.Path().string()});
  ASSERT_TRUE(r.Ok) << Host.ErrorMsg;
  EXPECT_EQ(r.Outline, "lib\\units\\tools.pas[]");
}

// A name is joined to the entry: an absolute one as well, and one climbing
// out of the entry is not found, though the file exists.
TEST_F(ILParserIncludePath, NamesStayInsideTheirEntry) {
  Dir.Write("inc/sub/x.pas", "begin end.");
  const std::string outside = Dir.Write("outside.pas", "begin end.").string();
  const std::vector<std::pair<std::string, bool>> names = {
      {"sub/x.pas", true},
      {"/sub/x.pas", true},
      {"\\sub\\x.pas", true},
      {"sub/../sub/x.pas", true},
      {outside, false},
      {"../outside.pas", false},
      {"sub/../../outside.pas", false},
      {"..\\outside.pas", false},
  };
  for (const auto& [name, found] : names) {
    SCOPED_TRACE(name);
    Host.Path.clear();
    const TUnitParse r = ParseWithPath("uses '" + name + "';\r\nbegin end.", {(Dir / "inc").string()});
    EXPECT_EQ(r.Ok, found) << Host.ErrorMsg;
    EXPECT_EQ(Host.ErrorMsg, found ? "" : "Unit '" + name + "' not found");
  }
}

TEST_F(ILParserIncludePath, MissingUnitIsACompileErrorAtItsName) {
  Dir.Write("folder.pas/inside.pas", "begin end.");
  const std::vector<std::string> path = {Dir.Path().string()};
  ParseWithPath("uses 'here.pas',\r\n  'gone.pas';\r\nbegin end.", path);
  EXPECT_EQ(Host.ErrorMsg, "Unit 'gone.pas' not found");
  EXPECT_EQ(Host.ErrorPos, "2:3");
  EXPECT_EQ(Host.ErrorUnit, "");
  // A folder of that name is no unit.
  const TUnitParse r = ParseUnits("PascalScript", "uses 'folder.pas';\r\nbegin end.", Host);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(Host.ErrorMsg, "Unit 'folder.pas' not found");
  EXPECT_EQ(Host.ErrorPos, "1:6");
}

TEST_F(ILParserIncludePath, UnitTextsAreReadWithTheirEncoding) {
  // A byte-order mark and CR-less line ends are both taken as they come.
  Dir.Write("bom.pas", "\xEF\xBB\xBFvar caf\xC3\xA9: Integer;\nbegin\n  caf\xC3\xA9 := 1\nend.");
  const TUnitParse r = ParseWithPath("uses 'bom.pas';\r\nbegin end.", {Dir.Path().string()});
  ASSERT_TRUE(r.Ok) << Host.ErrorMsg << " at " << Host.ErrorPos;
}

// A unit outside the roots is not found, exactly like a missing one, though
// the file exists: through an include folder outside them, through a
// symbolic link inside them, and with no roots at all. The empty entry
// counts from the first root, never from the working folder.
TEST_F(ILParserIncludePath, UnitsOutsideTheRootsAreNotFound) {
  testsupport::TempDir outside;
  outside.Write("lib/x.pas", "begin end.");
  Dir.Write("inc/own.pas", "begin end.");
  std::filesystem::create_symlink(outside / "lib", Dir / "inc" / "link");
  std::filesystem::create_symlink(outside / "lib" / "x.pas", Dir / "inc" / "x.pas");
  struct TCase {
    std::string Name;
    std::string Folder;
    bool Found;
  };
  const std::vector<TCase> cases = {
      {"own.pas", (Dir / "inc").string(), true},
      {"inc/own.pas", "", true},
      {"INC/OWN.PAS", "", true},
      {"x.pas", (outside / "lib").string(), false},
      {"lib/x.pas", outside.Path().string(), false},
      {"link/x.pas", (Dir / "inc").string(), false},
      {"LINK/x.pas", (Dir / "inc").string(), false},
      {"x.pas", (Dir / "inc").string(), false},
      {(outside / "lib" / "x.pas").string().substr(1), "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + " in " + c.Folder);
    Host.Path.clear();
    const TUnitParse r = ParseWithPath("uses '" + c.Name + "';\r\nbegin end.", {c.Folder});
    EXPECT_EQ(Host.ErrorMsg, c.Found ? "" : "Unit '" + c.Name + "' not found");
    EXPECT_EQ(r.Ok, c.Found);
  }
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(outside.Path());
  fsSetFileRoots({});
  Host.Path.clear();
  ParseWithPath("uses 'lib/x.pas';\r\nbegin end.", {""});
  std::filesystem::current_path(saved);
  EXPECT_EQ(Host.ErrorMsg, "Unit 'lib/x.pas' not found");
}

}  // namespace
