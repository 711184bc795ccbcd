// Source text through Compile and Execute where binding meets run time:
// members of a routine's Variant result, bound by the value the routine
// yields when the chain first runs; nil objects reaching class members;
// the first-line language switch as the builder sees it; and programs
// without statements. Single-threaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/script-engine/BuilderTestSupport.h"

namespace {

using namespace buildertest;

class BuilderBinding : public ::testing::Test {
 protected:
  TTestHost FHost;
};

// The routine runs once per evaluation, also the first one, which binds the
// members after it by the object it returns.
TEST_F(BuilderBinding, MembersOfAVariantResultFollowTheValue) {
  RunTable(FHost, {
      {u"JScript",
       "var calls = 0; function mk() { var sl = new TStringList; sl.Add(\"a\"); calls++; return sl; }"
       " Print(mk().Count); Print(mk().Count); Print(calls);",
       "1|1|2"},
      {u"BasicScript",
       "calls = 0\nFunction Mk\n  Set sl = TStringList.Create\n  sl.Add(\"a\")\n  sl.Add(\"b\")\n  calls = calls + 1\n"
       "  Return sl\nEnd Function\nPrint(Mk.Count)\nPrint(calls)",
       "2|1"},
      {u"PascalScript",
       "var keep: TStringList; calls: Integer;"
       "function Mk: Variant; begin calls := calls + 1; Result := keep end;"
       "begin keep := TStringList.Create; Mk.Add('x'); Mk.Add('y'); Print(keep.Count); Print(calls);"
       " Mk.Text := 'z'; Print(keep[0]); keep.Free end.",
       "2|2|z"},
      // Arguments of the call and of the member; a member chain that goes on
      // after the member; a result of the class's default property.
      {u"PascalScript",
       "var l: TStringList; function Pick(a: TStringList; dummy: Integer): Variant; begin Result := a end;"
       "begin l := TStringList.Create; l.Add('p'); l.Add('q'); Print(Pick(l, 1).IndexOf('q'));"
       " Print(Pick(l, 2).Strings[0]); Print(Pick(l, 3)[1]); l.Free end.",
       "1|p|q"},
      // The chain used again inside its own call (recursion) before it is
      // bound; an element of a Variant array that a call yields.
      {u"JScript",
       "function f(n) { var sl = new TStringList; sl.Add(\"x\"); if (n > 0) Print(f(n - 1).Count + n); return sl; }"
       " f(2); function g() { var a = [1, new TStringList]; a[1].Add(\"y\"); return a; } Print(g()[1].Count);",
       "2|3|1"},
      // A call that yields no object: the member is refused when the chain
      // runs, and the next run tries again.
      {u"PascalScript",
       "var n: Integer; function F: Variant; begin if n = 0 then Result := 5 else Result := TStringList.Create end;"
       "begin for n := 0 to 1 do try Print(F.Count) except Print(ExceptionMessage) end end.",
       "Class type required|0"},
  });
}

TEST_F(BuilderBinding, AnAutomationResultKeepsAutomationMembers) {
  fsRegisterAutomationClass(u"Zoma.BindingCounter", [] { return TfsAutomationPtr(new TAccumulator); });
  EXPECT_EQ(FHost.Run(u"JScript",
                      "function mk() { return CreateOleObject(\"Zoma.BindingCounter\"); }"
                      " Print(mk().Add(2)); Print(CreateOleObject(\"Zoma.BindingCounter\").Add(5));"),
            "2|5");
  fsUnregisterAutomationClass(u"Zoma.BindingCounter");
}

// Free of nil does nothing in each language, typed or Variant, also when a
// constructor failed inside try; members that need the object still refuse
// nil, and a handle that names no object stays an error.
TEST_F(BuilderBinding, NilObjects) {
  RunTable(FHost, {
      {u"PascalScript",
       "var sl: TStringList; begin sl := nil; try sl := TStringList.Create; sl.Add('x') finally sl.Free end;"
       " sl := nil; sl.Free; Print('ok') end.",
       "ok"},
      {u"PascalScript",
       "var sl: TStringList; s: TFileStream; begin sl := nil; s := nil;"
       " try try s := TFileStream.Create('', fmOpenRead) finally s.Free; sl.Free end except Print('caught') end end.",
       "caught"},
      {u"JScript", "var sl = null; try { sl.Free(); delete sl; Print(\"ok\"); } finally { sl.Free(); }", "ok"},
      {u"BasicScript", "Dim sl\nsl.Free\nPrint(\"ok\")", "ok"},
      {u"C++Script", "TStringList sl; { sl = nil; sl.Free; delete sl; Print(\"ok\"); }", "ok"},
      // After Free of nil bound the chain, the same Free frees an object.
      {u"JScript", "var a = [null, new TStringList]; for (var i = 0; i < 2; i++) { var x = a[i]; x.Free(); } Print(\"ok\");",
       "ok"},
      {u"PascalScript", "var sl: TStringList; begin sl.Add('x') end.", "raised: Invalid object reference"},
      {u"PascalScript", "var sl: TStringList; begin Print(sl.Count) end.", "raised: Invalid object reference"},
      {u"PascalScript", "var sl: TStringList; begin sl := TStringList(12345); sl.Free end.",
       "raised: Invalid object reference"},
      {u"PascalScript", "var sl: TStringList; begin sl := TStringList.Create; sl.Free; sl.Free end.",
       "raised: Invalid object reference"},
      // Published properties of nil: Null to read, nothing to write.
      {u"PascalScript", "var c: TComponent; begin c := nil; c.Tag := 5; c.Name := 'x'; Print(c.Tag); Print(c.Name) end.",
       "Null|Null"},
      {u"PascalScript", "var c: TComponent; begin c := TComponent(12345); Print(c.Tag) end.",
       "raised: Invalid object reference"},
  });
}

// "#", blanks, "language": the builder reads the line by the parser's
// rule, so a JScript text switched from PascalScript may use undeclared
// names, and a PascalScript text switched from BasicScript may not.
TEST_F(BuilderBinding, LanguageLineWithBlanksAfterTheHash) {
  RunTable(FHost, {
      {u"PascalScript", "# language JScript\nx = 1; Print(x + 1);", "2"},
      {u"PascalScript", "#\t language   JScript  \nx = 1; Print(x + 2);", "3"},
      {u"BasicScript", "#  language PascalScript\nbegin y := 1 end.", "compile: Undeclared identifier: 'y' at 2:8"},
      {u"JScript", "#languages PascalScript\nx = 1;", "compile: Statement expected at 1:1"},
  });
}

// Programs without statements: empty, blank or only comments, in each
// language as its grammar has them.
TEST_F(BuilderBinding, ProgramsWithoutStatements) {
  RunTable(FHost, {
      {u"BasicScript", "", ""},
      {u"BasicScript", "\n\n  \n", ""},
      {u"BasicScript", "' nothing here\nrem nor here", ""},
      {u"BasicScript", "/\\ a block\ncomment /\\\n", ""},
      {u"BasicScript", "' a comment\nPrint(1)\n' another", "1"},
      {u"BasicScript", "#language BasicScript\n' only a comment", ""},
      {u"JScript", "", ""},
      {u"JScript", "// nothing\n/* at all */", ""},
      {u"C++Script", "// no block", "compile: '{' expected at 2:1"},
      {u"PascalScript", "{ no block }", "compile: 'BEGIN' expected at 2:1"},
      // Text that is no statement is still an error.
      {u"BasicScript", "' a comment\n)", "compile: Statement expected at 2:1"},
  });
}

}  // namespace
