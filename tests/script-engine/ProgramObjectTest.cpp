// The program object and the runtime items: registration and lookup, the
// global unit, typed writes, procedure calls with their Result, locals and
// recursion frames, host functions and class members with their handle
// checks, element helpers, events, the compile glue and Evaluate, and the
// run flags. Procedure bodies are statements that run C++ callbacks; calls
// are made as a designator makes them. Single-threaded.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script-engine/support/EngineClasses.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "script-engine/base/fs_iconst.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/libraries/fs_isysrtti.h"
#include "script-engine/runtime/fs_itools.h"
#include "script-engine/base/fs_xml.h"
#include "tests/script-engine/ValueTestSupport.h"

namespace {

using namespace valuetest;
using enum TfsVarType;

// Raised and Outcome texts are compared whole, so a change to the engine's wording or exception
// class shows up in each test that uses this constant.
const std::string kInvalidObject = "!EInvalidPointer: Invalid object reference";

// A statement whose work is a callback; it calls the line hook first, as
// statements do.
class TRunStmt : public TfsStatement {
 public:
  // The unit name passed on is empty, which is why the line hook test sees bare positions such as
  // "10:1 in Inner" with nothing appended for the unit.
  TRunStmt(TfsScript* AProgram, std::u16string_view Pos, std::function<void()> Body)
      : TfsStatement(AProgram, u"", Pos), FBody(std::move(Body)) {}
  // RunLine comes first because the line hook may call Terminate. The flag is therefore tested
  // between the hook and the body: a stop requested at a line keeps that same line's work from
  // running, not just the lines after it.
  void Execute() override {
    RunLine();
    if (FProgram->Terminated()) return;
    FBody();
  }

 private:
  std::function<void()> FBody;
};

// Pass *proc->Program() to give a procedure its body, or the main program to give it a main
// statement. Bodies mostly capture test locals by reference, so those locals must outlive the last
// run of the program.
void AddStmt(TfsScript& Program, std::u16string_view Pos, std::function<void()> Body) {
  Program.Statement()->Add(std::make_unique<TRunStmt>(&Program, Pos, std::move(Body)));
}

// Names are plain pointers that are not copied here; the tests pass literals, which live for the
// whole run.
struct TParamDecl {
  const char16_t* Name;
  TfsVarType Typ;
  const char16_t* TypeName;
  bool IsVar;
};

// Program takes ownership, so the returned pointer is good until the program is cleared or
// destroyed. For a procedure (IsFunc false) the tests pass fvtInt with an empty type name as a
// filler, since there is no result to type. Parameters are added in declaration order, and that
// order is the index used by Params(i).
TfsProcVariable* AddProc(TfsScript& Program, const char16_t* Name, bool IsFunc, TfsVarType Typ,
                         const char16_t* TypeName, std::initializer_list<TParamDecl> Params) {
  auto proc = std::make_unique<TfsProcVariable>(Name, Typ, TypeName, &Program, IsFunc);
  for (const TParamDecl& p : Params) {
    proc->AddParameter(std::make_unique<TfsParamItem>(p.Name, p.Typ, p.TypeName, false, p.IsVar));
  }
  TfsProcVariable* raw = proc.get();
  Program.Add(Name, std::move(proc));
  return raw;
}

// Where the variable lands decides its role: added to a procedure's own program it is a local,
// which recursion frames save and restore; added to FProgram it is a global. The program owns it,
// and the raw pointer lets callbacks read it without a lookup.
TfsVariable* AddLocal(TfsScript& Program, const char16_t* Name, TfsVarType Typ, const char16_t* TypeName) {
  auto variable = std::make_unique<TfsVariable>(Name, Typ, TypeName);
  TfsVariable* raw = variable.get();
  Program.Add(Name, std::move(variable));
  return raw;
}

// An argument expression that designates another item (a variable or a
// parameter), as a designator argument does.
class TRefArg : public TfsCustomVariable {
 public:
  // The argument is itself a Variant, so it converts nothing; a value written through it is
  // converted by the target according to the target's own type. The target is not owned and must
  // outlive the link.
  explicit TRefArg(TfsCustomVariable* Target) : TfsCustomVariable(u"", fvtVariant, u""), FTarget(Target) {}
  Variant GetValue() override { return FTarget->GetValue(); }
  void SetValue(const Variant& Value) override { FTarget->SetValue(Value); }

 private:
  TfsCustomVariable* FTarget;
};

// Calls Proc as a designator link does: a frame when it is running
// already, arguments into parameters, the call, var parameters written to
// the link's arguments, the frame restored.
Variant Call(TfsProcVariable* Proc, const std::vector<Variant>& Args, TfsDesignatorItem* Link = nullptr) {
  // Parameters and locals exist once per procedure, not once per activation, so the frame must be
  // saved before the arguments are written. In Down(3) the inner call stores 2 into the same n
  // that still holds the caller's 3. A procedure that is not running has nothing to keep, and -1
  // makes the later restore do nothing.
  const int32_t frame = Proc->Executing() ? Proc->SaveLocalVariables() : -1;
  try {
    for (size_t i = 0; i < Args.size(); ++i) Proc->Params(static_cast<int32_t>(i))->SetValue(Args[i]);
    // The result is held in a local before the frame is restored, because the procedure's items,
    // including those just used by this call, may get the outer activation's values back.
    Variant result = Proc->GetValue();
    if (Link != nullptr) {
      for (int32_t i = 0; i < Proc->Count(); ++i) {
        // Var results are copied out while the parameters still hold the callee's values; after
        // the restore they would be the caller's. Link items are matched to parameters by index,
        // so a link needs an item at each var parameter's position.
        if (Proc->Params(i)->IsVarParam()) Link->Items(i)->SetValue(Proc->Params(i)->GetValue());
      }
    }
    // Link is handed on because an argument may be one of the very items the frame puts back. In
    // the Bump test the argument for x is x itself, and the inner call's new value has to survive
    // the restore of the outer x.
    Proc->RestoreLocalVariables(frame, false, Link);
    return result;
  } catch (...) {
    // A failing call gives back its frame too, but copies no var results. Without this, a stack
    // overflow would leave frames behind and the procedure's outer values lost.
    Proc->RestoreLocalVariables(frame, false, Link);
    throw;
  }
}

// A program below a unit with the system library but without the class
// library, so that tests can register classes as the class library does.
class ProgramObject : public ::testing::Test {
 protected:
  // The parent supplies type names and constants by lookup through the chain, so FProgram itself
  // starts without them and its Count reflects what a test adds.
  ProgramObject() { FProgram.SetParent(valuetest::SystemOnlyUnit()); }
  TfsScript FProgram;
};

TEST(GlobalUnit, HoldsTheSystemVocabularyAsLibraryItems) {
  TfsScript* unit = fsGlobalUnit();
  ASSERT_NE(unit, nullptr);
  // Repeated calls must give the same unit, since programs keep it as their parent and items are
  // shared through it.
  EXPECT_EQ(unit, fsGlobalUnit());
  ASSERT_NE(fsRTTIModules(), nullptr);
  EXPECT_EQ(fsRTTIModules()->front(), &TfsSysFunctions::Create);
  EXPECT_EQ(Text(unit->Variables(u"true")), "Boolean True");
  // A nil object is the Integer 0, which is why the member tests below pass Variant(0) where a
  // script would write nil.
  EXPECT_EQ(Text(unit->Variables(u"nil")), "Integer 0");
  EXPECT_EQ(Text(unit->Variables(u"Null")), "Null");
  EXPECT_EQ(Text(unit->Variables(u"varUString")), "Null");  // not a registered name
  EXPECT_EQ(Text(unit->Variables(u"varString")), "Integer 256");
  EXPECT_EQ(Text(unit->Variables(u"varArray")), "Integer 8192");
  EXPECT_EQ(Text(unit->Variables(u"ExceptionMessage")), "UnicodeString ''");
  EXPECT_EQ(unit->Find(u"ExceptionClassName")->Typ(), fvtString);
  EXPECT_TRUE(unit->FindLocal(u"True")->IsReadOnly());
  EXPECT_EQ(unit->FindLocal(u"True")->AddedBy(), fsAddedByLibrary());
  EXPECT_NE(dynamic_cast<TfsStringHelper*>(unit->FindLocal(u"__StringHelper")), nullptr);
  const auto* arrayHelper = dynamic_cast<TfsArrayHelper*>(unit->FindLocal(u"__ArrayHelper"));
  ASSERT_NE(arrayHelper, nullptr);
  EXPECT_EQ(arrayHelper->Count(), 3);
  // Three index parameters of which one is required: the shared helper serves arrays of one to
  // three dimensions, and the missing indices are passed as Null.
  EXPECT_EQ(arrayHelper->GetNumberOfRequiredParams(), 1);
  EXPECT_EQ(arrayHelper->Typ(), fvtVariant);
  EXPECT_EQ(unit->FindLocal(u"TColor")->Typ(), fvtInt);
  EXPECT_EQ(unit->FindLocal(u"Pointer")->Typ(), fvtVariant);
}

TEST_F(ProgramObject, RegistrationRules) {
  // Ignored registrations raise nothing, so the count taken here is what shows that none of the
  // next three calls added an item. The lower-case "integer" also counts as taken, because names
  // are compared without case.
  const int32_t before = FProgram.Count();
  // A name the global unit holds is not added again.
  FProgram.AddVariable(u"True", u"Integer", Variant(5));
  FProgram.AddConst(u"nil", u"Integer", Variant(5));
  FProgram.AddType(u"integer", fvtString);
  EXPECT_EQ(FProgram.Count(), before);
  EXPECT_EQ(Text(FProgram.Variables(u"True")), "Boolean True");

  // Writing an unknown name adds a Variant variable.
  FProgram.SetVariables(u"x", Variant(5));
  ASSERT_NE(FProgram.FindLocal(u"X"), nullptr);
  EXPECT_EQ(S(FProgram.FindLocal(u"x")->TypeName()), "Variant");
  EXPECT_EQ(FProgram.FindLocal(u"x")->Typ(), fvtVariant);
  EXPECT_EQ(Text(FProgram.Variables(u"x")), "Integer 5");
  EXPECT_EQ(Text(FProgram.Variables(u"missing")), "Null");

  // Typed variables convert; constants keep their value.
  FProgram.AddVariable(u"count", u"Integer", Variant(u"12"));
  // The initial value goes through the same conversion as a later write: the text "12" is stored
  // as the number 12. The 2.5 written next becomes 2, not 3.
  EXPECT_EQ(Text(FProgram.Variables(u"count")), "Integer 12");
  FProgram.SetVariables(u"count", Variant(2.5));
  EXPECT_EQ(Text(FProgram.Variables(u"count")), "Integer 2");
  FProgram.AddConst(u"Limit", u"Int64", Variant(7));
  // Writing to a constant is dropped without an error, so a host gets no sign that its value was
  // not taken. The constant's declared type still shaped its first value: the Integer 7 reads back
  // as Int64.
  FProgram.SetVariables(u"Limit", Variant(8));
  EXPECT_EQ(Text(FProgram.Variables(u"limit")), "Int64 7");

  // Enumerations number their names, sets give one bit each.
  FProgram.AddEnum(u"TColorMode", u"Red, Green ,Blue");
  FProgram.AddEnumSet(u"TColorSet", u"cRed,cGreen,cBlue");
  EXPECT_EQ(Text(FProgram.Variables(u"Red")) + Text(FProgram.Variables(u"Green")) + Text(FProgram.Variables(u"Blue")),
            "Integer 0Integer 1Integer 2");
  EXPECT_EQ(
      Text(FProgram.Variables(u"cRed")) + Text(FProgram.Variables(u"cGreen")) + Text(FProgram.Variables(u"cBlue")),
      "Integer 1Integer 2Integer 4");
  EXPECT_EQ(FProgram.FindLocal(u"Blue")->Typ(), fvtEnum);
  EXPECT_EQ(S(FProgram.FindLocal(u"Blue")->TypeName()), "TColorMode");
  EXPECT_TRUE(FProgram.FindLocal(u"Blue")->IsReadOnly());
  EXPECT_EQ(FProgram.FindLocal(u"TColorMode")->Typ(), fvtEnum);

  // A second host function of one name: the newer one is found.
  FProgram.AddMethod(u"function Twice(a: Integer): Integer", nullptr, u"first");
  FProgram.AddMethod(u"function twice(a, b: Integer): Integer", nullptr, u"second");
  const auto* twice = dynamic_cast<TfsMethodHelper*>(FProgram.Find(u"TWICE"));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(S(twice->Category()), "second");
  EXPECT_EQ(S(twice->Description()), "twice");
  EXPECT_EQ(twice->Count(), 2);

  // Classes once; forms and components add nothing.
  EXPECT_NE(FProgram.AddClass(TStringList::StaticClass(), u"TStrings"), nullptr);
  // A class that is already registered gives nullptr instead of the existing item, so callers that
  // go on to add members must check the result.
  EXPECT_EQ(FProgram.AddClass(TStringList::StaticClass(), u"TStrings"), nullptr);
  const int32_t count = FProgram.Count();
  TComponent form;
  FProgram.AddForm(&form);
  FProgram.AddComponent(&form);
  EXPECT_EQ(FProgram.Count(), count);

  // Objects are handles typed with their class name.
  TStringList hostList;
  // The variable holds a handle, not the object, and the list on the stack stays the test's own.
  // The handle is checked here against TStrings, an ancestor of the registered TStringList, and
  // still resolves to the same pointer.
  FProgram.AddObject(u"Lines", &hostList);
  EXPECT_EQ(S(FProgram.FindLocal(u"Lines")->TypeName()), "TStringList");
  EXPECT_EQ(fsCheckedObject(FProgram.Variables(u"Lines"), TStrings::StaticClass()), &hostList);

  // Unnamed items are owned but never found.
  FProgram.Add(u"", std::make_unique<TfsVariable>(u"", fvtInt, u""));
  EXPECT_EQ(FProgram.FindLocal(u""), nullptr);
  EXPECT_EQ(StrToVarType(u"", &FProgram), fvtClass);
}

TEST_F(ProgramObject, ClearKeepsLibraryItemsAndRemovesTheRest) {
  // Without a parent no outer unit holds the vocabulary, so AddRTTI has to register it in this
  // program, where Clear can then be seen to spare it.
  FProgram.SetParent(nullptr);
  FProgram.AddRTTI();
  FProgram.AddRTTI();  // once only
  FProgram.AddMethod(u"procedure Host", nullptr);
  FProgram.AddVariable(u"v", u"Integer", Variant(1));
  FProgram.SetErrorMsg(u"old");
  FProgram.SetErrorPos(u"1:1");
  FProgram.AddCodeLine(u"", u"3:5");
  AddStmt(FProgram, u"1:1", [] {});
  EXPECT_TRUE(FProgram.IsExecutableLine(3));
  FProgram.Clear();
  EXPECT_NE(FProgram.FindLocal(u"Integer"), nullptr);
  EXPECT_NE(FProgram.FindLocal(u"__ArrayHelper"), nullptr);
  EXPECT_EQ(FProgram.FindLocal(u"Host"), nullptr);
  EXPECT_EQ(FProgram.FindLocal(u"v"), nullptr);
  EXPECT_EQ(FProgram.Statement()->Count(), 0);
  EXPECT_FALSE(FProgram.IsExecutableLine(3));
  EXPECT_EQ(S(FProgram.ErrorMsg() + FProgram.ErrorPos() + FProgram.ErrorUnit()), "");
  // Library items that Clear leaves in place are removed by this separate call, after which even
  // the basic type names are gone from the program.
  FProgram.ClearRTTI();
  EXPECT_EQ(FProgram.FindLocal(u"Integer"), nullptr);

  // Items added while AddedBy was a host's mark go with RemoveItems.
  int mark = 0;
  FProgram.SetAddedBy(&mark);
  FProgram.AddVariable(u"a", u"Variant", Variant(1));
  FProgram.SetAddedBy(nullptr);
  FProgram.AddVariable(u"b", u"Variant", Variant(2));
  FProgram.RemoveItems(&mark);
  EXPECT_EQ(FProgram.FindLocal(u"a"), nullptr);
  EXPECT_NE(FProgram.FindLocal(u"b"), nullptr);
}

TEST(ProgramItems, TypedWritesConvertByTheTag) {
  struct TCase {
    TfsVarType Typ;
    Variant Input;
    const char* Expected;
  };
  // Points easy to break: True becomes -1 in an Integer, 1e10 exceeds the 32-bit limit of
  // 2147483647 and raises, and an empty value gives the type's zero while Null raises for an
  // Integer. A date stays a date in a float variable. The Variant, enum, class, array and char
  // tags store what they are given unchanged.
  const std::vector<TCase> cases = {
      {fvtInt, Variant(u"12"), "Integer 12"},
      {fvtInt, Variant(2.5), "Integer 2"},
      {fvtInt, Variant(true), "Integer -1"},
      {fvtInt, Variant(), "Integer 0"},
      {fvtInt, Variant(1e10), "!EVariantOverflowError: Arithmetic overflow error"},
      {fvtInt, Variant::Null(), "!EVariantTypeCastError: Could not convert variant of type (Null) into type (Integer)"},
      {fvtBool, Variant(u"false"), "Boolean False"},
      {fvtBool, Variant(1), "Boolean True"},
      {fvtFloat, Variant(2), "Double 2"},
      {fvtFloat, Variant::FromDate(1.5), "Date 1.5"},
      {fvtFloat, Variant(u"1.5"), "Double 1.5"},
      {fvtFloat, Variant(), "Double 0"},
      {fvtString, Variant(12), "UnicodeString '12'"},
      {fvtString, Variant(), "UnicodeString ''"},
      {fvtInt64, Variant(u"9999999999"), "Int64 9999999999"},
      {fvtInt64, Variant(2.5), "Int64 2"},
      {fvtVariant, Variant::Null(), "Null"},
      {fvtEnum, Variant(u"x"), "UnicodeString 'x'"},
      {fvtClass, Variant(), "Empty"},
      {fvtArray, Variant(3), "Integer 3"},
      {fvtChar, Variant(65), "Integer 65"},
  };
  for (const TCase& c : cases) {
    TfsVariable variable(u"v", c.Typ, u"");
    // The write and the read share one Outcome, so a conversion error raised by the write appears
    // as the case's text just as a read value would.
    EXPECT_EQ(Outcome([&] {
                variable.SetValue(c.Input);
                return variable.GetValue();
              }),
              c.Expected)
        << static_cast<int>(c.Typ) << " " << Text(c.Input);
  }
  // String and Char variables hold text and take writes even when
  // read-only; other read-only variables ignore them.
  TfsStringVariable character(u"c", fvtChar, u"Char");
  character.SetIsReadOnly(true);
  character.SetValue(Variant(65));
  EXPECT_EQ(Text(character.GetValue()), "UnicodeString '65'");
  TfsVariable constant(u"k", fvtInt, u"Integer");
  // The value has to be stored before the read-only flag is set; afterwards the write of 2 is
  // ignored without an error.
  constant.SetValue(Variant(1));
  constant.SetIsReadOnly(true);
  constant.SetValue(Variant(2));
  EXPECT_EQ(Text(constant.GetValue()), "Integer 1");

  // The read hook wins unless it answers Null.
  TfsVariable hooked(u"h", fvtInt, u"Integer");
  hooked.SetValue(Variant(1));
  Variant answer = Variant::Null();
  // The hook is given the stored value and its answer replaces it for that read. As Null means "no
  // answer", a hook cannot hide a stored value behind Null. The answer is captured by reference,
  // so assigning 9 below changes the next read without installing the hook again.
  hooked.SetOnGetVarValue([&](const std::u16string& Name, TfsVarType Typ, const Variant& Old) {
    EXPECT_EQ(S(Name), "h");
    EXPECT_EQ(Typ, fvtInt);
    EXPECT_EQ(Text(Old), "Integer 1");
    return answer;
  });
  EXPECT_EQ(Text(hooked.GetValue()), "Integer 1");
  answer = Variant(9);
  EXPECT_EQ(Text(hooked.GetValue()), "Integer 9");
}

TEST_F(ProgramObject, FunctionsStartTheirResultAfreshAndLocalsPersistUnlessCleared) {
  struct TCase {
    TfsVarType Typ;
    const char16_t* TypeName;
    const char* Expected;
  };
  for (const TCase& c : {TCase{fvtInt, u"Integer", "Integer 0"}, TCase{fvtBool, u"Boolean", "Boolean False"},
                         TCase{fvtString, u"String", "UnicodeString ''"}, TCase{fvtVariant, u"Variant", "Empty"},
                         TCase{fvtFloat, u"Extended", "Double 0"}}) {
    // Each type gets a program of its own, since every round registers a function under the same
    // name F.
    TfsScript program;
    TfsProcVariable* f = AddProc(program, u"F", true, c.Typ, c.TypeName, {});
    std::string seen;
    AddStmt(*f->Program(), u"1:1", [&] { seen = Text(f->RefItem()->GetValue()); });
    // A leftover result is planted before the call, so a function that did not reset its Result
    // would show a converted 1 instead of the type's default. An untyped Variant result starts as
    // Empty, not as Null.
    f->RefItem()->SetValue(Variant(1));
    f->GetValue();
    EXPECT_EQ(seen, c.Expected) << S(c.TypeName);
  }

  TfsProcVariable* p = AddProc(FProgram, u"P", false, fvtInt, u"", {});
  TfsVariable* i = AddLocal(*p->Program(), u"i", fvtInt, u"Integer");
  TfsVariable* s = AddLocal(*p->Program(), u"s", fvtString, u"String");
  TfsVariable* v = AddLocal(*p->Program(), u"v", fvtVariant, u"Variant");
  TfsVariable* b = AddLocal(*p->Program(), u"b", fvtBool, u"Boolean");
  TfsVariable* c = AddLocal(*p->Program(), u"c", fvtChar, u"Char");
  std::vector<std::string> seen;
  // The body records the locals before it changes them, so each entry in seen shows what a call
  // started with. Two runs with two calls each give four entries; the first two are made without
  // clearing and the last two with it.
  AddStmt(*p->Program(), u"1:1", [&] {
    seen.push_back(Text(i->GetValue()) + "|" + Text(s->GetValue()) + "|" + Text(v->GetValue()) + "|" +
                   Text(b->GetValue()) + "|" + Text(c->GetValue()));
    i->SetValue(Variant(7));
    s->SetValue(Variant(u"x"));
    v->SetValue(Variant(1.5));
    b->SetValue(Variant(true));
    c->SetValue(Variant(u"y"));
  });
  AddStmt(FProgram, u"2:1", [&] { Call(p, {}); });
  AddStmt(FProgram, u"3:1", [&] { Call(p, {}); });
  FProgram.Execute();
  FProgram.SetClearLocalVars(true);
  FProgram.Execute();
  ASSERT_EQ(seen.size(), 4u);
  // Before the first write every local reads Null, whatever its declared type; the type's own zero
  // appears only once clearing has been done, as in the last entry.
  EXPECT_EQ(seen[0], "Null|Null|Null|Null|Null");
  // Kept from the call before.
  EXPECT_EQ(seen[1], "Integer 7|UnicodeString 'x'|Double 1.5|Boolean True|UnicodeString 'y'");
  // Cleared (a Char to #0); Booleans keep theirs.
  EXPECT_EQ(seen[3], "Integer 0|UnicodeString ''|Null|Boolean True|UnicodeString '" + std::string(1, '\0') + "'");
  EXPECT_EQ(S(p->Program()->ProgName()), "");
  EXPECT_FALSE(p->Executing());
}

TEST_F(ProgramObject, RecursionRestoresTheCallersLocalsAndReturnsVarResults) {
  TfsProcVariable* down = AddProc(FProgram, u"Down", true, fvtInt, u"Integer", {{u"n", fvtInt, u"Integer", false}});
  TfsVariable* local = AddLocal(*down->Program(), u"v", fvtInt, u"Integer");
  TfsParamItem* n = down->Params(0);
  std::vector<std::string> afterInner;
  AddStmt(*down->Program(), u"1:1", [&] {
    const int32_t mine = n->GetValue().AsInteger();
    local->SetValue(Variant(mine * 10));
    int32_t inner = 0;
    if (mine > 0) inner = Call(down, {Variant(mine - 1)}).AsInteger();
    // This runs after the inner call has returned, so the entries come innermost first. If the
    // frames were not restored, each level would find the deepest call's values here, and all four
    // entries would read "Integer 0/Integer 0".
    afterInner.push_back(Text(n->GetValue()) + "/" + Text(local->GetValue()));
    // Each level adds its own number to the inner result: 0, then 1 + 0 = 1, 2 + 1 = 3 and 3 + 3 =
    // 6. The number comes from the C++ local taken at the start, not from the shared parameter.
    down->RefItem()->SetValue(Variant(mine + inner));
  });
  EXPECT_EQ(Text(Call(down, {Variant(3)})), "Integer 6");
  EXPECT_EQ(afterInner, (std::vector<std::string>{"Integer 0/Integer 0", "Integer 1/Integer 10", "Integer 2/Integer 20",
                                                  "Integer 3/Integer 30"}));
  // Each nested call pushed one frame and took it off again, so none may be left once the
  // outermost call is back.
  EXPECT_EQ(down->FrameCount(), 0);

  // Var parameters changed by the inner call reach the caller's argument.
  TfsProcVariable* bump = AddProc(FProgram, u"Bump", false, fvtInt, u"",
                                  {{u"x", fvtInt, u"Integer", true}, {u"depth", fvtInt, u"Integer", false}});
  TfsParamItem* x = bump->Params(0);
  TfsParamItem* depth = bump->Params(1);
  AddStmt(*bump->Program(), u"1:1", [&] {
    x->SetValue(fsVarOp(x->GetValue(), TfsVarOp::Add, Variant(1)));
    if (depth->GetValue().AsInteger() == 0) return;
    TfsDesignatorItem link;
    link.Add(std::make_unique<TRefArg>(x));
    // depth is a value parameter, so Call does not write to this item. It is there to keep the
    // link's items in step with the parameter positions.
    link.Add(std::make_unique<TRefArg>(depth));
    // A copy is needed for the comparison below, because the nested call stores its own smaller
    // depth into the same parameter item.
    const Variant myDepth = depth->GetValue();
    Call(bump, {x->GetValue(), Variant(myDepth.AsInteger() - 1)}, &link);
    EXPECT_TRUE(depth->GetValue().IsSame(myDepth));  // value parameters are the caller's again
  });
  TfsVariable* a = AddLocal(FProgram, u"a", fvtInt, u"Integer");
  a->SetValue(Variant(0));
  TfsDesignatorItem top;
  top.Add(std::make_unique<TRefArg>(a));
  TfsVariable* two = AddLocal(FProgram, u"two", fvtInt, u"Integer");
  two->SetValue(Variant(2));
  top.Add(std::make_unique<TRefArg>(two));
  // Three activations, for depths 2, 1 and 0, each add 1: x goes from 0 to 1, 2 and 3. The last
  // value passes outward through each link until it reaches a.
  Call(bump, {a->GetValue(), Variant(2)}, &top);
  EXPECT_EQ(Text(a->GetValue()), "Integer 3");

  // A frame index that does not exist changes nothing.
  bump->RestoreLocalVariables(5, false, nullptr);
  bump->RestoreLocalVariables(-1, false, nullptr);
}

TEST_F(ProgramObject, CallsNestDeeperThanTheLimitFailWithStackOverflow) {
  TfsProcVariable* forever = AddProc(FProgram, u"Forever", false, fvtInt, u"", {});
  int32_t calls = 0;
  // The call one past the limit is refused before its body starts, so the counter ends exactly at
  // fsMaxCallDepth and not one above it.
  AddStmt(*forever->Program(), u"7:3", [&] {
    ++calls;
    Call(forever, {});
  });
  AddStmt(FProgram, u"1:1", [&] { Call(forever, {}); });
  EXPECT_EQ(Raised([&] { FProgram.Execute(); }), "!EStackOverflow: Stack overflow");
  EXPECT_EQ(calls, fsMaxCallDepth);
  // Each program records the position of its own failing statement. The main program names the
  // line that made the first call, the procedure's program the line inside the body.
  EXPECT_EQ(S(FProgram.ErrorPos()), "1:1");
  EXPECT_EQ(S(forever->Program()->ErrorPos()), "7:3");
  // The exception passes through every nested Call, whose handler restores its frame. The
  // procedure must come out as not running, or its next ordinary call would be taken for a
  // recursion.
  EXPECT_FALSE(forever->Executing());
  EXPECT_EQ(forever->FrameCount(), 0);
  EXPECT_EQ(FProgram.ProgRunning(), nullptr);
  // The count went back down: a normal call works again.
  TfsProcVariable* once = AddProc(FProgram, u"Once", true, fvtInt, u"Integer", {});
  AddStmt(*once->Program(), u"1:1", [&] { once->RefItem()->SetValue(Variant(1)); });
  EXPECT_EQ(Text(Call(once, {})), "Integer 1");
}

TEST_F(ProgramObject, ACallFindsTheMainProgramAsMarkedAtThatCall) {
  // The main program, which records the procedure running, is looked up
  // once per change of the chain: a mark set or taken away between calls
  // counts from the next call.
  TfsProcVariable* p = AddProc(FProgram, u"P", false, fvtInt, u"", {});
  std::vector<bool> running;
  AddStmt(*p->Program(), u"1:1", [&] { running.push_back(FProgram.ProgRunning() == p->Program()); });
  Call(p, {});
  // Call bypasses Execute, so the mark is set by hand here. While no program in the chain carries
  // it, ProgRunning does not report the procedure, hence false for the first and third calls.
  FProgram.SetMainProg(true);
  Call(p, {});
  FProgram.SetMainProg(false);
  Call(p, {});
  EXPECT_EQ(running, (std::vector<bool>{false, true, false}));
}

TEST_F(ProgramObject, RunFlagsProgramNameAndTheLineHook) {
  // Below the global unit, as hosts run programs: the stop request belongs
  // to the outermost program that is not the global unit.
  FProgram.SetParent(fsGlobalUnit());
  TfsProcVariable* inner = AddProc(FProgram, u"Inner", false, fvtInt, u"", {});
  std::vector<std::string> trace;
  AddStmt(*inner->Program(), u"10:1", [&] {
    // The name is asked of the main program, yet it gives "Inner" while the procedure runs:
    // ProgName and ProgRunning both follow the current call.
    trace.push_back("inner " + S(FProgram.ProgName()) + (FProgram.ProgRunning() == inner->Program() ? " running" : ""));
  });
  AddStmt(*inner->Program(), u"11:1", [&] { trace.push_back("inner 11"); });
  AddStmt(FProgram, u"1:1", [&] { trace.push_back(std::string("main ") + (FProgram.IsRunning() ? "running" : "")); });
  AddStmt(FProgram, u"2:1", [&] { Call(inner, {}); });
  AddStmt(FProgram, u"3:1", [&] { trace.push_back("main 3"); });
  std::vector<std::string> lines;
  bool stopInside = false;
  // The hook is set on the main program but also fires for statements of procedures below it;
  // Sender tells which program the line belongs to. stopInside is read at each line, so the second
  // run can stop without a new hook.
  FProgram.SetOnRunLine([&](TfsScript* Sender, const std::u16string& Unit, const std::u16string& Pos) {
    lines.push_back(S(Pos) + (Sender == inner->Program() ? " in Inner" : "") + S(Unit));
    if (Pos == u"10:1" && stopInside) FProgram.Terminate();
  });
  FProgram.Execute();
  EXPECT_EQ(trace, (std::vector<std::string>{"main running", "inner Inner running", "inner 11", "main 3"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"1:1", "2:1", "10:1 in Inner", "11:1 in Inner", "3:1"}));
  EXPECT_FALSE(FProgram.IsRunning());
  // The mark as main program is still there after the run, unlike the running flag.
  EXPECT_TRUE(FProgram.MainProg());

  // Terminate from the line hook stops the run inside the procedure and
  // after it.
  trace.clear();
  lines.clear();
  stopInside = true;
  FProgram.Execute();
  EXPECT_EQ(trace, (std::vector<std::string>{"main running"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"1:1", "2:1", "10:1 in Inner"}));
  EXPECT_FALSE(FProgram.Terminated());  // reset when the run ends
}

TEST_F(ProgramObject, HostCallsFromTheHostReachScriptFunctions) {
  TfsProcVariable* add = AddProc(FProgram, u"AddTo", true, fvtInt, u"Integer",
                                 {{u"target", fvtInt, u"Integer", true}, {u"amount", fvtInt, u"Integer", false}});
  AddStmt(*add->Program(), u"1:1", [&] {
    const Variant sum = fsVarOp(add->Params(0)->GetValue(), TfsVarOp::Add, add->Params(1)->GetValue());
    add->Params(0)->SetValue(sum);
    add->RefItem()->SetValue(sum);
  });
  Variant params = Variant::ArrayOf(std::vector<Variant>{Variant(5), Variant(3)});
  // CallFunction leaves the array as it was even though the function changed its var parameter: 5
  // + 3 gives 8, but element 0 stays 5. CallFunction1 below writes the 8 back, which is the
  // difference between the two.
  EXPECT_EQ(Text(FProgram.CallFunction(u"addto", params)), "Integer 8");
  EXPECT_EQ(Text(params.GetElement(std::vector<int32_t>{0})), "Integer 5");
  EXPECT_EQ(Text(FProgram.CallFunction1(u"ADDTO", params)), "Integer 8");
  EXPECT_EQ(Text(params.GetElement(std::vector<int32_t>{0})), "Integer 8");  // the var result came back
  EXPECT_EQ(Text(FProgram.CallFunction2(add, Variant::ArrayOf(std::vector<Variant>{Variant(1), Variant(1)}))),
            "Integer 2");
  // No procedure, an unknown name and a name that is not a procedure all give Null instead of an
  // error, so a host cannot tell them from a function that returned Null.
  EXPECT_EQ(Text(FProgram.CallFunction2(nullptr, Variant())), "Null");
  EXPECT_EQ(Text(FProgram.CallFunction(u"Missing", Variant())), "Null");
  EXPECT_EQ(Text(FProgram.CallFunction(u"True", Variant())), "Null");
  EXPECT_EQ(
      Raised([&] {
        // Surplus arguments are an error, unlike an unknown name: the function has parameters 0
        // and 1, so the third argument fails at index 2.
        FProgram.CallFunction(u"AddTo", Variant::ArrayOf(std::vector<Variant>{Variant(1), Variant(2), Variant(3)}));
      }),
      "!EListError: List index out of bounds (2)");

  // A host callback that calls a running function leaves the running
  // activation's values as they were.
  TfsProcVariable* echo = AddProc(FProgram, u"Echo", false, fvtInt, u"", {{u"n", fvtInt, u"Integer", false}});
  std::vector<std::string> seen;
  AddStmt(*echo->Program(), u"1:1", [&] {
    const int32_t n = echo->Params(0)->GetValue().AsInteger();
    // This call comes from C++ while Echo is still running, so CallFunction itself has to save the
    // frame. The parameter is read again afterwards: 0, 1, 2 from the inside out, where a missing
    // restore would give 0 three times.
    if (n > 0) FProgram.CallFunction(u"Echo", Variant::ArrayOf(std::vector<Variant>{Variant(n - 1)}));
    seen.push_back(Text(echo->Params(0)->GetValue()));
  });
  FProgram.CallFunction(u"Echo", Variant::ArrayOf(std::vector<Variant>{Variant(2)}));
  EXPECT_EQ(seen, (std::vector<std::string>{"Integer 0", "Integer 1", "Integer 2"}));

  // Local search by default, the whole chain with sGlobal.
  TfsScript child;
  child.SetParent(&FProgram);
  EXPECT_EQ(Text(child.CallFunction(u"AddTo", params)), "Null");
  // Element 0 has been 8 since CallFunction1 wrote its var result back, so the sum is 8 + 3 = 11
  // and not 5 + 3.
  EXPECT_EQ(Text(child.CallFunction(u"AddTo", params, true)), "Integer 11");
}

TEST_F(ProgramObject, HostFunctionsGetTheirArgumentsAndReturnVarResults) {
  std::vector<std::string> calls;
  FProgram.AddMethod(
      u"function Split(s: String; var head: String; n: Integer = 1): Integer",
      TfsCallMethodEvent([&](TObject* Instance, TClass Class, const std::u16string& Name, Variant& Params) {
        // The handler gets the name in upper case however it was declared, so handlers must
        // compare against upper-case names. A plain function has neither an instance nor a class;
        // the "?" would reveal one.
        calls.push_back(S(Name) + " " + Text(Params) + (Instance == nullptr && Class == nullptr ? "" : "?"));
        const std::vector<int32_t> one{1};
        // Index 1 is the var parameter head. The handler's change to the array is carried back
        // into the parameter item after the call, while s, a value parameter, keeps its text.
        Params.SetElement(one, Variant(u"head"));
        return Variant(42);
      }),
      u"Strings");
  auto* split = dynamic_cast<TfsMethodHelper*>(FProgram.Find(u"Split"));
  ASSERT_NE(split, nullptr);
  // n has a default value and is not counted as required, although the handler still gets an array
  // of three elements.
  EXPECT_EQ(split->GetNumberOfRequiredParams(), 2);
  split->Params(0)->SetValue(Variant(u"a b"));
  split->Params(1)->SetValue(Variant(u"old"));
  split->Params(2)->SetValue(Variant(3));
  EXPECT_EQ(Text(split->GetValue()), "Integer 42");
  EXPECT_EQ(calls, (std::vector<std::string>{"SPLIT Array Variant [0..2]"}));
  EXPECT_EQ(Text(split->Params(1)->GetValue()), "UnicodeString 'head'");
  EXPECT_EQ(Text(split->Params(0)->GetValue()), "UnicodeString 'a b'");

  FProgram.AddMethod(u"function Now: TDateTime",
                     TfsCallMethodEvent([&](TObject*, TClass, const std::u16string&, Variant& Params) {
                       calls.push_back("NOW " + Text(Params));
                       return Variant::FromDate(1);
                     }));
  FProgram.Find(u"Now")->GetValue();
  // A function without parameters passes an Empty value, not an array of length zero, so a handler
  // must not index Params before knowing that there are any.
  EXPECT_EQ(calls.back(), "NOW Empty");

  FProgram.AddMethod(u"procedure Store(var v: Variant; x: Integer)",
                     TfsCallMethodNewEvent([&](TObject*, TClass, const std::u16string& Name, TfsMethodHelper* Caller) {
                       // This handler form gets the helper itself instead of an array and reads
                       // and writes its parameters by 0-based index: 21 * 2 = 42 is stored
                       // straight into v. With two parameters, index 2 is the first that raises.
                       Caller->SetVParam(0, fsVarOp(Caller->GetVParam(1), TfsVarOp::Multiply, Variant(2)));
                       EXPECT_EQ(Raised([&] { Caller->GetVParam(3); }), "!EListError: List index out of bounds (3)");
                       EXPECT_EQ(Raised([&] { Caller->SetVParam(2, Variant()); }),
                                 "!EListError: List index out of bounds (2)");
                       calls.push_back(S(Name));
                       return Variant();
                     }));
  TfsCustomVariable* store = FProgram.Find(u"store");
  store->Params(1)->SetValue(Variant(21));
  store->GetValue();
  EXPECT_EQ(Text(store->Params(0)->GetValue()), "Integer 42");

  FProgram.AddMethod(u"function Silent: Integer", nullptr);
  // Without a handler the call still succeeds and gives the default of the declared result type.
  EXPECT_EQ(Text(FProgram.Find(u"Silent")->GetValue()), "Integer 0");
}

// Registers the class library's shape of TList and TStrings with a
// recording dispatcher.
class ClassMembers : public ProgramObject {
 protected:
  ClassMembers() {
    // The program is its own outermost scope, so that it owns what its
    // constructors make; the system library is registered into it.
    FProgram.SetParent(nullptr);
    // The library mark is what makes Clear spare these items. It is taken off again right after,
    // so that the classes registered below count as the program's own.
    FProgram.SetAddedBy(fsAddedByLibrary());
    FProgram.Add(u"", TfsSysFunctions::Create(&FProgram));
    FProgram.SetAddedBy(nullptr);
    // One dispatcher serves all members. Class is the class that registered the member and
    // Instance the actual object, so a log entry such as "TStrings.CREATE on TStringList" shows an
    // inherited member at work.
    auto record = [this](TObject* Instance, TClass Class, const std::u16string& Name, TfsMethodHelper* Caller) {
      FCalls.push_back(S(Class->ClassName()) + "." + S(Name) +
                       (Instance != nullptr ? " on " + S(Instance->ClassName()) : ""));
      if (Name == u"CREATE") {
        // The instance already exists when the constructor's handler runs, so throwing here
        // exercises the release of an object that is made but not yet returned to the script.
        if (FFailConstructor) throw EfsException(u"refused");
        FMade = Instance;
        return fsObjectToVariant(Instance);
      }
      // This case must stand before the next one: a nil object arrives as a null Instance, which
      // the next line would dereference.
      if (Name == u"ADD" && Instance == nullptr) return Variant(-1);
      if (Name == u"ADD") return Variant(static_cast<TStrings*>(Instance)->Add(Caller->GetVParam(0).AsString()));
      if (Name == u"STRINGS.GET")
        return Variant(static_cast<TStrings*>(Instance)->Strings(Caller->GetVParam(0).AsInteger()));
      if (Name == u"STRINGS.SET") {
        // Parameter 0 is the index and parameter 1 the new value, which follows after all indices.
        static_cast<TStrings*>(Instance)->SetStrings(Caller->GetVParam(0).AsInteger(), Caller->GetVParam(1).AsString());
      }
      return Variant(0);
    };
    // In the library's order: a class's members before its descendants.
    FObject = FProgram.AddClass(TObject::StaticClass(), u"");
    FObject->AddConstructor(u"constructor Create", TfsCallMethodNewEvent(record));
    FStrings = FProgram.AddClass(TStrings::StaticClass(), u"TObject");
    FStrings->AddConstructor(u"constructor Create", TfsCallMethodNewEvent(record));
    FStrings->AddMethod(u"function Add(const S: string): Integer", TfsCallMethodNewEvent(record));
    FStrings->AddDefaultProperty(u"Strings", u"Integer", u"string", TfsCallMethodNewEvent(record));
    FStrings->AddIndexProperty(u"Names", u"Integer", u"string", TfsCallMethodNewEvent(record), true);
    FStringList = FProgram.AddClass(TStringList::StaticClass(), u"TStrings");
    FList = FProgram.AddClass(TList::StaticClass(), u"TObject");
    FList->AddMethod(u"procedure Clear", TfsCallMethodNewEvent(record));
  }

  // Evaluates Class.Create as a designator would.
  Variant Construct(TfsClassVariable* Class) {
    auto* create = dynamic_cast<TfsMethodHelper*>(Class->Find(u"Create"));
    // Find gives the ancestor's constructor, the same item for TStrings and TStringList, and the
    // class value is just 0. The parent reference is therefore what tells the constructor which
    // class to make.
    create->SetParentRef(Class);
    create->SetParentValue(Class->GetValue());
    create->SetProgram(&FProgram);
    return create->GetValue();
  }

  Variant CallMember(TfsClassVariable* Class, const char16_t* Member, const Variant& Object,
                     const std::vector<Variant>& Args = {}) {
    TfsCustomHelper* m = Class->Find(Member);
    // The parameters belong to the member item that all calls share, so an argument left out here
    // keeps the value of the previous call.
    for (size_t i = 0; i < Args.size(); ++i) m->Params(static_cast<int32_t>(i))->SetValue(Args[i]);
    m->SetParentValue(Object);
    m->SetProgram(&FProgram);
    return m->GetValue();
  }

  TfsClassVariable* FObject = nullptr;
  TfsClassVariable* FStrings = nullptr;
  TfsClassVariable* FStringList = nullptr;
  TfsClassVariable* FList = nullptr;
  std::vector<std::string> FCalls;
  TObject* FMade = nullptr;
  bool FFailConstructor = false;
};

TEST_F(ClassMembers, OnlyTheConstructorMakesInstancesAndTheProgramFreesLeftovers) {
  // Reading a class allocates nothing; a type cast passes its value.
  EXPECT_EQ(Text(FStringList->GetValue()), "Integer 0");
  EXPECT_EQ(fsScriptObjectCount(&FProgram), 0);
  // The cast's operand serves one read: the first gives 123, the second is back to 0. A leftover
  // operand would otherwise turn a later plain mention of the class into a cast.
  FStringList->Params(0)->SetValue(Variant(123));
  EXPECT_EQ(Text(FStringList->GetValue()), "Integer 123");
  EXPECT_EQ(Text(FStringList->GetValue()), "Integer 0");

  // The constructor registered on TStrings makes a TStringList when
  // applied to TStringList.
  const Variant list = Construct(FStringList);
  EXPECT_EQ(FCalls.back(), "TStrings.CREATE on TStringList");
  ASSERT_NE(FMade, nullptr);
  EXPECT_EQ(fsCheckedObject(list, TStringList::StaticClass()), FMade);
  EXPECT_EQ(fsScriptObjectCount(&FProgram), 1);
  EXPECT_EQ(Text(CallMember(FStringList, u"Add", list, {Variant(u"one")})), "Integer 0");
  EXPECT_EQ(FCalls.back(), "TStrings.ADD on TStringList");

  // Indexed properties: ".GET" reads, ".SET" gets the value after the index.
  TfsCustomHelper* strings = FStringList->DefProperty();
  // The default property was registered on TStrings and is reached here through its descendant.
  ASSERT_NE(strings, nullptr);
  strings->Params(0)->SetValue(Variant(0));
  strings->SetParentValue(list);
  strings->SetValue(Variant(u"uno"));
  EXPECT_EQ(Text(strings->GetValue()), "UnicodeString 'uno'");
  // The write came before the read, so it is the last entry but one.
  EXPECT_EQ(FCalls[FCalls.size() - 2], "TStrings.STRINGS.SET on TStringList");
  TfsCustomHelper* names = FStringList->Find(u"Names");
  names->SetParentValue(list);
  names->SetValue(Variant(u"ignored"));  // read-only: no call
  EXPECT_EQ(FCalls.back(), "TStrings.STRINGS.GET on TStringList");

  // A failing constructor takes its half-made object with it.
  FFailConstructor = true;
  EXPECT_EQ(Raised([&] { Construct(FStrings); }), "!Exception: refused");
  EXPECT_EQ(fsScriptObjectCount(&FProgram), 1);
  FFailConstructor = false;

  // What the script made and did not free goes with Clear.
  const Variant other = Construct(FObject);
  EXPECT_EQ(fsScriptObjectCount(&FProgram), 2);
  FProgram.Clear();
  EXPECT_EQ(fsScriptObjectCount(&FProgram), 0);
  // The handle is a plain number that outlives its object. It must be looked up again before use,
  // and after Clear the lookup finds nothing.
  EXPECT_EQ(fsFindObject(list.AsInt64()), nullptr);
  EXPECT_EQ(fsFindObject(other.AsInt64()), nullptr);
}

// A nil object reaches the member as no instance (the member decides, as
// Free does nothing); a freed, foreign or made-up handle never does.
TEST_F(ClassMembers, MembersPassNilAndRejectFreedAndForeignObjects) {
  const Variant list = Construct(FStringList);
  TList hostList;
  const Variant host = fsObjectToVariant(&hostList);
  EXPECT_EQ(Outcome([&] { return CallMember(FStrings, u"Add", Variant(0), {Variant(u"x")}); }), "Integer -1");
  EXPECT_EQ(FCalls.back(), "TStrings.ADD");
  EXPECT_EQ(Outcome([&] { return CallMember(FStrings, u"Add", Variant::Null(), {Variant(u"x")}); }), "Integer -1");
  // The handle names a living object, but a TList is no TStrings, so the call is refused before
  // the handler could cast it wrongly. The same handle is accepted by TList's own Clear below.
  EXPECT_EQ(Outcome([&] { return CallMember(FStrings, u"Add", host, {Variant(u"x")}); }), kInvalidObject);
  EXPECT_EQ(Outcome([&] { return CallMember(FStrings, u"Add", Variant(4711), {Variant(u"x")}); }), kInvalidObject);
  EXPECT_EQ(Outcome([&] { return CallMember(FList, u"Clear", host); }), "Integer 0");
  EXPECT_EQ(FCalls.back(), "TList.CLEAR on TList");
  // Freeing the object ends the handle's meaning although the variant still holds the same number;
  // the call below must fail and not reach the freed memory.
  fsFreeScriptObject(FMade);
  EXPECT_EQ(Outcome([&] { return CallMember(FStrings, u"Add", list, {Variant(u"x")}); }), kInvalidObject);
  // A member found through the ancestor checks against its own class.
  EXPECT_EQ(FStringList->Find(u"Add"), FStrings->Find(u"Add"));
}

// A host class with published properties and an event.
class TSwitch : public TComponent {
 public:
  static TClass StaticClass() {
    // The static initializer runs once, on first use, and C++ makes concurrent first calls wait
    // for it. The properties are added before registration, because the class info is moved into
    // the registry at the end.
    static const TClass info = [] {
      auto c = std::make_unique<TfsClassInfo>(u"TSwitch", TComponent::StaticClass(), fsFactoryOf<TSwitch>());
      c->AddProperty(
          TfsPropInfo{u"Enabled",
                      TfsTypeKind::tkEnumeration,
                      u"Boolean",
                      [](TObject* o) { return Variant(static_cast<TSwitch*>(o)->Enabled); },
                      [](TObject* o, const Variant& v) { static_cast<TSwitch*>(o)->Enabled = v.AsInteger(); },
                      {}});
      c->AddProperty(TfsPropInfo{u"Letter",
                                 TfsTypeKind::tkWChar,
                                 u"",
                                 [](TObject* o) { return Variant(static_cast<TSwitch*>(o)->Letter); },
                                 [](TObject* o, const Variant& v) { static_cast<TSwitch*>(o)->Letter = v.AsString(); },
                                 {}});
      // The getter answers with text on purpose: the property's kind, not the getter, decides the
      // type, so scripts read Int64 77. The missing setter makes the property read-only.
      c->AddProperty(
          TfsPropInfo{u"Serial", TfsTypeKind::tkInt64, u"", [](TObject*) { return Variant(u"77"); }, {}, {}});
      // It has just the event setter, with no way to read or write it as a value, so AddClass
      // skips it and AddEvent has to register it.
      c->AddProperty(TfsPropInfo{u"OnFlip", TfsTypeKind::tkMethod, u"", {}, {}, [](TObject* o, TfsEventMethod h) {
                                   static_cast<TSwitch*>(o)->OnFlip = std::move(h);
                                 }});
      return fsRegisterClass(std::move(c));
    }();
    return info;
  }
  TClass ClassType() const override { return StaticClass(); }
  // The arguments are passed by reference, so a handler's var parameters change the caller's
  // vector. Without a handler nothing happens.
  void Flip(std::vector<Variant>& Args) {
    if (OnFlip) OnFlip(Args);
  }
  // Kept as a number so that the test can see what is stored for True: 1, and not the -1 that a
  // typed Integer variable gets.
  int32_t Enabled = 0;
  std::u16string Letter = u"a";
  TfsEventMethod OnFlip;
};

TEST_F(ProgramObject, PublishedPropertiesReadAndWriteByTheirKind) {
  TfsClassVariable* cls = FProgram.AddClass(TSwitch::StaticClass(), u"TComponent");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->Find(u"OnFlip"), nullptr);  // events are registered separately
  TSwitch object;
  object.SetName(u"sw");
  const Variant handle = fsObjectToVariant(&object);
  auto read = [&](const char16_t* Name) {
    TfsCustomHelper* p = cls->Find(Name);
    p->SetParentValue(handle);
    return p->GetValue();
  };
  auto write = [&](const char16_t* Name, const Variant& Value) {
    TfsCustomHelper* p = cls->Find(Name);
    p->SetParentValue(handle);
    p->SetValue(Value);
  };
  EXPECT_EQ(cls->Find(u"Enabled")->Typ(), fvtBool);
  EXPECT_EQ(Text(read(u"Enabled")), "Boolean False");
  write(u"Enabled", Variant(true));
  EXPECT_EQ(object.Enabled, 1);  // stored as 1, read as True
  EXPECT_EQ(Text(read(u"Enabled")), "Boolean True");
  write(u"Letter", Variant(u"xyz"));
  // A character property takes the first character of a longer text. An empty text has none, so
  // the write below raises a range error instead of storing a default.
  EXPECT_EQ(S(object.Letter), "x");
  EXPECT_EQ(Raised([&] { write(u"Letter", Variant(u"")); }), "!ERangeError: Range check error");
  EXPECT_EQ(Text(read(u"Serial")), "Int64 77");
  EXPECT_TRUE(cls->Find(u"Serial")->IsReadOnly());
  write(u"Serial", Variant(1));  // ignored
  EXPECT_EQ(Text(read(u"Name")), "UnicodeString 'sw'");
  // Tag is inherited from TComponent, and the text is converted to the number before the setter
  // gets it.
  write(u"Tag", Variant(u"12"));
  EXPECT_EQ(object.Tag(), 12);
  // A nil object reads Null and takes no write; a handle naming no object
  // stays an error.
  TfsCustomHelper* tag = cls->Find(u"Tag");
  tag->SetParentValue(Variant(0));
  EXPECT_EQ(Outcome([&] { return tag->GetValue(); }), "Null");
  EXPECT_EQ(Raised([&] { tag->SetValue(Variant(3)); }), "no error");
  tag->SetParentValue(Variant(987654));
  EXPECT_EQ(Outcome([&] { return tag->GetValue(); }), kInvalidObject);
  EXPECT_EQ(Raised([&] { tag->SetValue(Variant(3)); }), kInvalidObject);

  // Non-published properties go through their events.
  std::vector<std::string> seen;
  cls->AddProperty(
      u"Busy", u"Boolean",
      [&](TObject* Instance, TClass, const std::u16string& Name) {
        seen.push_back(S(Name) + " of " + S(static_cast<TComponent*>(Instance)->Name()));
        // The event's answer goes through the declared type as well: 5 is read as Boolean True.
        return Variant(5);
      },
      [&](TObject*, TClass, const std::u16string& Name, const Variant& Value) {
        seen.push_back(S(Name) + " := " + Text(Value));
      });
  EXPECT_EQ(Text(read(u"busy")), "Boolean True");
  write(u"Busy", Variant(false));
  EXPECT_EQ(seen, (std::vector<std::string>{"BUSY of sw", "BUSY := Boolean False"}));
}

TEST_F(ProgramObject, EventPropertiesRouteToScriptProcedures) {
  TfsClassVariable* cls = FProgram.AddClass(TSwitch::StaticClass(), u"TComponent");
  // The factory is called with the object and the script procedure when a handler is assigned, and
  // the event it returns connects the two.
  cls->AddEvent(u"OnFlip", [](TObject* Object, TfsProcVariable* Handler) {
    return std::make_unique<TfsCustomEvent>(Object, Handler);
  });
  TfsProcVariable* handler = AddProc(FProgram, u"Flipped", false, fvtInt, u"",
                                     {{u"count", fvtInt, u"Integer", true}, {u"text", fvtString, u"String", false}});
  AddStmt(*handler->Program(), u"1:1",
          [&] { handler->Params(0)->SetValue(fsVarOp(handler->Params(0)->GetValue(), TfsVarOp::Add, Variant(1))); });
  AddLocal(FProgram, u"NotAProc", fvtInt, u"Integer");
  TSwitch object;
  TfsCustomHelper* event = cls->Find(u"onflip");
  ASSERT_NE(event, nullptr);
  event->SetParentValue(fsObjectToVariant(&object));
  event->SetProgram(&FProgram);
  EXPECT_EQ(Text(event->GetValue()), "UnicodeString ''");
  // The name exists but belongs to a variable. Just a procedure is accepted, and the failed
  // assignment leaves the event unset.
  EXPECT_EQ(Raised([&] { event->SetValue(Variant(u"NotAProc")); }), "!Exception: Event handler must be a procedure");
  event->SetValue(Variant(u"flipped"));
  std::vector<Variant> args = {Variant(1), Variant(u"x")};
  object.Flip(args);
  // The handler adds 1 to its var parameter and the result comes back through the argument vector:
  // 1 becomes 2.
  EXPECT_EQ(Text(args[0]), "Integer 2");
  // The text "0" stands for no procedure and detaches the handler, leaving the host's event empty.
  event->SetValue(Variant(u"0"));
  EXPECT_FALSE(object.OnFlip);

  // A handler left in an object after its program was cleared does nothing.
  event->SetValue(Variant(u"Flipped"));
  // Clear destroys the procedure while the object still holds its event. The arguments are set
  // afresh afterwards, so a value still at 1 proves that no script code ran.
  FProgram.Clear();
  args = {Variant(1), Variant(u"x")};
  object.Flip(args);
  EXPECT_EQ(Text(args[0]), "Integer 1");
}

TEST(ProgramItems, ElementHelpersCheckIndicesAndWriteBack) {
  // Characters of a text, 1-based, written back through the parent item.
  TfsStringVariable text(u"s", fvtString, u"String");
  text.SetValue(Variant(u"abc"));
  TfsStringHelper chars;
  chars.SetParentRef(&text);
  chars.SetParentValue(text.GetValue());
  chars.Params(0)->SetValue(Variant(3));
  EXPECT_EQ(Text(chars.GetValue()), "UnicodeString 'c'");
  // One position takes one character: of "XY" only the X is stored, so the text becomes 'abX' and
  // keeps its length.
  chars.SetValue(Variant(u"XY"));
  EXPECT_EQ(Text(text.GetValue()), "UnicodeString 'abX'");
  // For a text of length 3 these are the values just below and just above the range, and a
  // negative one. Reads and writes must both refuse them.
  for (int32_t index : {0, 4, -1}) {
    chars.Params(0)->SetValue(Variant(index));
    EXPECT_EQ(Outcome([&] { return chars.GetValue(); }), "!ERangeError: Range check error") << index;
    EXPECT_EQ(Raised([&] { chars.SetValue(Variant(u"z")); }), "!ERangeError: Range check error") << index;
  }
  chars.Params(0)->SetValue(Variant(1));
  EXPECT_EQ(Raised([&] { chars.SetValue(Variant(u"")); }), "!ERangeError: Range check error");
  EXPECT_EQ(Text(text.GetValue()), "UnicodeString 'abX'");

  // A declared array of four dimensions.
  TfsVariable array(u"a", fvtArray, u"Array");
  // Each pair is a lowest and a highest index, so {0, 0} is a dimension with one element. The
  // indices 1, 2, 0, 4 used below are the upper corner, and 5 in the last dimension is just
  // outside.
  const std::vector<TfsArrayBound> bounds = {{0, 1}, {1, 2}, {0, 0}, {3, 4}};
  array.SetValue(Variant::CreateArray(bounds));
  TfsArrayHelper element(u"", 4, fvtInt, u"Integer");
  element.SetParentRef(&array);
  const std::vector<int32_t> at = {1, 2, 0, 4};
  for (int32_t i = 0; i < 4; ++i) element.Params(i)->SetValue(Variant(at[static_cast<size_t>(i)]));
  element.SetValue(Variant(9));
  EXPECT_EQ(Text(array.GetValue().GetElement(at)), "Integer 9");
  EXPECT_EQ(Text(element.GetValue()), "Integer 9");
  element.Params(3)->SetValue(Variant(5));
  EXPECT_EQ(Outcome([&] { return element.GetValue(); }),
            "!EVariantBadIndexError: Variant or safe array index out of bounds");

  // The general helper: as many indices as the array has, the rest Null.
  TfsVariable vector(u"v", fvtVariant, u"Variant");
  vector.SetValue(Variant::ArrayOf(std::vector<Variant>{Variant(u"x"), Variant(u"y")}));
  // With -1 in place of a dimension count the helper gets its three general index parameters, and
  // Null in the later ones means "not used".
  TfsArrayHelper general(u"__ArrayHelper", -1, fvtVariant, u"");
  general.SetParentRef(&vector);
  general.Params(0)->SetValue(Variant(1));
  general.Params(1)->SetValue(Variant::Null());
  general.Params(2)->SetValue(Variant::Null());
  EXPECT_EQ(Text(general.GetValue()), "UnicodeString 'y'");
  // An index that is not Null counts as given, even 0. Two indices on a one-dimensional array are
  // an error and the second is not dropped.
  general.Params(1)->SetValue(Variant(0));
  EXPECT_EQ(Outcome([&] { return general.GetValue(); }),
            "!EVariantBadIndexError: Variant or safe array index out of bounds");
  // The surplus index is taken back first, so that the error below comes from the value 5 not
  // being an array and not from the number of indices.
  general.Params(1)->SetValue(Variant::Null());
  vector.SetValue(Variant(5));
  EXPECT_EQ(Outcome([&] { return general.GetValue(); }), "!EVariantNotAnArrayError: Variant is not an array");
}

// Stand-in compile glue: records the source and builds the evaluation
// function from it, or fails with a message.
class CompileGlue : public ProgramObject {
 protected:
  // The hooks are global to the process, so the earlier ones are kept and put back by the
  // destructor. The new ones capture this fixture and must not remain installed after it.
  CompileGlue() : FSaved(fsCompilerHooks()) {
    TfsCompilerHooks hooks;
    hooks.MakeILScript = [this](TfsScript& Script, TfsXMLDocument& IL) {
      FSources.push_back(S(Script.Lines().Text()));
      if (FSources.back().find("syntax error") != std::string::npos) {
        Script.SetErrorMsg(u"Expression expected");
        Script.SetErrorPos(u"1:40");
        return false;
      }
      IL.Root()->SetName(u"program");
      return !FSilentFailure;
    };
    hooks.ParseILScript = [](TfsScript& Script, TfsXMLDocument&) {
      // The source text is not parsed: whatever was compiled, the result is this one function.
      // That is why the test checks the recorded sources separately from the computed value.
      TfsProcVariable* f = AddProc(Script, u"fsEvaluateFUNC", true, fvtVariant, u"Variant", {});
      AddStmt(*f->Program(), u"1:1", [f, &Script] {
        // Evaluate compiles the expression in a program below the one it is asked on, so base is
        // found through the parent: 1 + 2 gives the expected 3. The function pointer is captured
        // by value because the local f ends with the hook.
        const Variant base = Script.Parent()->Variables(u"base");
        f->RefItem()->SetValue(fsVarOp(base, TfsVarOp::Add, Variant(2)));
      });
      return true;
    };
    fsSetCompilerHooks(hooks);
  }
  ~CompileGlue() override { fsSetCompilerHooks(FSaved); }

  TfsCompilerHooks FSaved;
  std::vector<std::string> FSources;
  bool FSilentFailure = false;
};

TEST_F(ProgramObject, CompileWithoutALanguageRaisesLanguageNotFound) {
  const TfsCompilerHooks saved = fsCompilerHooks();
  fsSetCompilerHooks(TfsCompilerHooks());
  FProgram.SetSyntaxType(u"BasicScript");
  // A missing language raises an exception naming the language, whereas a source that does not
  // compile makes Compile return false.
  EXPECT_EQ(Raised([&] { FProgram.Compile(); }), "!Exception: Language 'BasicScript' not found");
  fsSetCompilerHooks(saved);
}

TEST_F(CompileGlue, CompileReportsFailuresAndEvaluateWrapsTheExpression) {
  FProgram.Lines().SetText(u"begin end.");
  // A position left from earlier must not survive a successful compile, or the host would show an
  // old error.
  FProgram.SetErrorPos(u"9:9");
  EXPECT_TRUE(FProgram.Compile());
  EXPECT_EQ(S(FProgram.ErrorPos()), "");
  FProgram.Lines().SetText(u"syntax error");
  EXPECT_FALSE(FProgram.Compile());
  EXPECT_EQ(S(FProgram.ErrorMsg()), "Expression expected");
  EXPECT_EQ(S(FProgram.ErrorPos()), "1:40");
  FSilentFailure = true;
  FProgram.Lines().SetText(u"x");
  EXPECT_FALSE(FProgram.Compile());  // a failure without a message is still a failure
  FSilentFailure = false;

  FProgram.AddVariable(u"base", u"Integer", Variant(1));
  bool hookCalled = false;
  FProgram.SetOnRunLine([&](TfsScript*, const std::u16string&, const std::u16string&) { hookCalled = true; });
  const std::vector<std::pair<const char16_t*, std::string>> languages = {
      {u"PascalScript", "function fsEvaluateFUNC: Variant; begin Result := base + 2 end; begin end.\r\n"},
      {u"C++Script", "Variant fsEvaluateFUNC() { return base + 2; } {}\r\n"},
      {u"basicscript", "function fsEvaluateFUNC\r\nreturn base + 2\r\nend function\r\n"},
      {u"JScript", "function fsEvaluateFUNC() { return (base + 2); }\r\n"},
      {u"Other", ""},
  };
  for (const auto& [language, source] : languages) {
    FProgram.SetSyntaxType(language);
    EXPECT_EQ(Text(FProgram.Evaluate(u"base + 2")), "Integer 3") << S(language);
    EXPECT_FALSE(FProgram.EvaluteRiseError());
    EXPECT_EQ(FSources.back(), source);
  }
  // The wrapper is not the user's code, so Evaluate must not report its lines to a debugger's
  // hook; afterwards the host's hook has to be back in place.
  EXPECT_FALSE(hookCalled);
  EXPECT_TRUE(static_cast<bool>(FProgram.OnRunLine()));  // restored

  FProgram.SetSyntaxType(u"PascalScript");
  // A failed expression returns the error message as an ordinary string. EvaluteRiseError is what
  // lets a host tell it from an expression whose value is that text, and a successful Evaluate
  // leaves it false.
  EXPECT_EQ(Text(FProgram.Evaluate(u"syntax error")), "UnicodeString 'Expression expected'");
  EXPECT_TRUE(FProgram.EvaluteRiseError());
}

TEST(GlobalUnit, MessagesGoToTheHostsSink) {
  fsShowMessage(u"dropped without a sink");
  std::vector<std::string> shown;
  fsSetMessageSink([&](const std::u16string& Text) { shown.push_back(S(Text)); });
  fsShowMessage(u"hello");
  // The sink captures a local vector by reference, so it must be removed before the test ends.
  fsSetMessageSink(nullptr);
  fsShowMessage(u"dropped again");
  EXPECT_EQ(shown, (std::vector<std::string>{"hello"}));
}

TEST_F(ProgramObject, ExecutableLinesPerUnit) {
  FProgram.AddCodeLine(u"", u"12:5");
  FProgram.AddCodeLine(u"Lib", u"3:1");
  EXPECT_TRUE(FProgram.IsExecutableLine(12));
  EXPECT_FALSE(FProgram.IsExecutableLine(3));
  EXPECT_TRUE(FProgram.IsExecutableLine(3, u"lib"));
  EXPECT_FALSE(FProgram.IsExecutableLine(12, u"Other"));
}

}  // namespace
