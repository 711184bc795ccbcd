// The program builder through TfsScript::Compile: semantic errors per
// language with their exact message, position and unit, and small programs
// compiled from source and run against the test host's Print.
// Single-threaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "script-engine/support/EngineAutomation.h"
#include "script-engine/support/EngineStreams.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "tests/script-engine/BuilderTestSupport.h"
#include "tests/script-engine/SmallStack.h"

namespace {

using namespace buildertest;

class Builder : public ::testing::Test {
 protected:
  TTestHost FHost;
};

struct TErrorCase {
  const char16_t* Language;
  const char* Source;
  const char* Expected;  // "ok" or "message at line:column"
};

// Semantic errors point right after the offending name (the position the
// intermediate form gives a name); syntax errors at the token's start.
TEST_F(Builder, ErrorTablePerLanguage) {
  const std::vector<TErrorCase> cases = {
      // Redeclared in one scope; a local may hide a global.
      {u"PascalScript", "var a: Integer; a: String; begin end.", "Identifier redeclared: 'a' at 1:18"},
      {u"PascalScript", "var a: Integer; procedure P; var a: String; begin a := 'x' end; begin P end.", "ok"},
      {u"C++Script", "int a; string a; {}", "Identifier redeclared: 'a' at 1:16"},
      {u"BasicScript", "Dim a\nDim a", "Identifier redeclared: 'a' at 2:6"},
      {u"JScript", "var a; var a;", "Identifier redeclared: 'a' at 1:13"},
      {u"PascalScript", "procedure P; begin end; procedure P; begin end; begin end.",
       "Identifier redeclared: 'P' at 1:36"},
      // Undeclared where declarations are required; Variant elsewhere.
      {u"PascalScript", "begin x := 1 end.", "Undeclared identifier: 'x' at 1:8"},
      {u"C++Script", "{ x = 1; }", "Undeclared identifier: 'x' at 1:4"},
      {u"BasicScript", "x = 1", "ok"},
      {u"JScript", "x = 1;", "ok"},
      // Unknown type.
      {u"PascalScript", "var a: TNoSuchThing; begin end.", "Unknown type: 'TNoSuchThing' at 1:20"},
      {u"BasicScript", "Dim a As Foo", "Unknown type: 'Foo' at 1:13"},
      // Incompatible types, the receiving type first.
      {u"PascalScript", "var i: Integer; begin i := 'text' end.", "Incompatible types: 'Integer', 'String' at 1:34"},
      {u"C++Script", "string s; int i; { i = s; }", "Incompatible types: 'Integer', 'String' at 1:25"},
      {u"PascalScript", "var i: Integer; begin i := 7 / 2 end.", "Incompatible types: 'Integer', 'Extended' at 1:33"},
      // A parameter as for-loop variable; a non-numeric one.
      {u"PascalScript", "procedure P(n: Integer); begin for n := 1 to 3 do ; end; begin end.",
       "For loop variable must be numeric variable at 1:37"},
      {u"PascalScript", "var s: String; begin for s := 1 to 3 do ; end.",
       "For loop variable must be numeric variable at 1:27"},
      // Argument counts.
      {u"PascalScript", "procedure P(a, b: Integer); begin end; begin P(1, 2, 3) end.",
       "Too many actual parameters at 1:47"},
      {u"PascalScript", "procedure P(a, b: Integer); begin end; begin P(1) end.",
       "Not enough actual parameters at 1:47"},
      {u"JScript", "function f(a) { return a; } f(1, 2);", "Too many actual parameters at 1:30"},
      {u"PascalScript", "procedure P(a: Integer; b: Integer = 4); begin end; begin P(1) end.", "ok"},
      // Assignment to something read-only.
      {u"PascalScript", "const c = 1; begin c := 2 end.", "Left side cannot be assigned to at 1:21"},
      {u"PascalScript", "begin True := False end.", "Left side cannot be assigned to at 1:11"},
      {u"PascalScript", "var sl: TStringList; begin sl.Count := 1 end.", "Left side cannot be assigned to at 1:36"},
      {u"C++Script", "TStringList sl; { sl.Count = 1; }", "Left side cannot be assigned to at 1:27"},
      {u"BasicScript", "Sub P(a, b)\nEnd Sub\nP(1)", "Not enough actual parameters at 3:2"},
      {u"BasicScript", "Dim s As String\ns.Length = 1", "Strings doesn't have properties or methods at 2:9"},
      {u"C++Script", "int i; { i[0] = 1; }", "Array type required at 1:12"},
      {u"PascalScript", "var o: TObject; begin o[0] := 1 end.", "Class TObject does not have a default property at 1:25"},
      // An index where an indexed property needs one.
      {u"PascalScript", "var sl: TStringList; begin sl.Strings := 'x' end.", "Not enough actual parameters at 1:38"},
      // A member on a string; an index on a non-array.
      {u"PascalScript", "var s: String; begin s.Length := 1 end.",
       "Strings doesn't have properties or methods at 1:30"},
      {u"PascalScript", "var i: Integer; begin i[1] := 1 end.", "Array type required at 1:25"},
      // An operator without its operand never vanishes silently.
      // (the parser refuses these already; the builder would too).
      {u"PascalScript", "var i: Integer; begin i := 1 + ; end.", "';' expected at 1:30"},
      {u"C++Script", "int i; { i = 1 + ; }", "';' expected at 1:16"},
      {u"BasicScript", "i = 1 +", "End of line expected at 1:7"},
      {u"JScript", "i = 1 + ;", "Statement expected at 1:7"},
      // An operator the parser left between two others (its loop pass
      // stopped after it) is refused where its operand is due.
      {u"PascalScript", "var b: Boolean; begin b := 2 - 1 - > 0 end.", "Expression expected at 1:37"},
      {u"C++Script", "bool b; { b = 2 - 1 - > 0; }", "Expression expected at 1:24"},
      {u"BasicScript", "b = 2 - 1 - > 0", "Expression expected at 1:14"},
      {u"JScript", "b = 2 - 1 - > 0;", "Expression expected at 1:14"},
      // An open C-style dimension has no element count.
      {u"C++Script", "int a[]; {}", "Expression expected at 1:7"},
      // A routine the first pass never saw (inside a branch).
      {u"JScript", "if (1) { function f() { } }", "Undeclared identifier: 'f' at 1:20"},
      // with checks every designator, also when its body is empty.
      {u"PascalScript", "var sl: TStringList; i: Integer; begin with sl, i do ; end.", "Class type required at 1:50"},
      {u"PascalScript", "var sl: TStringList; i: Integer; begin with i do ; end.", "Class type required at 1:46"},
      {u"PascalScript", "var sl: TStringList; i: Integer; begin with sl, i do sl.Clear end.",
       "Class type required at 1:50"},
      {u"PascalScript", "var sl: TStringList; v: Variant; begin with sl, v do ; end.", "ok"},
  };
  for (const TErrorCase& c : cases) {
    FHost.Compile(c.Language, c.Source);
    EXPECT_EQ(FHost.CompileError(), c.Expected) << S(c.Language) << ": " << c.Source;
  }
}

TEST_F(Builder, ProgramsRunAsBuilt) {
  const std::vector<TRunCase> cases = {
      // A routine called before its definition.
      {u"BasicScript", "Print(Twice(4))\nFunction Twice(x)\n  Return x * 2\nEnd Function", "8"},
      {u"JScript", "Print(twice(4)); function twice(x) { return x * 2; }", "8"},
      // An undeclared name used in two routines is one shared Variant.
      {u"BasicScript", "Sub SetIt\n  shared = 5\nEnd Sub\nSub ShowIt\n  Print(shared)\nEnd Sub\nSetIt\nShowIt", "5"},
      {u"JScript", "function a() { shared = \"x\"; } function b() { Print(shared); } a(); b();", "x"},
      // An empty case branch is not built: its value falls to else.
      {u"PascalScript", "var i: Integer; begin i := 2; case i of 1: Print('one'); 2: ; else Print('else') end end.",
       "else"},
      // An empty then part with an else part builds the else part.
      {u"PascalScript", "begin if False then else Print('else') end.", "else"},
      {u"C++Script", "{ if (false) {} else Print(\"else\"); }", "else"},
      // Bounds: 1..3 against a C-style count of 3.
      {u"PascalScript", "var a: array[1..3] of Integer; begin a[1] := 1; a[3] := 3; Print(a[1] + a[3]) end.", "4"},
      {u"C++Script", "int a[3]; { a[0] = 1; a[2] = 2; Print(a[0] + a[2]); }", "3"},
      {u"PascalScript", "var a: array[1..3] of Integer; begin a[0] := 1 end.", "raised: Variant or safe array index out of bounds"},
      {u"C++Script", "int a[3]; { a[3] = 1; }", "raised: Variant or safe array index out of bounds"},
      // Constants and defaults evaluated while building.
      {u"PascalScript", "const N = 2 + 3; var a: array[1..N] of Integer; begin a[N] := N; Print(a[5]) end.", "5"},
      {u"PascalScript", "procedure P(a: Integer; b: String = 'dflt'); begin Print(b) end; begin P(1); P(1, 'x') end.",
       "dflt|x"},
      // Nested with blocks reach members through their own hidden variables.
      {u"PascalScript",
       "var a, b: TStringList; begin a := TStringList.Create; b := TStringList.Create; a.Add('x'); "
       "with a do begin with b do begin Add('y'); Add('z') end; Print(Count) end; Print(b.Count); a.Free; b.Free end.",
       "1|2"},
      // A member of a Variant still Null at build time binds on first use.
      {u"PascalScript",
       "var v: Variant; begin v := TStringList.Create; v.Add('a'); v.Add('b'); Print(v.Count); v.Free end.", "2"},
      {u"JScript", "sl = new TStringList; sl.Add(\"a\"); Print(sl.Count); sl.Free;", "1"},
      // A Variant holding an array at its first use: elements through the
      // general element helper; holding text: characters.
      {u"PascalScript",
       "var v, t: Variant; begin v := VarArrayCreate([0, 2], varVariant); v[1] := 5; Print(v[1] * 2);"
       " t := 'abc'; Print(t[2]) end.",
       "10|b"},
      // Members of an object held in a Variant element, bound on first use.
      {u"PascalScript",
       "var a: array[0..1] of Variant; begin a[1] := TStringList.Create; a[1].Add('x'); a[1].Add('y'); Print(a[1].Count);"
       " a[1].Free end.",
       "2"},
      // with on a Variant: its members are bound on first use through the
      // hidden variable; names the scope knows stay ordinary.
      {u"PascalScript",
       "var v: Variant; begin v := TStringList.Create; with v do begin Add('a'); Add('b'); Print(Count) end; v.Free end.",
       "2"},
      // A JScript for head declaring several variables.
      {u"JScript", "for (var i = 0, j = 10; i < 3; i++) Print(i + j);", "10|11|12"},
      // BasicScript's Set assigns as a plain assignment does.
      {u"BasicScript", "Set x = TStringList.Create\nx.Add(\"a\")\nPrint(x.Count)\nx.Free", "1"},
      // var parameters and recursion.
      {u"PascalScript",
       "procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t end;"
       "function Fact(n: Integer): Integer; begin if n <= 1 then Result := 1 else Result := n * Fact(n - 1) end;"
       "var x, y: Integer; begin x := 1; y := 2; Swap(x, y); Print(x); Print(y); Print(Fact(10)) end.",
       "2|1|3628800"},
      // Compound assignments on Int64 values: the result stays Int64; an
      // overflow raises and leaves the variable as it was.
      {u"PascalScript",
       "var c: Int64; begin c := 2147483647; c := c + 1; Print(c); c := c * 3; Print(c);"
       " c := 9223372036854775807; try c := c + 1 except Print(ExceptionMessage) end; Print(c) end.",
       "2147483648|6442450944|Arithmetic overflow error|9223372036854775807"},
      // Parameters read and written as variables: compound assignments, a
      // text parameter appended without touching the caller's text, a
      // parameter holding text although declared Integer.
      {u"PascalScript",
       "function F(a: Integer; s: String): String; begin a := a + 1; a := a * 2; s := s + 'x'; Result := s + IntToStr(a) end;"
       "function G(v: Integer): Variant; begin v := 1 + v; Result := v end;"
       "var t: String; x: Variant; begin t := 'q'; Print(F(3, t)); Print(t); x := '5'; Print(G(x)) end.",
       "qx8|q|6"},
      // Recursion restores each activation's locals; var results reach the
      // caller's parameter.
      {u"PascalScript",
       "procedure R(n: Integer; var acc: String); var s: String;"
       " begin s := IntToStr(n); if n > 0 then R(n - 1, acc); acc := acc + s end;"
       "var a: String; begin a := 'x'; R(3, a); Print(a) end.",
       "x0123"},
      // s := s + a + b on a String: texts are appended in order (a later
      // operand reading s sees the old text); a Variant operand that is not
      // text sums as the expression would, raising before later operands
      // run; an operand changing s leaves the plain sum.
      {u"PascalScript",
       "var s: String; v, w: Variant; function F: String; begin s := 'zz'; Result := 'q' end;"
       "begin s := 'a'; s := s + 'b' + 'c'; Print(s); s := 'x'; s := s + 'y' + s; Print(s);"
       " v := 2; w := 3; s := '1'; s := s + v + w; Print(s); s := 'a'; s := s + 'b' + F; Print(s);"
       " s := 'a'; s := (s + 'b') + F + 'c'; Print(s);"
       " v := 'k'; s := 'a'; try s := s + 'b' + v + w + F except Print(ExceptionMessage) end; Print(s) end.",
       "abc|xyx|6|abq|abqc|Could not convert variant of type (UnicodeString) into type (Double)|a"},
  };
  for (const TRunCase& c : cases) {
    EXPECT_EQ(FHost.Run(c.Language, c.Source), c.Expected) << S(c.Language) << ": " << c.Source;
  }
}

TEST_F(Builder, CppForLoopDirectlyBeforeTheClosingBraceHasAnEmptyBody) {
  EXPECT_EQ(FHost.Run(u"C++Script", "int i; { for (i = 0; i < 3; i++) }"), "");
  EXPECT_EQ(S(FHost.FProgram.Variables(u"i").AsString()), "3");
}

TEST_F(Builder, CompoundAssignmentsFromOptimize) {
  ASSERT_TRUE(FHost.Compile(u"PascalScript", "var x: Integer; s: String; begin x := x + 1; s := s + 'a'; x := 1 + x end."));
  const TfsStatement* root = FHost.FProgram.Statement();
  ASSERT_EQ(root->Count(), 3);
  EXPECT_NE(dynamic_cast<const TfsAssignPlusStmt*>(root->Statements(0)), nullptr);
  EXPECT_NE(dynamic_cast<const TfsAssignPlusStmt*>(root->Statements(1)), nullptr);
  EXPECT_NE(dynamic_cast<const TfsAssignPlusStmt*>(root->Statements(2)), nullptr);
  ASSERT_TRUE(FHost.Compile(u"PascalScript", "var s: String; t: String; begin s := s + t + #10 end."));
  EXPECT_NE(dynamic_cast<const TfsAssignPlusStmt*>(FHost.FProgram.Statement()->Statements(0)), nullptr);
  // Text does not commute, a Char's no more than a String's.
  for (const char* source : {"var s: String; begin s := 'a' + s end.", "var c: Char; begin c := 'a' + c end."}) {
    ASSERT_TRUE(FHost.Compile(u"PascalScript", source));
    EXPECT_EQ(dynamic_cast<const TfsAssignPlusStmt*>(FHost.FProgram.Statement()->Statements(0)), nullptr) << source;
  }
  const std::vector<TRunCase> cases = {
      {u"PascalScript", "var c: Char; begin c := 'b'; c := 'a' + c; Print(c); c := c + 'z'; Print(c) end.", "ab|abz"},
      {u"C++Script", "char c; { c = \"b\"; c = \"a\" + c; Print(c); }", "ab"},
      {u"BasicScript", "Dim c As Char\nc = \"b\"\nc = \"a\" + c\nPrint(c)", "ab"},
  };
  for (const TRunCase& c : cases) {
    EXPECT_EQ(FHost.Run(c.Language, c.Source), c.Expected) << S(c.Language) << ": " << c.Source;
  }
}

TEST_F(Builder, FinallyPartsRunWholeBeforeTheJumpTakesEffect) {
  const std::vector<TRunCase> cases = {
      // continue, then break, each out of a try with a finally part of two
      // statements.
      {u"PascalScript",
       "var s: String; i: Integer; begin for i := 1 to 3 do try s := s + 'b' + IntToStr(i); if i = 1 then continue;"
       " break; finally s := s + 'f'; s := s + 'g' end; Print(s) end.",
       "b1fgb2fg"},
      {u"JScript",
       "var s = \"\"; for (var i = 1; i <= 3; i++) { try { s = s + \"b\" + IntToStr(i); if (i == 1) continue; break; }"
       " finally { s = s + \"f\"; s = s + \"g\"; } } Print(s);",
       "b1fgb2fg"},
      {u"BasicScript",
       "s = \"\"\nFor i = 1 To 3\n  Try\n    s = s & \"b\" & i\n    If i = 1 Then Continue\n    Break\n  Finally\n"
       "    s = s & \"f\"\n    s = s & \"g\"\n  End Try\nNext\nPrint(s)",
       "b1fgb2fg"},
      // Nested try parts: both finally parts run whole, inner first, then
      // the loop is left.
      {u"PascalScript",
       "var i: Integer; begin i := 0; while True do begin i := i + 1; try try if i = 2 then break;"
       " finally Print('in1'); Print('in2') end; Print('after inner') finally Print('out1'); Print('out2') end end;"
       " Print(i) end.",
       "in1|in2|after inner|out1|out2|in1|in2|out1|out2|2"},
      // exit runs the finally part whole, then leaves the routine; an exit
      // inside the finally part is undone.
      {u"PascalScript",
       "procedure P; begin try Print('body'); exit; Print('not reached') finally Print('f1'); Print('f2') end;"
       " Print('not reached') end;"
       "procedure Q; begin try Print('q') finally exit; end; Print('after') end; begin P; Q; Print('end') end.",
       "body|f1|f2|q|after|end"},
      // break inside the finally part still leaves the loop.
      {u"PascalScript",
       "var i: Integer; begin for i := 1 to 3 do try Print(i) finally if i = 2 then break; Print('f') end end.",
       "1|f|2"},
  };
  for (const TRunCase& c : cases) {
    EXPECT_EQ(FHost.Run(c.Language, c.Source), c.Expected) << S(c.Language) << ": " << c.Source;
  }
}

TEST_F(Builder, CompoundAssignmentsReadThroughTheReadHook) {
  // The hook answers for x; a constant keeps its value.
  FHost.FProgram.SetOnGetVarValue([](const std::u16string& Name, TfsVarType, const Variant&) {
    return Name == u"x" ? Variant(10) : Variant::Null();
  });
  EXPECT_EQ(FHost.Run(u"PascalScript", "var x, y: Integer; begin x := x + 1; Print(x); y := 5; y := y * 3; Print(y) end."),
            "10|15");
  EXPECT_EQ(S(FHost.FProgram.Find(u"x")->PValue()->AsString()), "11");
  FHost.FProgram.SetOnGetVarValue(nullptr);
}

TEST_F(Builder, NestedWithBlocksGetDistinctHiddenVariables) {
  ASSERT_TRUE(FHost.Compile(u"PascalScript",
                            "var a, b: TStringList; begin with a do with b do Clear; with a do Clear end."));
  EXPECT_NE(FHost.FProgram.FindLocal(u"_WithList_0"), nullptr);
  EXPECT_NE(FHost.FProgram.FindLocal(u"_WithList_1"), nullptr);
  EXPECT_NE(FHost.FProgram.FindLocal(u"_WithList_2"), nullptr);
  EXPECT_EQ(FHost.FProgram.FindLocal(u"_WithList_3"), nullptr);
}

TEST_F(Builder, InitialiserRunsOnEveryExecute) {
  ASSERT_TRUE(FHost.Compile(u"PascalScript", "var i: Integer = 5; begin Print(i); i := 7 end."));
  FHost.FProgram.Execute();
  FHost.FProgram.Execute();
  EXPECT_EQ(FHost.Joined(), "5|5");
}

TEST_F(Builder, LateBindingHappensOnceAndKeepsItsChain) {
  ASSERT_TRUE(FHost.Compile(u"JScript", "function f(o) { o.Add(\"x\"); } sl = new TStringList; f(sl); f(sl); Print(sl.Count);"));
  FHost.FProgram.Execute();
  EXPECT_EQ(FHost.Joined(), "2");
  // A member of a Variant that is still empty when the chain first runs is
  // an error, and the Variant keeps its value; a later use binds afresh.
  EXPECT_EQ(FHost.Run(u"JScript", "x = null; try { x.Foo = 1; } except { Print(ExceptionMessage); } Print(x);"),
            "Could not convert variant of type (Null) into type (Dispatch)|Null");
  EXPECT_EQ(FHost.Run(u"PascalScript",
                      "var v: Variant; i: Integer; begin for i := 1 to 2 do begin try v.Add('a') except Print('no list') end;"
                      " if i = 1 then v := TStringList.Create end; Print(v.Count) end."),
            "no list|1");
  // Rebuild errors surface at the first use, at run time.
  FHost.Output.clear();
  EXPECT_EQ(FHost.Run(u"JScript", "sl = new TStringList; sl.NoSuchMember(1);"),
            "raised: Undeclared identifier: 'NoSuchMember'");
}

TEST_F(Builder, OwnedComponentsAreFoundByName) {
  TComponent owner;
  auto* child = new TComponent(&owner);
  child->SetName(u"Child");
  FHost.Prepare = [&](TfsScript& Program) { Program.AddObject(u"Form", &owner); };
  // Child is no member of TComponent: the builder finds the component the
  // object owns under that name.
  EXPECT_EQ(FHost.Run(u"PascalScript", "begin Print(Form.Child.Owner = Form) end."), "True");
  EXPECT_EQ(FHost.Run(u"PascalScript", "begin Print(Form.Stranger) end."),
            "compile: Undeclared identifier: 'Stranger' at 1:26");
}

TEST_F(Builder, ClassLateBindingWaitsForTheObject) {
  TComponent owner;
  auto* child = new TComponent(&owner);
  child->SetName(u"Later");
  FHost.Prepare = [&](TfsScript& Program) {
    Program.SetUseClassLateBinding(true);
    Program.AddVariable(u"Form", u"TComponent", Variant(0));
  };
  // Form is still nil while building: the chain waits for its first run.
  ASSERT_TRUE(FHost.Compile(u"PascalScript", "begin Print(Form.Later.Owner = Form) end.")) << FHost.CompileError();
  FHost.FProgram.SetVariables(u"Form", Variant(fsObjectHandle(&owner)));
  FHost.FProgram.Execute();
  EXPECT_EQ(FHost.Joined(), "True");
  // Without the option a member the class lacks is refused at once.
  FHost.Prepare = [&](TfsScript& Program) {
    Program.SetUseClassLateBinding(false);
    Program.AddVariable(u"Form", u"TComponent", Variant(0));
  };
  EXPECT_EQ(FHost.Run(u"PascalScript", "begin Print(Form.Later.Owner = Form) end."),
            "compile: Undeclared identifier: 'Later' at 1:23");
}

TEST_F(Builder, EvaluateCompilesOneExpressionInEachLanguage) {
  const std::vector<std::pair<const char16_t*, const char*>> empty = {
      {u"PascalScript", "begin end."}, {u"C++Script", "{}"}, {u"BasicScript", "Dim y"}, {u"JScript", ""}};
  for (const auto& [language, text] : empty) {
    ASSERT_TRUE(FHost.Compile(language, text)) << S(language) << ": " << FHost.CompileError();
    FHost.FProgram.AddVariable(u"base", u"Integer", Variant(40));
    EXPECT_EQ(S(FHost.FProgram.Evaluate(u"base + Length(IntToStr(10))").AsString()), "42") << S(language);
    EXPECT_FALSE(FHost.FProgram.EvaluteRiseError());
  }
  FHost.Compile(u"PascalScript", "begin end.");
  EXPECT_EQ(S(FHost.FProgram.Evaluate(u"nosuchname + 1").AsString()), "Undeclared identifier: 'nosuchname'");
  EXPECT_TRUE(FHost.FProgram.EvaluteRiseError());
}

TEST_F(Builder, IntermediateFormRoundTrip) {
  FHost.Compile(u"C++Script", "");
  FHost.FProgram.Lines().SetText(u"int i; { for (i = 1; i <= 3; i++) Print(i * i); }");
  TMemoryStream stream;
  ASSERT_TRUE(FHost.FProgram.GetILCode(stream));
  EXPECT_EQ(FHost.FProgram.Statement()->Count(), 0);  // saved, not built
  stream.SetPosition(0);
  ASSERT_TRUE(FHost.FProgram.SetILCode(stream)) << S(FHost.FProgram.ErrorMsg());
  FHost.Output.clear();
  FHost.FProgram.Execute();
  EXPECT_EQ(FHost.Joined(), "1|4|9");
}

TEST_F(Builder, UnitsJoinTheScopeAndReportTheirOwnErrors) {
  std::map<std::u16string, std::string> units = {
      {u"lib.pas", "var Counter: Integer; procedure Bump; begin Counter := Counter + 1 end; begin Counter := 10 end."},
      {u"bad.pas", "var a: Integer;\nbegin\n  a := 'x'\nend."}};
  FHost.FProgram.SetOnGetUnit([&](TfsScript*, const std::u16string& Name, std::u16string& Text) {
    Text = units.count(Name) != 0 ? U(units[Name]) : std::u16string();
  });
  EXPECT_EQ(FHost.Run(u"PascalScript", "uses 'lib.pas', 'lib.pas'; begin Bump; Bump; Print(Counter) end."), "12");
  EXPECT_EQ(FHost.Run(u"PascalScript", "uses 'bad.pas';\nbegin end."),
            "compile: Incompatible types: 'Integer', 'String' at 3:11 in bad.pas");
}

TEST_F(Builder, OnGetILUnitSuppliesAUnitsIntermediateForm) {
  // The unit's intermediate form, made from a text that differs from the
  // one the parser reads, so that the test sees which one was built.
  TfsScript maker;
  maker.Lines().SetText(u"var Counter: Integer; procedure Bump; begin Counter := Counter + 100 end; begin end.");
  TMemoryStream stream;
  ASSERT_TRUE(maker.GetILCode(stream));
  const std::u16string il = U(stream.Bytes());
  FHost.FProgram.SetOnGetUnit([](TfsScript*, const std::u16string&, std::u16string& Text) {
    Text = u"var Counter: Integer; procedure Bump; begin Counter := Counter + 1 end; begin end.";
  });
  FHost.FProgram.SetOnGetILUnit([&](TfsScript*, const std::u16string& Name, std::u16string& Text) {
    if (Name == u"lib.pas") Text = il;
  });
  EXPECT_EQ(FHost.Run(u"PascalScript", "uses 'lib.pas'; begin Bump; Print(Counter) end."), "100");
  FHost.FProgram.SetOnGetILUnit(nullptr);
}

TEST_F(Builder, LanguageLineChoosesTheLanguageOfTheBuild) {
  // JScript allows undeclared names; PascalScript, the program's language,
  // would not. Late binding at run time reads the same language.
  EXPECT_EQ(FHost.Run(u"PascalScript", "#language JScript\nx = 1; sl = new TStringList; sl.Add(\"a\"); Print(x + sl.Count);"),
            "2");
}

TEST_F(Builder, AutomationMembersByNameAtBuildTimeAndOnFirstUse) {
  fsRegisterAutomationClass(u"Zoma.BuilderAccumulator", [] { return TfsAutomationPtr(new TAccumulator); });
  // Null while building: bound when the statement first runs.
  EXPECT_EQ(FHost.Run(u"PascalScript",
                      "var o: Variant; begin o := CreateOleObject('Zoma.BuilderAccumulator'); o.Value := 5; o.Add(3);"
                      " Print(o.Value); Print(o.Add(2)) end."),
            "8|10");
  // Already an automation object while building: members are made at once.
  FHost.Output.clear();
  const TfsAutomationPtr ole(new TAccumulator);
  FHost.FProgram.Clear();
  FHost.FProgram.AddVariable(u"Ole", u"Variant", Variant::FromDispatch(ole.get()));
  FHost.FProgram.AddMethod(u"procedure Print(Value: Variant)",
                           [&](TObject*, TClass, const std::u16string&, Variant& Params) {
                             const int32_t index = 0;
                             FHost.Output.push_back(S(Params.GetElement({&index, 1}).AsString()));
                             return Variant();
                           });
  FHost.FProgram.Lines().SetText(u"begin Ole.Value := 2; Ole.Add(40); Print(Ole.Value) end.");
  ASSERT_TRUE(FHost.FProgram.Compile()) << FHost.CompileError();
  FHost.FProgram.Execute();
  EXPECT_EQ(FHost.Joined(), "42");
  fsUnregisterAutomationClass(u"Zoma.BuilderAccumulator");
}

// A hand-written intermediate form whose expression ends in an operator:
// the builder refuses it rather than dropping the operator.
TEST_F(Builder, MalformedIntermediateFormsAreCompileErrors) {
  const auto build = [&](const std::string& Body) {
    FHost.Compile(u"PascalScript", "begin end.");
    const std::string il = "<?xml version=\"1.0\"?><program><var pos=\"1:1\"><ident text=\"x\" pos=\"1:6\"/>"
                           "<type text=\"Integer\" pos=\"1:15\"/></var>" + Body + "</program>";
    TMemoryStream stream;
    stream.Write(il.data(), static_cast<int64_t>(il.size()));
    stream.SetPosition(0);
    EXPECT_FALSE(FHost.FProgram.SetILCode(stream));
    return FHost.CompileError();
  };
  // An expression ending in an operator is refused, not shortened.
  EXPECT_EQ(build("<assignstmt pos=\"2:1\"><dsgn pos=\"2:1\"><node text=\"x\" pos=\"2:2\"/></dsgn>"
                  "<expr pos=\"2:6\" pos1=\"2:9\"><number text=\"1\" pos=\"2:7\"/><op text=\"+\" pos=\"2:9\"/>"
                  "</expr></assignstmt>"),
            "Expression expected at 2:9");
  // Missing children: the list error at the element last read.
  EXPECT_EQ(build("<assignstmt pos=\"3:1\"><dsgn pos=\"3:2\"/></assignstmt>"), "List index out of bounds (1) at 3:1");
  EXPECT_EQ(build("<assignstmt pos=\"3:1\"><dsgn pos=\"3:2\"/><expr pos=\"3:5\"><number text=\"1\" pos=\"3:6\"/>"
                  "</expr></assignstmt>"),
            "List index out of bounds (0) at 3:1");
  EXPECT_EQ(build("<whilestmt pos=\"4:1\"/>"), "List index out of bounds (0) at 4:1");
}

}  // namespace

namespace {

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// No script text overflows the stack, even a thread's small one: a flat
// chain of operators (common in generated scripts) compiles and runs however
// long it is; nesting is bounded by the compiler and is an error beyond it.
TEST_F(Builder, LongChainsCompileAndRunOnASmallStack) {
  // Many times what overflowed a small stack when each operator nested a
  // call; a million compile as well, in seconds (minutes under the
  // sanitizers), and the expression tests build a million item by item.
  constexpr int kCount = 20000;
  struct TChain {
    const char16_t* Language;
    const char* Head;
    const char* Link;  // repeated kCount times
    const char* Tail;
    std::string Expected;
  };
  const std::string sum = std::to_string(kCount + 1);
  const std::vector<TChain> chains = {
      {u"PascalScript", "var x: Integer; begin x := 1", " + 1", "; Print(x) end.", sum},
      {u"PascalScript", "var s: String; begin s := ''; s := s", " + 'a'", "; Print(Length(s)) end.",
       std::to_string(kCount)},
      {u"PascalScript", "var b: Boolean; begin b := False", " or False", "; Print(b) end.", "False"},
      {u"C++Script", "int x; { x = 1", " + 1", "; Print(x); }", sum},
      {u"BasicScript", "x = 1", " + 1", "\nPrint(x)", sum},
      {u"JScript", "var x = 1", " + 1", "; Print(x);", sum},
  };
  for (const TChain& c : chains) {
    std::string source = c.Head;
    for (int k = 0; k < kCount; ++k) source += c.Link;
    source += c.Tail;
    std::string result;
    smallstack::OnStack(smallstack::kSmallStack, [&] { result = FHost.Run(c.Language, source); });
    EXPECT_EQ(result, c.Expected) << S(c.Language) << ": " << c.Head << c.Link << " ...";
  }
}

TEST_F(Builder, DeepNestingIsAnErrorOrWorksOnASmallStack) {
  struct TNesting {
    const char16_t* Language;
    const char* Head;
    const char* Open;  // repeated Depth times, then Core
    const char* Core;
    const char* Close;  // repeated Depth times, then Tail
    const char* Tail;
    int Depth;
    const char* Expected;
  };
  const std::vector<TNesting> cases = {
      {u"PascalScript", "var x: Integer; begin x := ", "(", "1", ")", "; Print(x) end.", 200, "1"},
      {u"PascalScript", "var x: Integer; begin x := ", "(", "1", ")", "; Print(x) end.", 5000,
       "compile: Expression too complex at 1:1021"},
      {u"PascalScript", "var x: Integer; begin x := ", "1 + (", "1", ")", "; Print(x) end.", 5000,
       "compile: Expression too complex at 1:4993"},
      {u"PascalScript", "var x: Boolean; begin x := ", "not ", "True", "", "; Print(x) end.", 3000, "True"},
      {u"PascalScript", "var x: Boolean; begin x := ", "not ", "True", "", "; Print(x) end.", 100000,
       "compile: Expression too complex at 1:15984"},
      {u"PascalScript", "var x: Variant; begin x := ", "VarToStr(", "1", ")", "; Print(x) end.", 5000,
       "compile: Expression too complex at 1:4501"},
      {u"PascalScript", "var x: Integer; begin ", "if x = 0 then ", "x := 1", "", "; Print(x) end.", 200, "1"},
      {u"PascalScript", "var x: Integer; begin ", "if x = 0 then ", "x := 1", "", "; Print(x) end.", 5000,
       "compile: Expression too complex at 1:6981"},
      {u"PascalScript", "var x: Integer; begin ", "while x < 1 do ", "x := 1", "", "; Print(x) end.", 900, "1"},
      {u"PascalScript", "var x: Integer; begin ", "begin ", "x := 1", " end", "; Print(x) end.", 5000,
       "compile: Expression too complex at 1:5987"},
      {u"PascalScript", "var x: Integer; begin ", "try ", "x := 1", " finally x := x + 1 end", "; Print(x) end.",
       300, "301"},
      {u"PascalScript", "var x: Integer; begin ", "try ", "x := 1", " finally x := x + 1 end", "; Print(x) end.",
       5000, "compile: Expression too complex at 1:3999"},
      {u"C++Script", "int x; { x = ", "(", "1", ")", "; Print(x); }", 5000, "compile: Expression too complex at 1:1007"},
      {u"JScript", "var x = ", "!", "1", "", "; Print(x);", 3000, "1"},
      {u"JScript", "var x = 0; ", "if (x == 0) { ", "x = 1;", "}", "Print(x);", 5000,
       "compile: Expression too complex at 1:4650"},
      {u"BasicScript", "x = 0", "\nIf x = 0 Then", "\nx = 1", "\nEnd If", "\nPrint(x)", 5000,
       "compile: Expression too complex at 333:4"},
  };
  for (const TNesting& c : cases) {
    std::string source = c.Head;
    for (int k = 0; k < c.Depth; ++k) source += c.Open;
    source += c.Core;
    for (int k = 0; k < c.Depth; ++k) source += c.Close;
    source += c.Tail;
    std::string result;
    smallstack::OnStack(smallstack::kSmallStack, [&] { result = FHost.Run(c.Language, source); });
    EXPECT_EQ(result, c.Expected) << S(c.Language) << ": " << c.Open << " x " << c.Depth;
  }
}

struct TCorpus {
  const char16_t* Language;
  const char* File;
};

void PrintTo(const TCorpus& Corpus, std::ostream* Out) { *Out << Corpus.File; }

class BuilderCorpus : public ::testing::TestWithParam<TCorpus> {
 protected:
  TTestHost FHost;
};

// Each corpus prints its results through the host, one value per line; the
// expected lines are in the file of the same name plus ".out".
TEST_P(BuilderCorpus, RunsEndToEnd) {
  const std::string path = std::string(ZOMA_BUILDER_CORPUS_DIR) + "/" + GetParam().File;
  const std::string source = ReadFile(path);
  ASSERT_FALSE(source.empty()) << path;
  const std::string result = FHost.Run(GetParam().Language, source);
  std::string printed;
  for (const std::string& line : FHost.Output) printed += line + "\n";
  if (result.rfind("compile: ", 0) == 0 || result.find("raised: ") != std::string::npos) printed += result + "\n";
  EXPECT_EQ(printed, ReadFile(path + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Languages, BuilderCorpus,
                         ::testing::Values(TCorpus{u"PascalScript", "corpus.pas"}, TCorpus{u"C++Script", "corpus.cpp"},
                                           TCorpus{u"BasicScript", "corpus.vb"}, TCorpus{u"JScript", "corpus.js"}),
                         [](const ::testing::TestParamInfo<TCorpus>& Info) {
                           std::string name = S(Info.param.Language);
                           std::replace(name.begin(), name.end(), '+', 'p');
                           name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }),
                                      name.end());
                           return name;
                         });

}  // namespace
