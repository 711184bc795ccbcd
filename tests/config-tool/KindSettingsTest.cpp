// The settings of the MySQL, Modbus TCP and Weihenstephan kinds as the tool
// reads and writes them: defaults, the exact files written, round trips, and
// cross-checks in which each module's own loader reads what the tool wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitTools.h"
#include "config-tool/core/DeviceSettings.h"
#include "config-tool/core/EntryNumbers.h"
#include "config-tool/core/InstanceSettings.h"
#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/core/MySqlSettings.h"
#include "inputs/modbus-tcp/UnitThread.h"
#include "inputs/mysql/UnitThread.h"
#include "inputs/weihenstephan/UnitThread.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "targets/mysql/UnitThread.h"
#include "tests/config-tool/LoaderProbe.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;

// The instance "X" of a kind folder in a temporary tree, written and read
// back the way a frame saves: task files in list order, "Config.INI" last.
class KindFolder {
 public:
  // Lays out <temp>/<AKind>/Instances/X at once, so a test can put a Config.INI there before its
  // first Save, or read the settings while the file is still absent.
  explicit KindFolder(const char* AKind) : FProgram(FTemp.Path() / AKind) { fs::create_directories(Dir()); }
  fs::path Program() const { return FProgram; }
  fs::path Dir() const { return FProgram / "Instances" / "X"; }
  fs::path Config() const { return Dir() / "Config.INI"; }

  // Saves through the tool's own SaveInstance, each task as the kind's record.
  template <class TRecord>
  void Save(const std::vector<decltype(TRecord::Task)>& ATasks,
            const std::function<void(platform::IniFile&)>& AWriteConfig, bool AConfigOwnerOnly) {
    TTaskList tasks;
    // The caller has to name TRecord, because decltype(TRecord::Task) cannot be deduced; in return
    // a braced list such as {rows} converts to a vector of the right type. The list owns the
    // records and stays alive until SaveInstance has returned.
    for (const auto& task : ATasks) tasks.push_back(std::make_unique<TRecord>(task));
    TInstanceSave save;
    save.HasTasks = true;
    save.Tasks = tasks;
    save.WriteConfig = AWriteConfig;
    // True for the two MySQL kinds, whose Config.INI holds a password; false for Modbus TCP and
    // Weihenstephan.
    save.ConfigOwnerOnly = AConfigOwnerOnly;
    SaveInstance(Dir(), save);
  }

  template <class TTask>
  std::vector<TTask> LoadTasks(const std::function<TTask(const platform::IniFile&)>& ARead) const {
    std::vector<TTask> tasks;
    // Keeps the order in which TaskFiles lists the files, and the tests rely on it: the task saved
    // at index 1 is expected at index 1 again.
    for (const fs::path& file : TaskFiles(Dir())) tasks.push_back(ARead(platform::IniFile(file)));
    return tasks;
  }

  // A missing file turns into a text that no expectation contains, so the comparison fails and
  // prints it instead of reading an empty optional.
  std::string Read(const fs::path& AFile) const { return platform::ReadFileBytes(AFile).value_or("<missing>"); }

 private:
  // Declared before FProgram because members are built in the order of declaration and FProgram's
  // initializer calls FTemp.Path(); swapping them would use an object not yet built.
  testsupport::TempDir FTemp;
  fs::path FProgram;
};

// 3,000 bytes of SQL over many lines, with LF and CR LF line ends, tabs and
// a character outside ASCII, as typed into the query field.
std::string LongSql() {
  std::string sql = "SELECT\r\n";
  int column = 0;
  while (sql.size() < 2950) {
    sql += "  t.column_" + std::to_string(column) + " AS \"Größe." + std::to_string(column) + "\",";
    // Column 0 ends in LF, column 1 in CR LF, and so on in turn. Code that settles on one kind of
    // line end changes the bytes, and the comparisons fail.
    sql += (column % 2 == 0) ? "\n" : "\r\n";
    ++column;
  }
  sql += "\t1 FROM t WHERE x = 'a;b'";
  sql.resize(3000, ' ');
  return sql;
}

TEST(KindSettingsTest, EmptyInstancesShowTheModulesDefaults) {
  // No file exists at this path, so the values below are the readers' own fallbacks, and a missing
  // Config.INI is shown to be no error for them.
  const platform::IniFile none("/nonexistent/Config.INI");
  const TInputMySqlSettings input = ReadInputMySqlConfig(none);
  EXPECT_EQ(input.Connection.Host, "");
  EXPECT_EQ(input.Connection.Port, 3306);
  EXPECT_EQ(input.Connection.User, "");
  // Both checks are needed: Clear() is also empty for a stored text that cannot be decrypted, and
  // Readable() tells that case from a missing password.
  EXPECT_TRUE(input.Connection.Password.Readable());
  EXPECT_EQ(input.Connection.Password.Clear(), "");
  EXPECT_EQ(input.Connection.Database, "");
  EXPECT_EQ(input.IntervalMS, 1000);
  EXPECT_EQ(ReadTargetMySqlConfig(none).Connection.Port, 3306);
  EXPECT_EQ(ReadTargetMySqlConfig(none).IntervalMS, 1000);

  const TInputModbusTcpSettings modbus = ReadInputModbusTcpConfig(none);
  EXPECT_EQ(modbus.Host, "");
  EXPECT_EQ(modbus.Port, 502);
  EXPECT_EQ(modbus.IntervalMS, 1000);
  // The module's default: the tool's former 0 moved every address by one.
  EXPECT_EQ(modbus.BaseRegister, 1);

  const TInputWeihenstephanSettings weihenstephan = ReadInputWeihenstephanConfig(none);
  EXPECT_EQ(weihenstephan.Host, "");
  EXPECT_EQ(weihenstephan.Port, 50000);
  EXPECT_EQ(weihenstephan.IntervalMS, 1000);
}

// Compares whole files, so the order of sections and keys, the CR LF line ends and the blank line
// between sections are fixed along with the values.
TEST(KindSettingsTest, InputMySqlFilesKeyByKey) {
  KindFolder folder("InputMySql");
  TInputMySqlSettings settings;
  settings.Connection.Host = "db.local";
  settings.Connection.Port = 3307;
  settings.Connection.User = "reader";
  settings.Connection.Password.SetClear("s3cret");
  settings.Connection.Database = "plant";
  settings.IntervalMS = 2500;
  TFrameInputMySql_Task rows;
  rows.MultipleRows.Enabled = true;
  rows.MultipleRows.VariableName = "name";
  rows.MultipleRows.VariableValue = "value";
  rows.SQL = "SELECT name, value\nFROM v";
  folder.Save<TInputMySqlTaskRecord>(
      {rows}, [&](platform::IniFile& AIni) { WriteInputMySqlConfig(AIni, settings); }, true);

  // The expected text comes from the tool's own Encrypt and key, so this test proves that the file
  // holds the encrypted form. That the module can decrypt it is left to the round trip below.
  const std::string password = Encrypt(PasswordKeyText(), "s3cret", TEncryptMode::tools_emXor);
  EXPECT_EQ(folder.Read(folder.Config()),
            "[Connection]\r\nPort=3307\r\nHost=db.local\r\nUser=reader\r\nPassword=" + password +
                "\r\nDatabase=plant\r\n\r\n[Query]\r\nIntervalMS=2500\r\n");
  // The query contains a line feed, which would end the value in a line-based INI file, so it is
  // stored encoded.
  EXPECT_EQ(folder.Read(folder.Dir() / "Tasks/0.INI"),
            "[MultipleRows]\r\nEnabled=1\r\nVariableName=name\r\nVariableValue=value\r\n\r\n[Query]\r\n"
            "SQL_Base64=" + Encode64(rows.SQL) + "\r\n");
  // Only the owner may read a file that holds a password.
  EXPECT_EQ(fs::status(folder.Config()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(KindSettingsTest, InputMySqlRoundTripAndTheModuleReadsTheSame) {
  KindFolder folder("InputMySql");
  // A foreign key of the section and one of another section stay.
  platform::WriteFileAtomic(folder.Config(), "[Service]\r\nCreated=2026-01-02 03:04:05\r\n[Connection]\r\n"
                                             "ConnectTimeoutS=7\r\n");
  // Config.INI already exists here, so the save has to change single keys in it and cannot simply
  // write a new file.
  TInputMySqlSettings settings;
  settings.Connection.Host = "127.0.0.1";
  settings.Connection.Port = 13306;
  settings.Connection.User = "u";
  settings.Connection.Password.SetClear("pä ss;=\"x\"");
  settings.Connection.Database = "d b";
  // Zero is a value of its own, not a sign for "unset": neither the tool nor the module may put
  // the default of 1000 in its place.
  settings.IntervalMS = 0;
  std::vector<TFrameInputMySql_Task> tasks(3);
  tasks[0].SQL = LongSql();
  tasks[1].MultipleRows.Enabled = true;
  // A reader that trims blanks or strips outer quotes would return "n" and "v" for these two
  // names, and the checks below would fail.
  tasks[1].MultipleRows.VariableName = " n ";
  tasks[1].MultipleRows.VariableValue = "\"v\"";
  tasks[1].SQL = "SELECT 1";
  // Empty query, single row.
  folder.Save<TInputMySqlTaskRecord>(
      tasks, [&](platform::IniFile& AIni) { WriteInputMySqlConfig(AIni, settings); }, true);

  const platform::IniFile config(folder.Config());
  const TInputMySqlSettings read = ReadInputMySqlConfig(config);
  EXPECT_EQ(read.Connection.Host, "127.0.0.1");
  EXPECT_EQ(read.Connection.Port, 13306);
  EXPECT_EQ(read.Connection.Password.Clear(), "pä ss;=\"x\"");
  EXPECT_EQ(read.Connection.Database, "d b");
  EXPECT_EQ(read.IntervalMS, 0);
  EXPECT_EQ(config.ReadString("Service", "Created", ""), "2026-01-02 03:04:05");
  EXPECT_EQ(config.ReadString("Connection", "ConnectTimeoutS", ""), "7");
  const auto readTasks = folder.LoadTasks<TFrameInputMySql_Task>(ReadInputMySqlTask);
  // A fatal check, since the indexes below would run past the end of a shorter list.
  ASSERT_EQ(readTasks.size(), 3u);
  EXPECT_EQ(readTasks[0].SQL, LongSql());
  EXPECT_EQ(readTasks[1].MultipleRows.VariableName, " n ");
  EXPECT_EQ(readTasks[1].MultipleRows.VariableValue, "\"v\"");
  EXPECT_TRUE(readTasks[1].MultipleRows.Enabled);
  EXPECT_FALSE(readTasks[2].MultipleRows.Enabled);

  // The probe gets the program folder, not the instance folder, and runs the module's loader on
  // the files just written. For the two MySQL kinds the tasks are then in module.Tasks(); the
  // Modbus TCP and Weihenstephan loaders deliver them in loaded.Tasks.
  LoaderProbe<TInputMySqlThread> module(folder.Program());
  TInputMySqlThreadConfig loaded;
  ASSERT_TRUE(module.LoadConfig(loaded));
  EXPECT_EQ(loaded.Connection.Host, "127.0.0.1");
  EXPECT_EQ(loaded.Connection.Port, 13306);
  EXPECT_EQ(loaded.Connection.User, "u");
  EXPECT_EQ(loaded.Connection.Password, "pä ss;=\"x\"");
  EXPECT_EQ(loaded.Connection.Database, "d b");
  // The tool does not write this key, as the key-by-key test shows. The module sees 7 because the
  // save left the line in place.
  EXPECT_EQ(loaded.Connection.ConnectTimeoutS, 7);
  EXPECT_EQ(loaded.Query.IntervalMS, 0u);
  ASSERT_EQ(module.Tasks().size(), 3u);
  // The 3,000 bytes with their exact line breaks.
  EXPECT_EQ(module.Tasks()[0].SQL, LongSql());
  EXPECT_EQ(module.Tasks()[1].MultipleRows.Enabled, true);
  EXPECT_EQ(module.Tasks()[1].MultipleRows.VariableName, " n ");
  EXPECT_EQ(module.Tasks()[1].MultipleRows.VariableValue, "\"v\"");
  EXPECT_EQ(module.Tasks()[2].SQL, "");
}

TEST(KindSettingsTest, UnreadablePasswordIsKeptUntilReplaced) {
  // None of these texts decrypts. The object reports each as unreadable and shows an empty
  // password, but still returns the stored text unchanged, so a password the tool cannot show is
  // not lost.
  for (const char* stored : {"XYZ1", "4G", "zz00"}) {
    SCOPED_TRACE(stored);
    TStoredPassword password = TStoredPassword::FromStored(stored);
    EXPECT_FALSE(password.Readable());
    EXPECT_EQ(password.Clear(), "");
    EXPECT_EQ(password.StoredText(), stored);
    // Setting an empty password counts as a replacement: the old text is gone and the password is
    // readable again. That is how an emptied password differs from an untouched, unreadable one.
    password.SetClear("");
    EXPECT_TRUE(password.Readable());
    EXPECT_EQ(password.StoredText(), "");
    password.SetClear("new");
    EXPECT_EQ(password.StoredText(), Encrypt(PasswordKeyText(), "new", TEncryptMode::tools_emXor));
  }
  const std::string cipher = Encrypt(PasswordKeyText(), "old", TEncryptMode::tools_emXor);
  const TStoredPassword readable = TStoredPassword::FromStored(cipher);
  EXPECT_TRUE(readable.Readable());
  EXPECT_EQ(readable.Clear(), "old");
  // Rules out an Encrypt that returns its input, which would let the comparisons above pass with
  // the password in clear text.
  EXPECT_NE(cipher, "old");
}

TEST(KindSettingsTest, TargetMySqlFilesKeyByKey) {
  KindFolder folder("TargetMySql");
  TTargetMySqlSettings settings;
  settings.Connection.Host = "h";
  settings.IntervalMS = 750;
  TFrameTargetMySql_Task task;
  task.Variables.push_back({"Line.Count", "Integer", {}});
  task.Variables.back().Advanced.Normalize.Offset = "10";
  task.Variables.back().Advanced.Bounds.HandleLowLimit = true;
  task.Variables.push_back({"Line.Name", "String", {}});
  task.SQL = "INSERT INTO t VALUES (<Line.Count>,\r\n<Line.Name>)";
  folder.Save<TTargetMySqlTaskRecord>(
      {task, TFrameTargetMySql_Task{}}, [&](platform::IniFile& AIni) { WriteTargetMySqlConfig(AIni, settings); }, true);

  EXPECT_EQ(folder.Read(folder.Config()),
            "[Connection]\r\nPort=3306\r\nHost=h\r\nUser=\r\nPassword=\r\nDatabase=\r\n\r\n[Tasks]\r\n"
            "IntervalMS=750\r\n");
  // Builds the expected section of one variable. Besides index, name and kind just the offset and
  // the low limit flag vary, because the test touches no other advanced setting; the remaining
  // keys must still be written, with "0" or an empty value.
  auto section = [](int AIndex, const std::string& AVariable, const std::string& AKind, const std::string& AOffset,
                     const char* ALow) {
    return "[Input." + std::to_string(AIndex) + "]\r\nVariable=" + AVariable + "\r\nKind=" + AKind +
           "\r\nNormalize.Multiplier=\r\nNormalize.Offset=" + AOffset + "\r\nBounds.HandleLowLimit=" + ALow +
           "\r\nBounds.LowerLimitValue=\r\nBounds.LowerLimitSet=\r\nBounds.HandleUpperLimit=0\r\n"
           "Bounds.UpperLimitValue=\r\nBounds.UpperLimitSet=\r\nString.Prefix=\r\nString.Suffix=\r\n"
           "String.Replace=0\r\nString.SearchValue=\r\nString.ReplaceValue=\r\nBoolean.True=\r\n"
           "Boolean.False=\r\n\r\n";
  };
  // The sections count from 1 while the task files count from 0, and [Input] with the number of
  // variables follows the numbered sections. The target stores its encoded query under SQL, where
  // the input kind uses SQL_Base64.
  EXPECT_EQ(folder.Read(folder.Dir() / "Tasks/0.INI"),
            section(1, "Line.Count", "Integer", "10", "1") + section(2, "Line.Name", "String", "", "0") +
                "[Input]\r\nCount=2\r\n\r\n[Output]\r\nSQL=" + Encode64(task.SQL) + "\r\n");
  // A task added and closed at once.
  EXPECT_EQ(folder.Read(folder.Dir() / "Tasks/1.INI"), "[Input]\r\nCount=0\r\n\r\n[Output]\r\nSQL=\r\n");
}

TEST(KindSettingsTest, TargetMySqlRoundTripAndTheModuleReadsTheSame) {
  KindFolder folder("TargetMySql");
  TTargetMySqlSettings settings;
  settings.Connection.Host = "db";
  settings.Connection.Port = 3310;
  settings.Connection.User = "writer";
  settings.Connection.Password.SetClear("pw");
  settings.Connection.Database = "archive";
  settings.IntervalMS = 60000;
  TFrameTargetMySql_Task task;
  TAdvancedItemConfig full;
  // The texts inside each group differ, so two keys mixed up in writing or reading give a wrong
  // value: UpperLimitValue is 100, UpperLimitSet is 99. The braces fill the fields in the order
  // the structs declare them, so reordering those changes what is tested.
  full.Normalize = {"2", "-1.5"};
  full.Bounds = {true, "0", "1", true, "100", "99"};
  full.Strings = {"<", ">", true, "a", "b"};
  full.Boolean = {"on", "off"};
  task.Variables.push_back({"A.B", "Float", full});
  task.Variables.push_back({"A.B", "Boolean", {}});  // the same name twice is kept twice
  task.SQL = LongSql();
  folder.Save<TTargetMySqlTaskRecord>(
      {task}, [&](platform::IniFile& AIni) { WriteTargetMySqlConfig(AIni, settings); }, true);

  const auto readTasks = folder.LoadTasks<TFrameTargetMySql_Task>(ReadTargetMySqlTask);
  ASSERT_EQ(readTasks.size(), 1u);
  ASSERT_EQ(readTasks[0].Variables.size(), 2u);
  EXPECT_EQ(readTasks[0].SQL, LongSql());
  EXPECT_EQ(readTasks[0].Variables[0].Advanced.Strings.SearchValue, "a");
  EXPECT_EQ(readTasks[0].Variables[0].Advanced.Bounds.UpperLimitSet, "99");
  EXPECT_EQ(ReadTargetMySqlConfig(platform::IniFile(folder.Config())).IntervalMS, 60000);

  LoaderProbe<TTargetMySqlThread> module(folder.Program());
  TTargetMySqlThreadConfig loaded;
  ASSERT_TRUE(module.LoadConfig(loaded));
  EXPECT_EQ(loaded.Connection.Host, "db");
  EXPECT_EQ(loaded.Connection.Port, 3310);
  EXPECT_EQ(loaded.Connection.User, "writer");
  EXPECT_EQ(loaded.Connection.Password, "pw");
  EXPECT_EQ(loaded.Connection.Database, "archive");
  EXPECT_EQ(loaded.Tasks.IntervalMS, 60000u);
  ASSERT_EQ(module.Tasks().size(), 1u);
  const TTargetMySqlThreadTask& moduleTask = module.Tasks()[0];
  EXPECT_EQ(moduleTask.SQL, LongSql());
  ASSERT_EQ(moduleTask.Variables.size(), 2u);
  // Compares what the module loaded with the task as it was built. Index 0 has all advanced
  // settings filled; index 1 has the defaults, so empty keys must load as empty too. Both
  // variables are named A.B, so it is Kind and the advanced settings that reveal a wrong order.
  for (size_t i = 0; i < 2; ++i) {
    const TAdvancedItemConfig& a = moduleTask.Variables[i].Advanced;
    const TAdvancedItemConfig& b = task.Variables[i].Advanced;
    EXPECT_EQ(moduleTask.Variables[i].Variable, task.Variables[i].Variable);
    EXPECT_EQ(moduleTask.Variables[i].Kind, task.Variables[i].Kind);
    EXPECT_EQ(a.Normalize.Multiplier, b.Normalize.Multiplier);
    EXPECT_EQ(a.Normalize.Offset, b.Normalize.Offset);
    EXPECT_EQ(a.Bounds.HandleLowLimit, b.Bounds.HandleLowLimit);
    EXPECT_EQ(a.Bounds.LowerLimitValue, b.Bounds.LowerLimitValue);
    EXPECT_EQ(a.Bounds.LowerLimitSet, b.Bounds.LowerLimitSet);
    EXPECT_EQ(a.Bounds.HandleUpperLimit, b.Bounds.HandleUpperLimit);
    EXPECT_EQ(a.Bounds.UpperLimitValue, b.Bounds.UpperLimitValue);
    EXPECT_EQ(a.Bounds.UpperLimitSet, b.Bounds.UpperLimitSet);
    EXPECT_EQ(a.Strings.Prefix, b.Strings.Prefix);
    EXPECT_EQ(a.Strings.Suffix, b.Strings.Suffix);
    EXPECT_EQ(a.Strings.Replace, b.Strings.Replace);
    EXPECT_EQ(a.Strings.SearchValue, b.Strings.SearchValue);
    EXPECT_EQ(a.Strings.ReplaceValue, b.Strings.ReplaceValue);
    EXPECT_EQ(a.Boolean.ValueTrue, b.Boolean.ValueTrue);
    EXPECT_EQ(a.Boolean.ValueFalse, b.Boolean.ValueFalse);
  }
}

TEST(KindSettingsTest, ModbusFilesAndTheModuleReadsTheSame) {
  KindFolder folder("InputModbusTcp");
  TInputModbusTcpSettings settings;
  settings.Host = "10.0.0.5";
  settings.Port = 1502;
  settings.IntervalMS = 200;
  // Zero differs from the default 1, so a writer that left the key out or a reader that took 0 for
  // "missing" would be noticed.
  settings.BaseRegister = 0;
  // Values are carried as typed: 70000 is beyond 16 bits, -3 is negative and "coil" is in lower
  // case. Neither the tool nor the module's loader refuses or corrects them, so a range or
  // spelling check added to the loader breaks this test.
  const std::vector<TFrameTargetModbusTcp_Task> tasks = {
      {{70000, "HOLDING_REGISTER"}, "Speed"}, {{-3, "COIL"}, "Run"}, {{1, "coil"}, "Lower"}};
  folder.Save<TInputModbusTcpTaskRecord>(
      tasks, [&](platform::IniFile& AIni) { WriteInputModbusTcpConfig(AIni, settings); }, false);
  EXPECT_EQ(folder.Read(folder.Config()),
            "[Connection]\r\nPort=1502\r\nHost=10.0.0.5\r\n\r\n[Query]\r\nIntervalMS=200\r\nBaseRegister=0\r\n");
  EXPECT_EQ(folder.Read(folder.Dir() / "Tasks/0.INI"),
            "[Input]\r\nRegNo=70000\r\nKind=HOLDING_REGISTER\r\n\r\n[Output]\r\nName=Speed\r\n");

  const auto readTasks = folder.LoadTasks<TFrameTargetModbusTcp_Task>(ReadInputModbusTcpTask);
  ASSERT_EQ(readTasks.size(), 3u);
  EXPECT_EQ(readTasks[1].Input.RegNo, -3);
  EXPECT_EQ(readTasks[2].Input.Kind, "coil");
  EXPECT_EQ(ReadInputModbusTcpConfig(platform::IniFile(folder.Config())).BaseRegister, 0);

  LoaderProbe<TInputModbusTcpThread> module(folder.Program());
  TInputModbusTcpThreadConfig loaded;
  ASSERT_TRUE(module.LoadConfig(loaded));
  EXPECT_EQ(loaded.Connection.Host, "10.0.0.5");
  EXPECT_EQ(loaded.Connection.Port, 1502);
  EXPECT_EQ(loaded.Query.IntervalMS, 200u);
  EXPECT_EQ(loaded.Query.BaseRegister, 0);
  ASSERT_EQ(loaded.Tasks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(loaded.Tasks[i].RegNo, tasks[i].Input.RegNo);
    EXPECT_EQ(loaded.Tasks[i].Kind, tasks[i].Input.Kind);
    EXPECT_EQ(loaded.Tasks[i].Name, tasks[i].Name);
  }

  // Settings as loaded from an empty folder and saved unchanged: the module
  // keeps base register 1.
  KindFolder fresh("InputModbusTcp");
  // KindFolder makes the folder but no Config.INI, so these are the defaults. Base register 1 is
  // read, written and loaded again as 1. The second KindFolder has its own temporary folder, so
  // nothing of the first instance "X" is seen.
  const TInputModbusTcpSettings defaults = ReadInputModbusTcpConfig(platform::IniFile(fresh.Config()));
  fresh.Save<TInputModbusTcpTaskRecord>(
      {}, [&](platform::IniFile& AIni) { WriteInputModbusTcpConfig(AIni, defaults); }, false);
  LoaderProbe<TInputModbusTcpThread> freshModule(fresh.Program());
  TInputModbusTcpThreadConfig freshLoaded;
  ASSERT_TRUE(freshModule.LoadConfig(freshLoaded));
  EXPECT_EQ(freshLoaded.Query.BaseRegister, 1);
  EXPECT_EQ(freshLoaded.Connection.Port, 502);
}

TEST(KindSettingsTest, WeihenstephanFilesAndTheModuleReadsTheSame) {
  KindFolder folder("InputWeihenstephan");
  TInputWeihenstephanSettings settings;
  settings.Host = "filler";
  settings.Port = 50001;
  settings.IntervalMS = 5000;
  // Here the variable is text, and the loader passes all three fields on unchecked: "not a number"
  // as a variable, "odd" as a kind, and a name whose outer blanks must survive.
  const std::vector<TFrameTargetWeihenstephan_Task> tasks = {
      {{"65537", "UNSIGNED32"}, "Count"}, {{"not a number", "REAL"}, "Temp"}, {{"7", "odd"}, " spaced "}};
  folder.Save<TInputWeihenstephanTaskRecord>(
      tasks, [&](platform::IniFile& AIni) { WriteInputWeihenstephanConfig(AIni, settings); }, false);
  EXPECT_EQ(folder.Read(folder.Config()),
            "[Connection]\r\nPort=50001\r\nHost=filler\r\n\r\n[Query]\r\nIntervalMS=5000\r\n");
  EXPECT_EQ(folder.Read(folder.Dir() / "Tasks/1.INI"),
            "[Input]\r\nVariable=not a number\r\nKind=REAL\r\n\r\n[Output]\r\nName=Temp\r\n");

  const auto readTasks = folder.LoadTasks<TFrameTargetWeihenstephan_Task>(ReadInputWeihenstephanTask);
  ASSERT_EQ(readTasks.size(), 3u);
  EXPECT_EQ(readTasks[2].Name, " spaced ");

  LoaderProbe<TInputWeihenstephanThread> module(folder.Program());
  TInputWeihenstephanThreadConfig loaded;
  ASSERT_TRUE(module.LoadConfig(loaded));
  EXPECT_EQ(loaded.Connection.Host, "filler");
  EXPECT_EQ(loaded.Connection.Port, 50001);
  EXPECT_EQ(loaded.Query.IntervalMS, 5000u);
  ASSERT_EQ(loaded.Tasks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(loaded.Tasks[i].Variable, tasks[i].Input.Variable);
    EXPECT_EQ(loaded.Tasks[i].Kind, tasks[i].Input.Kind);
    EXPECT_EQ(loaded.Tasks[i].Name, tasks[i].Name);
  }
}

TEST(KindSettingsTest, TaskSummaries) {
  struct Case {
    const char* Text;
    const char* Input;   // line feeds blank, carriage returns dropped
    const char* Target;  // both blank
  };
  // Take "a\r\n\r\nb". The input's summary drops both carriage returns and turns both line feeds
  // into blanks, and one pass makes that pair a single blank. The target's summary turns all four
  // characters into blanks, and the same pass leaves two. Blanks at either end are removed, which
  // is why a lone line break gives an empty summary.
  const Case cases[] = {
      {"SELECT a\r\nFROM t", "SELECT a FROM t", "SELECT a FROM t"},
      {"  SELECT 1  ", "SELECT 1", "SELECT 1"},
      {"a    b", "a  b", "a  b"},     // one pass halves longer runs
      {"a   b", "a  b", "a  b"},
      {"a\r\n\r\nb", "a b", "a  b"},  // two line breaks
      {"a\rb", "ab", "a b"},
      {"\r\n", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TFrameInputMySql_Task input;
    input.SQL = c.Text;
    EXPECT_EQ(InputMySqlTaskSummary(input), c.Input);
    TFrameTargetMySql_Task target;
    target.SQL = c.Text;
    EXPECT_EQ(TargetMySqlTaskSummary(target), c.Target);
  }
}

TEST(KindSettingsTest, EntryNumbers) {
  EXPECT_EQ(StrToInt("502"), 502);
  EXPECT_EQ(StrToInt(" -7 "), -7);
  EXPECT_EQ(StrToInt("$10"), 16);
  EXPECT_EQ(StrToInt("0x1F"), 31);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  // The range ends at 2147483647, the largest signed 32-bit value; one more is refused instead of
  // wrapping round, as are a fraction, trailing letters and a sign without digits.
  for (const char* bad : {"", "5x", "abc", "2147483648", "1.5", "+"}) {
    SCOPED_TRACE(bad);
    // Written as try and catch because the text of the error is compared as well. ADD_FAILURE does
    // not leave the loop, so the remaining inputs are still tried when one raises no error.
    try {
      StrToInt(bad);
      ADD_FAILURE() << "no error";
    } catch (const platform::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
    EXPECT_EQ(StrToIntDef(bad, 3306), 3306);
  }
}

}  // namespace
