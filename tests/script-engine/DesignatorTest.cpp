// Designators and calls: var parameters written back in parameter order,
// arguments read before parameters are written, recursion restoring the
// caller's locals, functions called as statements, string and array
// elements, host functions with var arguments, and late binding on first
// use. Single-threaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/script-engine/ExecTestSupport.h"

namespace {

using namespace exectest;

using TArgs = std::vector<std::unique_ptr<TfsCustomVariable>>;

// These tests put programs together from statement and designator objects instead of compiling a
// whole source text. Proc declares a routine with a program of its own, a TB builds statements for
// one program, and Fill with Body puts them in place. Running P or reading a designator then
// executes them, and the effects are checked in the variables. Args turns texts into argument
// expressions in the order given. They are built for the program passed in, so that must be the
// calling program, not the called one.
TArgs Args(TfsScript& Program, std::initializer_list<const char16_t*> Texts) {
  TArgs out;
  for (const char16_t* text : Texts) out.push_back(Expr(Program, text));
  return out;
}

class Designators : public ExecProgram {};

TEST_F(Designators, TheSameVariableInTwoVarParametersTakesTheLastWrite) {
  TfsVariable* x = Int(u"x", 5);
  TfsProcVariable* two = Proc(P, u"Two", false, {u"var a", u"var b"});
  TB body(*two->Program());
  // With x at 5, a becomes 6 and b becomes 50. The write-back stores 6 and then 50. Had b seen the
  // change to a, the result would be 60.
  Fill(two->Program()->Statement(), Body(body.Let(u"a", u"a + 1"), body.Let(u"b", u"b * 10")));
  TB b(P);
  Fill(P.Statement(), Body(b.CallStmt(u"Two", {u"x", u"x"})));
  P.Execute();
  // Both arguments were read (5) before the call; b was written back last.
  EXPECT_EQ(Text(x->GetValue()), "Integer 50");
}

TEST_F(Designators, ArgumentsAreReadBeforeAnyParameterIsWritten) {
  TfsVariable* log = Var(u"log", fvtInt64, u"Int64", Variant(int64_t{0}));
  // Q(a, b): log := log * 100 + a * 10 + b; if a > 0 then Q(b, a - 1)
  TfsProcVariable* q = Proc(P, u"Q", false, {u"a", u"b"});
  TB body(*q->Program());
  // Each call appends its two arguments as digits. Q(2, 5) leads to Q(5, 1), Q(1, 4), Q(4, 0) and
  // Q(0, 3), so log grows from 25 to 2551 and ends at 2551144003. That is beyond 32 bits, hence
  // the Int64. If a were written before a - 1 was read, the second call would be Q(5, 4).
  Fill(q->Program()->Statement(), Body(body.Let(u"log", u"log * 100 + a * 10 + b"),
                                       body.If(u"a > 0", Body(body.CallStmt(u"Q", {u"b", u"a - 1"})))));
  TB b(P);
  Fill(P.Statement(), Body(b.CallStmt(u"Q", {u"2", u"5"})));
  P.Execute();
  EXPECT_EQ(Text(log->GetValue()), "Int64 2551144003");
  // No frame may be left behind once the recursion has unwound.
  EXPECT_EQ(q->FrameCount(), 0);
}

TEST_F(Designators, RecursionRestoresTheCallersLocals) {
  // Sum(n): t := n; if n > 0 then Result := Sum(n - 1) + t else Result := 0
  TfsProcVariable* sum = Proc(P, u"Sum", true, {u"n"});
  TfsScript& local = *sum->Program();
  TfsVariable* t = Var(local, u"t", fvtInt, u"Integer");
  TB body(local);
  auto recurse = std::make_unique<TfsExpression>(&local);
  // The call stands before t in the sum, so t is read only after the inner call has assigned its
  // own t. If the caller's t were not restored, it would hold the innermost 0 and the total would
  // be 0 instead of 4 + 3 + 2 + 1.
  recurse->AddDesignator(Call(local, sum, Args(local, {u"n - 1"})));
  recurse->AddOperator(u"+");
  recurse->AddDesignator(Ref(local, t));
  ASSERT_TRUE(recurse->Finalize().empty());
  // The target is the function's result variable, taken from RefItem. The else branch reaches it
  // by the name Result.
  TStmt inner = body.Assignment(body.NextPos(), Ref(local, sum->RefItem()), std::move(recurse));
  Fill(local.Statement(),
       Body(body.Let(u"t", u"n"), body.If(u"n > 0", Body(std::move(inner)), Body(body.Let(u"Result", u"0")))));
  std::unique_ptr<TfsDesignator> call = Call(P, sum, Args(P, {u"4"}));
  EXPECT_EQ(Text(call->GetValue()), "Integer 10");
  // The second call must give 10 again, which shows that the first one left nothing behind in the
  // locals or the result.
  EXPECT_EQ(Text(call->GetValue()), "Integer 10");
  EXPECT_FALSE(sum->Executing());
}

TEST_F(Designators, AFunctionCalledAsAStatementRunsWithoutResult) {
  TfsVariable* n = Int(u"n");
  TfsProcVariable* f = Proc(P, u"F", true);
  TB body(*f->Program());
  Fill(f->Program()->Statement(), Body(body.Let(u"n", u"n + 1"), body.Let(u"Result", u"7")));
  TB b(P);
  // The pointer is kept so that the statement can be inspected after the run.
  auto* call = static_cast<TfsCallStmt*>(Add(P.Statement(), b.CallStmt(u"F")));
  P.Execute();
  EXPECT_EQ(Text(n->GetValue()), "Integer 1");
  // A call used as a statement marks its designator as needing no result. The function still runs
  // in full, as n shows.
  EXPECT_FALSE(call->Designator()->NeedResult());
  // Read in an expression, the same function gives its value.
  auto e = std::make_unique<TfsExpression>(&P);
  e->AddDesignator(Call(P, f, {}));
  e->Finalize();
  EXPECT_EQ(Text(e->GetValue()), "Integer 7");
}

TEST_F(Designators, StringAndArrayElements) {
  TfsVariable* s = Var(u"s", fvtString, u"String", Variant(u"abcde"));
  TfsCustomVariable* helper = P.Find(u"__StringHelper");
  ASSERT_NE(helper, nullptr);
  // Builds Text[Index] as two items, the variable and then the string helper that carries the
  // index as its argument. Each call makes a new designator, so the checks do not share one.
  auto element = [&](TfsCustomVariable* Text, const char16_t* Index) {
    auto d = std::make_unique<TfsDesignator>(&P);
    d->AddItem(Text);
    d->AddItem(helper)->Add(Expr(P, Index));
    return Finish(std::move(d));
  };
  std::unique_ptr<TfsDesignator> third = element(s, u"3");
  ASSERT_EQ(third->Kind(), TfsDesignatorKind::dkStringArray);
  const Variant before = s->GetValue();
  // Only the first character of the assigned text is stored, so the string keeps its length.
  third->SetValue(Variant(u"XY"));
  EXPECT_EQ(Text(s->GetValue()), "UnicodeString 'abXde'");
  EXPECT_EQ(Text(before), "UnicodeString 'abcde'");  // a copy taken before keeps its text
  EXPECT_EQ(Text(element(s, u"2")->GetValue()), "UnicodeString 'b'");
  // Indexes run from 1 to the length, here 5, so both 6 and 0 raise, one on reading and the other
  // on writing.
  EXPECT_EQ(Outcome([&] { return element(s, u"6")->GetValue(); }), "!ERangeError: Range check error");
  EXPECT_EQ(Raised([&] { element(s, u"0")->SetValue(Variant(u"q")); }), "!ERangeError: Range check error");
  // Empty text has no character to store, so it is refused instead of shortening the string.
  EXPECT_EQ(Raised([&] { third->SetValue(Variant(u"")); }), "!ERangeError: Range check error");

  // A Variant holding text goes through the general chain.
  TfsVariable* v = Var(u"v", fvtVariant, u"Variant", Variant(u"abcde"));
  std::unique_ptr<TfsDesignator> general = element(v, u"1");
  EXPECT_EQ(general->Kind(), TfsDesignatorKind::dkOther);
  general->SetValue(Variant(u"Z"));
  EXPECT_EQ(Text(v->GetValue()), "UnicodeString 'Zbcde'");

  // An array variable with its element helper.
  const TfsArrayBound bound{1, 3};
  TfsVariable* a = Var(u"a", fvtArray, u"Array", Variant::CreateArray(std::span<const TfsArrayBound>(&bound, 1)));
  auto arrayHelper = std::make_unique<TfsArrayHelper>(u"", 1, fvtInt, u"Integer");
  // The raw pointer is taken before the helper is moved into the program, because afterwards the
  // unique_ptr is empty. The program owns the helper and the variable only refers to it.
  a->SetRefItem(arrayHelper.get());
  P.Add(u"", std::move(arrayHelper));
  auto d = std::make_unique<TfsDesignator>(&P);
  d->AddItem(a);
  d->AddItem(a->RefItem())->Add(Expr(P, u"2"));
  std::unique_ptr<TfsDesignator> second = Finish(std::move(d));
  ASSERT_EQ(second->Kind(), TfsDesignatorKind::dkArray);
  second->SetValue(Variant(42));
  EXPECT_EQ(Text(second->GetValue()), "Integer 42");
  const int32_t index = 2;
  // Reading the variable's own array at index 2 shows that the write reached it, and that the
  // script's index is used unchanged within the bounds 1 to 3.
  EXPECT_EQ(Text(a->GetValue().GetElement(std::span<const int32_t>(&index, 1))), "Integer 42");
}

TEST_F(Designators, AHostFunctionReturnsVarResultsThroughItsArray) {
  TfsVariable* k = Int(u"k", 1);
  TfsVariable* n = Int(u"n", 5);
  std::vector<std::string> seen;
  P.AddMethod(u"procedure Bump(var x: Integer; y: Integer)",
              [&](TObject* Instance, TClass, const std::u16string& Name, Variant& Params) {
                EXPECT_EQ(Instance, nullptr);
                seen.push_back(S(Name));
                int32_t i = 0;
                const Variant x = Params.GetElement(std::span<const int32_t>(&i, 1));
                int32_t j = 1;
                const Variant y = Params.GetElement(std::span<const int32_t>(&j, 1));
                // Storing into the array is how the new value of x gets back to k: 1 + 5 gives 6
                // in the first call and 6 + 5 gives 11 in the second.
                Params.SetElement(std::span<const int32_t>(&i, 1), x + y);
                // This write to a value parameter must be lost. If it reached n, the second call
                // would add 99 and k would end at 105.
                Params.SetElement(std::span<const int32_t>(&j, 1), Variant(99));
                return Variant();
              });
  TB b(P);
  Fill(P.Statement(), Body(b.CallStmt(u"Bump", {u"k", u"n"}), b.CallStmt(u"Bump", {u"k", u"n"})));
  P.Execute();
  EXPECT_EQ(Text(k->GetValue()), "Integer 11");
  EXPECT_EQ(Text(n->GetValue()), "Integer 5");  // a value parameter is not written back
  // The handler receives the name in upper case, although it was declared as Bump.
  EXPECT_EQ(seen, (std::vector<std::string>{"BUMP", "BUMP"}));
}

TEST_F(Designators, LateBindingRebuildsOnceAtFirstUse) {
  TLateBinder binder;
  TfsVariable* late = Var(u"late", fvtVariant, u"Variant");
  Int(u"target", 3);
  std::unique_ptr<TfsDesignator> d = LateDesignator(P, late, DsgnSource({u"target"}));
  EXPECT_EQ(binder.Builds, 0);
  EXPECT_EQ(Text(d->GetValue()), "Integer 3");
  d->SetValue(Variant(4));
  EXPECT_EQ(Text(d->GetValue()), "Integer 4");
  // Three uses cost one build, because the first keeps what it built and drops the XML source.
  EXPECT_EQ(binder.Builds, 1);
  EXPECT_EQ(d->LateBindingXmlSource(), nullptr);
  EXPECT_EQ(Text(P.Variables(u"target")), "Integer 4");

  // A rebuild that fails reports the builder's error at run time and tries
  // again at the next use.
  std::unique_ptr<TfsDesignator> broken = LateDesignator(P, late, DsgnSource({u"nope"}));
  EXPECT_EQ(Outcome([&] { return broken->GetValue(); }), "!Exception: Undeclared identifier: 'nope'");
  EXPECT_EQ(Outcome([&] { return broken->GetValue(); }), "!Exception: Undeclared identifier: 'nope'");
  // The one successful build and the two failed attempts make 3, so a failure is not remembered as
  // a result.
  EXPECT_EQ(binder.Builds, 3);
}

TEST_F(Designators, LateBindingWithoutABuilderIsAClearError) {
  const TfsCompilerHooks saved = fsCompilerHooks();
  // Working on a copy clears just the one hook and leaves the others in place.
  TfsCompilerHooks none = saved;
  none.BuildDesignator = nullptr;
  fsSetCompilerHooks(none);
  TfsVariable* late = Var(u"late", fvtVariant, u"Variant");
  std::unique_ptr<TfsDesignator> d = LateDesignator(P, late, DsgnSource({u"late"}));
  EXPECT_EQ(Outcome([&] { return d->GetValue(); }), "!Exception: Late binding needs the program builder");
  // The hooks are shared by all programs, so the saved set has to go back before another test
  // relies on it.
  fsSetCompilerHooks(saved);
}

}  // namespace
