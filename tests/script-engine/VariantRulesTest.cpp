// The script value's rules as tables: operations kind by kind, comparisons,
// conversions with their errors and class names, number texts, arrays and
// shared texts. Single-threaded.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "script-engine/support/EngineRuntimeErrors.h"
#include "script-engine/support/EngineVariant.h"
#include "tests/script-engine/ValueTestSupport.h"

namespace {

using namespace valuetest;

// Null and Empty are two separate states: Null + 1 stays Null, while Empty counts as 0, or as an
// empty text, wherever the other operand needs one. These constants sit at namespace scope so that
// the capture-free lambdas in the tables below can name them.
const Variant kNull = Variant::Null();
const Variant kEmpty;
const Variant kInt64Max(int64_t{9223372036854775807});
// Written as -max - 1 because 9223372036854775808 does not fit in int64_t, so the minimum cannot
// be spelled as one negated literal. The tables build the 32-bit minimum in the same way.
const Variant kInt64Min(int64_t{-9223372036854775807 - 1});

// Serves only the failure message of the binary table. The switch has no default, so a compiler
// that checks enum switches can point out an operator added later; a value outside the cases falls
// through to the question mark.
const char* OpName(TfsVarOp Op) {
  switch (Op) {
    case TfsVarOp::Add:
      return "+";
    case TfsVarOp::Subtract:
      return "-";
    case TfsVarOp::Multiply:
      return "*";
    case TfsVarOp::Divide:
      return "/";
    case TfsVarOp::IntDivide:
      return "div";
    case TfsVarOp::Modulus:
      return "mod";
    case TfsVarOp::ShiftLeft:
      return "shl";
    case TfsVarOp::ShiftRight:
      return "shr";
    case TfsVarOp::And:
      return "and";
    case TfsVarOp::Or:
      return "or";
    case TfsVarOp::Xor:
      return "xor";
  }
  return "?";
}

struct TOpCase {
  Variant Left;
  TfsVarOp Op;
  Variant Right;
  // The full text Outcome gives: kind and value, or "!" with the error's class and message. Since
  // the kind is part of the text, a row fails when the number is right but its type is not, as
  // with Integer 6 instead of Int64 6.
  const char* Expected;
};

// Every row runs through fsVarOp and is compared as text, so results and raised errors share one
// table. A new rule needs only a new row under the heading it belongs to.
TEST(VariantRules, BinaryOperationsFollowTheRuleTable) {
  using enum TfsVarOp;
  // Shared by two rows that fail for different reasons: 'a' + 1 has only one text, so it is read
  // as a number, and 'ab' - 'c' has two texts, but only + concatenates.
  const char* const castDouble =
      "!EVariantTypeCastError: Could not convert variant of type (UnicodeString) into type (Double)";
  // Some rows pin the order of checks: Null div 0 is Null, so Null is handled before the zero
  // divisor, while 7 mod Empty raises because Empty counts as 0. Worked values: 7.5 div 2 rounds
  // 7.5 to 8 and gives 4; 1 shl 32 masks the count to 0 and leaves 1; -1 shr 28 keeps the top four
  // of 32 set bits, 15. A remainder takes the sign of the left operand, so -7 mod 2 is -1. An
  // Int64 operand keeps the result Int64 even when it would fit in 32 bits.
  const std::vector<TOpCase> cases = {
      // Integers compute in 64 bits and widen to Int64 only when needed.
      {Variant(1), Add, Variant(2), "Integer 3"},
      {Variant(2147483647), Add, Variant(1), "Int64 2147483648"},
      {Variant(-2147483647 - 1), Subtract, Variant(1), "Int64 -2147483649"},
      {Variant(65536), Multiply, Variant(65536), "Int64 4294967296"},
      {Variant(int64_t{5}), Add, Variant(1), "Int64 6"},
      {Variant::FromSmallint(3), Multiply, Variant::FromByte(4), "Integer 12"},
      {kInt64Max, Add, Variant(1), "!EVariantOverflowError: Arithmetic overflow error"},
      {kInt64Min, Subtract, Variant(1), "!EVariantOverflowError: Arithmetic overflow error"},
      {kInt64Max, Multiply, Variant(2), "!EVariantOverflowError: Arithmetic overflow error"},
      // Floating kinds give Double.
      {Variant(1), Add, Variant(0.5), "Double 1.5"},
      {Variant::FromSingle(0.5f), Add, Variant::FromSingle(0.25f), "Double 0.75"},
      {Variant::FromCurrency(1.5), Multiply, Variant(2), "Double 3"},
      {Variant(1e308), Multiply, Variant(10), "!EOverflow: Floating point overflow"},
      // Null propagates; Empty + x is x, otherwise Empty is 0.
      {kNull, Add, Variant(1), "Null"},
      {Variant(1), Subtract, kNull, "Null"},
      {Variant(u"a"), Add, kNull, "Null"},
      {kNull, And, Variant(true), "Null"},
      {kNull, IntDivide, Variant(0), "Null"},
      {kEmpty, Add, Variant(5), "Integer 5"},
      {Variant(u"a"), Add, kEmpty, "UnicodeString 'a'"},
      {kEmpty, Add, kEmpty, "Empty"},
      {kEmpty, Subtract, Variant(3), "Integer -3"},
      // Texts: two texts concatenate; otherwise a text reads as Double.
      {Variant(u"ab"), Add, Variant(u"c"), "UnicodeString 'abc'"},
      {Variant(u"1"), Add, Variant(2), "Double 3"},
      {Variant(2), Add, Variant(u"1.5"), "Double 3.5"},
      {Variant(u"5"), Subtract, Variant(u"2"), "Double 3"},
      {Variant(u"a"), Add, Variant(1), castDouble},
      {Variant(u"ab"), Subtract, Variant(u"c"), castDouble},
      // Booleans count -1 and 0 in arithmetic.
      {Variant(true), Add, Variant(1), "Integer 0"},
      {Variant(true), Add, Variant(true), "Integer -2"},
      // Dates: plus or minus a number stays a date; two dates differ by days.
      {Variant::FromDate(45292.5), Add, Variant(1), "Date 45293.5"},
      {Variant(1), Add, Variant::FromDate(2), "Date 3"},
      {Variant::FromDate(45292.5), Subtract, Variant(0.5), "Date 45292"},
      {Variant::FromDate(10), Subtract, Variant::FromDate(4), "Double 6"},
      {Variant::FromDate(10), Multiply, Variant(2), "Double 20"},
      // Real division.
      {Variant(7), Divide, Variant(2), "Double 3.5"},
      {Variant(6), Divide, Variant(3), "Double 2"},
      {Variant(u"6"), Divide, Variant(2), "Double 3"},
      {Variant(1), Divide, Variant(0), "!EZeroDivide: Floating point division by zero"},
      {Variant(1.5), Divide, Variant(0.0), "!EZeroDivide: Floating point division by zero"},
      {Variant(0), Divide, Variant(0), "!EInvalidOp: Invalid floating point operation"},
      // Integer division and remainder (floats rounded half to even).
      {Variant(7), IntDivide, Variant(2), "Integer 3"},
      {Variant(-7), IntDivide, Variant(2), "Integer -3"},
      {Variant(7), Modulus, Variant(-2), "Integer 1"},
      {Variant(-7), Modulus, Variant(2), "Integer -1"},
      {Variant(7.5), IntDivide, Variant(2), "Integer 4"},
      {Variant(int64_t{10}), IntDivide, Variant(3), "Int64 3"},
      {Variant(-2147483647 - 1), IntDivide, Variant(-1), "Int64 2147483648"},
      {kInt64Min, IntDivide, Variant(-1), "!EVariantOverflowError: Arithmetic overflow error"},
      {kInt64Min, Modulus, Variant(-1), "Int64 0"},
      {Variant(7), IntDivide, Variant(0), "!EDivByZero: Division by zero"},
      {Variant(7), Modulus, kEmpty, "!EDivByZero: Division by zero"},
      // Shifts: the count masked to the operand's width; shr is logical.
      {Variant(1), ShiftLeft, Variant(31), "Integer -2147483648"},
      {Variant(1), ShiftLeft, Variant(32), "Integer 1"},
      {Variant(-1), ShiftRight, Variant(28), "Integer 15"},
      {Variant(int64_t{1}), ShiftLeft, Variant(32), "Int64 4294967296"},
      {Variant(int64_t{1}), ShiftLeft, Variant(64), "Int64 1"},
      {Variant(int64_t{-1}), ShiftRight, Variant(60), "Int64 15"},
      // Logic: two Booleans are logical, anything else bitwise (True = -1).
      {Variant(true), And, Variant(false), "Boolean False"},
      {Variant(true), Or, Variant(false), "Boolean True"},
      {Variant(true), Xor, Variant(true), "Boolean False"},
      {Variant(12), And, Variant(10), "Integer 8"},
      {Variant(12), Or, Variant(3), "Integer 15"},
      {Variant(12), Xor, Variant(10), "Integer 6"},
      {Variant(true), And, Variant(12), "Integer 12"},
      {Variant(false), Or, Variant(5), "Integer 5"},
      {Variant(u"True"), And, Variant(false), "Boolean False"},
      {Variant(u"12"), And, Variant(10), "Integer 8"},
      {kEmpty, And, Variant(true), "Boolean False"},
      {kEmpty, Or, Variant(5), "Integer 5"},
      {Variant(int64_t{12}), And, Variant(10), "Int64 8"},
      // Arrays and automation objects take part in no arithmetic.
      {Variant::ArrayOf(std::vector<Variant>{Variant(1)}), Add, Variant(1),
       "!EVariantInvalidOpError: Invalid variant operation"},
  };
  for (const TOpCase& c : cases) {
    // The operation runs inside the lambda so that Outcome can turn an engine error into text.
    // Only EfsException is caught there; another exception type would leave the loop and end the
    // test.
    const std::string got = Outcome([&] { return fsVarOp(c.Left, c.Op, c.Right); });
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // operands identify the row, which has no name of its own.
    EXPECT_EQ(got, c.Expected) << Text(c.Left) << " " << OpName(c.Op) << " " << Text(c.Right);
  }
}

TEST(VariantRules, UnaryOperationsAndConcatenation) {
  struct TCase {
    const char* Name;
    // The call is stored, not its result: rows such as -MinInt64 raise, and that must happen
    // inside Outcome's try block, not while the table is being built.
    std::function<Variant()> Compute;
    const char* Expected;
  };
  // Not on a number flips all bits, so not 0 is -1, and 1.4 is first rounded to 1, giving -2. A
  // Boolean, or a text reading as one, stays logical. Negation widens the 32-bit minimum to Int64,
  // but the 64-bit minimum has no wider integer kind and overflows. True counts as -1, hence -True
  // is 1. Null also wins over & concatenation, where Empty texts would simply add nothing.
  const std::vector<TCase> cases = {
      {"not True", [] { return fsVarNot(Variant(true)); }, "Boolean False"},
      {"not 0", [] { return fsVarNot(Variant(0)); }, "Integer -1"},
      {"not Int64 0", [] { return fsVarNot(Variant(int64_t{0})); }, "Int64 -1"},
      {"not Null", [] { return fsVarNot(kNull); }, "Null"},
      {"not Empty", [] { return fsVarNot(kEmpty); }, "Integer -1"},
      {"not 'False'", [] { return fsVarNot(Variant(u"False")); }, "Boolean True"},
      {"not 1.4", [] { return fsVarNot(Variant(1.4)); }, "Integer -2"},
      {"-MinInt", [] { return fsVarNegate(Variant(-2147483647 - 1)); }, "Int64 2147483648"},
      {"-MinInt64", [] { return fsVarNegate(kInt64Min); }, "!EVariantOverflowError: Arithmetic overflow error"},
      {"-Null", [] { return fsVarNegate(kNull); }, "Null"},
      {"-Empty", [] { return fsVarNegate(kEmpty); }, "Integer 0"},
      {"-True", [] { return fsVarNegate(Variant(true)); }, "Integer 1"},
      {"-'2.5'", [] { return fsVarNegate(Variant(u"2.5")); }, "Double -2.5"},
      {"-Date", [] { return fsVarNegate(Variant::FromDate(1.5)); }, "Date -1.5"},
      {"'a' & 1", [] { return fsVarConcat(Variant(u"a"), Variant(1)); }, "UnicodeString 'a1'"},
      {"1.5 & ''", [] { return fsVarConcat(Variant(1.5), Variant(u"")); }, "UnicodeString '1.5'"},
      {"Null & 'a'", [] { return fsVarConcat(kNull, Variant(u"a")); }, "Null"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Outcome(c.Compute), c.Expected) << c.Name;
}

// Unlike arithmetic, comparison does not propagate Null: it yields a definite answer, with Null
// equal to itself and below the other values tried here, Empty included.
TEST(VariantRules, ComparisonsFollowTheLooseNullRulesAndTheOrdinalTextOrder) {
  using enum TfsVarCmp;
  struct TCase {
    Variant Left;
    TfsVarCmp Op;
    Variant Right;
    const char* Expected;  // "T", "F" or an error
  };
  // Used for the last row: a dispatch value that holds a null object pointer compares equal to
  // Empty.
  TfsAutomationObject* noObject = nullptr;
  // The Int64 pair is 2^53 + 1 against 2^53; both become the same Double, so the row passes only
  // if integers are compared as integers. 'a' < 'B' is false because code 97 is above 66. '10' < 9
  // is false since a text against a number compares as numbers; as texts it would be true. True >
  // False holds although True equals -1, so two Booleans are not ordered by their arithmetic
  // values.
  const std::vector<TCase> cases = {
      {Variant(1), Less, Variant(2), "T"},
      {Variant(2), Equal, Variant(2.0), "T"},
      {Variant(int64_t{5}), Equal, Variant(5), "T"},
      {Variant(int64_t{9007199254740993}), Greater, Variant(int64_t{9007199254740992}), "T"},
      {Variant(u"abc"), Less, Variant(u"abd"), "T"},
      {Variant(u"a"), Less, Variant(u"B"), "F"},
      {Variant(u"a"), Equal, Variant(u"A"), "F"},
      {Variant(u"10"), Equal, Variant(10), "T"},
      {Variant(u"10"), Less, Variant(9), "F"},
      {Variant(u"x"), Equal, Variant(1),
       "!EVariantTypeCastError: Could not convert variant of type (UnicodeString) into type (Double)"},
      {kNull, Equal, kNull, "T"},
      {kNull, Equal, Variant(0), "F"},
      {kNull, NotEqual, Variant(1), "T"},
      {kNull, Less, Variant(0), "T"},
      {Variant(0), Greater, kNull, "T"},
      {kNull, GreaterEqual, kNull, "T"},
      {kNull, Less, kEmpty, "T"},
      {kEmpty, Equal, Variant(0), "T"},
      {kEmpty, Equal, Variant(u""), "T"},
      {kEmpty, Equal, Variant(false), "T"},
      {Variant(true), Greater, Variant(false), "T"},
      {Variant(true), Equal, Variant(-1), "T"},
      {Variant(true), Equal, Variant(u"true"), "T"},
      {Variant::FromDate(2), Greater, Variant(1), "T"},
      {Variant::FromDate(2), Equal, Variant(2), "T"},
      {Variant::ArrayOf(std::vector<Variant>{}), Equal, Variant(1),
       "!EVariantInvalidOpError: Invalid variant operation"},
      {Variant::FromDispatch(noObject), Equal, kEmpty, "T"},
  };
  for (const TCase& c : cases) {
    std::string got;
    // The comparison is used as a condition and reported as T or F, so Outcome, which prints a
    // Variant, is not used here. The error branch builds the same text form, which keeps the
    // expected strings alike across tables.
    try {
      got = fsVarCompare(c.Left, c.Op, c.Right) ? "T" : "F";
    } catch (const EfsException& e) {
      got = std::string("!") + e.ClassName() + ": " + S(e.Message());
    }
    // The operator appears as the number of its enum value; look it up in TfsVarCmp when reading a
    // failure.
    EXPECT_EQ(got, c.Expected) << Text(c.Left) << " cmp" << static_cast<int>(c.Op) << " " << Text(c.Right);
  }
}

TEST(VariantRules, ConversionsRoundHalfToEvenAndNameTheKindsInTheirErrors) {
  // The guard must come before the settings change, because its constructor saves what is in force
  // at that moment. Its destructor puts that back on every way out of the test, so later tests do
  // not inherit these settings.
  const TFormatGuard guard;
  // Default settings are set explicitly because rows depend on them: '1,5' must fail as a number,
  // and dates must print as 2024-01-01.
  fsSetFormatSettings(TfsFormatSettings());
  struct TCase {
    const char* Name;
    std::function<Variant()> Compute;
    const char* Expected;
  };
  // Each converted value is wrapped in a Variant again, so the text also shows the kind that came
  // back. Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and the text '1.5' gives 2.
  // Text that is no number raises a cast error, but '99999999999' is a number that does not fit
  // and raises overflow. 0.1f widened to Double is 0.100000001490116 at fifteen digits, so the
  // expected '0.1' requires a Single to be printed at its own precision. A date with no time part
  // prints without a time.
  const std::vector<TCase> cases = {
      {"int(Empty)", [] { return Variant(kEmpty.AsInteger()); }, "Integer 0"},
      {"int(Null)", [] { return Variant(kNull.AsInteger()); },
       "!EVariantTypeCastError: Could not convert variant of type (Null) into type (Integer)"},
      {"int(True)", [] { return Variant(Variant(true).AsInteger()); }, "Integer -1"},
      {"int(2.5)", [] { return Variant(Variant(2.5).AsInteger()); }, "Integer 2"},
      {"int(3.5)", [] { return Variant(Variant(3.5).AsInteger()); }, "Integer 4"},
      {"int(-2.5)", [] { return Variant(Variant(-2.5).AsInteger()); }, "Integer -2"},
      {"int(2147483648.0)", [] { return Variant(Variant(2147483648.0).AsInteger()); },
       "!EVariantOverflowError: Arithmetic overflow error"},
      {"int(Int64 2^31)", [] { return Variant(Variant(int64_t{2147483648}).AsInteger()); },
       "!EVariantOverflowError: Arithmetic overflow error"},
      {"int('12')", [] { return Variant(Variant(u"12").AsInteger()); }, "Integer 12"},
      {"int('$FF')", [] { return Variant(Variant(u"$FF").AsInteger()); }, "Integer 255"},
      {"int('1.5')", [] { return Variant(Variant(u"1.5").AsInteger()); }, "Integer 2"},
      {"int('2.5')", [] { return Variant(Variant(u"2.5").AsInteger()); }, "Integer 2"},
      {"int('abc')", [] { return Variant(Variant(u"abc").AsInteger()); },
       "!EVariantTypeCastError: Could not convert variant of type (UnicodeString) into type (Integer)"},
      {"int('99999999999')", [] { return Variant(Variant(u"99999999999").AsInteger()); },
       "!EVariantOverflowError: Arithmetic overflow error"},
      {"int(Currency 2.5)", [] { return Variant(Variant::FromCurrency(2.5).AsInteger()); }, "Integer 2"},
      {"int64('9223372036854775807')", [] { return Variant(Variant(u"9223372036854775807").AsInt64()); },
       "Int64 9223372036854775807"},
      {"int64(1e19)", [] { return Variant(Variant(1e19).AsInt64()); },
       "!EVariantOverflowError: Arithmetic overflow error"},
      {"float('1.5')", [] { return Variant(Variant(u"1.5").AsDouble()); }, "Double 1.5"},
      {"float('1,5')", [] { return Variant(Variant(u"1,5").AsDouble()); },
       "!EVariantTypeCastError: Could not convert variant of type (UnicodeString) into type (Double)"},
      {"float(True)", [] { return Variant(Variant(true).AsDouble()); }, "Double -1"},
      {"float(Null)", [] { return Variant(kNull.AsDouble()); },
       "!EVariantTypeCastError: Could not convert variant of type (Null) into type (Double)"},
      {"bool('TRUE')", [] { return Variant(Variant(u"TRUE").AsBoolean()); }, "Boolean True"},
      {"bool('false')", [] { return Variant(Variant(u"false").AsBoolean()); }, "Boolean False"},
      {"bool('1')", [] { return Variant(Variant(u"1").AsBoolean()); }, "Boolean True"},
      {"bool('0.0')", [] { return Variant(Variant(u"0.0").AsBoolean()); }, "Boolean False"},
      {"bool('yes')", [] { return Variant(Variant(u"yes").AsBoolean()); },
       "!EVariantTypeCastError: Could not convert variant of type (UnicodeString) into type (Boolean)"},
      {"bool(2)", [] { return Variant(Variant(2).AsBoolean()); }, "Boolean True"},
      {"bool(Null)", [] { return Variant(kNull.AsBoolean()); },
       "!EVariantTypeCastError: Could not convert variant of type (Null) into type (Boolean)"},
      {"str(Null)", [] { return Variant(kNull.AsString()); },
       "!EVariantTypeCastError: Could not convert variant of type (Null) into type (UnicodeString)"},
      {"str(Empty)", [] { return Variant(kEmpty.AsString()); }, "UnicodeString ''"},
      {"str(True)", [] { return Variant(Variant(true).AsString()); }, "UnicodeString 'True'"},
      {"str(Int64)", [] { return Variant(Variant(int64_t{1099511627776}).AsString()); },
       "UnicodeString '1099511627776'"},
      {"str(Currency)", [] { return Variant(Variant::FromCurrency(-2.0001).AsString()); }, "UnicodeString '-2.0001'"},
      {"str(Single 0.1)", [] { return Variant(Variant::FromSingle(0.1f).AsString()); }, "UnicodeString '0.1'"},
      {"str(Date)", [] { return Variant(Variant::FromDate(45292).AsString()); }, "UnicodeString '2024-01-01'"},
      {"str(Date+time)", [] { return Variant(Variant::FromDate(45292.5).AsString()); },
       "UnicodeString '2024-01-01 12:00:00'"},
      {"str(array)", [] { return Variant(Variant::ArrayOf(std::vector<Variant>{}).AsString()); },
       "!EVariantTypeCastError: Could not convert variant of type (Array Variant) into type (UnicodeString)"},
      {"smallint(40000)", [] { return Variant(40000).ToType(varSmallint); },
       "!EVariantOverflowError: Arithmetic overflow error"},
      {"byte('255')", [] { return Variant(u"255").ToType(varByte); }, "Byte 255"},
      {"longword(-1)", [] { return Variant(-1).ToType(varLongWord); },
       "!EVariantOverflowError: Arithmetic overflow error"},
      {"olestr(3)", [] { return Variant(3).ToType(varOleStr); }, "UnicodeString '3'"},
      {"dispatch(3)", [] { return Variant(3).ToType(varDispatch); },
       "!EVariantTypeCastError: Could not convert variant of type (Integer) into type (Dispatch)"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Outcome(c.Compute), c.Expected) << c.Name;
}

TEST(VariantRules, DoubleTextsUseFifteenDigitsAndTheRegionalSeparator) {
  const TFormatGuard guard;
  fsSetFormatSettings(TfsFormatSettings());
  // The switch to exponent form is pinned from both sides: 1e14 prints in full and 1e15 does not,
  // 0.0001 is plain and 0.00001 is not. 123456789012345678 rounds at the fifteenth digit to
  // 1.23456789012346E17. Negative zero loses its sign.
  const std::vector<std::pair<double, const char*>> cases = {
      {0.1, "0.1"},         {1.0 / 3, "0.333333333333333"},
      {1e15, "1E15"},       {1e14, "100000000000000"},
      {0.0001, "0.0001"},   {0.00001, "1E-5"},
      {-1.5e-7, "-1.5E-7"}, {123456789012345678.0, "1.23456789012346E17"},
      {-0.0, "0"},          {2.5, "2.5"},
      {1e100, "1E100"},     {100, "100"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(S(Variant(value).AsString()), expected) << value;

  // Starts from the defaults and changes the separator alone, so the differences below come from
  // that one field.
  TfsFormatSettings comma;
  comma.DecimalSeparator = u',';
  fsSetFormatSettings(comma);
  EXPECT_EQ(S(Variant(1.5).AsString()), "1,5");
  EXPECT_EQ(Outcome([] { return Variant(Variant(u"1,5").AsDouble()); }), "Double 1.5");
  // Checks that the implicit conversion inside an addition follows the same separator as the
  // explicit AsDouble call: 1 + 0,5 gives 1.5.
  EXPECT_EQ(Outcome([] { return Variant(1) + Variant(u"0,5"); }), "Double 1.5");
  // The separator replaces the point instead of joining it, so a text that was valid under the
  // defaults is now refused.
  EXPECT_EQ(Outcome([] { return Variant(Variant(u"1.5").AsDouble()); }),
            "!EVariantTypeCastError: Could not convert variant of type (UnicodeString) into type (Double)");
}

TEST(VariantRules, FloatTextsAcceptOnlyPlainNumbers) {
  // Surrounding spaces are accepted, and digits may be absent on one side of the separator, but a
  // sign or an exponent mark needs digits after it. Range is treated unevenly: 1e-400 underflows
  // to 0 and is accepted, while 1e400 is refused.
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"1.5", "1.5"},  {u" -2.5e3 ", "-2500"}, {u".5", "0.5"},   {u"5.", "5"},     {u"1e-400", "0"},
      {u"1e400", "no"}, {u"inf", "no"},         {u"nan", "no"},   {u"1,000", "no"}, {u"", "no"},
      {u"-", "no"},     {u"1e", "no"},          {u"1.2.3", "no"}, {u"+7", "7"},     {u"0x10", "no"},
  };
  for (const auto& [text, expected] : cases) {
    double value = 0;
    // The separator is passed as an argument both here and when printing, so this test needs no
    // format guard.
    const bool ok = fsTryTextToFloat(text, u'.', value);
    EXPECT_EQ(ok ? S(fsFloatToStr(value, 15, u'.')) : std::string("no"), expected) << S(text);
  }
}

TEST(VariantRules, DateTextsFollowTheSettingsPictures) {
  const TFormatGuard guard;
  fsSetFormatSettings(TfsFormatSettings());
  // A date is a count of days with the time as a fraction: 13:05:09 is 47109 seconds, divided by
  // the 86400 of a day, and the milliseconds are added in the same way.
  const double date = 45292 + (13 * 3600 + 5 * 60 + 9) / 86400.0 + 0.123 / 86400.0;  // 2024-01-01 13:05:09.123
  // The letter m is read by context: after an hour it means minutes, so hh:mm gives 13:05, and
  // elsewhere it means the month. The slash prints as the date separator of the settings, here a
  // hyphen, and quoted text is copied as it stands.
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"yyyy-mm-dd hh:nn:ss.zzz", "2024-01-01 13:05:09.123"},
      {u"d/m/yy", "1-1-24"},
      {u"dddd, mmmm d", "Monday, January 1"},
      {u"ddd mmm", "Mon Jan"},
      {u"h:mm am/pm", "1:05 pm"},
      {u"hh:mm", "13:05"},
      {u"'at' t", "at 13:05"},
      {u"c", "2024-01-01 13:05:09"},
  };
  for (const auto& [picture, expected] : cases) EXPECT_EQ(S(fsFormatDateTime(picture, date)), expected) << S(picture);
  int32_t y = 0, m = 0, d = 0;
  // Day 0 is 1899-12-30, so the whole part -1 selects the 29th and the .25 means 06:00 on that
  // day. Rounding down to -2 would wrongly give the 28th.
  fsDecodeDate(-1.25, y, m, d);  // the fraction counts forward from midnight of 1899-12-29
  // Packs the three parts into one decimal number, 1899 * 10000 + 12 * 100 + 29, so a single check
  // covers them all.
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  // 2024-01-01 was a Monday, so the numbering starts with Sunday as 1.
  EXPECT_EQ(fsDayOfWeek(45292), 2);
  EXPECT_EQ(Raised([] { return fsDateTimeToStr(1e300); }), "!EConvertError: Invalid date value");
  double encoded = 0;
  EXPECT_TRUE(fsTryEncodeDate(2024, 2, 29, encoded));
  EXPECT_FALSE(fsTryEncodeDate(2023, 2, 29, encoded));
}

TEST(VariantRules, ArraysTakeAnyNumberOfDimensionsAndCheckTheirBounds) {
  // Each pair is a low and a high bound, both inclusive, and a low bound may be negative. The
  // sizes are 2, 3, 2 and 2, 24 elements in all.
  const std::vector<TfsArrayBound> bounds = {{1, 2}, {0, 2}, {-1, 0}, {5, 6}};
  Variant array = Variant::CreateArray(bounds);
  EXPECT_EQ(array.VarType(), varArray | varVariant);
  EXPECT_EQ(array.ArrayDimCount(), 4);
  // One index per dimension, in the order of the bounds, and counted from each dimension's own low
  // bound, not from zero.
  const std::vector<int32_t> at = {2, 1, -1, 6};
  array.SetElement(at, Variant(u"x"));
  EXPECT_EQ(Text(array.GetElement(at)), "UnicodeString 'x'");
  // An element never written reads as Empty in an array of variants.
  EXPECT_EQ(Text(array.GetElement(std::vector<int32_t>{1, 1, -1, 6})), "Empty");
  EXPECT_EQ(Raised([&] {
              array.GetElement(std::vector<int32_t>{3, 1, -1, 6});
            }),
            "!EVariantBadIndexError: Variant or safe array index out of bounds");
  // Too few indexes raise the same error as an index beyond its bound.
  EXPECT_EQ(Raised([&] {
              array.GetElement(std::vector<int32_t>{1, 1});
            }),
            "!EVariantBadIndexError: Variant or safe array index out of bounds");
  EXPECT_EQ(Raised([] { Variant(1).GetElement(std::vector<int32_t>{0}); }),
            "!EVariantNotAnArrayError: Variant is not an array");

  // Copies share until one of them changes.
  Variant copy = array;
  // The write must give the copy storage of its own first; otherwise the original would change
  // too, which the next check would show.
  copy.SetElement(at, Variant(2));
  EXPECT_EQ(Text(array.GetElement(at)), "UnicodeString 'x'");
  EXPECT_EQ(Text(copy.GetElement(at)), "Integer 2");
  EXPECT_FALSE(copy.IsSame(array));

  // Typed elements convert on write.
  const TfsArrayBound one{0, 2};
  // The span views a single bound, which makes a one-dimensional array with indexes 0 to 2. With
  // an element type given, unwritten elements start as that type's zero, not as Empty.
  Variant ints = Variant::CreateArray(std::span<const TfsArrayBound>(&one, 1), varInteger);
  EXPECT_EQ(ints.VarType(), varArray | varInteger);
  const int32_t first = 0;
  EXPECT_EQ(Text(ints.GetElement(std::span<const int32_t>(&first, 1))), "Integer 0");
  ints.SetElement(std::span<const int32_t>(&first, 1), Variant(u"5"));
  EXPECT_EQ(Text(ints.GetElement(std::span<const int32_t>(&first, 1))), "Integer 5");
  EXPECT_EQ(Raised([&] { ints.SetElement(std::span<const int32_t>(&first, 1), Variant(u"x")); }),
            "!EVariantTypeCastError: Could not convert variant of type (UnicodeString) into type (Integer)");

  // Redim keeps the elements that stay.
  ints.ArrayRedim(9);
  // Dimensions are numbered from 1 here, while the element indexes follow the array's own bounds.
  EXPECT_EQ(ints.ArrayHighBound(1), 9);
  EXPECT_EQ(Text(ints.GetElement(std::span<const int32_t>(&first, 1))), "Integer 5");

  // 100001 * 100001 is about ten billion elements, which must be refused with an engine error.
  const std::vector<TfsArrayBound> huge = {{0, 100000}, {0, 100000}};
  EXPECT_EQ(Raised([&] { Variant::CreateArray(huge); }),
            "!EVariantArrayCreateError: Error creating variant or safe array");
  const TfsArrayBound inverted{5, 3};
  EXPECT_EQ(Raised([&] { Variant::CreateArray(std::span<const TfsArrayBound>(&inverted, 1)); }),
            "!EVariantArrayCreateError: Error creating variant or safe array");
  // A high bound one below the low bound means zero elements, 4 - 5 + 1, and is valid. The
  // inverted pair above gives 3 - 5 + 1 = -1 and is refused.
  const TfsArrayBound empty{5, 4};
  EXPECT_EQ(Variant::CreateArray(std::span<const TfsArrayBound>(&empty, 1)).ArrayHighBound(1), 4);
}

TEST(VariantRules, TextCopiesShareAndASingleHolderAppendsInPlace) {
  Variant a(u"abc");
  Variant b = a;
  // Equal data pointers prove that copying shared the buffer. The append below must then split it,
  // since a still holds the old text.
  EXPECT_EQ(a.TextView().data(), b.TextView().data());
  b.AppendText(u"d");
  EXPECT_EQ(S(a.TextView()), "abc");
  EXPECT_EQ(S(b.TextView()), "abcd");

  // A single holder grows its own buffer: the storage moves only when the
  // capacity runs out, a few dozen times for ten thousand appends.
  Variant grown(u"x");
  // Collects the distinct addresses of the text. Doubling from one character to 10001 takes about
  // 14 steps, well under the limit of 40, whereas copying on each append could show far more
  // addresses.
  std::set<const char16_t*> buffers;
  for (int i = 0; i < 10000; ++i) {
    fsVarAddTo(grown, Variant(u"y"));
    buffers.insert(grown.TextView().data());
  }
  EXPECT_EQ(grown.TextView().size(), 10001u);
  EXPECT_LT(buffers.size(), 40u);

  Variant self(u"ab");
  // Target and addend are the same object, so the append must not lose the source text when
  // growing the buffer moves it.
  fsVarAddTo(self, self);
  EXPECT_EQ(S(self.TextView()), "abab");
  Variant number(1);
  // On numbers the same call does plain addition, so in-place appending is only the text case of
  // +.
  fsVarAddTo(number, Variant(2));
  EXPECT_EQ(Text(number), "Integer 3");
}

}  // namespace
