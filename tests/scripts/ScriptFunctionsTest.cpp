// The host functions without a compiled script: AddMethods against a
// program object, and the worker's FS_CallMethod called with argument
// arrays, as the engine calls it, against the real store (a child process).
// The worker is not started; its store client is set by the test, and its
// log lines are written directly (the test runs on the main thread).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/UnitTools.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script-engine/ScriptEngine.h"
#include "scripts/UnitScriptFunctions.h"
#include "scripts/UnitThread.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using Args = std::vector<Variant>;

Variant Text(const std::string& AText) { return Variant(Utf8ToUtf16(AText)); }
Variant I64(int64_t AValue) { return Variant(AValue); }

Variant Element(const Variant& AArray, int32_t AIndex) {
  const int32_t index[] = {AIndex};
  return AArray.GetElement(index);
}

std::string Debug(const Variant& AValue) { return Utf16ToUtf8(fsVarDebugText(AValue)); }

// ---- AddMethods ----

struct TExpectedMethod {
  const char* Syntax;
  const char* Category;
  std::vector<bool> VarParams;  // per parameter
};

// Word for word: the declarations are what scripts and the syntax check see.
const std::vector<TExpectedMethod> ExpectedMethods = {
    {"function GetUnixTime: Int64;", "System", {}},
    {"procedure Log(ALine: String);", "Other", {false}},
    {"function WriteInt(VarName: String; ValueI: Int64): Boolean;", "Variables", {false, false}},
    {"function WriteIntQuality(VarName: String; ValueI: Int64; var Quality: Word; var TimeStamp: Int64): Boolean;",
     "Variables", {false, false, true, true}},
    {"function WriteFloat(VarName: String; ValueD: Double): Boolean;", "Variables", {false, false}},
    {"function WriteFloatQuality(VarName: String; ValueD: Double; var Quality: Word; var TimeStamp: Int64): Boolean;",
     "Variables", {false, false, true, true}},
    {"function WriteStr(VarName: String; ValueS: String): Boolean;", "Variables", {false, false}},
    {"function WriteStrQuality(VarName: String; ValueS: String; var Quality: Word; var TimeStamp: Int64): Boolean;",
     "Variables", {false, false, true, true}},
    {"function WriteBool(VarName: String; ValueB: Boolean): Boolean;", "Variables", {false, false}},
    {"function WriteBoolQuality(VarName: String; ValueB: Boolean; var Quality: Word; var TimeStamp: Int64): Boolean;",
     "Variables", {false, false, true, true}},
    {"function ReadInt(VarName: String): Int64;", "Variables", {false}},
    {"function ReadIntQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): Int64;", "Variables",
     {false, true, true}},
    {"function ReadFloat(VarName: String): Double;", "Variables", {false}},
    {"function ReadFloatQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): Double;", "Variables",
     {false, true, true}},
    {"function ReadStr(VarName: String): String;", "Variables", {false}},
    {"function ReadStrQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): String;", "Variables",
     {false, true, true}},
    {"function ReadBool(VarName: String): Boolean;", "Variables", {false}},
    {"function ReadBoolQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): Boolean;", "Variables",
     {false, true, true}},
};

// The name in a declaration: the word after "function " or "procedure ".
std::string DeclaredName(const std::string& ASyntax) {
  const size_t start = ASyntax.find(' ') + 1;
  const size_t end = ASyntax.find_first_of("(:;", start);
  return ASyntax.substr(start, end - start);
}

// Every declaration parses into a host function that a program finds by
// name (in any case), with its category and its var parameters; a call
// reaches the one callback with the upper-case name and one argument per
// parameter, and var results come back. Without a callback (the syntax
// check's form) the functions are still known.
TEST(ScriptFunctions, AddMethodsRegistersTheEighteenDeclarations) {
  fsInitEngine();
  std::vector<std::string> called;
  TfsScript program;
  program.SetParent(fsGlobalUnit());
  AddMethods(program, [&](TObject*, TClass, const std::u16string& AName, Variant& AParams) {
    called.push_back(Utf16ToUtf8(AName) + "/" + std::to_string(AParams.IsArray() ? AParams.ArrayHighBound(1) + 1 : 0));
    if (AParams.IsArray() && AParams.ArrayHighBound(1) >= 2) {
      const int32_t last[] = {AParams.ArrayHighBound(1)};
      AParams.SetElement(last, Variant(int64_t{77}));
    }
    return Variant(true);
  });
  AddVariablesMain(program);

  std::vector<std::string> expectedCalls;
  for (const TExpectedMethod& expected : ExpectedMethods) {
    const std::string name = DeclaredName(expected.Syntax);
    SCOPED_TRACE(name);
    auto* method = dynamic_cast<TfsMethodHelper*>(program.Find(Utf8ToUtf16(platform::LowerAscii(name))));
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(Utf16ToUtf8(method->Syntax()), expected.Syntax);
    EXPECT_EQ(Utf16ToUtf8(method->Category()), expected.Category);
    ASSERT_EQ(method->Count(), static_cast<int32_t>(expected.VarParams.size()));
    for (size_t i = 0; i < expected.VarParams.size(); ++i) {
      EXPECT_EQ(method->Params(static_cast<int32_t>(i))->IsVarParam(), expected.VarParams[i]) << i;
    }
    EXPECT_TRUE(method->GetValue().AsBoolean());
    expectedCalls.push_back(platform::UpperAscii(name) + "/" + std::to_string(expected.VarParams.size()));
    if (!expected.VarParams.empty() && expected.VarParams.back()) {
      EXPECT_EQ(method->Params(method->Count() - 1)->GetValue().AsInt64(), 77);
    }
  }
  EXPECT_EQ(called, expectedCalls);

  TfsScript check;
  check.SetParent(fsGlobalUnit());
  AddMethods(check, nullptr);
  auto* method = dynamic_cast<TfsMethodHelper*>(check.Find(u"ReadBoolQuality"));
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->GetValue().AsInt64(), 0);
}

// ---- FS_CallMethod against the store ----

class HostFunctions : public ::testing::Test {
 protected:
  HostFunctions() : FTree("Scripts", "Scripts"), FOther("127.0.0.1", FTree.Port()) {
    FWorker = std::make_unique<TScriptThread>("A", &FLog.Handler);
    FLog.Clear();  // the constructor's line
    Connect(FTree.Port());
  }

  // The worker's store client, logging through the worker as in a run.
  void Connect(uint16_t APort) {
    FWorker->StoreClient = std::make_unique<TStoreClient>(
        "127.0.0.1", APort, [this](const std::string& ALine) { FWorker->Log(ALine); });
  }

  // Calls the host function with the arguments; AArgs holds the array
  // afterwards.
  Variant Call(const std::string& AName, Variant& AArgs) {
    return FWorker->FS_CallMethod(nullptr, nullptr, Utf8ToUtf16(AName), AArgs);
  }
  Variant Call(const std::string& AName, const Args& AArgs) {
    Variant array = Variant::ArrayOf(AArgs);
    return Call(AName, array);
  }
  std::string Raised(const std::string& AName, const Args& AArgs) {
    try {
      Call(AName, AArgs);
    } catch (const platform::Exception& e) {
      return e.what();
    }
    return "nothing raised";
  }

  moduletest::ModuleTree FTree;
  TStoreClient FOther;  // another module's client
  testsupport::LogCapture FLog;
  std::unique_ptr<TScriptThread> FWorker;
};

// The writes: the prefix "Script.A." is put in front unless the name starts
// with it exactly (case-sensitive), the name handed back prefixed; values by
// kind; the short forms with quality 192 and the current time, the Quality
// forms with theirs (a quality beyond 16 bits keeps its low 16 bits), which
// stay unchanged in the arguments; texts with ":" kept whole.
TEST_F(HostFunctions, WritesUnderThePrefix) {
  struct TRow {
    std::string Function;
    Args Arguments;
    std::string Stored;
    TStoreClient_Value Value;
    uint16_t Quality;
    int64_t TimeStamp;  // -1: the current time
  };
  const std::vector<TRow> rows = {
      {"WRITEINT", {Text("Temp"), I64(5)}, "Script.A.Temp", int64_t{5}, 192, -1},
      {"WRITEINT", {Text("Script.A.Temp"), I64(6)}, "Script.A.Temp", int64_t{6}, 192, -1},
      {"WRITEINT", {Text("script.A.Temp"), I64(7)}, "Script.A.script.A.Temp", int64_t{7}, 192, -1},
      {"WRITEINT", {Text("Script.B.Temp"), I64(8)}, "Script.A.Script.B.Temp", int64_t{8}, 192, -1},
      {"WRITEINT", {Text("Big"), I64(-9000000000)}, "Script.A.Big", int64_t{-9000000000}, 192, -1},
      {"WRITEFLOAT", {Text("Float"), Variant(21.25)}, "Script.A.Float", 21.25, 192, -1},
      {"WRITESTR", {Text("Text"), Text("a:b")}, "Script.A.Text", std::string("a:b"), 192, -1},
      {"WRITEBOOL", {Text("Bit"), Variant(true)}, "Script.A.Bit", true, 192, -1},
      {"WRITEINTQUALITY", {Text("IQ"), I64(9), Variant::FromWord(12), I64(1000)}, "Script.A.IQ", int64_t{9}, 12, 1000},
      {"WRITEINTQUALITY", {Text("Low16"), I64(1), I64(65536 + 7), I64(1001)}, "Script.A.Low16", int64_t{1}, 7, 1001},
      {"WRITEFLOATQUALITY", {Text("FQ"), Variant(-0.5), Variant::FromWord(0), I64(1002)}, "Script.A.FQ", -0.5, 0, 1002},
      {"WRITESTRQUALITY", {Text("SQ"), Text("t"), Variant::FromWord(65535), I64(-5)}, "Script.A.SQ", std::string("t"),
       65535, -5},
      {"WRITEBOOLQUALITY", {Text("BQ"), Variant(false), Variant::FromWord(64), I64(1003)}, "Script.A.BQ", false, 64,
       1003},
      {"writeint", {Text("Lower"), I64(1)}, "Script.A.Lower", int64_t{1}, 192, -1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Function + " " + Debug(row.Arguments[0]));
    Variant args = Variant::ArrayOf(row.Arguments);
    const int64_t before = GetUnixTime();
    const Variant result = Call(row.Function, args);
    EXPECT_EQ(Debug(result), "Boolean True");
    EXPECT_EQ(Utf16ToUtf8(Element(args, 0).AsString()), row.Stored);
    for (size_t i = 1; i < row.Arguments.size(); ++i) {
      EXPECT_TRUE(Element(args, static_cast<int32_t>(i)).IsSame(row.Arguments[i])) << i;
    }

    TStoreClient_Value value;
    uint16_t quality = 0;
    int64_t timeStamp = 0;
    ASSERT_TRUE(FOther.ReadVar(row.Stored, value, quality, timeStamp));
    EXPECT_EQ(value, row.Value);
    EXPECT_EQ(quality, row.Quality);
    if (row.TimeStamp == -1) {
      EXPECT_GE(timeStamp, before);
      EXPECT_LE(timeStamp, GetUnixTime());
    } else {
      EXPECT_EQ(timeStamp, row.TimeStamp);
    }
  }
  // The client's connection reaches the worker's log; no write failed.
  EXPECT_EQ(FLog.Lines(), (std::vector<std::string>{
                              "TStoreClient.CheckConnection: Connecting; Port=" + std::to_string(FTree.Port()) +
                                  "; Host=127.0.0.1",
                              "TStoreClient.CheckConnection: Connected!"}));

  // A name with ":" is handed on whole; the store refuses it, so the write
  // reports false rather than storing a part of the name.
  Variant args = Variant::ArrayOf(Args{Text("a:b"), Text("x")});
  EXPECT_EQ(Debug(Call("WRITESTR", args)), "Boolean False");
  EXPECT_EQ(Utf16ToUtf8(Element(args, 0).AsString()), "Script.A.a:b");
  EXPECT_EQ(FTree.ReadStore("Script.A.a"), "");
}

// The reads take the name unchanged (any variable of the store), return
// the value in the function's kind and, in the Quality forms, put the
// variable's quality and time stamp into the arguments.
TEST_F(HostFunctions, ReadsByFullName) {
  ASSERT_TRUE(FOther.WriteInt("Input.OPC.X.Temp", 42, 100, 1234));
  ASSERT_TRUE(FOther.WriteFloat("Input.X.Float", 2.5, 192, 1235));
  ASSERT_TRUE(FOther.WriteStr("Input.X.Text", "a:b:c", 3, 1236));
  ASSERT_TRUE(FOther.WriteBit("Input.X.Bit", true, 0, 1237));
  ASSERT_TRUE(FOther.WriteInt("Script.A.Own", 1, 192, 1238));
  struct TRow {
    std::string Function;
    std::string Name;
    std::string Result;
    std::string Quality;  // empty: a short form
    std::string TimeStamp;
  };
  const std::vector<TRow> rows = {
      {"READINT", "Input.OPC.X.Temp", "Int64 42", "", ""},
      {"READINTQUALITY", "Input.OPC.X.Temp", "Int64 42", "Word 100", "Int64 1234"},
      {"READFLOAT", "Input.X.Float", "Double 2.5", "", ""},
      {"READFLOATQUALITY", "Input.X.Float", "Double 2.5", "Word 192", "Int64 1235"},
      {"READSTR", "Input.X.Text", "UnicodeString 'a:b:c'", "", ""},
      {"READSTRQUALITY", "Input.X.Text", "UnicodeString 'a:b:c'", "Word 3", "Int64 1236"},
      {"READBOOL", "Input.X.Bit", "Boolean True", "", ""},
      {"READBOOLQUALITY", "Input.X.Bit", "Boolean True", "Word 0", "Int64 1237"},
      // Conversions of the store client: an integer read as text.
      {"READSTR", "Input.OPC.X.Temp", "UnicodeString '42'", "", ""},
      // No prefix: "Own" alone is not Script.A.Own.
      {"READINT", "Script.A.Own", "Int64 1", "", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Function + " " + row.Name);
    Args arguments{Text(row.Name)};
    if (!row.Quality.empty()) arguments.insert(arguments.end(), {Variant::FromWord(1), I64(2)});
    Variant args = Variant::ArrayOf(arguments);
    EXPECT_EQ(Debug(Call(row.Function, args)), row.Result);
    EXPECT_EQ(Utf16ToUtf8(Element(args, 0).AsString()), row.Name);
    if (row.Quality.empty()) continue;
    EXPECT_EQ(Debug(Element(args, 1)), row.Quality);
    EXPECT_EQ(Debug(Element(args, 2)), row.TimeStamp);
  }
  EXPECT_EQ(Raised("READINT", {Text("Own")}), "ReadInt error");
}

// GetUnixTime, Log and the errors: a name the store does not hold raises the
// store client's read error (the script's run ends there), an unknown
// function raises its exact message with the name as received.
TEST_F(HostFunctions, ClockLogAndErrors) {
  const int64_t before = GetUnixTime();
  Variant noArguments;  // the engine passes Empty to a function without parameters
  const Variant now = Call("GETUNIXTIME", noArguments);
  EXPECT_EQ(now.VarType(), varInt64);
  EXPECT_GE(now.AsInt64(), before);
  EXPECT_LE(now.AsInt64(), GetUnixTime());

  EXPECT_TRUE(Call("LOG", {Text("hello: world")}).IsEmpty());
  EXPECT_EQ(FLog.Lines(), std::vector<std::string>{"TScriptThread.FS_CallMethod[A]: hello: world"});
  FLog.Clear();

  const std::vector<std::pair<std::string, std::string>> missing = {{"READINT", "ReadInt error"},
                                                                     {"READFLOATQUALITY", "ReadFloat error"},
                                                                     {"READSTR", "ReadStr error"},
                                                                     {"READBOOL", "ReadBit error"}};
  for (const auto& [function, message] : missing) {
    Args arguments{Text("Missing")};
    if (function.ends_with("QUALITY")) arguments.insert(arguments.end(), {Variant::FromWord(1), I64(2)});
    EXPECT_EQ(Raised(function, arguments), message) << function;
  }
  EXPECT_EQ(FLog.Count("Error reading variable=Missing - Server response=ERR"), missing.size());

  EXPECT_EQ(Raised("WRITEINTEGER", {Text("x"), I64(1)}), "TScriptThread.FS_CallMethod[A]: Unknown function call=WRITEINTEGER");
  EXPECT_EQ(Raised("SHOWMESSAGE", {Text("x")}), "TScriptThread.FS_CallMethod[A]: Unknown function call=SHOWMESSAGE");
}

// With the store down a write returns false (the script goes on), the
// client's failure reaches the worker's log, and a read raises; once the
// store is there the next call connects.
TEST_F(HostFunctions, StoreDown) {
  const uint16_t nobody = testsupport::FreePort();
  ASSERT_NE(nobody, 0);
  Connect(nobody);
  EXPECT_EQ(Debug(Call("WRITEINT", {Text("Temp"), I64(1)})), "Boolean False");
  EXPECT_EQ(Debug(Call("WRITESTRQUALITY", {Text("S"), Text("x"), Variant::FromWord(1), I64(2)})), "Boolean False");
  EXPECT_EQ(Raised("READINT", {Text("Temp")}), "ReadInt error");
  EXPECT_FALSE(FLog.Lines().empty());

  Connect(FTree.Port());
  EXPECT_EQ(Debug(Call("WRITEINT", {Text("Temp"), I64(2)})), "Boolean True");
  EXPECT_EQ(FTree.ReadStore("Script.A.Temp"), "2");
}

}  // namespace
