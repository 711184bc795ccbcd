// Type rules and engine tools: type names to tags, the full compatibility
// table, assignment rules, literal texts, every declaration text the
// libraries and the script module register, formatting arguments and
// positions. Single-threaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script-engine/support/EngineClasses.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/base/fs_xml.h"
#include "script-engine/runtime/fs_itools.h"
#include "tests/script-engine/ValueTestSupport.h"

namespace {

using namespace valuetest;
using enum TfsVarType;

// Turns a tag into the one letter that the expected texts below end in, using the enumeration
// value as index into the table. The letters must therefore stand in tag order, the same order the
// compatibility table further down uses: O is fvtClass, K is fvtConstructor and L is fvtInt64. A
// tag whose value lies beyond the table would read past its end, so a new tag needs its letter at
// the matching position.
const char* TagCode(TfsVarType Typ) {
  static const char* const kCodes[] = {"I", "B", "F", "C", "S", "O", "A", "V", "E", "K", "L"};
  return kCodes[static_cast<int>(Typ)];
}

// Walks the parameters in declaration order and joins them with semicolons, so a group such as
// "Year, Month: Word" shows up as two separate entries. An item without parameters gives "()". The
// default is printed through Text, which puts the value's type before the value; a default of 1
// reads "=Integer 1", so a default of the wrong variant type fails the comparison too.
std::string DescribeParams(const TfsCustomVariable& Item) {
  std::string out = "(";
  for (int32_t i = 0; i < Item.Count(); ++i) {
    const TfsParamItem* p = Item.Params(i);
    if (i > 0) out += ";";
    if (p->IsVarParam()) out += "var ";
    out += S(p->Name()) + ":" + S(p->TypeName()) + "/" + TagCode(p->Typ());
    if (p->IsOptional()) out += "=" + Text(p->DefValue());
  }
  return out + ")";
}

// "Name(params):ResultType/tag", parameters as "[var ]name:Type/tag[=default]".
std::string Describe(const TfsCustomVariable& Item) {
  // A procedure has an empty result type name and carries the class tag, which is why its expected
  // text ends in ":/O". The type name is printed as the item holds it, so "string" and "String"
  // count as different results here although both map to the tag S.
  std::string out = S(Item.Name()) + DescribeParams(Item) + ":" + S(Item.TypeName()) + "/" + TagCode(Item.Typ());
  if (Item.IsMacro()) out += " macro";
  return out;
}

// A program below a unit with the system library but without the class
// library, so that tests can register classes as the class library does.
class TypeTools : public ::testing::Test {
 protected:
  // The parent is set in the fixture's constructor, so it is in place before a test body parses a
  // declaration or registers a class.
  TypeTools() { FProgram.SetParent(valuetest::SystemOnlyUnit()); }
  // The program that the tests register into and pass to the type functions. GoogleTest builds a
  // new fixture for each test, so classes, enumerations and constants added by one test are not in
  // the program of the next, and each test has to register what it needs.
  TfsScript FProgram;
};

// Checks the mapping in three groups: known names in mixed case, where several names share one tag
// (Word is an fvtInt, TDateTime and Currency are fvtFloat, Pointer is an fvtVariant), the empty
// name, and a name nobody registered. The last two do not raise an error but come back as
// fvtClass, and the declaration tests below depend on that for procedures and for classes that are
// registered later.
TEST_F(TypeTools, TypeNamesMapToTheirTagsAndUnknownNamesAreClasses) {
  const std::vector<std::pair<const char16_t*, TfsVarType>> cases = {
      {u"integer", fvtInt},
      {u"Word", fvtInt},
      {u"Int64", fvtInt64},
      {u"boolean", fvtBool},
      {u"TDateTime", fvtFloat},
      {u"Currency", fvtFloat},
      {u"Char", fvtChar},
      {u"string", fvtString},
      {u"Pointer", fvtVariant},
      {u"array", fvtArray},
      {u"Constructor", fvtConstructor},
      {u"", fvtClass},
      {u"TNothingKnown", fvtClass},
  };
  for (const auto& [name, tag] : cases) EXPECT_EQ(StrToVarType(name, &FProgram), tag) << S(name);
  // Without a program there is nothing to look the name up in, so even Integer falls back to
  // fvtClass. Callers that need real tags must pass a program.
  EXPECT_EQ(StrToVarType(u"Integer", nullptr), fvtClass);
}

// Compares TypesCompatible with a written-out matrix, one cell for each pair of tags, so a change
// to a single rule shows up as one failing cell with its row and column.
TEST_F(TypeTools, CompatibilityFollowsTheFullTable) {
  // The class names have to be registered before the comparison. The Class/Class cell expects true
  // for TStrings against TStrings, and an unregistered class does not even fit itself, as the next
  // test shows.
  FProgram.AddClass(TPersistent::StaticClass(), u"TObject");
  FProgram.AddClass(TStrings::StaticClass(), u"TPersistent");
  FProgram.AddEnum(u"TDuplicates", u"dupIgnore, dupAccept, dupError");
  // Receiving side by row, value side by column, both in tag order: Int,
  // Bool, Float, Char, String, Class, Array, Variant, Enum, Constructor,
  // Int64. Class and enumeration sides carry the same type name.
  const std::vector<std::string> table = {
      "10100001101",  // Integer
      "01000001000",  // Boolean
      "10100001000",  // Float
      "00011001000",  // Char
      "00011001000",  // String
      "00000101000",  // Class
      "00000011000",  // Array
      "11111111111",  // Variant
      "10000001101",  // Enum
      "00000000000",  // Constructor
      "10100001101",  // Int64
  };
  // Builds the type record for a row or column number. Only the class and enumeration tags get a
  // type name, because those two are also compared by name; using one fixed name for both sides
  // keeps the diagonal cells true and leaves the name rules to the next test.
  auto rec = [](int Tag) {
    const auto typ = static_cast<TfsVarType>(Tag);
    const char16_t* name = typ == fvtClass ? u"TStrings" : (typ == fvtEnum ? u"TDuplicates" : u"");
    return TfsTypeRec{typ, name};
  };
  // Both loops run over the tag values 0 to 10, which must match the eleven strings of eleven
  // characters above. A new tag means a new row, a new column and new limits here.
  for (int row = 0; row < 11; ++row) {
    for (int column = 0; column < 11; ++column) {
      const bool expected = table[static_cast<size_t>(row)][static_cast<size_t>(column)] == '1';
      // EXPECT rather than ASSERT lets the loops go on after a mismatch, so one run reports all
      // the cells that differ.
      EXPECT_EQ(TypesCompatible(rec(row), rec(column), &FProgram), expected) << "row " << row << " column " << column;
    }
  }
}

// Covers what the matrix leaves out: different names under the same tag, and the stricter rule for
// assignments.
TEST_F(TypeTools, ClassesFitTheirAncestorsAndEnumerationsTheirOwnName) {
  // Builds the chain TPersistent, TStrings, TStringList, each naming its ancestor by text. The
  // class checks below depend on these names being registered.
  FProgram.AddClass(TPersistent::StaticClass(), u"TObject");
  FProgram.AddClass(TStrings::StaticClass(), u"TPersistent");
  FProgram.AddClass(TStringList::StaticClass(), u"TStrings");
  // The first name is the receiving side and the second the value: a TStringList fits where
  // TStrings is wanted, but not the other way round. A name that is not registered gives false and
  // raises no error.
  EXPECT_TRUE(ClassesCompatible(u"TStrings", u"TStringList", &FProgram));
  EXPECT_FALSE(ClassesCompatible(u"TStringList", u"TStrings", &FProgram));
  EXPECT_FALSE(ClassesCompatible(u"TStrings", u"TUnregistered", &FProgram));
  // The same direction holds when the names arrive inside type records, which shows that
  // TypesCompatible looks at the ancestors and not only at equal tags.
  EXPECT_TRUE(TypesCompatible({fvtClass, u"TStrings"}, {fvtClass, u"TStringList"}, &FProgram));
  EXPECT_FALSE(TypesCompatible({fvtClass, u"TStringList"}, {fvtClass, u"TStrings"}, &FProgram));
  // Two equal class names are not enough if the class is not registered. A Variant value in the
  // next check is accepted for the same unknown class, since that pair does not depend on the
  // class name.
  EXPECT_FALSE(TypesCompatible({fvtClass, u"TUnregistered"}, {fvtClass, u"TUnregistered"}, &FProgram));
  EXPECT_TRUE(TypesCompatible({fvtClass, u"TUnregistered"}, {fvtVariant, u""}, &FProgram));
  // Enumerations are matched by name without regard to case; there is no ancestor rule, so two
  // different names do not fit although both sides carry the tag fvtEnum.
  EXPECT_TRUE(TypesCompatible({fvtEnum, u"TColorMode"}, {fvtEnum, u"tcolormode"}, &FProgram));
  EXPECT_FALSE(TypesCompatible({fvtEnum, u"TColorMode"}, {fvtEnum, u"TOther"}, &FProgram));

  // Assignments: an Integer target never takes a Float value.
  struct TCase {
    // Type of the variable that is written to, the left side of the assignment.
    TfsVarType Target;
    // Type of the value that is assigned.
    TfsVarType Source;
    bool Expected;
  };
  // Only the first case departs from the matrix: TypesCompatible accepts a Float for an Integer,
  // row 0 column 2, while AssignCompatible refuses it. The Int64 target still takes a Float, a
  // Float target still refuses an Int64, and an Int64 may go into an Integer although its range is
  // larger.
  const std::vector<TCase> cases = {
      {fvtInt, fvtFloat, false},   {fvtFloat, fvtInt, true},   {fvtInt64, fvtFloat, true},
      {fvtFloat, fvtInt64, false}, {fvtInt, fvtInt64, true},   {fvtInt64, fvtInt, true},
      {fvtEnum, fvtInt, true},     {fvtString, fvtInt, false}, {fvtVariant, fvtConstructor, true},
  };
  for (const TCase& c : cases) {
    // AssignCompatible takes variables instead of type records, so each case wraps its tags in two
    // throwaway variables. The empty type name is enough because none of the cases has a class on
    // either side, and the enumeration case is matched against an Integer and not by name.
    const TfsCustomVariable target(u"a", c.Target, u"");
    const TfsCustomVariable source(u"b", c.Source, u"");
    EXPECT_EQ(AssignCompatible(&target, &source, &FProgram), c.Expected)
        << TagCode(c.Target) << " <- " << TagCode(c.Source);
  }
}

// Checks both the value and the variant type chosen for a literal, with a comma set as decimal
// separator to prove that "1.5" is still read with a point.
TEST(TypeToolsLiterals, LiteralTextsBecomeTheirValues) {
  const TFormatGuard guard;
  TfsFormatSettings comma;
  comma.DecimalSeparator = u',';
  fsSetFormatSettings(comma);  // literals never depend on the regional format
  // The type follows from the size of the number. 2147483647 is the largest 32-bit value and stays
  // an Integer, one more becomes Int64, and the negative limit works the same way. $FFFFFFFF is
  // read as the positive 4294967295 and not as -1, so it needs Int64. Twenty nines exceed the
  // Int64 range too and end up as a Double. An empty text gives Null, whereas a pair of quotes
  // gives an empty string.
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"2147483647", "Integer 2147483647"},
      {u"2147483648", "Int64 2147483648"},
      {u"-2147483648", "Integer -2147483648"},
      {u"-2147483649", "Int64 -2147483649"},
      {u"$FF", "Integer 255"},
      {u"$FFFFFFFF", "Int64 4294967295"},
      {u"1.5", "Double 1.5"},
      {u"1e3", "Double 1000"},
      {u"99999999999999999999", "Double 1E20"},
      {u"'abc'", "UnicodeString 'abc'"},
      {u"''", "UnicodeString ''"},
      {u"", "Null"},
      {u"abc", "!EConvertError: 'abc' is not a valid floating point value"},
  };
  for (const auto& [text, expected] : cases) {
    // Outcome turns either result into text: type and value on success, or "!" with the exception
    // class and message on failure. That lets the "abc" row, which is neither quoted nor a number,
    // sit in the same table as the successful ones.
    EXPECT_EQ(Outcome([&] { return ParserStringToVariant(text); }), expected) << S(text);
  }
}

// Parses each declaration text and compares the full description, so a wrong name, parameter, tag,
// var mark or default shows up.
TEST_F(TypeTools, EverySystemLibraryDeclarationParses) {
  // Several parser rules are fixed by these rows. A closing semicolon is optional. "const" leaves
  // no trace, whereas "var" applies to all names of its own group and to no later group: in
  // DecodeDate the parameter Date is plain while Year, Month and Day are each var, and in Delete
  // only s is var. Names such as Date, Time, from and pos are accepted as parameter names. A
  // function without parentheses gets an empty parameter list.
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"function IntToStr(i: Integer): String", "IntToStr(i:Integer/I):String/S"},
      {u"function FloatToStr(e: Extended): String", "FloatToStr(e:Extended/F):String/S"},
      {u"function DateToStr(e: Extended): String", "DateToStr(e:Extended/F):String/S"},
      {u"function TimeToStr(e: Extended): String", "TimeToStr(e:Extended/F):String/S"},
      {u"function DateTimeToStr(e: Extended): String", "DateTimeToStr(e:Extended/F):String/S"},
      {u"function BoolToStr(B: Boolean): string;", "BoolToStr(B:Boolean/B):string/S"},
      {u"function VarToStr(v: Variant): String", "VarToStr(v:Variant/V):String/S"},
      {u"function StrToInt(s: String): Integer", "StrToInt(s:String/S):Integer/I"},
      {u"function StrToInt64(s: String): Int64", "StrToInt64(s:String/S):Int64/L"},
      {u"function StrToFloat(s: String): Extended", "StrToFloat(s:String/S):Extended/F"},
      {u"function StrToDate(s: String): Extended", "StrToDate(s:String/S):Extended/F"},
      {u"function StrToTime(s: String): Extended", "StrToTime(s:String/S):Extended/F"},
      {u"function StrToDateTime(s: String): Extended", "StrToDateTime(s:String/S):Extended/F"},
      {u"function StrToBool(const S: string): Boolean;", "StrToBool(S:string/S):Boolean/B"},
      {u"function Format(Fmt: String; Args: array): String", "Format(Fmt:String/S;Args:array/A):String/S"},
      {u"function FormatFloat(Fmt: String; Value: Extended): String",
       "FormatFloat(Fmt:String/S;Value:Extended/F):String/S"},
      {u"function FormatDateTime(Fmt: String; DateTime: TDateTime): String",
       "FormatDateTime(Fmt:String/S;DateTime:TDateTime/F):String/S"},
      {u"function FormatMaskText(EditMask: string; Value: string): string",
       "FormatMaskText(EditMask:string/S;Value:string/S):string/S"},
      {u"function EncodeDate(Year, Month, Day: Word): TDateTime",
       "EncodeDate(Year:Word/I;Month:Word/I;Day:Word/I):TDateTime/F"},
      {u"procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)",
       "DecodeDate(Date:TDateTime/F;var Year:Word/I;var Month:Word/I;var Day:Word/I):/O"},
      {u"function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime",
       "EncodeTime(Hour:Word/I;Min:Word/I;Sec:Word/I;MSec:Word/I):TDateTime/F"},
      {u"procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word)",
       "DecodeTime(Time:TDateTime/F;var Hour:Word/I;var Min:Word/I;var Sec:Word/I;var MSec:Word/I):/O"},
      {u"function Date: TDateTime", "Date():TDateTime/F"},
      {u"function Time: TDateTime", "Time():TDateTime/F"},
      {u"function Now: TDateTime", "Now():TDateTime/F"},
      {u"function DayOfWeek(aDate: TDateTime): Integer", "DayOfWeek(aDate:TDateTime/F):Integer/I"},
      {u"function IsLeapYear(Year: Word): Boolean", "IsLeapYear(Year:Word/I):Boolean/B"},
      {u"function DaysInMonth(nYear, nMonth: Integer): Integer",
       "DaysInMonth(nYear:Integer/I;nMonth:Integer/I):Integer/I"},
      {u"function Length(s: Variant): Integer", "Length(s:Variant/V):Integer/I"},
      {u"function Copy(s: String; from, count: Integer): String",
       "Copy(s:String/S;from:Integer/I;count:Integer/I):String/S"},
      {u"function Pos(substr, s: String): Integer", "Pos(substr:String/S;s:String/S):Integer/I"},
      {u"procedure Delete(var s: String; from, count: Integer)",
       "Delete(var s:String/S;from:Integer/I;count:Integer/I):/O"},
      {u"procedure DeleteStr(var s: String; from, count: Integer)",
       "DeleteStr(var s:String/S;from:Integer/I;count:Integer/I):/O"},
      {u"procedure Insert(s: String; var s2: String; pos: Integer)",
       "Insert(s:String/S;var s2:String/S;pos:Integer/I):/O"},
      {u"function Uppercase(s: String): String", "Uppercase(s:String/S):String/S"},
      {u"function Lowercase(s: String): String", "Lowercase(s:String/S):String/S"},
      {u"function Trim(s: String): String", "Trim(s:String/S):String/S"},
      {u"function NameCase(s: String): String", "NameCase(s:String/S):String/S"},
      {u"function CompareText(s, s1: String): Integer", "CompareText(s:String/S;s1:String/S):Integer/I"},
      {u"function Chr(i: Integer): Char", "Chr(i:Integer/I):Char/C"},
      {u"function Ord(ch: Char): Integer", "Ord(ch:Char/C):Integer/I"},
      {u"procedure SetLength(var S: Variant; L: Integer)", "SetLength(var S:Variant/V;L:Integer/I):/O"},
      {u"function Round(e: Extended): Integer", "Round(e:Extended/F):Integer/I"},
      {u"function Trunc(e: Extended): Integer", "Trunc(e:Extended/F):Integer/I"},
      {u"function Int(e: Extended): Integer", "Int(e:Extended/F):Integer/I"},
      {u"function Frac(X: Extended): Extended", "Frac(X:Extended/F):Extended/F"},
      {u"function Sqrt(e: Extended): Extended", "Sqrt(e:Extended/F):Extended/F"},
      {u"function Abs(e: Extended): Extended", "Abs(e:Extended/F):Extended/F"},
      {u"function Sin(e: Extended): Extended", "Sin(e:Extended/F):Extended/F"},
      {u"function Cos(e: Extended): Extended", "Cos(e:Extended/F):Extended/F"},
      {u"function ArcTan(X: Extended): Extended", "ArcTan(X:Extended/F):Extended/F"},
      {u"function Tan(X: Extended): Extended", "Tan(X:Extended/F):Extended/F"},
      {u"function Exp(X: Extended): Extended", "Exp(X:Extended/F):Extended/F"},
      {u"function Ln(X: Extended): Extended", "Ln(X:Extended/F):Extended/F"},
      {u"function Pi: Extended", "Pi():Extended/F"},
      {u"procedure Inc(var i: Integer; incr: Integer = 1)", "Inc(var i:Integer/I;incr:Integer/I=Integer 1):/O"},
      {u"procedure Dec(var i: Integer; decr: Integer = 1)", "Dec(var i:Integer/I;decr:Integer/I=Integer 1):/O"},
      {u"procedure RaiseException(Param: String)", "RaiseException(Param:String/S):/O"},
      {u"procedure ShowMessage(Msg: Variant)", "ShowMessage(Msg:Variant/V):/O"},
      {u"procedure Randomize", "Randomize():/O"},
      {u"function Random: Extended", "Random():Extended/F"},
      {u"function ValidInt(cInt: String): Boolean", "ValidInt(cInt:String/S):Boolean/B"},
      {u"function ValidFloat(cFlt: String): Boolean", "ValidFloat(cFlt:String/S):Boolean/B"},
      {u"function ValidDate(cDate: String): Boolean", "ValidDate(cDate:String/S):Boolean/B"},
      {u"function ExtractFilePath(const FileName: string): string;", "ExtractFilePath(FileName:string/S):string/S"},
      {u"function CreateOleObject(ClassName: String): Variant", "CreateOleObject(ClassName:String/S):Variant/V"},
      {u"function VarArrayCreate(Bounds: Array; Typ: Integer): Variant",
       "VarArrayCreate(Bounds:Array/A;Typ:Integer/I):Variant/V"},
      {u"function VarType(V: Variant): Integer", "VarType(V:Variant/V):Integer/I"},
  };
  // Guards the table against a row that is lost or added by accident; the number has to be changed
  // together with the rows.
  ASSERT_EQ(cases.size(), 68u);
  for (const auto& [text, expected] : cases) {
    // The result is dereferenced without a null check, which holds because the parser hands back
    // an item even for broken text, as DeclarationsEdgeCases shows.
    EXPECT_EQ(Describe(*ParseMethodSyntax(text, &FProgram)), expected) << S(text);
  }
}

TEST_F(TypeTools, EveryHostFunctionDeclarationParses) {
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"function GetUnixTime: Int64;", "GetUnixTime():Int64/L"},
      {u"procedure Log(ALine: String);", "Log(ALine:String/S):/O"},
      {u"function WriteInt(VarName: String; ValueI: Int64): Boolean;",
       "WriteInt(VarName:String/S;ValueI:Int64/L):Boolean/B"},
      {u"function WriteIntQuality(VarName: String; ValueI: Int64; var Quality: Word; var TimeStamp: Int64): Boolean;",
       "WriteIntQuality(VarName:String/S;ValueI:Int64/L;var Quality:Word/I;var TimeStamp:Int64/L):Boolean/B"},
      {u"function WriteFloat(VarName: String; ValueD: Double): Boolean;",
       "WriteFloat(VarName:String/S;ValueD:Double/F):Boolean/B"},
      {u"function WriteFloatQuality(VarName: String; ValueD: Double; var Quality: Word; var TimeStamp: Int64): Boolean;",
       "WriteFloatQuality(VarName:String/S;ValueD:Double/F;var Quality:Word/I;var TimeStamp:Int64/L):Boolean/B"},
      {u"function WriteStr(VarName: String; ValueS: String): Boolean;",
       "WriteStr(VarName:String/S;ValueS:String/S):Boolean/B"},
      {u"function WriteStrQuality(VarName: String; ValueS: String; var Quality: Word; var TimeStamp: Int64): Boolean;",
       "WriteStrQuality(VarName:String/S;ValueS:String/S;var Quality:Word/I;var TimeStamp:Int64/L):Boolean/B"},
      {u"function WriteBool(VarName: String; ValueB: Boolean): Boolean;",
       "WriteBool(VarName:String/S;ValueB:Boolean/B):Boolean/B"},
      {u"function WriteBoolQuality(VarName: String; ValueB: Boolean; var Quality: Word; var TimeStamp: Int64): Boolean;",
       "WriteBoolQuality(VarName:String/S;ValueB:Boolean/B;var Quality:Word/I;var TimeStamp:Int64/L):Boolean/B"},
      {u"function ReadInt(VarName: String): Int64;", "ReadInt(VarName:String/S):Int64/L"},
      {u"function ReadIntQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): Int64;",
       "ReadIntQuality(VarName:String/S;var Quality:Word/I;var TimeStamp:Int64/L):Int64/L"},
      {u"function ReadFloat(VarName: String): Double;", "ReadFloat(VarName:String/S):Double/F"},
      {u"function ReadFloatQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): Double;",
       "ReadFloatQuality(VarName:String/S;var Quality:Word/I;var TimeStamp:Int64/L):Double/F"},
      {u"function ReadStr(VarName: String): String;", "ReadStr(VarName:String/S):String/S"},
      {u"function ReadStrQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): String;",
       "ReadStrQuality(VarName:String/S;var Quality:Word/I;var TimeStamp:Int64/L):String/S"},
      {u"function ReadBool(VarName: String): Boolean;", "ReadBool(VarName:String/S):Boolean/B"},
      {u"function ReadBoolQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): Boolean;",
       "ReadBoolQuality(VarName:String/S;var Quality:Word/I;var TimeStamp:Int64/L):Boolean/B"},
  };
  // Has to be kept in step with the rows above, as in the previous test.
  ASSERT_EQ(cases.size(), 18u);
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Describe(*ParseMethodSyntax(text, &FProgram)), expected) << S(text);
  }
}

// Registers a class library row by row on the empty program, describes each member that comes
// back, and afterwards looks members up through the finished class chain.
TEST_F(TypeTools, EveryClassLibraryRegistrationParses) {
  // Selects which registration call a row goes through. Indexed and Default differ only in whether
  // the property also becomes the class's default property; Class stands for a class that is
  // registered with no members of its own.
  enum class K { Class, Constructor, Method, Property, Indexed, Default };
  // One registration. Which fields matter depends on Kind: methods and constructors carry their
  // types inside Text, whereas properties use Type, and indexed ones Index as well.
  struct TRow {
    // Rows of one class must stand together, because a class is added whenever this name differs
    // from that of the class added last. A stray row further down would add its class a second
    // time.
    const char16_t* Class;
    // Passed on only with the first row of a class; TObject has none and leaves it empty.
    const char16_t* Ancestor;
    K Kind;
    const char16_t* Text;  // declaration, or the property's name
    // Type name of the index, used by the Indexed and Default kinds only.
    const char16_t* Index;
    const char16_t* Type;
    // Read by the three property kinds; for methods and constructors it has no effect.
    bool ReadOnly;
    // Left empty for the Class kind, whose row is not compared.
    const char* Expected;
  };
  // Ancestors come before their descendants, which the check on the inherited default property at
  // the end relies on. Parameter types may run ahead: TStrings mentions TStream before that class
  // is added and still gets the tag O, since an unknown name counts as a class.
  const std::vector<TRow> rows = {
      {u"TObject", u"", K::Constructor, u"constructor Create", u"", u"", false, "Create():Constructor/K"},
      {u"TObject", u"", K::Method, u"procedure Free", u"", u"", false, "Free():/O"},
      {u"TObject", u"", K::Method, u"function ClassName: String", u"", u"", false, "ClassName():String/S"},
      {u"TPersistent", u"TObject", K::Method, u"procedure Assign(Source: TPersistent)", u"", u"", false,
       "Assign(Source:TPersistent/O):/O"},
      {u"TCollectionItem", u"TPersistent", K::Class, u"", u"", u"", false, ""},
      {u"TCollection", u"TPersistent", K::Method, u"procedure Clear", u"", u"", false, "Clear():/O"},
      {u"TCollection", u"TPersistent", K::Property, u"Count", u"", u"Integer", true, "Count:Integer/I ro"},
      {u"TCollection", u"TPersistent", K::Default, u"Items", u"Integer", u"TCollectionItem", true,
       "Items(p0:Integer/I):TCollectionItem/O indexed default ro"},
      {u"TList", u"TObject", K::Method, u"function Add(Item: TObject): Integer", u"", u"", false,
       "Add(Item:TObject/O):Integer/I"},
      {u"TList", u"TObject", K::Method, u"procedure Clear", u"", u"", false, "Clear():/O"},
      {u"TList", u"TObject", K::Method, u"procedure Delete(Index: Integer)", u"", u"", false,
       "Delete(Index:Integer/I):/O"},
      {u"TList", u"TObject", K::Method, u"function IndexOf(Item: TObject): Integer", u"", u"", false,
       "IndexOf(Item:TObject/O):Integer/I"},
      {u"TList", u"TObject", K::Method, u"procedure Insert(Index: Integer; Item: TObject)", u"", u"", false,
       "Insert(Index:Integer/I;Item:TObject/O):/O"},
      {u"TList", u"TObject", K::Method, u"function Remove(Item: TObject): Integer", u"", u"", false,
       "Remove(Item:TObject/O):Integer/I"},
      {u"TList", u"TObject", K::Property, u"Count", u"", u"Integer", true, "Count:Integer/I ro"},
      {u"TList", u"TObject", K::Default, u"Items", u"Integer", u"TObject", false,
       "Items(p0:Integer/I):TObject/O indexed default"},
      {u"TStrings", u"TPersistent", K::Constructor, u"constructor Create", u"", u"", false, "Create():Constructor/K"},
      {u"TStrings", u"TPersistent", K::Method, u"function Add(const S: string): Integer", u"", u"", false,
       "Add(S:string/S):Integer/I"},
      {u"TStrings", u"TPersistent", K::Method, u"function AddObject(const S: string; AObject: TObject): Integer", u"",
       u"", false, "AddObject(S:string/S;AObject:TObject/O):Integer/I"},
      {u"TStrings", u"TPersistent", K::Method, u"procedure Clear", u"", u"", false, "Clear():/O"},
      {u"TStrings", u"TPersistent", K::Method, u"procedure Delete(Index: Integer)", u"", u"", false,
       "Delete(Index:Integer/I):/O"},
      {u"TStrings", u"TPersistent", K::Method, u"function IndexOf(const S: string): Integer", u"", u"", false,
       "IndexOf(S:string/S):Integer/I"},
      {u"TStrings", u"TPersistent", K::Method, u"function IndexOfName(const Name: string): Integer", u"", u"", false,
       "IndexOfName(Name:string/S):Integer/I"},
      {u"TStrings", u"TPersistent", K::Method, u"function IndexOfObject(AObject: TObject): Integer", u"", u"", false,
       "IndexOfObject(AObject:TObject/O):Integer/I"},
      {u"TStrings", u"TPersistent", K::Method, u"procedure Insert(Index: Integer; const S: string)", u"", u"", false,
       "Insert(Index:Integer/I;S:string/S):/O"},
      {u"TStrings", u"TPersistent", K::Method,
       u"procedure InsertObject(Index: Integer; const S: string; AObject: TObject)", u"", u"", false,
       "InsertObject(Index:Integer/I;S:string/S;AObject:TObject/O):/O"},
      {u"TStrings", u"TPersistent", K::Method, u"procedure LoadFromFile(const FileName: string)", u"", u"", false,
       "LoadFromFile(FileName:string/S):/O"},
      {u"TStrings", u"TPersistent", K::Method, u"procedure LoadFromStream(Stream: TStream)", u"", u"", false,
       "LoadFromStream(Stream:TStream/O):/O"},
      {u"TStrings", u"TPersistent", K::Method, u"procedure SaveToFile(const FileName: string)", u"", u"", false,
       "SaveToFile(FileName:string/S):/O"},
      {u"TStrings", u"TPersistent", K::Method, u"procedure Move(CurIndex, NewIndex: Integer)", u"", u"", false,
       "Move(CurIndex:Integer/I;NewIndex:Integer/I):/O"},
      {u"TStrings", u"TPersistent", K::Method, u"procedure SaveToStream(Stream: TStream)", u"", u"", false,
       "SaveToStream(Stream:TStream/O):/O"},
      {u"TStrings", u"TPersistent", K::Property, u"CommaText", u"", u"string", false, "CommaText:string/S"},
      {u"TStrings", u"TPersistent", K::Property, u"Count", u"", u"Integer", true, "Count:Integer/I ro"},
      {u"TStrings", u"TPersistent", K::Indexed, u"Names", u"Integer", u"string", true,
       "Names(p0:Integer/I):string/S indexed ro"},
      {u"TStrings", u"TPersistent", K::Indexed, u"Objects", u"Integer", u"TObject", false,
       "Objects(p0:Integer/I):TObject/O indexed"},
      {u"TStrings", u"TPersistent", K::Indexed, u"Values", u"String", u"string", false,
       "Values(p0:String/S):string/S indexed"},
      {u"TStrings", u"TPersistent", K::Default, u"Strings", u"Integer", u"string", false,
       "Strings(p0:Integer/I):string/S indexed default"},
      {u"TStrings", u"TPersistent", K::Property, u"Text", u"", u"string", false, "Text:string/S"},
      {u"TStringList", u"TStrings", K::Method, u"function Find(s: String; var Index: Integer): Boolean", u"", u"",
       false, "Find(s:String/S;var Index:Integer/I):Boolean/B"},
      {u"TStringList", u"TStrings", K::Method, u"procedure Sort", u"", u"", false, "Sort():/O"},
      {u"TStringList", u"TStrings", K::Property, u"Duplicates", u"", u"TDuplicates", false, "Duplicates:TDuplicates/E"},
      {u"TStringList", u"TStrings", K::Property, u"Sorted", u"", u"Boolean", false, "Sorted:Boolean/B"},
      {u"TStream", u"TObject", K::Method, u"function Read(var Buffer: string; Count: Longint): Longint", u"", u"",
       false, "Read(var Buffer:string/S;Count:Longint/I):Longint/I"},
      {u"TStream", u"TObject", K::Method, u"function Write(Buffer: string; Count: Longint): Longint", u"", u"", false,
       "Write(Buffer:string/S;Count:Longint/I):Longint/I"},
      {u"TStream", u"TObject", K::Method, u"function Seek(Offset: Longint; Origin: Word): Longint", u"", u"", false,
       "Seek(Offset:Longint/I;Origin:Word/I):Longint/I"},
      {u"TStream", u"TObject", K::Method, u"function CopyFrom(Source: TStream; Count: Longint): Longint", u"", u"",
       false, "CopyFrom(Source:TStream/O;Count:Longint/I):Longint/I"},
      {u"TStream", u"TObject", K::Property, u"Position", u"", u"Longint", false, "Position:Longint/I"},
      {u"TStream", u"TObject", K::Property, u"Size", u"", u"Longint", true, "Size:Longint/I ro"},
      {u"TFileStream", u"TStream", K::Constructor, u"constructor Create(Filename: String; Mode: Word)", u"", u"", false,
       "Create(Filename:String/S;Mode:Word/I):Constructor/K"},
      {u"TMemoryStream", u"TStream", K::Method, u"procedure Clear", u"", u"", false, "Clear():/O"},
      {u"TMemoryStream", u"TStream", K::Method, u"procedure LoadFromStream(Stream: TStream)", u"", u"", false,
       "LoadFromStream(Stream:TStream/O):/O"},
      {u"TMemoryStream", u"TStream", K::Method, u"procedure LoadFromFile(Filename: String)", u"", u"", false,
       "LoadFromFile(Filename:String/S):/O"},
      {u"TMemoryStream", u"TStream", K::Method, u"procedure SaveToStream(Stream: TStream)", u"", u"", false,
       "SaveToStream(Stream:TStream/O):/O"},
      {u"TMemoryStream", u"TStream", K::Method, u"procedure SaveToFile(Filename: String)", u"", u"", false,
       "SaveToFile(Filename:String/S):/O"},
      {u"TComponent", u"TPersistent", K::Constructor, u"constructor Create(AOwner: TComponent)", u"", u"", false,
       "Create(AOwner:TComponent/O):Constructor/K"},
      {u"TComponent", u"TPersistent", K::Property, u"Owner", u"", u"TComponent", true, "Owner:TComponent/O ro"},
      {u"TfsXMLItem", u"TObject", K::Constructor, u"constructor Create", u"", u"", false, "Create():Constructor/K"},
      {u"TfsXMLItem", u"TObject", K::Method, u"procedure AddItem(Item: TfsXMLItem)", u"", u"", false,
       "AddItem(Item:TfsXMLItem/O):/O"},
      {u"TfsXMLItem", u"TObject", K::Method, u"procedure Clear", u"", u"", false, "Clear():/O"},
      {u"TfsXMLItem", u"TObject", K::Method, u"procedure InsertItem(Index: Integer; Item: TfsXMLItem)", u"", u"", false,
       "InsertItem(Index:Integer/I;Item:TfsXMLItem/O):/O"},
      {u"TfsXMLItem", u"TObject", K::Method, u"function Add: TfsXMLItem", u"", u"", false, "Add():TfsXMLItem/O"},
      {u"TfsXMLItem", u"TObject", K::Method, u"function Find(const Name: String): Integer", u"", u"", false,
       "Find(Name:String/S):Integer/I"},
      {u"TfsXMLItem", u"TObject", K::Method, u"function FindItem(const Name: String): TfsXMLItem", u"", u"", false,
       "FindItem(Name:String/S):TfsXMLItem/O"},
      {u"TfsXMLItem", u"TObject", K::Method, u"function Root: TfsXMLItem", u"", u"", false, "Root():TfsXMLItem/O"},
      {u"TfsXMLItem", u"TObject", K::Property, u"Data", u"", u"Integer", false, "Data:Integer/I"},
      {u"TfsXMLItem", u"TObject", K::Property, u"Count", u"", u"Integer", true, "Count:Integer/I ro"},
      {u"TfsXMLItem", u"TObject", K::Default, u"Items", u"Integer", u"TfsXMLItem", true,
       "Items(p0:Integer/I):TfsXMLItem/O indexed default ro"},
      {u"TfsXMLItem", u"TObject", K::Indexed, u"Prop", u"String", u"String", false,
       "Prop(p0:String/S):String/S indexed"},
      {u"TfsXMLItem", u"TObject", K::Property, u"Name", u"", u"String", false, "Name:String/S"},
      {u"TfsXMLItem", u"TObject", K::Property, u"Parent", u"", u"TfsXMLItem", true, "Parent:TfsXMLItem/O ro"},
      {u"TfsXMLItem", u"TObject", K::Property, u"Text", u"", u"String", false, "Text:String/S"},
      {u"TfsXMLDocument", u"TObject", K::Constructor, u"constructor Create", u"", u"", false, "Create():Constructor/K"},
      {u"TfsXMLDocument", u"TObject", K::Method, u"procedure SaveToStream(Stream: TStream)", u"", u"", false,
       "SaveToStream(Stream:TStream/O):/O"},
      {u"TfsXMLDocument", u"TObject", K::Method, u"procedure LoadFromStream(Stream: TStream)", u"", u"", false,
       "LoadFromStream(Stream:TStream/O):/O"},
      {u"TfsXMLDocument", u"TObject", K::Method, u"procedure SaveToFile(const FileName: String)", u"", u"", false,
       "SaveToFile(FileName:String/S):/O"},
      {u"TfsXMLDocument", u"TObject", K::Method, u"procedure LoadFromFile(const FileName: String)", u"", u"", false,
       "LoadFromFile(FileName:String/S):/O"},
      {u"TfsXMLDocument", u"TObject", K::Property, u"Root", u"", u"TfsXMLItem", true, "Root:TfsXMLItem/O ro"},
  };
  // These two classes are taken from the types directly; the loop puts them in place of whatever
  // fsGetClass returns for their names.
  const TClass xmlItem = TfsXMLItem::StaticClass();
  const TClass xmlDocument = TfsXMLDocument::StaticClass();
  // Must come before the rows are run. The Duplicates property expects the tag E, and without the
  // enumeration the name TDuplicates would be unknown and map to a class, giving O.
  FProgram.AddEnum(u"TDuplicates", u"dupIgnore, dupAccept, dupError");
  // The class that the rows are currently adding members to; null until the first row has
  // registered TObject.
  TfsClassVariable* current = nullptr;
  for (const TRow& row : rows) {
    // Starts a new class when the name changes. The assertions end the test at once if a class
    // cannot be found or added, because the switch below would otherwise work on a null pointer.
    if (current == nullptr || current->Name() != row.Class) {
      TClass cls = fsGetClass(row.Class);
      if (std::u16string_view(row.Class) == u"TfsXMLItem") cls = xmlItem;
      if (std::u16string_view(row.Class) == u"TfsXMLDocument") cls = xmlDocument;
      ASSERT_NE(cls, nullptr) << S(row.Class);
      current = FProgram.AddClass(cls, row.Ancestor);
      ASSERT_NE(current, nullptr) << S(row.Class);
    }
    std::string got;
    // An empty handler is enough, since the test only describes the members and never calls one.
    const TfsCallMethodNewEvent none;
    switch (row.Kind) {
      case K::Class:
        // Goes on with the next row and so skips the comparison after the switch. The class itself
        // has already been added above, which is all this kind asks for.
        continue;
      case K::Constructor:
        got = Describe(*current->AddConstructor(row.Text, none));
        break;
      case K::Method:
        got = Describe(*current->AddMethod(row.Text, none));
        break;
      case K::Property: {
        // A property is made read-only by passing an empty setter event, not by a flag. Writable
        // rows therefore need a real setter, here one that does nothing, and the getter just
        // returns an empty Variant.
        current->AddProperty(
            row.Text, row.Type, [](TObject*, TClass, const std::u16string&) { return Variant(); },
            row.ReadOnly ? TfsSetValueEvent() : [](TObject*, TClass, const std::u16string&, const Variant&) {});
        // The property is fetched again by name, so this also checks that it can be found in its
        // class. It is written out by hand because a plain property has no parameter list, unlike
        // the texts from Describe.
        const TfsCustomHelper* p = current->Find(row.Text);
        got = S(p->Name()) + ":" + S(p->TypeName()) + "/" + TagCode(p->Typ()) + (p->IsReadOnly() ? " ro" : "");
        break;
      }
      case K::Indexed:
      case K::Default: {
        // Both calls return the helper of the new property. The index has no name in the
        // registration, so the description shows the generated name p0, as in
        // "Items(p0:Integer/I)".
        TfsMethodHelper* m = row.Kind == K::Default
                                 ? current->AddDefaultProperty(row.Text, row.Index, row.Type, none, row.ReadOnly)
                                 : current->AddIndexProperty(row.Text, row.Index, row.Type, none, row.ReadOnly);
        // The marks follow in the fixed order indexed, default, ro. "default" is printed only if
        // the class now points to this very helper, so a plain indexed property that wrongly
        // became the default would fail its row.
        got = Describe(*m) + (m->IndexMethod() ? " indexed" : "") + (current->DefProperty() == m ? " default" : "") +
              (m->IsReadOnly() ? " ro" : "");
        break;
      }
    }
    // Runs after each kind but Class and names the class and the text in the message, because many
    // rows share a member name such as Clear.
    EXPECT_EQ(got, row.Expected) << S(row.Class) << " " << S(row.Text);
  }
  // Members are found along the ancestor names, the class's own first.
  const TfsClassVariable* stringList = FProgram.FindClass(u"tstringlist");
  ASSERT_NE(stringList, nullptr);
  // No row adds Add or Free to TStringList itself. Add comes from TStrings one step up, and Free
  // from TObject at the end of the chain, again without regard to case. A name that no class in
  // the chain has gives null, not an exception.
  EXPECT_EQ(Describe(*stringList->Find(u"ADD")), "Add(S:string/S):Integer/I");
  EXPECT_EQ(Describe(*stringList->Find(u"free")), "Free():/O");
  EXPECT_EQ(stringList->Find(u"Nothing"), nullptr);
  // A descendant registered later inherits its ancestor's default property.
  EXPECT_EQ(stringList->DefProperty(), FProgram.FindClass(u"TStrings")->DefProperty());
  // Published properties come with the class; TComponent's Name is one.
  EXPECT_EQ(S(FProgram.FindClass(u"TComponent")->Find(u"Name")->TypeName()), "");
  // No row registers this property. Its tag is set although its type name is empty, so the tag
  // cannot have come from the name: an empty name would map to fvtClass.
  EXPECT_EQ(FProgram.FindClass(u"TComponent")->Find(u"Name")->Typ(), fvtString);
}

// Fixes how the parser treats default values, unusual kinds and incomplete text. Broken
// declarations raise nothing here; they yield an item with whatever could be read.
TEST_F(TypeTools, DeclarationsEdgeCases) {
  // Has to exist before the rows are parsed, because the default of T names this constant and must
  // resolve to its value 'x'.
  FProgram.AddConst(u"cDefault", u"String", Variant(u"x"));
  // A default after a group belongs to the last name only, so in "a, b: Integer = 0" just b is
  // optional. As defaults, nil becomes Integer 0, a doubled quote becomes a single one, and the
  // unknown name Missing gives Null while the parameter stays optional. Parsed on its own, a
  // constructor has no result type; the Constructor tag seen earlier appears when it goes through
  // AddConstructor. A list that breaks off before a type loses its parameters but keeps the method
  // name.
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"procedure P(a, b: Integer = 0)", "P(a:Integer/I;b:Integer/I=Integer 0):/O"},
      {u"procedure P(const S: string)", "P(S:string/S):/O"},
      {u"macrofunction M(s: String): String", "M(s:String/S):String/S macro"},
      {u"procedure Flags(B: Boolean = True; N: Variant = nil; D: Integer = -5)",
       "Flags(B:Boolean/B=Boolean True;N:Variant/V=Integer 0;D:Integer/I=Integer -5):/O"},
      {u"procedure Texts(S: String = 'a''b'; T: String = cDefault; U: Variant = Missing)",
       "Texts(S:String/S=UnicodeString 'a'b';T:String/S=UnicodeString 'x';U:Variant/V=Null):/O"},
      {u"procedure Hex(X: Integer = $10; Y: Extended = 2.5)", "Hex(X:Integer/I=Integer 16;Y:Extended/F=Double 2.5):/O"},
      {u"constructor Create(AOwner: TComponent)", "Create(AOwner:TComponent/O):/O"},
      {u"procedure Broken(a b c", "Broken():/O"},
      {u"procedure Dangling(x, y", "Dangling():/O"},
      {u"function NoType(a: Integer)", "NoType(a:Integer/I):Integer/I"},
      {u"", "():/O"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Describe(*ParseMethodSyntax(text, &FProgram)), expected) << S(text);
  }
}

// Covers two small conversions that report bad input by raising: position texts to points, and a
// Variant array to formatting arguments.
TEST(TypeToolsPositions, PositionTextsAndFormattingArguments) {
  // The text has the line first and the column second, so "12:5" gives Y 12 and X 5. Swapping the
  // two would go unnoticed with equal numbers, which is why they differ here.
  const TPoint p = fsPosToPoint(u"12:5");
  EXPECT_EQ(p.X, 5);
  EXPECT_EQ(p.Y, 12);
  // An empty text is a valid "no position" and gives 0:0 without an exception.
  const TPoint none = fsPosToPoint(u"");
  EXPECT_EQ(none.X, 0);
  EXPECT_EQ(none.Y, 0);
  // The message quotes the part that failed, not the whole text. Without a colon one of the two
  // parts is empty, so "3" fails with an empty quoted value.
  EXPECT_EQ(Raised([] { fsPosToPoint(u"x:1"); }), "!EConvertError: 'x' is not a valid integer value");
  EXPECT_EQ(Raised([] { fsPosToPoint(u"3"); }), "!EConvertError: '' is not a valid integer value");

  // One element for each conversion that is checked below, in the same order, so the indexes of
  // the records refer to this list.
  const std::vector<Variant> items = {Variant(5),          Variant(2.5),    Variant(u"t"),        Variant(true),
                                      Variant(int64_t{7}), Variant::Null(), Variant::FromDate(1), Variant::FromWord(9)};
  // The array is a temporary that ends with this statement, so the records read below must not
  // rely on it still being there.
  const std::vector<TfsVarRec> recs = VariantToVarRec(Variant::ArrayOf(items));
  // Stops the test on a wrong count, since the checks that follow index the records directly.
  ASSERT_EQ(recs.size(), items.size());
  EXPECT_EQ(recs[0].Kind, TfsVarRecKind::vtInteger);
  EXPECT_EQ(recs[0].VInteger, 5);
  EXPECT_EQ(recs[1].Kind, TfsVarRecKind::vtExtended);
  EXPECT_EQ(recs[2].Kind, TfsVarRecKind::vtUnicodeString);
  EXPECT_EQ(S(recs[2].VText), "t");
  EXPECT_EQ(recs[3].Kind, TfsVarRecKind::vtBoolean);
  EXPECT_EQ(recs[4].Kind, TfsVarRecKind::vtInt64);
  // Null has no kind of its own among the arguments and is passed as the integer 0.
  EXPECT_EQ(recs[5].Kind, TfsVarRecKind::vtInteger);
  EXPECT_EQ(recs[5].VInteger, 0);
  // A date travels as its floating point value, and the Word in the next element is read from the
  // plain integer field.
  EXPECT_EQ(recs[6].Kind, TfsVarRecKind::vtExtended);
  EXPECT_EQ(recs[7].VInteger, 9);
  // A single value is not wrapped into a list of one; the caller has to pass an array or gets this
  // exception.
  EXPECT_EQ(Raised([] { VariantToVarRec(Variant(1)); }), "!EVariantNotAnArrayError: Variant is not an array");
}

}  // namespace
