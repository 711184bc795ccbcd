// Statements and execution: loops, branches and jumps with the variable
// values they leave, exit and finally, except with the exception
// variables, case ranges, the line hook and Terminate, and the positions of
// run-time errors. Statements are built as the builder builds them.
// Single-threaded.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/script-engine/ExecTestSupport.h"

namespace {

using namespace exectest;

// Builds small scripts out of statement objects, runs them on the fixture's program P and compares
// the variables they leave with expected text. The five variables are shared by the tests: i
// starts at 99, so a loop that never assigns it can be told from one that does, and the rest start
// at zero or empty. A test makes a builder for the program that is to hold the statements, passes
// them to Fill, calls Execute and then reads variables, error positions or hook lines. Statements
// stay in a program between runs, so a new script needs Clear first.
class Statements : public ExecProgram {
 protected:
  Statements() {
    Int(u"i", 99);
    Int(u"n");
    Int(u"k");
    Var(u"v", fvtVariant, u"Variant", Variant(0));
    Var(u"s", fvtString, u"String");
  }

  // Gives one line such as "i=Integer 99 n=Integer 0 ... " in a fixed order with a space after
  // each entry, the last one too. Tests that compare the whole line must include that trailing
  // space.
  std::string Values() {
    std::string out;
    for (const char16_t* name : {u"i", u"n", u"k", u"v", u"s"}) {
      out += S(name) + "=" + Text(P.Variables(name)) + " ";
    }
    return out;
  }
};

TEST_F(Statements, LoopsAndBranchesLeaveTheExpectedValues) {
  struct TCase {
    const char* Name;
    std::function<TBody(TB&)> Build;
    // Searched for inside the text of Values(), so it may name just a run of neighbouring
    // variables, in the order i, n, k, v, s.
    const char* Expected;
  };
  const TCase cases[] = {
      {"upward range", [](TB& b) { return Body(b.For(u"i", u"1", u"3", Body(b.Let(u"n", u"n + 1")))); },
       "i=Integer 3 n=Integer 3"},
      {"reversed range leaves the variable", [](TB& b) { return Body(b.For(u"i", u"5", u"1", Body(b.Let(u"n", u"n + 1")))); },
       "i=Integer 99 n=Integer 0"},
      {"downto", [](TB& b) { return Body(b.For(u"i", u"3", u"1", Body(b.Let(u"s", u"s + 'x'")), true)); },
       "i=Integer 1 n=Integer 0"},
      {"empty downto", [](TB& b) { return Body(b.For(u"i", u"1", u"3", Body(b.Let(u"n", u"n + 1")), true)); },
       "i=Integer 99 n=Integer 0"},
      // 2^32 passes would overflow a 32-bit count to none.
      {"the full 32-bit range",
       [](TB& b) {
         // The break comes on the third pass, when i has moved two steps up from -2147483648,
         // hence -2147483646.
         return Body(b.For(u"i", u"unminus 2147483648", u"2147483647",
                           Body(b.Let(u"n", u"n + 1"), b.If(u"n = 3", Body(b.Break())))));
       },
       "i=Integer -2147483646 n=Integer 3"},
      {"fractional step", [](TB& b) { return Body(b.VbFor(u"v", u"0", u"1", u"0.25", Body(b.Let(u"n", u"n + 1")))); },
       "i=Integer 99 n=Integer 5 k=Integer 0 v=Double 1"},
      {"negative step", [](TB& b) { return Body(b.VbFor(u"v", u"3", u"1", u"unminus 1", Body(b.Let(u"n", u"n + 1")))); },
       "i=Integer 99 n=Integer 3 k=Integer 0 v=Integer 1"},
      {"break leaves only the inner loop",
       [](TB& b) {
         // Each outer pass resets k. The inner loop adds to n while k is 1 and breaks at k = 2
         // before adding again, so three outer passes give n = 3. A break that also left the outer
         // loop would stop at i = 1.
         return Body(b.Let(u"i", u"0"),
                     b.While(u"i < 3", Body(b.Let(u"i", u"i + 1"), b.Let(u"k", u"0"),
                                            b.While(u"True", Body(b.Let(u"k", u"k + 1"), b.If(u"k = 2", Body(b.Break())),
                                                                  b.Let(u"n", u"n + 1"))))));
       },
       "i=Integer 3 n=Integer 3 k=Integer 2"},
      {"continue in repeat",
       [](TB& b) {
         // The even values 2 and 4 skip the addition but still reach the until condition, so n is
         // 1 + 3 + 5 = 9.
         return Body(b.Let(u"i", u"0"), b.Repeat(Body(b.Let(u"i", u"i + 1"), b.If(u"i mod 2 = 0", Body(b.Continue())),
                                                     b.Let(u"n", u"n + i")),
                                                u"i >= 5"));
       },
       "i=Integer 5 n=Integer 9"},
      {"continue in a three-part for runs the increment",
       [](TB& b) {
         // Only the pass with i = 2 skips the addition, which leaves n = 4. Were the increment
         // skipped too, i would stay at 2 and the loop would not end.
         return Body(b.CppFor(Body(b.Let(u"i", u"0")), u"i < 5", Body(b.Let(u"i", u"i + 1")),
                              Body(b.If(u"i = 2", Body(b.Continue())), b.Let(u"n", u"n + 1"))));
       },
       "i=Integer 5 n=Integer 4"},
      {"inverse repeat runs while the condition holds",
       [](TB& b) { return Body(b.Repeat(Body(b.Let(u"n", u"n + 1")), u"n < 3", true)); }, "n=Integer 3"},
      {"case value in a range",
       [](TB& b) {
         // The second argument of Case is the else part. The value 4 lies within 3 .. 5, so n
         // becomes 2.
         return Body(b.Let(u"i", u"4"),
                     b.Case(u"i", Body(b.Let(u"n", u"3")), Sel(u"1 ]", Body(b.Let(u"n", u"1"))),
                            Sel(u"3 .. 5 ]", Body(b.Let(u"n", u"2")))));
       },
       "i=Integer 4 n=Integer 2"},
      {"case value outside every selector",
       [](TB& b) {
         // The value 2 falls in the gap between 1 and 3 .. 5, so the else part sets n to 3.
         return Body(b.Let(u"i", u"2"),
                     b.Case(u"i", Body(b.Let(u"n", u"3")), Sel(u"1 ]", Body(b.Let(u"n", u"1"))),
                            Sel(u"3 .. 5 ]", Body(b.Let(u"n", u"2")))));
       },
       "i=Integer 2 n=Integer 3"},
      {"if and else",
       [](TB& b) {
         // With i reset to 99, the first condition holds and the second does not, so one statement
         // takes each branch.
         return Body(b.If(u"i > 10", Body(b.Let(u"n", u"1")), Body(b.Let(u"n", u"2"))),
                     b.If(u"i < 10", Body(b.Let(u"k", u"1")), Body(b.Let(u"k", u"2"))));
       },
       "i=Integer 99 n=Integer 1 k=Integer 2"},
      {"increment and decrement calls",
       [](TB& b) { return Body(b.CallStmt(u"n", {}, u"+"), b.CallStmt(u"n", {}, u"+"), b.CallStmt(u"k", {}, u"-")); },
       "n=Integer 2 k=Integer -1"},
      {"compound assignments",
       [](TB& b) {
         // n goes 10, 6, 18. Dividing with "/" then turns the integer 18 in v into the Double 4.5.
         return Body(b.Let(u"n", u"n + 10"), b.Let(u"n", u"n - 4"), b.Let(u"n", u"3 * n"), b.Let(u"v", u"n"),
                     b.Let(u"v", u"v / 4"));
       },
       "n=Integer 18 k=Integer 0 v=Double 4.5"},
  };
  for (const TCase& c : cases) {
    TfsScript& p = P;
    // All cases run on the same program, so the statements and the five variables are put back
    // before each one; otherwise a case would start from the values of the one before.
    p.Statement()->Clear();
    for (const char16_t* name : {u"n", u"k"}) p.SetVariables(name, Variant(0));
    p.SetVariables(u"i", Variant(99));
    p.SetVariables(u"v", Variant(0));
    p.SetVariables(u"s", Variant(u""));
    TB b(p);
    Fill(p.Statement(), c.Build(b));
    p.Execute();
    EXPECT_NE(Values().find(c.Expected), std::string::npos) << c.Name << ": " << Values();
  }
}

// Twenty thousand appends of two characters must give 40000.
TEST_F(Statements, TextAppendsToAVariableHappenInPlace) {
  TB b(P);
  Fill(P.Statement(), Body(b.For(u"i", u"1", u"20000", Body(b.Let(u"s", u"s + 'ab'")))));
  P.Execute();
  const Variant s = P.Variables(u"s");
  EXPECT_EQ(s.TextView().size(), 40000u);
  // The appends went into one buffer: a copy taken now is shared, and the
  // next append leaves that copy as it was.
  P.Statement()->Clear();
  TB more(P);
  Fill(P.Statement(), Body(more.Let(u"s", u"s + 'c'")));
  P.Execute();
  EXPECT_EQ(s.TextView().size(), 40000u);
  EXPECT_EQ(P.Variables(u"s").TextView().size(), 40001u);
}

// In the first run n is 0 and the break ends the block before k is raised. In the second the break
// is not reached, so k must become 1; a break still pending from the first run would leave it at
// 0.
TEST_F(Statements, BreakOutsideALoopDoesNotLeakIntoTheNextRun) {
  TB b(P);
  Fill(P.Statement(), Body(b.If(u"n = 0", Body(b.Break())), b.Let(u"k", u"k + 1")));
  P.Execute();
  EXPECT_EQ(Text(P.Variables(u"k")), "Integer 0");
  P.SetVariables(u"n", Variant(1));
  P.Execute();
  EXPECT_EQ(Text(P.Variables(u"k")), "Integer 1");
}

TEST_F(Statements, ExitLeavesTheProcedureOrTheRunAndFinallyRunsAroundIt) {
  TfsProcVariable* proc = Proc(P, u"Leave", false);
  TB inner(*proc->Program());
  // Passing false as the last argument of Try makes the second body a finally part; true makes it
  // an except part. Here n gets 1 and k gets 1, while the additions of 100 and 1000 are skipped by
  // the exit.
  Fill(proc->Program()->Statement(),
       Body(inner.Try(Body(inner.Let(u"n", u"n + 1"), inner.Exit(), inner.Let(u"n", u"n + 100")),
                      Body(inner.Let(u"k", u"k + 1")), false),
            inner.Let(u"n", u"n + 1000")));
  TfsProcVariable* undone = Proc(P, u"Undone", false);
  TB second(*undone->Program());
  // The exit stands in the finally part itself, and the statement after the try must still run,
  // giving s = 'ab'.
  Fill(undone->Program()->Statement(),
       Body(second.Try(Body(second.Let(u"s", u"s + 'a'")), Body(second.Exit()), false), second.Let(u"s", u"s + 'b'")));
  TB b(P);
  Fill(P.Statement(), Body(b.CallStmt(u"Leave"), b.CallStmt(u"Undone"), b.Let(u"k", u"k + 10"), b.Exit(),
                           b.Let(u"k", u"k + 100")));
  P.Execute();
  // The exit of the protected part survived the finally part; the exit
  // inside a finally part was undone; the main block's exit ended the run.
  EXPECT_EQ(Values(), "i=Integer 99 n=Integer 1 k=Integer 11 v=Integer 0 s=UnicodeString 'ab' ");
  EXPECT_FALSE(P.ExitCalled());
}

TEST_F(Statements, ExceptionsPassFinallyAndReachExcept) {
  Int(u"zero", 0);
  TB b(P);
  // The division fails before its assignment, so n keeps 1. The inner finally part raises k to 1,
  // the outer except part sets s, and the run goes on to i = 7.
  Fill(P.Statement(),
       Body(b.Try(Body(b.Try(Body(b.Let(u"n", u"1"), b.Let(u"n", u"1 div zero"), b.Let(u"n", u"2")),
                             Body(b.Let(u"k", u"k + 1")), false)),
                  Body(b.Let(u"s", u"'caught'")), true),
            b.Let(u"i", u"7")));
  // A stale text is put in beforehand, so the check below proves that handling the error overwrote
  // it.
  P.SetVariables(u"ExceptionMessage", Variant(u"old"));
  P.Execute();
  EXPECT_EQ(Values(), "i=Integer 7 n=Integer 1 k=Integer 1 v=Integer 0 s=UnicodeString 'caught' ");
  EXPECT_EQ(Text(P.Variables(u"ExceptionClassName")), "UnicodeString 'EDivByZero'");
  EXPECT_EQ(Text(P.Variables(u"ExceptionMessage")), "UnicodeString 'Division by zero'");
  // The handled error left no position behind.
  EXPECT_EQ(S(P.ErrorPos()), "");

  // Stack overflow is an error a script can catch.
  TfsProcVariable* forever = Proc(P, u"Forever", false);
  TB inner(*forever->Program());
  // The procedure calls itself without end. k is still 1 from the run above, so 42 can only come
  // from the except part.
  Fill(forever->Program()->Statement(), Body(inner.CallStmt(u"Forever")));
  TB c(P);
  P.Statement()->Clear();
  Fill(P.Statement(), Body(c.Try(Body(c.CallStmt(u"Forever")), Body(c.Let(u"k", u"42")), true)));
  P.Execute();
  EXPECT_EQ(Text(P.Variables(u"k")), "Integer 42");
  EXPECT_EQ(Text(P.Variables(u"ExceptionClassName")), "UnicodeString 'EStackOverflow'");
}

TEST_F(Statements, ACaseRangeReadsItsHighBoundOnlyAboveTheLowBound) {
  int calls = 0;
  // The bound is a method that counts its calls, which makes visible whether the range read it.
  P.AddMethod(u"function High: Integer", [&](TObject*, TClass, const std::u16string&, Variant&) {
    ++calls;
    return Variant(5);
  });
  TB b(P);
  Fill(P.Statement(), Body(b.Case(u"i", Body(), Sel(u"1 , 3 .. High ]", Body(b.Let(u"n", u"n + 1"))))));
  struct TCase {
    int32_t Value;
    int Calls;
    int32_t Matches;
  };
  // 2 is below 3, and 1 already matches the first selector, so neither reads High. 4 and 6 pass
  // the low bound and read it once, and only 4 is within 5.
  for (const TCase& c : {TCase{2, 0, 0}, TCase{1, 0, 1}, TCase{4, 1, 1}, TCase{6, 1, 0}}) {
    calls = 0;
    P.SetVariables(u"n", Variant(0));
    P.SetVariables(u"i", Variant(c.Value));
    P.Execute();
    EXPECT_EQ(calls, c.Calls) << c.Value;
    EXPECT_EQ(P.Variables(u"n").AsInteger(), c.Matches) << c.Value;
  }
}

TEST_F(Statements, TerminateFromTheLineHookStopsNestedCalls) {
  // Statements are made one by one here, so that their lines are known.
  TfsProcVariable* outer = Proc(P, u"Outer", false);
  TfsProcVariable* inner = Proc(P, u"Inner", false);
  TB innerBody(*inner->Program());
  // Each statement made takes the next line: first is 20, bump 21 and the loop 22, because its
  // body is made before it. C++ leaves the order of function arguments open, so nested calls would
  // not fix these lines.
  innerBody.At(20);
  TStmt first = innerBody.Let(u"n", u"n + 1");
  TStmt bump = innerBody.Let(u"k", u"k + 1");
  TStmt loop = innerBody.While(u"True", Body(std::move(bump)));
  Fill(inner->Program()->Statement(), Body(std::move(first), std::move(loop)));
  TB outerBody(*outer->Program());
  outerBody.At(10);
  TStmt call = outerBody.CallStmt(u"Inner");
  TStmt after = outerBody.Let(u"n", u"n + 100");
  Fill(outer->Program()->Statement(), Body(std::move(call), std::move(after)));
  TB b(P);
  TStmt mainCall = b.CallStmt(u"Outer");
  TStmt mainAfter = b.Let(u"n", u"n + 1000");
  Fill(P.Statement(), Body(std::move(mainCall), std::move(mainAfter)));
  std::vector<std::string> lines;
  P.SetOnRunLine([&](TfsScript* Sender, const std::u16string&, const std::u16string& Pos) {
    lines.push_back(S(Pos));
    // Stop on the third pass of the endless loop's body.
    if (Pos == u"21:1" && P.Variables(u"k").AsInteger() == 2) Sender->Terminate();
  });
  P.Execute();
  // Neither n + 100 in Outer nor n + 1000 in the main block ran, so the stop passed through both
  // callers.
  EXPECT_EQ(Text(P.Variables(u"n")), "Integer 1");
  EXPECT_EQ(Text(P.Variables(u"k")), "Integer 2");
  EXPECT_EQ(lines, (std::vector<std::string>{"1:1", "10:1", "20:1", "22:1", "21:1", "21:1", "21:1"}));
  EXPECT_FALSE(P.Terminated());
  EXPECT_FALSE(inner->Executing());

  // The next run starts afresh.
  lines.clear();
  // The hook holds the local vector by reference, so it is taken off and not left on P past the
  // end of the test.
  P.SetOnRunLine(nullptr);
  P.SetVariables(u"k", Variant(-1000000));
  P.Statement()->Clear();
  TB again(P);
  Fill(P.Statement(), Body(again.Let(u"n", u"5")));
  P.Execute();
  EXPECT_EQ(Text(P.Variables(u"n")), "Integer 5");
}

TEST_F(Statements, RunTimeErrorsRecordTheFailingStatementPerProgram) {
  Int(u"zero", 0);
  TfsProcVariable* f = Proc(P, u"F", false);
  TB body(*f->Program());
  body.At(10);
  TStmt fine = body.Let(u"n", u"n + 1");
  TStmt failing = body.Let(u"n", u"1 div zero");
  Fill(f->Program()->Statement(), Body(std::move(fine), std::move(failing)));
  TB b(P);
  TStmt first = b.Let(u"k", u"1");
  TStmt call = b.CallStmt(u"F");
  TStmt last = b.Let(u"k", u"2");
  Fill(P.Statement(), Body(std::move(first), std::move(call), std::move(last)));
  EXPECT_EQ(Raised([&] { P.Execute(); }), "!EDivByZero: Division by zero");
  EXPECT_EQ(S(P.ErrorPos()), "2:1");
  EXPECT_EQ(S(f->Program()->ErrorPos()), "11:1");
  EXPECT_EQ(Text(P.Variables(u"k")), "Integer 1");
  EXPECT_FALSE(P.IsRunning());

  // A loop whose condition fails after its body ran reports the loop, not
  // the body's last statement.
  P.Statement()->Clear();
  P.SetVariables(u"n", Variant(0));
  TB loop(P);
  TStmt step = loop.At(6).Let(u"n", u"n + 1");
  Fill(P.Statement(), Body(loop.At(5).While(u"10 div ( 3 - n ) > 0", Body(std::move(step)))));
  EXPECT_EQ(Raised([&] { P.Execute(); }), "!EDivByZero: Division by zero");
  EXPECT_EQ(S(P.ErrorPos()), "5:1");
  EXPECT_EQ(S(P.LastSourcePos()), "6:1");
}

TEST(StatementPositions, PackAndFormatLineAndColumn) {
  struct TCase {
    const char16_t* Text;
    const char* Back;
  };
  // Line and column each hold up to 4294967295, the largest unsigned 32-bit value. One more, a
  // non-digit or an absent column makes the whole position come back empty.
  for (const TCase& c : {TCase{u"12:5", "12:5"}, TCase{u"1:1", "1:1"}, TCase{u"", ""}, TCase{u"x:1", ""},
                         TCase{u"3:", ""}, TCase{u"4294967295:4294967295", "4294967295:4294967295"},
                         TCase{u"4294967296:1", ""}}) {
    EXPECT_EQ(valuetest::S(fsPosText(fsPackPos(c.Text))), c.Back) << valuetest::S(c.Text);
  }
  TfsScript p;
  // A position that is not in line:column form is still returned word for word by the statement.
  TfsStatement odd(&p, u"", u"here");
  EXPECT_EQ(valuetest::S(odd.SourcePos()), "here");
}

}  // namespace
