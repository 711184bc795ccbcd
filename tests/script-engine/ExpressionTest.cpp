// The expression evaluator: trees built from the builder's item sequence,
// their values and static types, the type errors with their positions,
// short-circuit evaluation, membership, "is", writing through a single
// designator and the compound-assignment recognition. Single-threaded.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "script-engine/support/EngineClasses.h"
#include "tests/script-engine/ExecTestSupport.h"
#include "tests/script-engine/SmallStack.h"

namespace {

using namespace exectest;

// Turns a static type tag into the word the tables expect. A tag without a case gives "?", which
// matches no expectation in these tests, so it shows up as a failed comparison.
std::string TagName(TfsVarType Typ) {
  switch (Typ) {
    case fvtInt:
      return "Int";
    case fvtBool:
      return "Bool";
    case fvtFloat:
      return "Float";
    case fvtChar:
      return "Char";
    case fvtString:
      return "String";
    case fvtClass:
      return "Class";
    case fvtArray:
      return "Array";
    case fvtVariant:
      return "Variant";
    case fvtEnum:
      return "Enum";
    case fvtConstructor:
      return "Constructor";
    case fvtInt64:
      return "Int64";
  }
  return "?";
}

// Each test starts with the same small set of variables and adds its own on top. The names i and x
// hold the same value, 2, but are separate variables, which the compound-assignment cases rely on.
class Expressions : public ExecProgram {
 protected:
  Expressions() {
    Int(u"i", 2);
    Var(u"f", fvtFloat, u"Extended", Variant(2.5));
    Var(u"i64", fvtInt64, u"Int64", Variant(int64_t{10}));
    Var(u"s", fvtString, u"String", Variant(u"ab"));
    Var(u"b", fvtBool, u"Boolean", Variant(false));
    Var(u"t", fvtBool, u"Boolean", Variant(true));
    Var(u"x", fvtInt, u"Integer", Variant(2));
    // The Null is not an element but joins its neighbours into a range, so the array means 1 .. 3.
    // That is why 2 is found in it although no element equals 2, while 7 is not.
    const Variant ranges[] = {Variant(1), Variant::Null(), Variant(3)};
    Var(u"a", fvtVariant, u"Variant", Variant::ArrayOf(ranges));
  }

  // "<static type> <value>" or "error at <position>".
  std::string Outcome(std::u16string_view Text) {
    // The text from Build is read only when no tree came back; it then holds the position as
    // line:column.
    std::u16string error;
    std::unique_ptr<TfsExpression> e = TExprText(P, Text).Build(&error);
    if (e == nullptr) return "error at " + S(error);
    // The static type comes from the finished tree, not from the value, so it is shown even when
    // evaluation raises: 1 div 0 gives "Int" followed by the exception text.
    return TagName(e->Typ()) + " " + valuetest::Outcome([&] { return e->GetValue(); });
  }
};

TEST_F(Expressions, ValuesStaticTypesAndTypeErrors) {
  struct TCase {
    const char16_t* Text;
    const char* Expected;
  };
  // The first word is the static type, the second the type of the computed value, and they may
  // differ: 2147483647 + 1 stays Int statically while its value is an Int64. Error columns count
  // characters from 1 and name the operator, not the operand: in 'a' + 1 the literal takes columns
  // 1 to 3 and a space follows, so the "+" is reported at 1:5. The order of the operands matters
  // too, as i64 > f is accepted and f > i64 is not.
  const TCase cases[] = {
      {u"1 + 2 * 3", "Int Integer 7"},
      {u"( 1 + 2 ) * 3", "Int Integer 9"},
      {u"10 - 4 - 3", "Int Integer 3"},
      {u"2 * 3 mod 4", "Int Integer 2"},
      {u"unminus 2 * 3", "Int Integer -6"},
      {u"2 * unminus 3", "Int Integer -6"},
      {u"2 * ( 3 + 4 ) - ( 5 )", "Int Integer 9"},
      // Unary binding: (not 1) = 2, not not (1 = 2).
      {u"not 1 = 2", "Bool Boolean False"},
      {u"not ( 1 = 2 )", "Bool Boolean True"},
      {u"7 / 2", "Float Double 3.5"},
      {u"7 div 2", "Int Integer 3"},
      {u"i * f", "Float Double 5"},
      {u"'ab' + 'c'", "String UnicodeString 'abc'"},
      {u"s + 'c' + 'd'", "String UnicodeString 'abcd'"},
      {u"'abc' < 'abd'", "Bool Boolean True"},
      {u"1 shl 4 or 1", "Int Integer 17"},
      {u"2147483647 + 1", "Int Int64 2147483648"},
      // An Int64 divided by an Integer keeps the static type Int64.
      {u"i64 / i", "Int64 Double 5"},
      {u"i / i64", "Float Double 0.20000000000000001"},
      {u"i64 > f", "Bool Boolean True"},
      {u"f > i64", "error at 1:3"},
      {u"'a' + 1", "error at 1:5"},
      {u"1 + 'a'", "error at 1:3"},
      {u"True + True", "error at 1:6"},
      {u"s and s", "error at 1:3"},
      {u"t xor b", "Bool Boolean True"},
      {u"unminus s", "error at 1:1"},
      // The leftmost innermost error is reported.
      {u"( 'a' + 1 ) + ( True + True )", "error at 1:7"},
      {u"1 + ( 2 * ( 'x' - 1 ) )", "error at 1:17"},
      {u"4 in [ 1 , 3 .. 5 ]", "Bool Boolean True"},
      {u"2 in [ 1 , 3 .. 5 ]", "Bool Boolean False"},
      {u"1 in [ 1 , 3 .. 5 ]", "Bool Boolean True"},
      {u"2 in [ ]", "Bool Boolean False"},
      {u"'b' in [ 'a' .. 'c' ]", "Bool Boolean True"},
      // A variant array with a Null range marker between 1 and 3.
      {u"x in a", "Bool Boolean True"},
      {u"7 in a", "Bool Boolean False"},
      {u"7 in i", "Bool !EVariantNotAnArrayError: Variant is not an array"},
      {u"1 div 0", "Int !EDivByZero: Division by zero"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Outcome(c.Text), c.Expected) << S(c.Text);

  // The static type decides assignments: 7 / 2 does not go into an Integer.
  TfsCustomVariable* integer = P.Find(u"i");
  EXPECT_FALSE(AssignCompatible(integer, Expr(P, u"7 / 2").get(), &P));
  EXPECT_TRUE(AssignCompatible(integer, Expr(P, u"7 div 2").get(), &P));
  // The same division is accepted by an Extended variable, so the refusal above depends on the
  // target and not on the expression alone.
  EXPECT_TRUE(AssignCompatible(P.Find(u"f"), Expr(P, u"7 / 2").get(), &P));
}

TEST_F(Expressions, AndOrStopEarlyOnlyForBooleanOperands) {
  int calls = 0;
  // The counter is captured by reference, so F may only run while this test body is active.
  P.AddMethod(u"function F: Boolean", [&](TObject*, TClass, const std::u16string& Name, Variant&) {
    EXPECT_EQ(S(Name), "F");
    ++calls;
    return Variant(true);
  });
  // This variable holds False just as b does, but its static type is Variant. That alone makes "v
  // and F" call F where "b and F" does not.
  Var(u"v", fvtVariant, u"Variant", Variant(false));
  struct TCase {
    const char16_t* Text;
    int Calls;
    const char* Value;
  };
  const TCase cases[] = {
      {u"b and F", 0, "Boolean False"}, {u"t and F", 1, "Boolean True"}, {u"t or F", 0, "Boolean True"},
      {u"b or F", 1, "Boolean True"},   {u"v and F", 1, "Boolean False"}, {u"F or v", 1, "Boolean True"},
  };
  for (const TCase& c : cases) {
    // Reset before the tree is built, so a call made while building would be counted as well, not
    // only those made by GetValue.
    calls = 0;
    std::unique_ptr<TfsExpression> e = Expr(P, c.Text);
    EXPECT_EQ(Text(e->GetValue()), c.Value) << S(c.Text);
    EXPECT_EQ(calls, c.Calls) << S(c.Text);
  }
}

TEST_F(Expressions, IsChecksTheClassWithoutTouchingDeadObjects) {
  TfsScript& global = *fsGlobalUnit();
  // The class library registers these for scripts; here the test does.
  if (global.FindClass(u"TStrings") == nullptr) {
    // TStrings is registered before TStringList, which names it as its ancestor.
    P.AddClass(TStrings::StaticClass(), u"TPersistent");
    P.AddClass(TStringList::StaticClass(), u"TStrings");
  }
  // The test owns the object and the script variable holds only a handle to it, so the object can
  // be destroyed below without the variable noticing.
  auto list = std::make_unique<TStringList>();
  TfsVariable* o = Var(u"o", fvtClass, u"TStringList", fsObjectToVariant(list.get()));
  // A class variable holding 0 refers to no object, and "is" answers False for it instead of
  // raising.
  Var(u"n", fvtClass, u"TObject", Variant(0));
  // A plain number that is no object handle. Declared as Variant, it gets past the static check,
  // so the evaluation itself has to answer False without following it as a pointer.
  Var(u"bogus", fvtVariant, u"Variant", Variant(123456789));
  // This tree is kept and evaluated again after the object is gone, which shows that the answer is
  // worked out on each evaluation and not remembered from the first.
  std::unique_ptr<TfsExpression> isStrings = Expr(P, u"o is TStrings");
  ASSERT_NE(isStrings, nullptr);
  EXPECT_EQ(isStrings->Typ(), fvtBool);
  EXPECT_EQ(Text(isStrings->GetValue()), "Boolean True");
  EXPECT_EQ(Text(Expr(P, u"o is TStringList")->GetValue()), "Boolean True");
  EXPECT_EQ(Text(Expr(P, u"n is TStrings")->GetValue()), "Boolean False");
  EXPECT_EQ(Text(Expr(P, u"bogus is TStrings")->GetValue()), "Boolean False");
  // The object dies; its handle stays in the variable.
  list.reset();
  EXPECT_EQ(Text(isStrings->GetValue()), "Boolean False");
  // The variable still holds its old non-null value, so the False above comes from recognising the
  // dead object and not from a cleared variable.
  EXPECT_FALSE(o->GetValue().IsNull());
  // Reading the class operand would make an instance: it is never read.
  EXPECT_EQ(fsScriptObjectCount(P.ObjectOwner()), 0);
}

TEST_F(Expressions, ASingleWritableDesignatorTakesWrites) {
  TfsVariable* i = static_cast<TfsVariable*>(P.Find(u"i"));
  std::unique_ptr<TfsExpression> lone = Expr(P, u"i");
  EXPECT_FALSE(lone->IsReadOnly());
  EXPECT_EQ(lone->SingleItem(), i);
  lone->SetValue(Variant(41));
  EXPECT_EQ(Text(i->GetValue()), "Integer 41");
  std::unique_ptr<TfsExpression> sum = Expr(P, u"i + 1");
  EXPECT_TRUE(sum->IsReadOnly());
  EXPECT_EQ(sum->SingleItem(), nullptr);
  // Writing to a read-only expression is ignored without an exception; i keeps the 41 written
  // through the lone designator.
  sum->SetValue(Variant(5));
  EXPECT_EQ(Text(i->GetValue()), "Integer 41");
  std::unique_ptr<TfsExpression> constant = Expr(P, u"True");
  EXPECT_TRUE(constant->IsReadOnly());
  std::unique_ptr<TfsExpression> literal = Expr(P, u"12");
  // A single item need not be a variable: a lone literal gives one too, and its value can be read
  // through it.
  EXPECT_EQ(Text(literal->SingleItem()->GetValue()), "Integer 12");
}

TEST_F(Expressions, OptimizeRecognisesCompoundAssignments) {
  Var(u"v", fvtVariant, u"Variant", Variant(1));
  struct TCase {
    const char16_t* Target;
    const char16_t* Text;
    const char* Result;
    const char* Rest;  // the remaining tree's value when changed
  };
  // A changed tree keeps only the other operand: x - 2 * 3 gives "-" and leaves 6. The target may
  // stand on the right for + and * with numbers, but not for "-", for strings or for a Variant
  // target, where swapping is not accepted. In x + 1 + 2 the outer left operand is x + 1 and not
  // x, so nothing is recognised. The case i + 1 is refused although i equals x, because the
  // variable counts and not its value.
  const TCase cases[] = {
      {u"x", u"x + 1", "+", "Integer 1"},
      {u"x", u"x - 2 * 3", "-", "Integer 6"},
      {u"x", u"x * ( 1 + 1 )", "*", "Integer 2"},
      {u"f", u"f / 4", "/", "Integer 4"},
      {u"x", u"2 * x", "*", "Integer 2"},
      {u"x", u"3 + x", "+", "Integer 3"},
      {u"x", u"1 - x", " ", ""},
      {u"x", u"x + 1 + 2", " ", ""},
      {u"x", u"x div 2", " ", ""},
      {u"x", u"i + 1", " ", ""},
      {u"s", u"s + 'a'", "+", "UnicodeString 'a'"},
      {u"s", u"'a' + s", " ", ""},
      {u"s", u"s strcat 'a'", " ", ""},
      {u"v", u"2 * v", " ", ""},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TfsDesignator> target = Ref(P, P.Find(c.Target));
    std::unique_ptr<TfsExpression> e = Expr(P, c.Text);
    // Optimize alters the tree it is called on, so it has to run before GetValue: for x + 1 the
    // value afterwards is 1 and no longer 3.
    EXPECT_EQ(S(e->Optimize(target.get())), c.Result) << S(c.Text);
    // A single space means the expression was not recognised; Rest is then empty and not compared.
    if (std::string(c.Result) != " ") {
      EXPECT_EQ(Text(e->GetValue()), c.Rest) << S(c.Text);
    }
  }
  // Only a plain variable target qualifies.
  auto call = std::make_unique<TfsDesignator>(&P);
  // Both items are x, so the refusal is due to the designator having two items and not to a
  // different variable.
  call->AddItem(P.Find(u"x"));
  call->AddItem(P.Find(u"x"));
  call->Finalize();
  EXPECT_EQ(S(Expr(P, u"x + 1")->Optimize(call.get())), " ");
}

TEST_F(Expressions, ConstantsTakeTheirTagFromTheirKind) {
  TfsExpression e(&P);
  // The tag passed in is not the one reported: a constant added as a class ends up with the static
  // type Variant.
  e.AddConstWithType(Variant(0), fvtClass);
  EXPECT_TRUE(e.Finalize().empty());
  EXPECT_EQ(e.Typ(), fvtVariant);
  struct TCase {
    Variant Value;
    TfsVarType Typ;
  };
  // Int is not reserved for integers here: a date and Null report it as well, while a currency
  // amount counts as Float.
  const TCase cases[] = {{Variant(true), fvtBool},           {Variant(1.5), fvtFloat},
                         {Variant::FromCurrency(1), fvtFloat}, {Variant(int64_t{5}), fvtInt64},
                         {Variant(u"x"), fvtString},          {Variant::FromDate(1), fvtInt},
                         {Variant::Null(), fvtInt}};
  for (const TCase& c : cases) {
    TfsExpression one(&P);
    one.AddConst(c.Value);
    one.Finalize();
    EXPECT_EQ(TagName(one.Typ()), TagName(c.Typ)) << Text(c.Value);
  }
}

TEST_F(Expressions, MalformedSequencesAreRejectedNotCrashed) {
  TfsExpression unbalanced(&P);
  unbalanced.AddConst(Variant(1));
  // The sequence is refused by the AddOperator call itself, before any Finalize.
  EXPECT_EQ(Raised([&] { unbalanced.AddOperator(u")"); }), "!Exception: Invalid expression: ')' without '('");
  TfsExpression unknown(&P);
  EXPECT_EQ(Raised([&] { unknown.AddOperator(u"**"); }), "!Exception: Invalid expression: unknown operator '**'");
  // A binary operator or ")" where an operand is due: the tree would hold
  // an operator without its operand.
  const std::vector<std::vector<const char16_t*>> missing = {
      {u"1", u"-", u">"}, {u"+"}, {u"(", u")"}, {u"(", u"1", u"+", u")"}, {u"not", u"*"}, {u"unminus", u"="}};
  for (const auto& items : missing) {
    TfsExpression e(&P);
    std::string text;
    const auto add = [&] {
      for (const char16_t* item : items) {
        // Appended before the item is added, so the text printed on a failure ends with the item
        // being handled when it happened.
        text += S(item) + " ";
        if (item == std::u16string_view(u"1")) {
          e.AddConst(Variant(1));
        } else {
          e.AddOperator(item);
        }
      }
    };
    EXPECT_EQ(Raised(add), "!Exception: Expression expected") << text;
  }
}

// A flat chain as the builder feeds it: First, then Count times Op and an
// operand; every item at the next column.
std::unique_ptr<TfsExpression> Chain(TfsScript& Program, const std::function<void(TfsExpression&)>& First,
                                     std::u16string_view Op, const std::function<void(TfsExpression&)>& Operand,
                                     int32_t Count) {
  auto e = std::make_unique<TfsExpression>(&Program);
  int32_t column = 1;
  e->SetSourcePos(Pos(column++));
  First(*e);
  for (int32_t k = 0; k < Count; ++k) {
    // The first operand is at column 1, so the operator of step k is at 2k + 2 and its operand at
    // 2k + 3. The next free column after the chain is therefore 2 * Count + 2.
    e->SetSourcePos(Pos(column++));
    e->AddOperator(Op);
    e->SetSourcePos(Pos(column++));
    Operand(*e);
  }
  // Handed back without Finalize so that callers can append more items. They must call Finalize
  // before asking for the value.
  return e;
}

TEST_F(Expressions, AMillionOperatorsOnASmallStack) {
  constexpr int32_t kCount = smallstack::MillionOr(50000);
  const auto one = [](TfsExpression& E) { E.AddConst(Variant(1)); };
  const auto letter = [](TfsExpression& E) { E.AddConst(Variant(u"a")); };
  // Everything inside runs on the small stack, so building, finalizing, evaluating and destroying
  // these trees must not use a nested call for each operator.
  smallstack::OnStack(smallstack::kSmallStack, [&] {
    std::unique_ptr<TfsExpression> sum = Chain(P, one, u"+", one, kCount);
    EXPECT_EQ(S(sum->Finalize()), "");
    EXPECT_EQ(Text(sum->GetValue()), "Integer " + std::to_string(kCount + 1));
    // Destroyed while still on the small stack, so tearing down the deep tree is covered too, and
    // its memory is released before the next one is built.
    sum.reset();

    // The first operand that does not fit is found at its operator.
    std::unique_ptr<TfsExpression> wrong = Chain(P, one, u"-", one, kCount);
    // The first free column after the chain, for example 100002 with 50000 steps. Finalize has to
    // return exactly this position, since all operators before it have fitting operands.
    wrong->SetSourcePos(Pos(2 * kCount + 2));
    wrong->AddOperator(u"+");
    wrong->AddConst(Variant(true));
    EXPECT_EQ(S(wrong->Finalize()), S(Pos(2 * kCount + 2)));
    wrong.reset();

    // not not ... t: a million unary nodes, each the next one's operand.
    TfsExpression nots(&P);
    for (int32_t k = 0; k < kCount; ++k) nots.AddOperator(u"not");
    nots.AddDesignator(Ref(P, P.Find(u"t")));
    EXPECT_EQ(S(nots.Finalize()), "");
    // The result is True only because kCount is even and the negations cancel out; an odd count
    // would give False.
    EXPECT_EQ(Text(nots.GetValue()), "Boolean True");

    // s := s + 'a' + 'a' + ...: the operands after s become the append tail.
    std::unique_ptr<TfsExpression> append =
        Chain(P, [&](TfsExpression& E) { E.AddDesignator(Ref(P, P.Find(u"s"))); }, u"+", letter, kCount);
    EXPECT_EQ(S(append->Finalize()), "");
    std::unique_ptr<TfsDesignator> s = Ref(P, P.Find(u"s"));
    EXPECT_EQ(S(append->Optimize(s.get())), "+");
    // Of the kCount letters after s the tree itself keeps one, as it does for s + 'a', and the
    // others form the tail. For 50000 letters that makes 49999.
    EXPECT_EQ(append->AppendTail().size(), size_t{kCount - 1});
  });
}

TEST_F(Expressions, LongChainsEvaluateInTheOrderOfShortOnes) {
  // Long enough to be evaluated in a loop rather than by nested calls.
  constexpr int32_t kCount = 300;
  std::string trace;
  int32_t next = 0;
  P.AddMethod(u"function N: Variant", [&](TObject*, TClass, const std::u16string&, Variant&) {
    trace += "n";
    // Each call returns the next number, starting with 1, so a wrong order of calls changes the
    // result of a subtraction.
    return Variant(++next);
  });
  P.AddMethod(u"function A: Variant", [&](TObject*, TClass, const std::u16string&, Variant&) {
    trace += "a";
    const Variant elements[] = {Variant(0), Variant(1)};
    return Variant::ArrayOf(elements);
  });
  P.AddMethod(u"function X: Boolean", [&](TObject*, TClass, const std::u16string&, Variant&) {
    trace += "x";
    return Variant(false);
  });
  int calls = 0;
  P.AddMethod(u"function F: Boolean", [&](TObject*, TClass, const std::u16string&, Variant&) {
    ++calls;
    return Variant(true);
  });
  const auto item = [&](const char16_t* Name) {
    // P is a fixture member and is bound by reference under its own name, while Name is copied,
    // because the parameter no longer exists when the returned function runs.
    return [&P = P, Name](TfsExpression& E) { E.AddDesignator(Ref(P, P.Find(Name))); };
  };

  // Left to right, each step on the result so far: N - N - N ... is
  // 1 - 2 - 3 ... - 301.
  std::unique_ptr<TfsExpression> difference = Chain(P, item(u"N"), u"-", item(u"N"), kCount);
  EXPECT_EQ(S(difference->Finalize()), "");
  // The numbers 1 to 301 add up to 45451. Subtracting that sum from 1 also takes away the leading
  // 1, which the final + 1 puts back: 1 - 45451 + 1 = -45449.
  EXPECT_EQ(Text(difference->GetValue()), "Integer " + std::to_string(1 - (kCount + 1) * (kCount + 2) / 2 + 1));

  // "in" reads its array before its left operand, also in the middle of a
  // long chain: N + N ... in A = X = X ...
  trace.clear();
  next = 0;
  std::unique_ptr<TfsExpression> mixed = Chain(P, item(u"N"), u"+", item(u"N"), kCount);
  mixed->AddOperator(u"in");
  mixed->AddDesignator(Ref(P, P.Find(u"A")));
  for (int32_t k = 0; k < kCount; ++k) {
    mixed->AddOperator(u"=");
    mixed->AddDesignator(Ref(P, P.Find(u"X")));
  }
  EXPECT_EQ(S(mixed->Finalize()), "");
  // The sum 45451 is not among the elements 0 and 1, so "in" gives False. Each following
  // comparison with the False from X then flips the result, and 300 flips lead back to False.
  EXPECT_EQ(Text(mixed->GetValue()), "Boolean False");
  // One call of A comes first, then the 301 calls of N, then the 300 of X.
  EXPECT_EQ(trace, "a" + std::string(kCount + 1, 'n') + std::string(kCount, 'x'));

  // Boolean chains still stop early.
  struct TCase {
    const char16_t* First;
    const char16_t* Op;
    int Calls;
  };
  // F always returns True, so "and" starting from t never finds a reason to stop and makes all 300
  // calls, while "or" starting from b is settled by the first one. The other two are decided by
  // their first operand and call nothing.
  for (const TCase& c : {TCase{u"b", u"and", 0}, TCase{u"t", u"and", kCount}, TCase{u"t", u"or", 0},
                         TCase{u"b", u"or", 1}}) {
    calls = 0;
    std::unique_ptr<TfsExpression> e = Chain(P, item(c.First), c.Op, item(u"F"), kCount);
    EXPECT_EQ(S(e->Finalize()), "");
    e->GetValue();
    EXPECT_EQ(calls, c.Calls) << S(c.First) << " " << S(c.Op);
  }
}

}  // namespace
