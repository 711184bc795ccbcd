// The MySQL connection handling and the MySQL input worker in process,
// pass by pass, against the real test server and the real store: connect
// failures and recovery (wrong password, server down and back, a killed
// session), Connect and Disconnect on their own, reloads, and the input's
// value mapping in single-row and multiple-rows mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/UnitTools.h"
#include "inputs/mysql/UnitThread.h"
#include "platform/Exception.h"
#include "tests/inputs/mysql/MariaDbServer.h"
#include "tests/inputs/mysql/WorkerHarness.h"
#include "tests/support/TempDir.h"

namespace {

using namespace mariadbtest;
using Lines = std::vector<std::string>;
using Worker = SteppedWorker<TInputMySqlThread>;

const std::string Execute = "TInputMySqlThread.Execute[A]";
const std::string Connect = "TInputMySqlThread.Connect[A]";
const std::string Disconnect = "TInputMySqlThread.Disconnect[A]";
const std::string WriteValue = "TInputMySqlThread.WriteValue[A]";

// The lines of a pass that finds the database not connected and connects.
Lines ConnectPass() {
  return {Execute + ": Not connected",       Connect,
          Connect + ": Init socket",         Connect + ": Opening socket",
          Connect + ": Opening socket done", Execute + ": Sleep=5000ms"};
}

std::string TaskIni(const std::string& ASql, const std::string& AMultipleRows = "Enabled=0\r\n") {
  return "[MultipleRows]\r\n" + AMultipleRows + "[Query]\r\nSQL_Base64=" + Encode64(ASql) + "\r\n";
}

class InputMySqlTest : public ::testing::Test {
 protected:
  InputMySqlTest() : FStore("InputMySql") {}

  void WriteConfig(const std::string& AConnection) {
    FStore.WriteConfig("A", AConnection + "[Query]\r\nIntervalMS=5000\r\n");
  }
  void UseDatabase() { WriteConfig(ConnectionSection(FDatabase.Name())); }
  void AddTask(const std::string& AName, const std::string& AIni) { FStore.WriteTask("A", AName, AIni); }

  std::unique_ptr<Worker> MakeWorker() {
    return std::make_unique<Worker>("A", FLog.Handler(), FStore.ProgramDir());
  }
  // Runs one pass and returns its lines.
  Lines Pass(Worker& AWorker) {
    const size_t mark = FLog.Size();
    AWorker.RunPass();
    return FLog.Since(mark);
  }
  std::string Stored(const std::string& AName) {
    const auto var = FStore.Get(AName);
    return var ? var->Kind + ":" + var->Value : "missing";
  }
  std::string Connected() { return Stored("Status.Input.MySQL.A.CONNECTED"); }

  TestDatabase FDatabase;
  CapturedLog FLog;
  InProcessStore FStore;
};

// A wrong password: one exception line per pass and pass after pass, the
// worker keeps running, ".CONNECTED" stays false, the password is never
// logged.
TEST_F(InputMySqlTest, WrongPasswordFailsOncePerPass) {
  const std::string secret = "not-the-password";
  WriteConfig(ConnectionSectionWithPassword(FDatabase.Name(), secret));
  auto worker = MakeWorker();
  worker->Begin();
  const std::string denied =
      Connect + ": Exception=Access denied for user 'zoma'@'127.0.0.1' (using password: YES)";
  const Lines start = {"TInputMySqlThread.Create[A]",
                       Execute + ": Init",
                       Execute + ": Init store; Store server=127.0.0.1:" + std::to_string(FStore.Port()),
                       Execute + ": Entering thread loop",
                       Execute + ": Configuration changed or init",
                       Disconnect,
                       Execute + ": Not connected",
                       Connect,
                       Connect + ": Init socket",
                       Connect + ": Opening socket",
                       denied,
                       Execute + ": Sleep=5000ms"};
  EXPECT_EQ(FLog.Lines(), start);
  EXPECT_EQ(Connected(), "B:0");
  EXPECT_NE(Stored("Status.Input.MySQL.A.HEARTBEAT"), "missing");

  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(Pass(*worker), (Lines{Execute + ": Not connected", Connect, Connect + ": Init socket",
                                    Connect + ": Opening socket", denied, Execute + ": Sleep=5000ms"}));
    EXPECT_EQ(Connected(), "B:0");
  }
  worker->Finish();
  EXPECT_EQ(CountContaining(FLog.Lines(), secret), 0u);
  EXPECT_EQ(CountContaining(FLog.Lines(), TestPassword), 0u);
}

// The server goes away and comes back: the task in flight fails, each pass
// without a server logs one connect failure, and the pass that connects
// again runs no task; the next one does.
TEST_F(InputMySqlTest, ServerDownAndBack) {
  FDatabase.Exec("CREATE TABLE t (v INT)");
  FDatabase.Exec("INSERT INTO t VALUES (5)");
  UseDatabase();
  AddTask("0.INI", TaskIni("SELECT v FROM t"));
  auto worker = MakeWorker();
  worker->Begin();
  EXPECT_EQ(Connected(), "B:-1");
  const Lines working = {WriteValue + ": Field=v Type=3 Integer.Value=5", Execute + ": Sleep=5000ms"};
  EXPECT_EQ(Pass(*worker), working);

  Server().Stop();
  Lines lines = Pass(*worker);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(Execute + ": Read exception=", 0), 0u) << lines[0];
  EXPECT_EQ(Connected(), "B:0");
  lines = Pass(*worker);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4].rfind(Connect + ": Exception=Can't connect to server on '127.0.0.1'", 0), 0u)
      << lines[4];

  Server().Start();
  EXPECT_EQ(Pass(*worker), ConnectPass());
  EXPECT_EQ(Connected(), "B:-1");
  EXPECT_EQ(Pass(*worker), working);
}

// A KILL of the worker's session: the tasks of the next pass fail, the pass
// after it reconnects (nothing to close: the session is already gone), and
// then the tasks run again on one new session.
TEST_F(InputMySqlTest, KilledSessionFailsTasksThenReconnects) {
  FDatabase.Exec("CREATE TABLE t (v INT)");
  FDatabase.Exec("INSERT INTO t VALUES (5)");
  UseDatabase();
  AddTask("0.INI", TaskIni("SELECT v FROM t"));
  AddTask("1.INI", TaskIni("SELECT v AS w FROM t"));
  auto worker = MakeWorker();
  worker->Begin();
  worker->RunPass();
  const auto sessions = Server().SettledSessions(FDatabase.Name(), 1);
  ASSERT_EQ(sessions.size(), 1u);
  Server().Kill(sessions[0]);

  Lines lines = Pass(*worker);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind(Execute + ": Read exception=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], Execute + ": Read exception=Not connected to the MySQL server");
  EXPECT_EQ(Connected(), "B:0");
  EXPECT_EQ(Pass(*worker), ConnectPass());
  EXPECT_EQ(Pass(*worker),
            (Lines{WriteValue + ": Field=v Type=3 Integer.Value=5",
                   WriteValue + ": Field=w Type=3 Integer.Value=5", Execute + ": Sleep=5000ms"}));
  const auto after = Server().SettledSessions(FDatabase.Name(), 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], sessions[0]);
}

// Connect on a connected object closes it first and builds a new one;
// Disconnect closes, and with no connection logs only its first line.
TEST_F(InputMySqlTest, ConnectReplacesAndDisconnectCloses) {
  UseDatabase();
  auto worker = MakeWorker();
  worker->Begin();
  const auto before = Server().SettledSessions(FDatabase.Name(), 1);
  ASSERT_EQ(before.size(), 1u);

  // The worker waits at its gate, so this thread may use its connection.
  size_t mark = FLog.Size();
  worker->Connect();
  EXPECT_EQ(FLog.Since(mark), (Lines{Connect, Connect + ": Disconnect before reconect",
                                     Disconnect + ": Disconnect done", Connect + ": Init socket",
                                     Connect + ": Opening socket", Connect + ": Opening socket done"}));
  ASSERT_TRUE(worker->Connection);
  const uint64_t id = worker->Connection->ThreadId();
  EXPECT_NE(id, before[0]);
  // The old session was closed, not left behind.
  EXPECT_EQ(Server().SettledSessions(FDatabase.Name(), 1), std::vector<uint64_t>{id});

  mark = FLog.Size();
  worker->Disconnect();
  worker->Disconnect();
  EXPECT_EQ(FLog.Since(mark),
            (Lines{Disconnect, Disconnect + ": Close", Disconnect + " Close done", Disconnect}));
  EXPECT_FALSE(worker->Connection);
  EXPECT_EQ(Pass(*worker), ConnectPass());
}

// A changed Config.INI disconnects and the next pass connects again; a
// stored password that is not hexadecimal fails the reload, and the previous
// settings go on working.
TEST_F(InputMySqlTest, ReloadDisconnectsAndAFailedReloadKeepsTheSettings) {
  FDatabase.Exec("CREATE TABLE t (v INT)");
  FDatabase.Exec("INSERT INTO t VALUES (5)");
  UseDatabase();
  AddTask("0.INI", TaskIni("SELECT v FROM t"));
  auto worker = MakeWorker();
  worker->Begin();
  worker->RunPass();

  // The worker waits at the end of a pass; the change is seen at the start
  // of the next one, which then only connects.
  FStore.WriteConfig("A", ConnectionSection(FDatabase.Name()) + "[Query]\r\nIntervalMS=4500\r\n");
  const Lines reconnect = {Connect, Connect + ": Init socket", Connect + ": Opening socket",
                           Connect + ": Opening socket done", Execute + ": Sleep=4500ms"};
  Lines expected = {Execute + ": Configuration changed or init", Disconnect, Disconnect + ": Close",
                    Disconnect + " Close done", Execute + ": Not connected"};
  expected.insert(expected.end(), reconnect.begin(), reconnect.end());
  EXPECT_EQ(Pass(*worker), expected);

  std::string broken = ConnectionSection(FDatabase.Name());
  broken.replace(broken.find("Password=") + 9, 2, "ZZ");
  FStore.WriteConfig("A", broken + "[Query]\r\nIntervalMS=6000\r\n");
  expected = {Execute + ": Configuration changed or init",
              Disconnect,
              Disconnect + ": Close",
              Disconnect + " Close done",
              Execute + ": Exception.2='ZZ' is not a valid integer value",
              Execute + ": Not connected"};
  expected.insert(expected.end(), reconnect.begin(), reconnect.end());
  EXPECT_EQ(Pass(*worker), expected);
}

// One column of each kind of type: its type number in the log, and the
// store kind it is written as; the types outside the four categories are
// only logged. UTF-8 text reaches the store with "?" for each non-ASCII
// character.
TEST_F(InputMySqlTest, EveryColumnTypeInSingleRowMode) {
  struct Case {
    std::string Column;
    std::string Literal;
    std::string Tail;    // after "Field=<name> "
    std::string Stored;  // kind:value, or "missing"
  };
  const std::string gruesse = "Gr\u00FC\u00DFe";  // two characters outside ASCII, UTF-8
  const std::vector<Case> cases = {
      {"c_varchar VARCHAR(10)", "'text'", "Type=24 String.Value=text", "S:text"},
      {"c_char CHAR(3)", "'ab'", "Type=38 String.Value=ab", "S:ab"},
      {"c_text TEXT", "'memo'", "Type=39 String.Value=memo", "S:memo"},
      {"c_utf8 VARCHAR(10)", "'" + gruesse + "'", "Type=24 String.Value=" + gruesse, "S:Gr??e"},
      {"c_tiny TINYINT", "-5", "Type=43 Integer.Value=-5", "I:-5"},
      {"c_utiny TINYINT UNSIGNED", "200", "Type=44 Integer.Value=200", "I:200"},
      {"c_small SMALLINT", "-300", "Type=2 Integer.Value=-300", "I:-300"},
      {"c_usmall SMALLINT UNSIGNED", "60000", "Type=4 Integer.Value=60000", "I:60000"},
      {"c_int INT", "-70000", "Type=3 Integer.Value=-70000", "I:-70000"},
      {"c_uint INT UNSIGNED", "4000000000", "Type=42 Integer.Value=4000000000", "I:4000000000"},
      {"c_big BIGINT", "-9000000000000000000", "Type=25 Integer.Value=-9000000000000000000",
       "I:-9000000000000000000"},
      {"c_float FLOAT", "1.5", "Type=51 Float.Value=1.5", "F:1.5"},
      {"c_double DOUBLE", "-0.125", "Type=6 Float.Value=-0.125", "F:-0.125"},
      {"c_true BOOLEAN", "TRUE", "Type=5 Boolean.Value=-1", "B:-1"},
      {"c_false BOOLEAN", "FALSE", "Type=5 Boolean.Value=0", "B:0"},
      {"c_decimal DECIMAL(10,2)", "12.34", "Type=37 (Unknown type!)", "missing"},
      {"c_date DATE", "'2024-02-29'", "Type=9 (Unknown type!)", "missing"},
      {"c_datetime DATETIME", "'2024-02-29 12:00:00'", "Type=11 (Unknown type!)", "missing"},
      {"c_blob BLOB", "'bytes'", "Type=15 (Unknown type!)", "missing"},
  };
  std::string create = "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY";
  std::string insert = "INSERT INTO t VALUES (NULL";
  for (const Case& c : cases) {
    create += ", " + c.Column;
    insert += ", " + c.Literal;
  }
  FDatabase.Exec(create + ")");
  FDatabase.Exec(insert + ")");
  UseDatabase();
  AddTask("0.INI", TaskIni("SELECT * FROM t"));
  auto worker = MakeWorker();
  worker->Begin();
  const Lines lines = Pass(*worker);

  Lines expected = {WriteValue + ": Field=id Type=14 (Unknown type!)"};
  for (const Case& c : cases) {
    const std::string name = c.Column.substr(0, c.Column.find(' '));
    expected.push_back(WriteValue + ": Field=" + name + " " + c.Tail);
    SCOPED_TRACE(name);
    EXPECT_EQ(Stored("Input.MySQL.A." + name), c.Stored);
  }
  expected.push_back(Execute + ": Sleep=5000ms");
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(Stored("Input.MySQL.A.id"), "missing");
}

// Tasks run in the numeric order of their files, whole long queries
// included; a failing task does not stop the next; dotted column names
// become underscores; a query without rows reports its handled columns as
// conversion errors and writes nothing; NULLs are not written.
TEST_F(InputMySqlTest, SingleRowTasksFailAlone) {
  FDatabase.Exec("CREATE TABLE t (v INT, d DECIMAL(5,1), s VARCHAR(5))");
  FDatabase.Exec("INSERT INTO t VALUES (7, 1.5, NULL)");
  UseDatabase();
  const std::string longText(1600, 'x');
  AddTask("10.INI", TaskIni("SELECT '" + longText + "' AS `long`"));
  AddTask("2.INI", TaskIni("SELECT v AS `a.b`, s FROM t"));
  AddTask("1.INI", TaskIni("SELECT v FROM missing"));
  AddTask("0.INI", TaskIni("SELECT v, d FROM t WHERE v = 0"));
  AddTask("notes.txt", TaskIni("SELECT 'ignored' AS ignored"));
  auto worker = MakeWorker();
  worker->Begin();
  const Lines lines = Pass(*worker);
  const Lines expected = {
      WriteValue + ": Exception=Field 'v' is NULL",
      WriteValue + ": Field=d Type=37 (Unknown type!)",
      Execute + ": Read exception=Table '" + FDatabase.Name() + ".missing' doesn't exist",
      WriteValue + ": Field=a.b Type=3 Integer.Value=7",
      WriteValue + ": Exception=Field 's' is NULL",
      WriteValue + ": Field=long Type=24 String.Value=" + longText,
      Execute + ": Sleep=5000ms",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(Stored("Input.MySQL.A.a_b"), "I:7");
  EXPECT_EQ(Stored("Input.MySQL.A.long"), "S:" + longText);
  EXPECT_EQ(FStore.Names("Input.MySQL.A."), (Lines{"Input.MySQL.A.a_b", "Input.MySQL.A.long"}));
}

// A multi-line text column reaches the store unchanged; texts the store's
// wire cannot carry (CR LF, a line over its limit) are logged as not written.
TEST_F(InputMySqlTest, MultiLineTextsAndRefusedTexts) {
  FDatabase.Exec("CREATE TABLE t (multi TEXT, crlf TEXT, big TEXT)");
  FDatabase.Exec("INSERT INTO t VALUES ('a\\nb\\rc', 'x\\r\\ny', REPEAT('y', 16384))");
  UseDatabase();
  const std::string tooLong(16384, 'y');
  AddTask("0.INI", TaskIni("SELECT * FROM t"));
  auto worker = MakeWorker();
  worker->Begin();
  const Lines lines = Pass(*worker);
  const Lines expected = {
      WriteValue + ": Field=multi Type=39 String.Value=a\nb\rc",
      WriteValue + ": Field=crlf Type=39 String.Value=x\r\ny",
      WriteValue + ": Value not written; Variable=Input.MySQL.A.crlf; Value contains CR LF",
      WriteValue + ": Field=big Type=39 String.Value=" + tooLong,
      WriteValue + ": Value not written; Variable=Input.MySQL.A.big; Line too long",
      Execute + ": Sleep=5000ms",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(Stored("Input.MySQL.A.multi"), "S:a\nb\rc");
  EXPECT_EQ(Stored("Input.MySQL.A.crlf"), "missing");
  EXPECT_EQ(Stored("Input.MySQL.A.big"), "missing");
}

// Multiple-rows mode: one variable per row, named by one column (dots
// become underscores, NULL gives the empty name) and valued by another; a
// NULL value writes nothing but the rows after it are written; a later row
// of the same name overwrites an earlier one; a missing column fails the
// task; no rows write nothing.
TEST_F(InputMySqlTest, MultipleRowsMode) {
  FDatabase.Exec("CREATE TABLE kv (id INT, name VARCHAR(10), val DOUBLE)");
  FDatabase.Exec(
      "INSERT INTO kv VALUES (1, 'a.b', 1.5), (2, 'y', NULL), (3, NULL, 3), (4, 'dup', 4), (5, 'dup', 5)");
  UseDatabase();
  const std::string rows = "Enabled=1\r\nVariableName=name\r\nVariableValue=val\r\n";
  AddTask("0.INI", TaskIni("SELECT name, val FROM kv ORDER BY id", rows));
  AddTask("1.INI", TaskIni("SELECT name, val FROM kv WHERE id = 0", rows));
  AddTask("2.INI", TaskIni("SELECT name FROM kv", rows));
  AddTask("3.INI", TaskIni("SELECT id AS name, name AS val FROM kv WHERE id = 4", rows));
  auto worker = MakeWorker();
  worker->Begin();
  const Lines lines = Pass(*worker);
  const Lines expected = {
      WriteValue + ": Field=a.b Type=6 Float.Value=1.5", WriteValue + ": Exception=Field 'val' is NULL",
      WriteValue + ": Field= Type=6 Float.Value=3",      WriteValue + ": Field=dup Type=6 Float.Value=4",
      WriteValue + ": Field=dup Type=6 Float.Value=5",   Execute + ": Read exception=Field 'val' not found",
      WriteValue + ": Field=4 Type=24 String.Value=dup", Execute + ": Sleep=5000ms",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(Stored("Input.MySQL.A.a_b"), "F:1.5");
  EXPECT_EQ(Stored("Input.MySQL.A."), "F:3");
  EXPECT_EQ(Stored("Input.MySQL.A.dup"), "F:5");
  EXPECT_EQ(Stored("Input.MySQL.A.4"), "S:dup");
  EXPECT_EQ(Stored("Input.MySQL.A.y"), "missing");
}

// Section "Connection" as both MySQL modules read it: defaults for missing
// or unreadable keys, the password decrypted, a time-out of 0 or less
// replaced by the default, a stored password that is not hexadecimal an
// error.
TEST(MySqlConnectionConfigTest, ReadsTheConnectionSection) {
  struct Case {
    std::string Section;
    TMySqlConnectionConfig Expected;
  };
  const std::string password = Encrypt(PasswordKeyText(), "p;w=\"d", TEncryptMode::tools_emXor);
  const std::vector<Case> cases = {
      {"", {"", 3306, "", "", "", 20}},
      {"Host=db.local\r\nPort=3307\r\nUser=u\r\nPassword=" + password +
           "\r\nDatabase=plant\r\nConnectTimeoutS=5\r\n",
       {"db.local", 3307, "u", "p;w=\"d", "plant", 5}},
      {"Port=abc\r\nConnectTimeoutS=0\r\n", {"", 3306, "", "", "", 20}},
      {"ConnectTimeoutS=-3\r\n", {"", 3306, "", "", "", 20}},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Section);
    const auto file = dir.Write("Config.INI", "[Connection]\r\n" + c.Section);
    TMySqlConnectionConfig config;
    ReadMySqlConnectionConfig(platform::IniFile(file), config);
    EXPECT_EQ(config.Host, c.Expected.Host);
    EXPECT_EQ(config.Port, c.Expected.Port);
    EXPECT_EQ(config.User, c.Expected.User);
    EXPECT_EQ(config.Password, c.Expected.Password);
    EXPECT_EQ(config.Database, c.Expected.Database);
    EXPECT_EQ(config.ConnectTimeoutS, c.Expected.ConnectTimeoutS);
  }
  const auto file = dir.Write("Config.INI", "[Connection]\r\nPassword=ZZ\r\n");
  TMySqlConnectionConfig config;
  EXPECT_THROW(ReadMySqlConnectionConfig(platform::IniFile(file), config), platform::EConvertError);
}

}  // namespace
