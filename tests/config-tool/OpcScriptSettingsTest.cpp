// The settings of the four OPC kinds and the script kind key by key, the
// server lists of the browse dialogs (OPC UA discovery against the real
// node-opcua server, OPC DA's message) and the script syntax check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/UnitTools.h"
#include "config-tool/core/OpcServerBrowse.h"
#include "config-tool/core/OpcSettings.h"
#include "config-tool/core/ScriptSettings.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "tests/platform/opc/OpcUaTestServer.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

using namespace configtool;

namespace {

// Encrypts the clear text again with PasswordKeyText() in XOR mode to get the expected stored
// password. The byte comparisons hold only while the settings writers use the same key and mode
// and equal input gives equal output; a random salt would break them.
std::string Cipher(const std::string& AClear) { return Encrypt(PasswordKeyText(), AClear, TEncryptMode::tools_emXor); }

// "Config.INI" of one instance with what another writer left in it.
class ConfigFile {
 public:
  // Seeds one section that the settings writers under test do not own. Its text has to stay in
  // step with the constant Service below, which opens the expected text of each file.
  ConfigFile() { FTemp.Write("Config.INI", "[Service]\r\nCreated=2026-01-02 03:04:05\r\n"); }
  platform::IniFile Open() const { return platform::IniFile(FTemp / "Config.INI"); }
  // The file is opened afresh for each save, so a second save starts from what the first left on
  // disk. UpdateFile has to follow the callback, or Bytes() and a later Open() would miss its
  // changes.
  void Save(const std::function<void(platform::IniFile&)>& AWrite) const {
    platform::IniFile ini = Open();
    AWrite(ini);
    ini.UpdateFile();
  }
  // Hands out the raw text instead of parsed values, so the comparisons also pin the order of
  // sections and keys, the empty lines and the CRLF line ends.
  std::string Bytes() const { return FTemp.Read("Config.INI"); }

 private:
  testsupport::TempDir FTemp;
};

// The seeded section as it reads once another section follows: the additional empty line is the
// separator that appears between sections on saving.
constexpr const char* Service = "[Service]\r\nCreated=2026-01-02 03:04:05\r\n\r\n";

}  // namespace

TEST(OpcSettingsTest, MissingFilesShowTheToolsDefaults) {
  // Nothing exists at this path, so the values below are the readers' own fallbacks, and a missing
  // file must not raise an error.
  const platform::IniFile none("/nonexistent/Config.INI");
  const TInputOpcSettings opc = ReadInputOpcConfig(none);
  EXPECT_EQ(opc.Name, "");
  EXPECT_EQ(opc.Host, "localhost");
  EXPECT_EQ(opc.IntervalMS, 1000);
  EXPECT_TRUE(opc.QualityGOOD);
  const TInputOpcUaSettings ua = ReadInputOpcUaConfig(none);
  EXPECT_EQ(ua.URL, "");
  EXPECT_EQ(ua.User, "");
  // No stored password counts as readable and empty. That differs from a stored text that cannot
  // be decoded, where Clear() is empty too but Readable() is false.
  EXPECT_TRUE(ua.Password.Readable());
  EXPECT_EQ(ua.Password.Clear(), "");
  EXPECT_EQ(ua.IntervalMS, 1000);
  EXPECT_TRUE(ua.QualityGOOD);
  // The target reader falls back to an empty host, unlike the input reader above with its
  // "localhost".
  EXPECT_EQ(ReadTargetOpcConfig(none).Host, "");
  EXPECT_EQ(ReadTargetOpcConfig(none).IntervalMS, 1000);
  EXPECT_EQ(ReadTargetOpcUaConfig(none).IntervalMS, 1000);
  EXPECT_EQ(ReadScriptConfig(none).IntervalMS, 1000);
  EXPECT_EQ(ReadScriptConfig(none).Language, "PascalScript");
}

// Each block saves one kind into its own seeded file and compares the whole text, so a renamed
// key, another order or another number format fails here even if reading and writing still agree
// with each other.
TEST(OpcSettingsTest, ConfigFilesKeyByKeyWithOtherKeysKept) {
  ConfigFile opc;
  opc.Save([](platform::IniFile& AIni) {
    // ClassID is no field of the settings, yet it shares their section. It has to survive the
    // write, and since it was there first, Name and Host follow it in the expected text.
    AIni.WriteString("Connection", "ClassID", "{1234}");
    TInputOpcSettings settings;
    settings.Name = "Vendor.Sim.1";
    // Zero is kept as it stands: the file gets IntervalMS=0 and reading returns 0, not the default
    // of 1000. Host is not set here, so the struct's own default has to reach the file.
    settings.IntervalMS = 0;
    settings.QualityGOOD = false;
    WriteInputOpcConfig(AIni, settings);
  });
  EXPECT_EQ(opc.Bytes(), std::string(Service) +
                             "[Connection]\r\nClassID={1234}\r\nName=Vendor.Sim.1\r\nHost=localhost\r\n\r\n"
                             "[Read]\r\nIntervalMS=0\r\nQualityGOOD=0\r\n");
  const TInputOpcSettings opcRead = ReadInputOpcConfig(opc.Open());
  EXPECT_EQ(opcRead.Name, "Vendor.Sim.1");
  EXPECT_FALSE(opcRead.QualityGOOD);
  EXPECT_EQ(opcRead.IntervalMS, 0);

  ConfigFile ua;
  ua.Save([](platform::IniFile& AIni) {
    TInputOpcUaSettings settings;
    settings.URL = "opc.tcp://127.0.0.1:4840/UA";
    settings.User = "operator";
    // The password mixes a two-byte UTF-8 character with ";" and "=", which have a meaning in INI
    // files, so the round trip would show a loss of bytes or a value cut short.
    settings.Password.SetClear("s3cr3t-P\xC3\xA4ss;w=rd");
    settings.IntervalMS = 250;
    WriteInputOpcUaConfig(AIni, settings);
  });
  EXPECT_EQ(ua.Bytes(), std::string(Service) +
                            "[Connection]\r\nURL=opc.tcp://127.0.0.1:4840/UA\r\nUser=operator\r\nPassword=" +
                            Cipher("s3cr3t-P\xC3\xA4ss;w=rd") + "\r\n\r\n[Read]\r\nIntervalMS=250\r\nQualityGOOD=1\r\n");
  EXPECT_EQ(ReadInputOpcUaConfig(ua.Open()).Password.Clear(), "s3cr3t-P\xC3\xA4ss;w=rd");

  ConfigFile target;
  // The braces fill the fields in the order name, host, interval, so reordering the struct would
  // change what is written. The target kinds keep the interval in [Tasks], the input kinds in
  // [Read].
  target.Save([](platform::IniFile& AIni) { WriteTargetOpcConfig(AIni, {"Srv", "plc", 500}); });
  EXPECT_EQ(target.Bytes(),
            std::string(Service) + "[Connection]\r\nName=Srv\r\nHost=plc\r\n\r\n[Tasks]\r\nIntervalMS=500\r\n");

  ConfigFile targetUa;
  targetUa.Save([](platform::IniFile& AIni) {
    TTargetOpcUaSettings settings;
    // Only the URL is set. The other keys must be written all the same: User and Password with
    // empty values, IntervalMS with the struct's default of 1000.
    settings.URL = "opc.tcp://h:1/x";
    WriteTargetOpcUaConfig(AIni, settings);
  });
  // An empty password is stored as the empty text.
  EXPECT_EQ(targetUa.Bytes(), std::string(Service) +
                                  "[Connection]\r\nURL=opc.tcp://h:1/x\r\nUser=\r\nPassword=\r\n\r\n[Tasks]\r\n"
                                  "IntervalMS=1000\r\n");

  ConfigFile script;
  // A negative interval goes to the file unchanged; the writer neither clamps nor refuses it.
  script.Save([](platform::IniFile& AIni) { WriteScriptConfig(AIni, {-5, "BasicScript"}); });
  EXPECT_EQ(script.Bytes(), std::string(Service) + "[Script]\r\nIntervalMS=-5\r\nLanguage=BasicScript\r\n");
}

// A password that cannot be decoded must not be lost when other settings are saved. The settings
// therefore have to carry the stored text from reader to writer until SetClear replaces it.
TEST(OpcSettingsTest, UnreadablePasswordIsWrittenBackUnchanged) {
  ConfigFile file;
  file.Save([](platform::IniFile& AIni) { AIni.WriteString("Connection", "Password", "NOT-HEX"); });
  TInputOpcUaSettings settings = ReadInputOpcUaConfig(file.Open());
  EXPECT_FALSE(settings.Password.Readable());
  EXPECT_EQ(settings.Password.Clear(), "");
  // The password was not touched since reading. A writer that simply encrypted Clear() would store
  // an empty password here and destroy "NOT-HEX".
  file.Save([&](platform::IniFile& AIni) { WriteInputOpcUaConfig(AIni, settings); });
  EXPECT_EQ(file.Open().ReadString("Connection", "Password", ""), "NOT-HEX");
  // The target kind uses the same section and key for its password, so the file saved by the input
  // kind serves for the second half as well.
  TTargetOpcUaSettings target = ReadTargetOpcUaConfig(file.Open());
  EXPECT_FALSE(target.Password.Readable());
  // Setting a new text ends the unreadable state: the next save stores the cipher of "typed" and
  // no longer the kept original.
  target.Password.SetClear("typed");
  file.Save([&](platform::IniFile& AIni) { WriteTargetOpcUaConfig(AIni, target); });
  EXPECT_EQ(file.Open().ReadString("Connection", "Password", ""), Cipher("typed"));
}

TEST(OpcSettingsTest, TargetTaskFileHasTheAdvancedKeysInSectionInput) {
  testsupport::TempDir temp;
  TOpcTargetTask task;
  task.VariableIn = "Input.X.Temp";
  task.Kind = "Float";
  // The value itself contains "=" and ";". Its line reads "Variable=ns=1;s=Write.Double", so the
  // reader has to split at the first "=" and must not take the ";" for the start of a comment.
  task.VariableOut = "ns=1;s=Write.Double";
  task.Advanced.Normalize.Multiplier = "0.1";
  task.Advanced.Bounds.HandleUpperLimit = true;
  task.Advanced.Bounds.UpperLimitValue = "100";
  task.Advanced.Bounds.UpperLimitSet = "99";
  {
    platform::IniFile ini(temp / "0.INI");
    // Only four advanced values were set, but the writer puts out the whole set of keys, with
    // empty text or 0 for the rest.
    WriteOpcTargetTask(ini, task);
    ini.UpdateFile();
  }
  EXPECT_EQ(temp.Read("0.INI"),
            "[Input]\r\nVariable=Input.X.Temp\r\nKind=Float\r\nNormalize.Multiplier=0.1\r\nNormalize.Offset=\r\n"
            "Bounds.HandleLowLimit=0\r\nBounds.LowerLimitValue=\r\nBounds.LowerLimitSet=\r\n"
            "Bounds.HandleUpperLimit=1\r\nBounds.UpperLimitValue=100\r\nBounds.UpperLimitSet=99\r\n"
            "String.Prefix=\r\nString.Suffix=\r\nString.Replace=0\r\nString.SearchValue=\r\n"
            "String.ReplaceValue=\r\nBoolean.True=\r\nBoolean.False=\r\n\r\n[Output]\r\n"
            "Variable=ns=1;s=Write.Double\r\n");
  // Both variables are stored under the key "Variable" and differ only by section, [Input] or
  // [Output]; mixing up the sections would swap them.
  const TOpcTargetTask read = ReadOpcTargetTask(platform::IniFile(temp / "0.INI"));
  EXPECT_EQ(read.VariableIn, task.VariableIn);
  EXPECT_EQ(read.Kind, "Float");
  EXPECT_EQ(read.VariableOut, task.VariableOut);
  EXPECT_EQ(read.Advanced.Normalize.Multiplier, "0.1");
  EXPECT_TRUE(read.Advanced.Bounds.HandleUpperLimit);
  EXPECT_EQ(read.Advanced.Bounds.UpperLimitSet, "99");
  EXPECT_EQ(OpcTargetTaskSummary(read), "Input.X.Temp");
}

// The index counts from 0 in the order PascalScript, C++Script, BasicScript, JScript, and -1 means
// no match. Case is ignored, so "BASICSCRIPT" gives 2, but blanks are not trimmed, so " JScript"
// gives -1.
TEST(ScriptSettingsTest, LanguageEntries) {
  const struct {
    const char* Stored;
    int Index;
  } cases[] = {{"PascalScript", 0}, {"pascalscript", 0}, {"C++Script", 1}, {"BASICSCRIPT", 2},
               {"JScript", 3},      {"Lua", -1},         {"", -1},          {" JScript", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    EXPECT_EQ(ScriptLanguageIndex(c.Stored), c.Index);
  }
}

TEST(OpcServerBrowseTest, DiscoveryUrlRefusesPortsOutsideTheRange) {
  EXPECT_EQ(UaDiscoveryUrl("localhost", "4840"), "opc.tcp://localhost:4840");
  // Blanks around the number are accepted and do not reach the URL; 65535 is the highest port
  // allowed.
  EXPECT_EQ(UaDiscoveryUrl("127.0.0.1", " 65535 "), "opc.tcp://127.0.0.1:65535");
  EXPECT_EQ(UaDiscoveryUrl("h", "1"), "opc.tcp://h:1");
  // The number, not the text: "0x10" is port 16.
  EXPECT_EQ(UaDiscoveryUrl("h", "0x10"), "opc.tcp://h:16");
  // Two checks with a message each: the text must be an integer, then the number must be in range.
  // 99999999999 does not fit in 32 bits but is still reported in full as out of range, so it must
  // not wrap before the check.
  const std::pair<const char*, const char*> refused[] = {
      {"0", "Port 0 is outside 1 to 65535"},
      {"65536", "Port 65536 is outside 1 to 65535"},
      {"-1", "Port -1 is outside 1 to 65535"},
      {"99999999999", "Port 99999999999 is outside 1 to 65535"},
      {"", "'' is not a valid integer value"},
      {"48a0", "'48a0' is not a valid integer value"},
      {"4840/x", "'4840/x' is not a valid integer value"}};
  for (const auto& [port, message] : refused) {
    SCOPED_TRACE(port);
    try {
      UaDiscoveryUrl("localhost", port);
      // Reached only if the port was accepted. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(OpcServerBrowseTest, UaDiscoveryListsTheTestServer) {
  auto& server = opctest::SharedServer();
  TOpcClientServerLister lister;
  const auto rows = lister.UaServers(UaDiscoveryUrl("127.0.0.1", std::to_string(server.Port())));
  // Fatal on purpose: with no rows the loop below would pass without having checked anything.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    // For OPC UA the row's name is the endpoint URL and its caption the server's name; the class
    // ID stays empty.
    EXPECT_TRUE(row.Name.starts_with("opc.tcp://")) << row.Name;
    EXPECT_EQ(row.Caption, "ZOMA test server");
    EXPECT_EQ(row.ClassID, "");
  }
  // Nothing listens on the port: an error for the user, no rows.
  EXPECT_THROW(lister.UaServers("opc.tcp://127.0.0.1:1"), platform::Exception);
}

TEST(OpcServerBrowseTest, DaBrowsingRaisesTheLayersMessage) {
  TOpcClientServerLister lister;
  try {
    lister.DaServers("plc-host");
    // A normal return is a failure, even with an empty list: the user has to learn that browsing
    // is impossible, and for which host.
    FAIL() << "listed";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "OPC DA is not available on this platform (COM): cannot list the servers on 'plc-host'");
  }
}

// The check needs the compiler behind TfsScript::Compile (parser and program
// builder), which fsInitEngine installs.
class ScriptCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run for its side effect, the installed hooks; the result is not looked at. The assertion
    // after it keeps a test body from running without a parser.
    CheckScriptSyntax("PascalScript", "begin end.");
    ASSERT_TRUE(fsCompilerHooks().ParseILScript);
  }
};

TEST_F(ScriptCheckTest, MessagesOfTheCheck) {
  // The position ("line:column") is the engine's; the rest of the text is
  // the check's.
  const struct {
    const char* Language;
    const char* Source;
    const char* Message;  // a regular expression
  } cases[] = {
      {"PascalScript", "var i: Integer;\r\nbegin\r\n  i := 1;\r\nend.", "Successfully compiled!\r\n"},
      {"PascalScript", "begin\r\n  Log('x');\r\nend", "Compile error on line [34]:[0-9]+\r\n'\\.' expected\r\n"},
      {"PascalScript", "var v: Int64;\nbegin\n  v := ReadInt('Input.X.Y');\n  WriteInt('T', v + 1);\nend.",
       "Successfully compiled!\r\n"},
      {"PascalScript", "begin\n  Foo('x');\nend.", "Compile error on line 2:[0-9]+\r\nUndeclared identifier: 'Foo'\r\n"},
      {"BasicScript", "dim v\nv = ReadInt(\"A\")\nLog(\"x\")\n", "Successfully compiled!\r\n"},
      {"C++Script", "int v;\r\n{\r\n  v = ReadInt(\"A\");\r\n  WriteInt(\"T\", v + 1);\r\n  Log(\"x\");\r\n}",
       "Successfully compiled!\r\n"},
      {"C++Script", "{\r\n  Log(\"x\";\r\n}", "Compile error on line 2:[0-9]+\r\n'\\)' expected\r\n"},
      {"JScript", "var v;\r\nv = ReadInt(\"A\");\r\nWriteInt(\"T\", v + 1);\r\nLog(\"x\");\r\n",
       "Successfully compiled!\r\n"},
      {"JScript", "var v;\r\nif (v Log(\"x\");\r\n", "Compile error on line 2:[0-9]+\r\n'\\)' expected\r\n"},
      {"Lua", "begin end.", "Language 'Lua' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    EXPECT_THAT(CheckScriptSyntax(c.Language, c.Source), ::testing::MatchesRegex(c.Message));
  }
}

// The check finds units as the module does: in the instance folder, whatever
// the tool's working folder, and nowhere outside the instance's roots.
TEST_F(ScriptCheckTest, UnitsComeFromTheInstanceFolder) {
  const testsupport::TempDir instance;
  const testsupport::TempDir elsewhere;
  const std::string unit = "procedure Hello;\r\nbegin\r\nend;\r\nbegin\r\nend.\r\n";
  instance.Write("lib.pas", unit);
  elsewhere.Write("other.pas", unit);
  const std::filesystem::path saved = std::filesystem::current_path();
  // Now "other.pas" lies in the working folder, so a lookup that fell back to that folder would
  // find it and the second and third checks would wrongly succeed.
  std::filesystem::current_path(elsewhere.Path());
  // Hello is declared only in lib.pas, so this compiles only if the unit was really loaded.
  const std::string own = CheckScriptSyntax("PascalScript", "uses 'lib.pas';\r\nbegin\r\n  Hello;\r\nend.", instance.Path());
  const std::string other = CheckScriptSyntax("PascalScript", "uses 'other.pas';\r\nbegin\r\nend.", instance.Path());
  const std::string none = CheckScriptSyntax("PascalScript", "uses 'other.pas';\r\nbegin\r\nend.");
  // The working folder belongs to the whole process, so it is put back before the results are
  // compared and before another test runs.
  std::filesystem::current_path(saved);
  EXPECT_EQ(own, "Successfully compiled!\r\n");
  // Column 6 is where the quoted name starts, after the five characters of "uses ".
  EXPECT_EQ(other, "Compile error on line 1:6\r\nUnit 'other.pas' not found\r\n");
  EXPECT_EQ(none, other);
}

// A unit that another account can change is not found, as in the module,
// and the check shows the line the module logs about it.
TEST_F(ScriptCheckTest, AUnitLeftOutSaysWhy) {
  const testsupport::TestAccount nobody = testsupport::UnprivilegedAccount();
  const testsupport::TempDir instance;
  const std::filesystem::path unit =
      instance.Write("lib.pas", "procedure Hello;\r\nbegin\r\nend;\r\nbegin\r\nend.\r\n");
  // Only the owner changes; the unit's text is the one that compiles in the test before, so the
  // refusal below can only come from the ownership. Giving a file away needs privileges, and
  // without them the test stops here.
  ASSERT_EQ(::lchown(unit.c_str(), nobody.Uid, nobody.Gid), 0);
  EXPECT_EQ(CheckScriptSyntax("PascalScript", "uses 'lib.pas';\r\nbegin\r\n  Hello;\r\nend.", instance.Path()),
            "Compile error on line 1:6\r\nUnit 'lib.pas' not found\r\nUnit left out=" + unit.string() +
                "; it can be changed by the account " + nobody.User + " (owner of " + unit.string() + ")\r\n");
}
