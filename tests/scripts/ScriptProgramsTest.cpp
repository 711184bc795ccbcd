// The script module's programs in a temporary installation tree with the
// real store console: a missing "Script.TXT", an unknown language, and real
// scripts: what a user's script reads and writes, and how compile errors,
// run-time errors, reloads and stops show in the log and the store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/UnitStoreClient.h"
#include "common/UnitTools.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/support/PathSwapper.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using moduletest::CountContaining;
using moduletest::Eventually;
using moduletest::LogLines;
using moduletest::Program;
using Lines = std::vector<std::string>;

std::string ExecuteOf(const std::string& AInstance) { return "TScriptThread.Execute[" + AInstance + "]: "; }
const std::string Execute = ExecuteOf("A");

// Ends the program with SIGTERM; it must be gone within a second with
// exit code 0.
void Terminate(Program& AProgram) {
  const auto start = std::chrono::steady_clock::now();
  AProgram.Process().Signal(SIGTERM);
  const auto exit = AProgram.Process().WaitFor(10s);
  ASSERT_TRUE(exit.has_value()) << "the program did not stop";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
}

// The console program: a missing "Script.TXT" is logged with its full path
// at every check, the instance waits for a configuration and writes no
// heartbeat, and SIGTERM ends it at once.
TEST(ScriptPrograms, ConsoleWithoutScript) {
  moduletest::ModuleTree tree("Scripts", "Scripts");
  tree.WriteInstanceFile("A", "Config.INI", "[Script]\r\nIntervalMS=100\r\n");
  Program console({tree.ConsoleProgram().string(), "/name", "A"});
  const std::string missing = Execute + "Script file not found=" + (tree.InstanceDir("A") / "Script.TXT").string();
  ASSERT_TRUE(console.WaitForLine(missing));
  ASSERT_TRUE(console.WaitForLine(missing));
  ASSERT_TRUE(console.WaitForLine(Execute + "Sleep=500ms"));
  EXPECT_EQ(CountContaining(console.Lines(), Execute + "Wait for init"), CountContaining(console.Lines(), missing));
  EXPECT_EQ(CountContaining(console.Lines(), "Sleep=100ms"), 0u);
  EXPECT_EQ(tree.ReadStore("Status.Input.Scripts.A.HEARTBEAT"), "");
  Terminate(console);
  console.ReadToEnd();
  EXPECT_EQ(console.Lines().back(), "TScriptThread.Destroy[A]");
}

// The service program runs the same worker under its service name and logs
// into the instance folder: an unknown language is reported by the reload.
TEST(ScriptPrograms, ServiceWithUnknownLanguage) {
  moduletest::ModuleTree tree("Scripts", "Scripts");
  tree.WriteInstanceFile("A", "Script.TXT", "begin end.");
  tree.WriteInstanceFile("A", "Config.INI", "[Script]\r\nLanguage=Foo\r\n");
  Program service({tree.ServiceProgram().string(), "/name", "ZOMA_ScriptsSvc_A"});
  const auto log = tree.InstanceLog("A");
  ASSERT_TRUE(Eventually([&] { return CountContaining(LogLines(log), "]: Sleep=500ms") >= 2; }));
  const Lines lines = LogLines(log);
  const std::vector<std::string> pass = {Execute + "Configuration changed or init",
                                         Execute + "Exception.2=Language 'Foo' not found", Execute + "Wait for init",
                                         Execute + "Sleep=500ms"};
  const auto first = std::find(lines.begin(), lines.end(), pass[0]);
  ASSERT_GE(std::distance(first, lines.end()), 8);
  EXPECT_EQ(Lines(first, first + 4), pass);
  EXPECT_EQ(Lines(first + 4, first + 8), pass);
  Terminate(service);
}

// A script procedure that saves the string list sl to a file and logs
// "wrote " and the name, or the error.
const std::string SaveProcedure =
    "procedure Save(name: String);\r\n"
    "begin\r\n"
    "  try\r\n"
    "    sl.SaveToFile(name);\r\n"
    "    Log('wrote ' + name);\r\n"
    "  except\r\n"
    "    Log(ExceptionMessage);\r\n"
    "  end;\r\n"
    "end;\r\n";

// The same for loading sl from a file: "read " and its first line.
const std::string LoadProcedure =
    "procedure Load(name: String);\r\n"
    "begin\r\n"
    "  try\r\n"
    "    sl.LoadFromFile(name);\r\n"
    "    Log('read ' + sl.Strings[0]);\r\n"
    "  except\r\n"
    "    Log(ExceptionMessage);\r\n"
    "  end;\r\n"
    "end;\r\n";

std::string ScriptLog(const std::string& AInstance) { return "TScriptThread.FS_CallMethod[" + AInstance + "]: "; }

class ScriptEndToEnd : public ::testing::Test {
 protected:
  ScriptEndToEnd() : FTree("Scripts", "Scripts") {}

  // "Script.TXT", then "Config.INI" with a modification time of its own,
  // as the configuration tool saves them.
  void Save(const std::string& AInstance, const std::string& AScript, const std::string& AConfig) {
    FTree.WriteInstanceFile(AInstance, "Script.TXT", AScript);
    FTree.WriteInstanceFile(AInstance, "Config.INI", "[Script]\r\n" + AConfig);
    FMTime += 1s;
    fs::last_write_time(FTree.InstanceDir(AInstance) / "Config.INI", FMTime);
  }
  // A new modification time for "Config.INI" alone: the worker reloads.
  void Touch(const std::string& AInstance) {
    FMTime += 1s;
    fs::last_write_time(FTree.InstanceDir(AInstance) / "Config.INI", FMTime);
  }
  std::unique_ptr<Program> Start(const std::string& AInstance, const fs::path& AWorkingDir = {}) {
    return std::make_unique<Program>(
        std::vector<std::string>{FTree.ConsoleProgram().string(), "/name", AInstance}, AWorkingDir);
  }
  std::string Heartbeat(const std::string& AInstance) const {
    return FTree.ReadStore("Status.Input.Scripts." + AInstance + ".HEARTBEAT");
  }
  TStoreClient Client() const { return TStoreClient("127.0.0.1", FTree.Port()); }

  moduletest::ModuleTree FTree;
  fs::file_time_type FMTime = fs::file_time_type::clock::now() - 1h;
};

// The lines that contain APrefix, with everything up to its end cut off.
Lines Cut(const Lines& ALines, const std::string& APrefix) {
  Lines result;
  for (const std::string& line : ALines) {
    const size_t at = line.find(APrefix);
    if (at != std::string::npos) result.push_back(line.substr(at + APrefix.size()));
  }
  return result;
}

// The same computation in each language: a level another client writes is
// read at every pass, and four results of four kinds appear under
// "Script.<instance>.".
TEST_F(ScriptEndToEnd, EachLanguageReadsComputesAndWrites) {
  struct TRow {
    std::string Instance;
    std::string Language;
    std::string Script;
  };
  const std::vector<TRow> rows = {
      {"Pascal", "PascalScript",
       "var x: Integer;\r\n"
       "begin\r\n"
       "  x := ReadInt('Plant.Level');\r\n"
       "  WriteInt('Twice', x * 2);\r\n"
       "  WriteFloat('Half', x / 2);\r\n"
       "  WriteStr('Text', 'level ' + IntToStr(x) + ' of ' + ReadStr('Plant.Name'));\r\n"
       "  WriteBool('High', x > 20);\r\n"
       "end.\r\n"},
      {"Cpp", "C++Script",
       "int x;\r\n"
       "{\r\n"
       "  x = ReadInt(\"Plant.Level\");\r\n"
       "  WriteInt(\"Twice\", x * 2);\r\n"
       "  WriteFloat(\"Half\", x / 2);\r\n"
       "  WriteStr(\"Text\", \"level \" + IntToStr(x) + \" of \" + ReadStr(\"Plant.Name\"));\r\n"
       "  WriteBool(\"High\", x > 20);\r\n"
       "}\r\n"},
      {"Basic", "BasicScript",
       "Dim x As Integer\r\n"
       "x = ReadInt(\"Plant.Level\")\r\n"
       "WriteInt(\"Twice\", x * 2)\r\n"
       "WriteFloat(\"Half\", x / 2)\r\n"
       "WriteStr(\"Text\", \"level \" + IntToStr(x) + \" of \" + ReadStr(\"Plant.Name\"))\r\n"
       "WriteBool(\"High\", x > 20)\r\n"},
      {"JS", "JScript",
       "var x = ReadInt(\"Plant.Level\");\r\n"
       "WriteInt(\"Twice\", x * 2);\r\n"
       "WriteFloat(\"Half\", x / 2);\r\n"
       "WriteStr(\"Text\", \"level \" + IntToStr(x) + \" of \" + ReadStr(\"Plant.Name\"));\r\n"
       "WriteBool(\"High\", x > 20);\r\n"},
  };
  TStoreClient client = Client();
  ASSERT_TRUE(client.WriteInt("Plant.Level", 21));
  ASSERT_TRUE(client.WriteStr("Plant.Name", "tank"));
  std::vector<std::unique_ptr<Program>> programs;
  for (const TRow& row : rows) {
    Save(row.Instance, row.Script, "IntervalMS=100\r\nLanguage=" + row.Language + "\r\n");
    programs.push_back(Start(row.Instance));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow& row = rows[i];
    SCOPED_TRACE(row.Language);
    const std::string prefix = "Script." + row.Instance + ".";
    ASSERT_TRUE(Eventually([&] { return FTree.ReadStore(prefix + "High") == "-1"; }))
        << testing::PrintToString(programs[i]->Lines());
    EXPECT_EQ(FTree.Read(prefix + "Twice"), TStoreClient_Value(int64_t{42}));
    EXPECT_EQ(FTree.Read(prefix + "Half"), TStoreClient_Value(10.5));
    EXPECT_EQ(FTree.Read(prefix + "Text"), TStoreClient_Value(std::string("level 21 of tank")));
    EXPECT_EQ(FTree.Read(prefix + "High"), TStoreClient_Value(true));
  }
  // Every pass reads the store again.
  ASSERT_TRUE(client.WriteInt("Plant.Level", 20));
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Language);
    const std::string prefix = "Script." + row.Instance + ".";
    EXPECT_TRUE(Eventually([&] { return FTree.ReadStore(prefix + "High") == "0"; }));
    EXPECT_EQ(FTree.Read(prefix + "Twice"), TStoreClient_Value(int64_t{40}));
    EXPECT_EQ(FTree.Read(prefix + "Text"), TStoreClient_Value(std::string("level 20 of tank")));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].Language);
    // Up to the stop: a stop may cut a read short, which the run reports.
    for (int pass = 0; pass < 2; ++pass) EXPECT_TRUE(programs[i]->WaitForLine(ExecuteOf(rows[i].Instance) + "Sleep="));
    EXPECT_EQ(CountContaining(programs[i]->Lines(), "exception"), 0u) << testing::PrintToString(programs[i]->Lines());
    Terminate(*programs[i]);
  }
}

// Without an earlier good script a failed compile leaves the instance
// waiting: the grammar's message and position, "Wait for init" at every
// check and no heartbeat. A fixed "Script.TXT" saved with a touched
// "Config.INI" starts it.
TEST_F(ScriptEndToEnd, CompileErrorsWaitUntilTheScriptIsFixed) {
  const std::string execute = ExecuteOf("A");
  Save("A", "dim x\r\nx = 1\r\n", "IntervalMS=100\r\nLanguage=PascalScript\r\n");
  const auto start = std::chrono::steady_clock::now();
  auto console = Start("A");
  ASSERT_TRUE(console->WaitForLine(execute + "Compile error="));
  EXPECT_EQ(Cut(console->Lines(), execute).back(), "Compile error='BEGIN' expected; Line=1:1");
  ASSERT_TRUE(console->WaitForLine(execute + "Sleep="));

  FTree.WriteInstanceFile("A", "Script.TXT", "begin\r\n  x := ;\r\nend.\r\n");
  Touch("A");
  ASSERT_TRUE(console->WaitForLine(execute + "Compile error=Expression expected; Line=2:8"));
  ASSERT_TRUE(console->WaitForLine(execute + "Sleep="));
  EXPECT_EQ(Cut(console->Lines(), execute).back(), "Sleep=500ms");
  EXPECT_EQ(Cut(console->Lines(), execute).end()[-2], "Wait for init");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed < 1500ms) std::this_thread::sleep_for(1500ms - elapsed);
  EXPECT_EQ(Heartbeat("A"), "");
  EXPECT_EQ(FTree.ReadStore("Script.A.Ran"), "");

  FTree.WriteInstanceFile("A", "Script.TXT", "begin\r\n  WriteBool('Ran', True);\r\nend.\r\n");
  Touch("A");
  ASSERT_TRUE(console->WaitForLine(execute + "Sleep=100ms"));
  EXPECT_TRUE(Eventually([&] { return FTree.ReadStore("Script.A.Ran") == "-1"; }));
  EXPECT_TRUE(Eventually([&] { return !Heartbeat("A").empty(); }));
  Terminate(*console);
}

// Variables of the main block keep their values from pass to pass and
// start afresh when the configuration is loaded again.
TEST_F(ScriptEndToEnd, MainBlockVariablesLiveUntilTheNextReload) {
  const std::string log = ScriptLog("A");
  Save("A",
       "var n: Integer;\r\n"
       "begin\r\n"
       "  n := n + 1;\r\n"
       "  Log('n=' + IntToStr(n));\r\n"
       "end.\r\n",
       "IntervalMS=50\r\n");
  auto console = Start("A");
  ASSERT_TRUE(console->WaitForLine(log + "n=3"));
  Touch("A");
  ASSERT_TRUE(console->WaitForLine(ExecuteOf("A") + "Configuration changed or init"));
  ASSERT_TRUE(console->WaitForLine(log + "n=2"));
  // The counts logged after each load of the configuration.
  std::vector<Lines> loads;
  for (const std::string& line : console->Lines()) {
    if (line.ends_with("]: Configuration changed or init")) loads.emplace_back();
    const size_t at = line.find(log);
    if (at != std::string::npos && !loads.empty()) loads.back().push_back(line.substr(at + log.size()));
  }
  ASSERT_EQ(loads.size(), 2u);
  ASSERT_GE(loads[0].size(), 3u);
  for (size_t i = 0; i < loads[0].size(); ++i) EXPECT_EQ(loads[0][i], "n=" + std::to_string(i + 1));
  EXPECT_EQ(loads[1], (Lines{"n=1", "n=2"}));
  Terminate(*console);
}

// A script that fails at every run: one "Execute exception=" per pass, and
// the worker goes on with its pauses and its heartbeat.
TEST_F(ScriptEndToEnd, AScriptFailingAtEveryRunKeepsTheHeartbeat) {
  const std::string execute = ExecuteOf("A");
  Save("A",
       "var n: Integer;\r\n"
       "begin\r\n"
       "  n := StrToInt('x');\r\n"
       "end.\r\n",
       "IntervalMS=200\r\n");
  auto console = Start("A");
  ASSERT_TRUE(console->WaitForLine(execute + "Execute exception="));
  ASSERT_TRUE(Eventually([&] { return !Heartbeat("A").empty(); }));
  const int64_t heartbeat = std::stoll(Heartbeat("A"));
  ASSERT_TRUE(Eventually([&] { return std::stoll(Heartbeat("A")) > heartbeat; }, 5s));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(console->WaitForLine(execute + "Sleep=200ms"));
  const Lines lines = Cut(console->Lines(), execute);
  const auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.starts_with("Execute exception="); });
  const Lines passes(first, lines.end());
  EXPECT_EQ(passes[0], "Execute exception='x' is not a valid integer value");
  ASSERT_GE(passes.size(), 6u);
  for (size_t i = 0; i < passes.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(passes[i], passes[0]);
    } else {
      EXPECT_EQ(passes[i], "Sleep=200ms");
    }
  }
  Terminate(*console);
}

// SIGTERM reaches a script that never returns by itself, whether it spins
// or waits for the store: the console ends at once, and a read that the
// stop cuts short is no error of the script.
TEST_F(ScriptEndToEnd, SigtermEndsAnEndlessScript) {
  struct TRow {
    const char* Case;
    std::string Loop;
  };
  const std::vector<TRow> rows = {
      {"empty loop", "while true do ;"},
      {"reading loop", "while true do ReadInt('Script.A.N');"},
  };
  ASSERT_TRUE(Client().WriteInt("Script.A.N", 1));
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    Save("A", "begin\r\n  Log('looping');\r\n  " + row.Loop + "\r\nend.\r\n", "IntervalMS=100\r\n");
    auto console = Start("A");
    ASSERT_TRUE(console->WaitForLine(ScriptLog("A") + "looping"));
    std::this_thread::sleep_for(200ms);
    Terminate(*console);
    console->ReadToEnd();
    EXPECT_EQ(console->Lines().back(), "TScriptThread.Destroy[A]");
    EXPECT_EQ(CountContaining(console->Lines(), "exception"), 0u) << testing::PrintToString(console->Lines());
  }
}

// One script that calls every host function: the writes with and without
// quality, the reads back with their qualities and time stamps, the log and
// the clock.
TEST_F(ScriptEndToEnd, OneScriptCallsEveryHostFunction) {
  Save("A",
       "var q: Word; t: Int64; ok: Boolean;\r\n"
       "begin\r\n"
       "  ok := WriteInt('I', 7);\r\n"
       "  ok := WriteFloat('F', 2.5) and ok;\r\n"
       "  ok := WriteStr('S', 'a:b') and ok;\r\n"
       "  ok := WriteBool('Script.A.B', True) and ok;\r\n"
       "  q := 100; t := 1000;\r\n"
       "  ok := WriteIntQuality('IQ', 8, q, t) and ok;\r\n"
       "  q := 101; t := 1001;\r\n"
       "  ok := WriteFloatQuality('FQ', 3.5, q, t) and ok;\r\n"
       "  q := 102; t := 1002;\r\n"
       "  ok := WriteStrQuality('SQ', 'x', q, t) and ok;\r\n"
       "  q := 103; t := 1003;\r\n"
       "  ok := WriteBoolQuality('BQ', False, q, t) and ok;\r\n"
       "  Log('plain ' + IntToStr(ReadInt('Script.A.I')) + ' ' + FloatToStr(ReadFloat('Script.A.F') * 2) + ' '\r\n"
       "      + ReadStr('Script.A.S') + ' ' + BoolToStr(ReadBool('Script.A.B')));\r\n"
       "  Log('IQ ' + IntToStr(ReadIntQuality('Script.A.IQ', q, t)) + ' ' + IntToStr(q) + ' ' + IntToStr(t));\r\n"
       "  Log('FQ ' + FloatToStr(ReadFloatQuality('Script.A.FQ', q, t) * 2) + ' ' + IntToStr(q) + ' ' + IntToStr(t));\r\n"
       "  Log('SQ ' + ReadStrQuality('Script.A.SQ', q, t) + ' ' + IntToStr(q) + ' ' + IntToStr(t));\r\n"
       "  Log('BQ ' + BoolToStr(ReadBoolQuality('Script.A.BQ', q, t)) + ' ' + IntToStr(q) + ' ' + IntToStr(t));\r\n"
       "  WriteInt('Now', GetUnixTime);\r\n"
       "  WriteBool('AllWritten', ok);\r\n"
       "end.\r\n",
       "IntervalMS=100\r\n");
  const int64_t before = GetUnixTime();
  auto console = Start("A");
  const std::string log = ScriptLog("A");
  ASSERT_TRUE(console->WaitForLine(log + "BQ "));
  EXPECT_EQ(Cut(console->Lines(), log),
            (Lines{"plain 7 5 a:b -1", "IQ 8 100 1000", "FQ 7 101 1001", "SQ x 102 1002", "BQ 0 103 1003"}));
  ASSERT_TRUE(Eventually([&] { return FTree.ReadStore("Script.A.AllWritten") == "-1"; }));
  const int64_t now = std::stoll(FTree.ReadStore("Script.A.Now"));
  EXPECT_GE(now, before);
  EXPECT_LE(now, GetUnixTime());
  TStoreClient client = Client();
  uint16_t quality = 0;
  int64_t timeStamp = 0;
  EXPECT_EQ(client.ReadInt("Script.A.I", quality, timeStamp), 7);
  EXPECT_EQ(quality, 192);
  EXPECT_EQ(client.ReadStr("Script.A.SQ", quality, timeStamp), "x");
  EXPECT_EQ(quality, 102);
  EXPECT_EQ(timeStamp, 1002);
  EXPECT_EQ(client.ReadBit("Script.A.BQ", quality, timeStamp), false);
  EXPECT_EQ(quality, 103);
  Terminate(*console);
}

// A script cannot widen its own roots: writing "Config.INI" or
// "Script.TXT" (string list, file stream) is refused with the file error,
// and the class library has no deletion or renaming to call; the files stay
// as the tool wrote them, and after a reload the roots are still the
// configured ones. Data files in the instance folder and in a configured
// root are read and written as before.
TEST_F(ScriptEndToEnd, AScriptCannotWidenItsOwnRoots) {
  testsupport::TempDir data;
  testsupport::TempDir outside;
  outside.Write("secret.txt", "secret");
  const std::string secret = (outside.Path() / "secret.txt").string();
  const std::string exported = (data.Path() / "out.txt").string();
  const std::string script =
      "var sl: TStringList; f: TFileStream;\r\n" +
      SaveProcedure +
      "procedure Load(name: String);\r\n"
      "var l: TStringList;\r\n"
      "begin\r\n"
      "  l := TStringList.Create;\r\n"
      "  try\r\n"
      "    l.LoadFromFile(name);\r\n"
      "    Log('read ' + l.Strings[0]);\r\n"
      "  except\r\n"
      "    Log(ExceptionMessage);\r\n"
      "  end;\r\n"
      "  l.Free;\r\n"
      "end;\r\n"
      "begin\r\n"
      "  sl := TStringList.Create;\r\n"
      "  sl.Text := '[Script]' + #13#10 + 'FileRoots=/' + #13#10 + 'IntervalMS=100';\r\n"
      "  Save('Config.INI');\r\n"
      "  Save('./Script.TXT');\r\n"
      "  try\r\n"
      "    f := TFileStream.Create('Config.INI', fmCreate);\r\n"
      "    f.Free;\r\n"
      "  except\r\n"
      "    Log(ExceptionMessage);\r\n"
      "  end;\r\n"
      "  sl.Text := 'mine';\r\n"
      "  Save('data.txt');\r\n"
      "  Load('data.txt');\r\n"
      "  Save('" + exported + "');\r\n"
      "  Load('" + exported + "');\r\n"
      "  Load('" + secret + "');\r\n"
      "  Log('done');\r\n"
      "  sl.Free;\r\n"
      "end.\r\n";
  Save("A", script, "IntervalMS=200\r\nFileRoots=" + data.Path().string() + "\r\n");
  const std::string config = platform::ReadFileBytes(FTree.InstanceDir("A") / "Config.INI").value_or("");
  // What a script would call to delete or rename them does not exist.
  Save("B", "begin\r\n  DeleteFile('Config.INI');\r\n  RenameFile('Script.TXT', 'x.txt');\r\nend.\r\n",
       "IntervalMS=200\r\n");

  const std::string log = ScriptLog("A");
  const Lines pass = {
      "Cannot open file \"Config.INI\". Permission denied",
      "Cannot open file \"./Script.TXT\". Permission denied",
      "Cannot open file \"Config.INI\". Permission denied",
      "wrote data.txt",
      "read mine",
      "wrote " + exported,
      "read mine",
      "Cannot open file \"" + secret + "\". Permission denied",
      "done",
  };
  auto console = Start("A");
  auto other = Start("B");
  ASSERT_TRUE(console->WaitForLine(log + "done")) << testing::PrintToString(console->Lines());
  EXPECT_EQ(Cut(console->Lines(), log), pass);
  Touch("A");
  ASSERT_TRUE(console->WaitForLine(ExecuteOf("A") + "Configuration changed or init"));
  const size_t before = Cut(console->Lines(), log).size();
  ASSERT_TRUE(console->WaitForLine(log + "done"));
  const Lines after = Cut(console->Lines(), log);
  EXPECT_EQ(Lines(after.begin() + static_cast<long>(before), after.end()), pass);
  EXPECT_EQ(platform::ReadFileBytes(FTree.InstanceDir("A") / "Config.INI").value_or(""), config);
  EXPECT_EQ(platform::ReadFileBytes(FTree.InstanceDir("A") / "Script.TXT").value_or(""), script);
  EXPECT_EQ(platform::ReadFileBytes(FTree.InstanceDir("A") / "data.txt").value_or(""), "mine\r\n");
  EXPECT_EQ(platform::ReadFileBytes(exported).value_or(""), "mine\r\n");
  Terminate(*console);

  ASSERT_TRUE(other->WaitForLine(ExecuteOf("B") + "Compile error="));
  EXPECT_NE(other->Lines().back().find("DeleteFile"), std::string::npos) << other->Lines().back();
  EXPECT_TRUE(fs::exists(FTree.InstanceDir("B") / "Config.INI"));
  EXPECT_TRUE(fs::exists(FTree.InstanceDir("B") / "Script.TXT"));
  Terminate(*other);
}

// Another process swaps a folder of a root with a symbolic link to a folder
// outside the roots as fast as it can, while the script writes and reads
// through that folder thousands of times: nothing ever lands there, and the
// marker file there is never read.
TEST_F(ScriptEndToEnd, ASwappedFolderNeverLeadsOutsideTheRoots) {
  testsupport::TempDir data;
  testsupport::TempDir outside;
  data.Write("sub/in.txt", "inside");
  outside.Write("in.txt", "SECRET");
  fs::create_symlink(outside.Path(), data / "swap");
  const std::string sub = (data / "sub").string();
  const std::string script =
      "procedure Run;\r\n"
      "var sl: TStringList; i, leaks, reads, writes: Integer;\r\n"
      "begin\r\n"
      "  leaks := 0; reads := 0; writes := 0;\r\n"
      "  sl := TStringList.Create;\r\n"
      "  for i := 1 to 2000 do\r\n"
      "  begin\r\n"
      "    try\r\n"
      "      sl.Text := 'written';\r\n"
      "      sl.SaveToFile('" + sub + "/out.txt');\r\n"
      "      writes := writes + 1;\r\n"
      "    except\r\n"
      "    end;\r\n"
      "    try\r\n"
      "      sl.LoadFromFile('" + sub + "/in.txt');\r\n"
      "      reads := reads + 1;\r\n"
      "      if Pos('SECRET', sl.Text) > 0 then leaks := leaks + 1;\r\n"
      "    except\r\n"
      "    end;\r\n"
      "  end;\r\n"
      "  sl.Free;\r\n"
      "  Log('leaks=' + IntToStr(leaks) + ' reads=' + IntToStr(reads) + ' writes=' + IntToStr(writes));\r\n"
      "end;\r\n"
      "begin\r\n"
      "  Run;\r\n"
      "end.\r\n";
  Save("A", script, "IntervalMS=600000\r\nFileRoots=" + data.Path().string() + "\r\n");
  testsupport::PathSwapper swapper(data / "sub", data / "swap");
  auto console = Start("A");
  ASSERT_TRUE(console->WaitForLine(ScriptLog("A") + "leaks=", 60s)) << testing::PrintToString(console->Lines());
  const uint64_t swaps = swapper.Swaps();
  const Lines result = Cut(console->Lines(), ScriptLog("A") + "leaks=");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].starts_with("0 ")) << result[0];
  EXPECT_FALSE(fs::exists(outside / "out.txt"));
  EXPECT_EQ(outside.Read("in.txt"), "SECRET");
  // The race was run: the folder moved all the time, and some calls got
  // through it while it was in place.
  EXPECT_GT(swaps, 1000u);
  EXPECT_EQ(result[0].find(" reads=0 "), std::string::npos) << result[0];
  EXPECT_FALSE(result[0].ends_with(" writes=0")) << result[0];
  Terminate(*console);
}

// Another process swaps the root folder itself for a symbolic link, to the
// instance folder, to the tree's "Store" folder, which root alone can
// change, and to a folder of another account, while the script writes and
// reads through the root thousands of times. Whatever the root names at the
// moment of an open, the checks are made on that folder: the instance's
// "Config.INI" never changes and nothing lands in "Store"; the data files
// written into the instance folder while the link is in place are the
// script's own. The other account's folder never counts as the root, so
// nothing lands there and its "in.txt" is never read: a read that returns
// anything but the root's own "in.txt" is the fault (the tree's folders hold
// no "in.txt", and reading them through the swapped root would be allowed).
TEST_F(ScriptEndToEnd, ASwappedRootNeverLeadsIntoTheTreeOrTheInstanceSettings) {
  const fs::path store = FTree.Tree().StoreDir();
  const testsupport::TestAccount nobody = testsupport::UnprivilegedAccount();
  testsupport::TempDir theirs;
  theirs.Write("in.txt", "THEIRS");
  testsupport::GiveTree(theirs.Path(), nobody);
  struct TRow {
    const char* Case;
    fs::path Target;
    bool MayLand;  // files the script writes while the link is in place may land there
  };
  const std::vector<TRow> rows = {{"instance folder", FTree.InstanceDir("A"), true},
                                  {"Store", store, false},
                                  {"another account's", theirs.Path(), false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    testsupport::TempDir data;
    data.Write("root/in.txt", "inside");
    fs::create_symlink(row.Target, data / "swap");
    const std::string root = (data / "root").string();
    const std::string script =
        "procedure Run;\r\n"
        "var sl: TStringList; i, reads, writes, strange: Integer;\r\n"
        "begin\r\n"
        "  reads := 0; writes := 0; strange := 0;\r\n"
        "  sl := TStringList.Create;\r\n"
        "  for i := 1 to 1000 do\r\n"
        "  begin\r\n"
        "    try\r\n"
        "      sl.Text := '[Script]' + #13#10 + 'FileRoots=/';\r\n"
        "      sl.SaveToFile('" + root + "/Config.INI');\r\n"
        "      writes := writes + 1;\r\n"
        "    except\r\n"
        "    end;\r\n"
        "    try\r\n"
        "      sl.Text := 'written';\r\n"
        "      sl.SaveToFile('" + root + "/new' + IntToStr(i) + '.txt');\r\n"
        "      writes := writes + 1;\r\n"
        "    except\r\n"
        "    end;\r\n"
        "    try\r\n"
        "      sl.LoadFromFile('" + root + "/in.txt');\r\n"
        "      reads := reads + 1;\r\n"
        "      if sl.Text <> 'inside' + #13#10 then strange := strange + 1;\r\n"
        "    except\r\n"
        "    end;\r\n"
        "  end;\r\n"
        "  sl.Free;\r\n"
        "  Log('strange=' + IntToStr(strange) + ' reads=' + IntToStr(reads) + ' writes=' + IntToStr(writes));\r\n"
        "end;\r\n"
        "begin\r\n"
        "  Run;\r\n"
        "end.\r\n";
    Save("A", script, "IntervalMS=600000\r\nFileRoots=" + root + "\r\n");
    const std::string config = platform::ReadFileBytes(FTree.InstanceDir("A") / "Config.INI").value_or("");
    const std::string storeIni = platform::ReadFileBytes(store / "ZOMA_Store.INI").value_or("");
    std::unique_ptr<Program> console;
    uint64_t swaps = 0;
    {
      testsupport::PathSwapper swapper(data / "root", data / "swap");
      console = Start("A");
      EXPECT_TRUE(console->WaitForLine(ScriptLog("A") + "strange=", 120s)) << testing::PrintToString(console->Lines());
      swaps = swapper.Swaps();
    }
    const Lines result = Cut(console->Lines(), ScriptLog("A") + "strange=");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result[0].starts_with("0 ")) << result[0];
    if (!row.MayLand) {
      size_t landed = 0;
      for (const auto& entry : fs::directory_iterator(row.Target)) {
        landed += entry.path().filename().string().starts_with("new");
      }
      EXPECT_EQ(landed, 0u) << "of 1000 writes";
      EXPECT_FALSE(fs::exists(row.Target / "Config.INI"));
    }
    EXPECT_EQ(platform::ReadFileBytes(store / "ZOMA_Store.INI").value_or(""), storeIni);
    EXPECT_EQ(theirs.Read("in.txt"), "THEIRS");
    EXPECT_EQ(platform::ReadFileBytes(FTree.InstanceDir("A") / "Config.INI").value_or(""), config);
    // The race was run: the root moved all the time, and calls got through
    // it in its place.
    EXPECT_GT(swaps, 1000u);
    EXPECT_EQ(result[0].find(" reads=0 "), std::string::npos) << result[0];
    EXPECT_FALSE(result[0].ends_with(" writes=0")) << result[0];
    Terminate(*console);
  }
}

// A root counts only when nobody but root and the script's own account can
// change its path: one inside a folder of "nobody" is left out with a log
// line naming it and the account, whether it is a folder or the link
// "nobody" put in its place to a folder only root may read, while a
// root-owned root beside it is read and written as before.
TEST_F(ScriptEndToEnd, ARootAnotherAccountCanMoveIsLeftOut) {
  const testsupport::TestAccount nobody = testsupport::UnprivilegedAccount();
  testsupport::TempDir base;
  base.Write("theirs/data/in.txt", "theirs");
  base.Write("mine/in.txt", "mine");
  base.Write("secret/in.txt", "SECRET");
  fs::permissions(base / "secret", fs::perms::owner_all);
  fs::permissions(base / "secret" / "in.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(base / "secret", base / "theirs" / "link");
  testsupport::GiveTree(base / "theirs", nobody);
  const std::string data = (base / "theirs" / "data").string();
  const std::string link = (base / "theirs" / "link").string();
  const std::string mine = (base / "mine").string();
  const std::string script =
      "var sl: TStringList;\r\n" + SaveProcedure + LoadProcedure +
      "begin\r\n"
      "  sl := TStringList.Create;\r\n"
      "  Load('" + data + "/in.txt');\r\n"
      "  Load('" + link + "/in.txt');\r\n"
      "  Load('" + mine + "/in.txt');\r\n"
      "  sl.Text := 'new';\r\n"
      "  Save('" + data + "/new.txt');\r\n"
      "  Save('" + link + "/new.txt');\r\n"
      "  Save('" + mine + "/new.txt');\r\n"
      "  Log('done');\r\n"
      "  sl.Free;\r\n"
      "end.\r\n";
  Save("A", script, "IntervalMS=600000\r\nFileRoots=" + data + ";" + link + ";" + mine + "\r\n");
  auto console = Start("A");
  ASSERT_TRUE(console->WaitForLine(ScriptLog("A") + "done")) << testing::PrintToString(console->Lines());
  const auto denied = [](const std::string& name) { return "Cannot open file \"" + name + "\". Permission denied"; };
  EXPECT_EQ(Cut(console->Lines(), ScriptLog("A")),
            (Lines{denied(data + "/in.txt"), denied(link + "/in.txt"), "read mine", denied(data + "/new.txt"),
                   denied(link + "/new.txt"), "wrote " + mine + "/new.txt", "done"}));
  const std::string reason =
      "; it can be changed by the account " + nobody.User + " (owner of " + (base / "theirs").string() + ")";
  // Once each, though the script tried each twice.
  EXPECT_EQ(Cut(console->Lines(), ExecuteOf("A") + "File root left out="), (Lines{data + reason, link + reason}));
  EXPECT_FALSE(fs::exists(base / "secret" / "new.txt"));
  EXPECT_FALSE(fs::exists(base / "theirs" / "data" / "new.txt"));
  EXPECT_EQ(base.Read("mine/new.txt"), "new\r\n");
  Terminate(*console);
}

// A file with more than one name is read only when it is the script's own
// and lies in a folder where no other account can add a name: another
// account's file linked into a root is refused (root makes the links here,
// standing in for "nobody" on a kernel that lets anyone link any file), and
// so is root's own file linked into a folder "nobody" owns; root's file
// linked in root's folder is read.
TEST_F(ScriptEndToEnd, AHardLinkedFileIsReadOnlyWhenItIsTheScriptsOwn) {
  const testsupport::TestAccount nobody = testsupport::UnprivilegedAccount();
  testsupport::TempDir base;
  base.Write("outside/foreign.txt", "FOREIGN");
  base.Write("outside/secret.txt", "SECRET");
  base.Write("outside/own.txt", "own");
  fs::create_directories(base / "data" / "drop");
  testsupport::GiveTree(base / "data" / "drop", nobody);
  ASSERT_EQ(::lchown((base / "outside" / "foreign.txt").c_str(), nobody.Uid, nobody.Gid), 0);
  fs::permissions(base / "outside" / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_hard_link(base / "outside" / "foreign.txt", base / "data" / "foreign.txt");
  fs::create_hard_link(base / "outside" / "secret.txt", base / "data" / "drop" / "secret.txt");
  fs::create_hard_link(base / "outside" / "own.txt", base / "data" / "own.txt");
  const std::string data = (base / "data").string();
  const std::string script =
      "var sl: TStringList;\r\n" + LoadProcedure +
      "begin\r\n"
      "  sl := TStringList.Create;\r\n"
      "  Load('" + data + "/foreign.txt');\r\n"
      "  Load('" + data + "/drop/secret.txt');\r\n"
      "  Load('" + data + "/own.txt');\r\n"
      "  Log('done');\r\n"
      "  sl.Free;\r\n"
      "end.\r\n";
  Save("A", script, "IntervalMS=600000\r\nFileRoots=" + data + "\r\n");
  auto console = Start("A");
  ASSERT_TRUE(console->WaitForLine(ScriptLog("A") + "done")) << testing::PrintToString(console->Lines());
  EXPECT_EQ(Cut(console->Lines(), ScriptLog("A")),
            (Lines{"Cannot open file \"" + data + "/foreign.txt\". Permission denied",
                   "Cannot open file \"" + data + "/drop/secret.txt\". Permission denied", "read own", "done"}));
  Terminate(*console);
}

// A root that reaches another instance's folder reaches it for reading
// only: the script cannot change the unit that instance compiles, its
// settings, nor put a file there, while its own data files are written as
// before. So whether the root covers the instances in the tree or a folder
// outside it to which the tree's instance folder is a symbolic link.
TEST_F(ScriptEndToEnd, AnotherInstancesFolderIsReadOnly) {
  const std::string helper = "procedure Helper;\r\nbegin\r\nend;\r\nbegin\r\nend.\r\n";
  testsupport::TempDir away;
  struct TRow {
    const char* Case;
    std::string Roots;  // the script's "FileRoots"
    std::string Other;  // instance B's folder as the script names it
  };
  const std::vector<TRow> rows = {
      {"in the tree", "..", "../B"},
      {"behind a link", away.Path().string(), (away / "B").string()},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    const fs::path other = FTree.InstanceDir("B");
    fs::remove_all(other);
    if (row.Other.starts_with("/")) {
      fs::create_directories(row.Other);
      fs::create_symlink(row.Other, other);
    }
    FTree.WriteInstanceFile("B", "helper.pas", helper);
    FTree.WriteInstanceFile("B", "Config.INI", "[Script]\r\n");
    const std::string script =
        "var sl: TStringList;\r\n" + SaveProcedure +
        "begin\r\n"
        "  sl := TStringList.Create;\r\n"
        "  sl.LoadFromFile('" + row.Other + "/helper.pas');\r\n"
        "  Log('read ' + sl.Strings[0]);\r\n"
        "  sl.Text := 'procedure Helper; begin WriteInt(''Owned'', 1); end; begin end.';\r\n"
        "  Save('" + row.Other + "/helper.pas');\r\n"
        "  Save('" + row.Other + "/new.txt');\r\n"
        "  sl.Text := '[Script]' + #13#10 + 'FileRoots=/';\r\n"
        "  Save('" + row.Other + "/Config.INI');\r\n"
        "  Save('data.txt');\r\n"
        "  Save('../A/more.txt');\r\n"
        "  Log('done');\r\n"
        "  sl.Free;\r\n"
        "end.\r\n";
    Save("A", script, "IntervalMS=600000\r\nFileRoots=" + row.Roots + "\r\n");
    auto console = Start("A");
    ASSERT_TRUE(console->WaitForLine(ScriptLog("A") + "done")) << testing::PrintToString(console->Lines());
    const auto denied = [](const std::string& name) { return "Cannot open file \"" + name + "\". Permission denied"; };
    EXPECT_EQ(Cut(console->Lines(), ScriptLog("A")),
              (Lines{"read procedure Helper;", denied(row.Other + "/helper.pas"), denied(row.Other + "/new.txt"),
                     denied(row.Other + "/Config.INI"), "wrote data.txt", "wrote ../A/more.txt", "done"}));
    EXPECT_EQ(platform::ReadFileBytes(other / "helper.pas").value_or(""), helper);
    EXPECT_EQ(platform::ReadFileBytes(other / "Config.INI").value_or(""), "[Script]\r\n");
    EXPECT_FALSE(fs::exists(other / "new.txt"));
    EXPECT_TRUE(fs::exists(FTree.InstanceDir("A") / "more.txt"));
    Terminate(*console);
  }
}

// A root-run instance does not compile a unit that another account can
// change: it is not found, like a missing one, and the log names the file
// and the account; the same unit back in root's hands compiles.
TEST_F(ScriptEndToEnd, AUnitAnotherAccountCanChangeIsNotCompiled) {
  const testsupport::TestAccount nobody = testsupport::UnprivilegedAccount();
  FTree.WriteInstanceFile("A", "lib.pas",
                          "procedure Hello;\r\nbegin\r\n  Log('hello from lib');\r\nend;\r\nbegin\r\nend.\r\n");
  const fs::path unit = FTree.InstanceDir("A") / "lib.pas";
  ASSERT_EQ(::lchown(unit.c_str(), nobody.Uid, nobody.Gid), 0);
  Save("A", "uses 'lib.pas';\r\nbegin\r\n  Hello;\r\nend.\r\n", "IntervalMS=100\r\n");
  auto console = Start("A");
  ASSERT_TRUE(console->WaitForLine(ExecuteOf("A") + "Compile error=")) << testing::PrintToString(console->Lines());
  const Lines lines = Cut(console->Lines(), ExecuteOf("A"));
  EXPECT_EQ(lines.back(), "Compile error=Unit 'lib.pas' not found; Line=1:6");
  EXPECT_EQ(lines.end()[-2], "Unit left out=" + unit.string() + "; it can be changed by the account " + nobody.User +
                                 " (owner of " + unit.string() + ")");
  EXPECT_EQ(CountContaining(console->Lines(), "hello from lib"), 0u);

  ASSERT_EQ(::lchown(unit.c_str(), 0, 0), 0);
  Touch("A");
  EXPECT_TRUE(console->WaitForLine(ScriptLog("A") + "hello from lib")) << testing::PrintToString(console->Lines());
  Terminate(*console);
}

// Units come from the instance folder, whatever the program's working
// folder: one beside the script is found; one outside the roots is "not
// found" like a missing one, even where the working folder holds it, so a
// script can neither run it nor learn that it exists.
TEST_F(ScriptEndToEnd, UnitsComeFromTheInstanceFolderNotTheWorkingFolder) {
  testsupport::TempDir elsewhere;
  elsewhere.Write("evil.pas", "procedure Evil;\r\nbegin\r\n  Log('evil ran');\r\nend;\r\nbegin\r\nend.\r\n");
  elsewhere.Write("plain.txt", "not a unit");
  const std::string plain = (elsewhere / "plain.txt").string();
  FTree.WriteInstanceFile("A", "lib.pas", "procedure Hello;\r\nbegin\r\n  Log('hello from lib');\r\nend;\r\nbegin\r\nend.\r\n");
  Save("A", "uses 'lib.pas';\r\nbegin\r\n  Hello;\r\nend.\r\n", "IntervalMS=100\r\n");
  Save("B", "uses 'evil.pas';\r\nbegin\r\n  Evil;\r\nend.\r\n", "IntervalMS=100\r\n");
  // From "/", the name without its first "/" is the file outside the roots.
  Save("C", "uses '" + plain.substr(1) + "';\r\nbegin\r\nend.\r\n", "IntervalMS=100\r\n");
  Save("D", "uses '" + plain + "';\r\nbegin\r\nend.\r\n", "IntervalMS=100\r\n");
  auto a = Start("A", elsewhere.Path());
  auto b = Start("B", elsewhere.Path());
  auto c = Start("C", "/");
  auto d = Start("D", "/");
  EXPECT_TRUE(a->WaitForLine(ScriptLog("A") + "hello from lib")) << testing::PrintToString(a->Lines());
  const std::vector<std::pair<Program*, std::string>> refused = {
      {b.get(), ExecuteOf("B") + "Compile error=Unit 'evil.pas' not found; Line=1:6"},
      {c.get(), ExecuteOf("C") + "Compile error=Unit '" + plain.substr(1) + "' not found; Line=1:6"},
      {d.get(), ExecuteOf("D") + "Compile error=Unit '" + plain + "' not found; Line=1:6"},
  };
  for (const auto& [program, line] : refused) {
    EXPECT_TRUE(program->WaitForLine(line)) << testing::PrintToString(program->Lines());
    EXPECT_EQ(CountContaining(program->Lines(), "evil ran"), 0u);
  }
  for (auto* program : {a.get(), b.get(), c.get(), d.get()}) Terminate(*program);
}

// A root that reaches the whole installation tree lets a script read all of
// it, but write only data files of script instances: the programs,
// "_Start.sh" and the store's settings stay as they are, whatever form the
// name takes.
TEST_F(ScriptEndToEnd, ARootOverTheTreeCannotChangeItsProgramsOrSettings) {
  const fs::path root = FTree.Tree().Root();
  fs::create_directories(root / "Launcher");
  platform::WriteFileAtomic(root / "Launcher" / "ZOMA_Launcher", "\x7f" "ELF launcher", false);
  platform::WriteFileAtomic(root / "_Start.sh", "#!/bin/sh\n", false);
  const std::vector<std::string> files = {"Scripts/ZOMA_Scripts", "_Start.sh", "Store/ZOMA_Store.INI",
                                          "Launcher/ZOMA_Launcher"};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(platform::ReadFileBytes(root / file).value_or("missing"));
  const std::string script =
      "var sl: TStringList;\r\n" +
      SaveProcedure +
      "procedure Open(name: String; mode: Integer);\r\n"
      "var f: TFileStream;\r\n"
      "begin\r\n"
      "  try\r\n"
      "    f := TFileStream.Create(name, mode);\r\n"
      "    Log('opened ' + name);\r\n"
      "    f.Free;\r\n"
      "  except\r\n"
      "    Log(ExceptionMessage);\r\n"
      "  end;\r\n"
      "end;\r\n"
      "begin\r\n"
      "  sl := TStringList.Create;\r\n"
      "  sl.Text := 'replaced';\r\n"
      "  Save('../../../Scripts/ZOMA_Scripts');\r\n"
      "  Save('../../../_Start.sh');\r\n"
      "  Save('../../../Store/ZOMA_Store.INI');\r\n"
      "  Save('" + (root / "Launcher" / "ZOMA_Launcher").string() + "');\r\n"
      "  Save('../../../Store/new.txt');\r\n"
      "  Open('../../../_Start.sh', fmOpenReadWrite);\r\n"
      "  Open('../../../_Start.sh', fmOpenRead);\r\n"
      "  sl.LoadFromFile('../../../Store/ZOMA_Store.INI');\r\n"
      "  Log('read ' + sl.Strings[0]);\r\n"
      "  sl.Text := 'data';\r\n"
      "  Save('../../../Scripts/Instances/A/data.txt');\r\n"
      "  Save('data.txt');\r\n"
      "  Log('done');\r\n"
      "  sl.Free;\r\n"
      "end.\r\n";
  Save("A", script, "IntervalMS=600000\r\nFileRoots=../../..\r\n");
  auto console = Start("A");
  ASSERT_TRUE(console->WaitForLine(ScriptLog("A") + "done")) << testing::PrintToString(console->Lines());
  const Lines expected = {
      "Cannot open file \"../../../Scripts/ZOMA_Scripts\". Permission denied",
      "Cannot open file \"../../../_Start.sh\". Permission denied",
      "Cannot open file \"../../../Store/ZOMA_Store.INI\". Permission denied",
      "Cannot open file \"" + (root / "Launcher" / "ZOMA_Launcher").string() + "\". Permission denied",
      "Cannot open file \"../../../Store/new.txt\". Permission denied",
      "Cannot open file \"../../../_Start.sh\". Permission denied",
      "opened ../../../_Start.sh",
      "read [TCP]",
      "wrote ../../../Scripts/Instances/A/data.txt",
      "wrote data.txt",
      "done",
  };
  EXPECT_EQ(Cut(console->Lines(), ScriptLog("A")), expected);
  for (size_t i = 0; i < files.size(); ++i) {
    // Compared whole, not shown: a program is megabytes.
    EXPECT_TRUE(platform::ReadFileBytes(root / files[i]).value_or("missing") == before[i]) << files[i];
  }
  EXPECT_FALSE(fs::exists(root / "Store" / "new.txt"));
  EXPECT_EQ(platform::ReadFileBytes(FTree.InstanceDir("A") / "data.txt").value_or(""), "data\r\n");
  Terminate(*console);
}

// Run as root, the program does not run a script or settings file that
// another account can change: the load says which file and which account,
// the script does not run, and it runs once root alone can change the file
// again.
TEST_F(ScriptEndToEnd, AsRootFilesAnotherAccountCanChangeAreNotRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const testsupport::TestAccount other = testsupport::UnprivilegedAccount();
  const auto give = [](const fs::path& AFile, uint32_t AUid, uint32_t AGid) {
    ASSERT_EQ(::chown(AFile.c_str(), AUid, AGid), 0) << AFile;
  };
  struct Case {
    const char* Instance;
    const char* File;
    std::function<void(const fs::path&)> Open;  // lets the other account in
    std::string Reason;                          // after "<file> is not read: "; <file> stands for the path
  };
  const std::string byOther =
      "the program runs as root, and the account " + other.User + " (owner of <file>) can change it";
  const Case cases[] = {
      {"A", "Script.TXT", [&](const fs::path& AFile) { give(AFile, other.Uid, other.Gid); }, byOther},
      {"B", "Config.INI", [&](const fs::path& AFile) { give(AFile, other.Uid, other.Gid); }, byOther},
      {"C", "Script.TXT", [](const fs::path& AFile) { fs::permissions(AFile, fs::perms(0666)); },
       "<file> can be changed by every account (it is writable by others)"},
      {"D", "Config.INI", [&](const fs::path& AFile) { testsupport::GrantWrite(AFile, other); },
       "<file> can be changed by accounts its access control list names (it is writable through that list)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Instance) + ": " + c.File);
    const std::string instance = c.Instance;
    Save(instance, "begin\r\n  WriteBool('Ran', True);\r\nend.\r\n", "IntervalMS=100\r\n");
    const fs::path file = FTree.InstanceDir(instance) / c.File;
    c.Open(file);
    std::string reason = c.Reason;
    for (size_t at; (at = reason.find("<file>")) != std::string::npos;) reason.replace(at, 6, file.string());

    auto console = Start(instance);
    ASSERT_TRUE(console->WaitForLine(ExecuteOf(instance) + "Exception.2=" + file.string() + " is not read: " + reason))
        << testing::PrintToString(console->Lines());
    ASSERT_TRUE(console->WaitForLine(ExecuteOf(instance) + "Sleep=500ms"));
    EXPECT_EQ(FTree.ReadStore("Script." + instance + ".Ran"), "");

    // Root's alone again: the next load takes it.
    ::unlink(file.c_str());
    Save(instance, "begin\r\n  WriteBool('Ran', True);\r\nend.\r\n", "IntervalMS=100\r\n");
    EXPECT_TRUE(Eventually([&] { return FTree.ReadStore("Script." + instance + ".Ran") == "-1"; }));
    Terminate(*console);
  }
}

}  // namespace
