// The MySQL target worker in process, pass by pass, against the real test
// server and the real store: the reload's lines, rendering of each kind with
// the advanced settings, the template scan, tasks that fail alone, values
// that try to break out of their literal under three sql_modes, and the
// template substitution on its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/UnitTools.h"
#include "targets/mysql/UnitThread.h"
#include "tests/inputs/mysql/MariaDbServer.h"
#include "tests/inputs/mysql/WorkerHarness.h"

namespace {

using namespace mariadbtest;
using Lines = std::vector<std::string>;
using Worker = SteppedWorker<TTargetMySqlThread>;

const std::string Execute = "TTargetMySqlThread.Execute[A]";
const std::string Connect = "TTargetMySqlThread.Connect[A]";
const std::string Disconnect = "TTargetMySqlThread.Disconnect[A]";

struct Var {
  std::string Name;
  std::string Kind;
  std::string Advanced;  // extra key lines of the variable's section
};

// A task file; ACount overrides the variable count written.
std::string TaskIni(const std::vector<Var>& AVars, const std::string& ASql, std::optional<int> ACount = {}) {
  std::string text =
      "[Input]\r\nCount=" + std::to_string(ACount.value_or(static_cast<int>(AVars.size()))) + "\r\n";
  for (size_t i = 0; i < AVars.size(); ++i) {
    text += "[Input." + std::to_string(i + 1) + "]\r\nVariable=" + AVars[i].Name +
            "\r\nKind=" + AVars[i].Kind + "\r\n" + AVars[i].Advanced;
  }
  return text + "[Output]\r\nSQL=" + Encode64(ASql) + "\r\n";
}

class TargetMySqlTest : public ::testing::Test {
 protected:
  TargetMySqlTest() : FStore("TargetMySql") {
    FStore.WriteConfig("A", ConnectionSection(FDatabase.Name()) + "[Tasks]\r\nIntervalMS=5000\r\n");
  }

  void AddTask(int AIndex, const std::string& AIni) {
    FStore.WriteTask("A", std::to_string(AIndex) + ".INI", AIni);
  }
  std::unique_ptr<Worker> MakeWorker() {
    return std::make_unique<Worker>("A", FLog.Handler(), FStore.ProgramDir());
  }
  Lines Pass(Worker& AWorker) {
    const size_t mark = FLog.Size();
    AWorker.RunPass();
    return FLog.Since(mark);
  }
  // The text after "]: SQL: " of each statement line, and the other lines.
  static Lines Statements(const Lines& ALines) {
    Lines result;
    for (const auto& line : ALines) {
      const std::string head = Execute + ": SQL: ";
      if (line.rfind(head, 0) == 0) result.push_back(line.substr(head.size()));
    }
    return result;
  }
  std::optional<std::string> Cell(const std::string& ASql) {
    const Rows rows = FDatabase.Query(ASql);
    if (rows.empty()) return std::string("no row");
    return rows.at(0).at(0);
  }

  TestDatabase FDatabase;
  CapturedLog FLog;
  InProcessStore FStore;
};

// The reload names each task file, variable and template; the statements
// get integers and floats bare and texts escaped in double quotes, a
// placeholder inside a value stays as it is, a placeholder that occurs twice
// is replaced twice, and the advanced settings apply per kind.
TEST_F(TargetMySqlTest, RendersValuesIntoStatements) {
  FDatabase.Exec("CREATE TABLE r (id INT, s TEXT, f DOUBLE)");
  ASSERT_TRUE(FStore.Set("Val.Int", "I", "7"));
  ASSERT_TRUE(FStore.Set("Val.Text", "S", "say \"hi\""));
  ASSERT_TRUE(FStore.Set("Val.Float", "F", "2.5"));
  ASSERT_TRUE(FStore.Set("Val.Bit", "B", "1"));
  ASSERT_TRUE(FStore.Set("Val.Sneaky", "S", "<Val.Int>"));
  const Var integer{"Val.Int", "Integer", ""};
  const Var text{"Val.Text", "String", ""};
  AddTask(0, TaskIni({integer, text}, "INSERT INTO r (id, s) VALUES (<Val.Int>, <Val.Text>)"));
  AddTask(1,
          TaskIni({{"Val.Sneaky", "String", ""}, integer}, "INSERT INTO r (id, s) VALUES (2, <Val.Sneaky>)"));
  AddTask(2, TaskIni({{"Val.Bit", "Boolean", ""}}, "INSERT INTO r (id, s) VALUES (3, <Val.Bit>)"));
  AddTask(3, TaskIni({{"Val.Bit", "Boolean", "Boolean.True=on\r\nBoolean.False=off\r\n"}},
                     "INSERT INTO r (id, s) VALUES (4, <Val.Bit>)"));
  AddTask(4, TaskIni({{"Val.Float", "Float", "Normalize.Offset=0.25\r\n"}},
                     "INSERT INTO r (id, f) VALUES (5, <Val.Float>)"));
  AddTask(5, TaskIni({{"Val.Int", "Integer", "Normalize.Offset=10\r\nNormalize.Multiplier=2\r\n"}},
                     "INSERT INTO r (id, s) VALUES (<Val.Int>, 'offset first')"));
  AddTask(6, TaskIni({integer}, "UPDATE r SET f = <Val.Int> * 10 WHERE id = <Val.Int>"));
  AddTask(7, TaskIni({{"Val.Text", "String",
                       "String.Prefix=<\r\nString.Suffix=>\r\nString.Replace=1\r\n"
                       "String.SearchValue=hi\r\nString.ReplaceValue=ho\r\n"}},
                     "INSERT INTO r (id, s) VALUES (8, <Val.Text>)"));
  AddTask(8, TaskIni({}, "INSERT INTO r (id, s) VALUES (9, 'plain')"));
  AddTask(9, TaskIni({}, "SELECT * FROM r"));
  AddTask(10, TaskIni({}, "INSERT INTO r (id, s) VALUES (10, 'after select')"));

  auto worker = MakeWorker();
  worker->Begin();
  const Lines reload = FLog.Since(6);  // after the start and the reload's Disconnect
  ASSERT_GE(reload.size(), 4u);
  EXPECT_EQ(Lines(reload.begin(), reload.begin() + 4),
            (Lines{Execute + ": Task found: 0.INI", Execute + ":   * Variable: Val.Int <Integer>",
                   Execute + ":   * Variable: Val.Text <String>",
                   Execute + ": * SQL: INSERT INTO r (id, s) VALUES (<Val.Int>, <Val.Text>)"}));
  EXPECT_EQ(CountContaining(reload, ": Task found: "), 11u);

  const Lines lines = Pass(*worker);
  EXPECT_EQ(CountContaining(lines, "exception"), 0u);
  const Lines expected = {
      "INSERT INTO r (id, s) VALUES (7, \"say \\\"hi\\\"\")",
      "INSERT INTO r (id, s) VALUES (2, \"<Val.Int>\")",
      "INSERT INTO r (id, s) VALUES (3, \"\")",
      "INSERT INTO r (id, s) VALUES (4, \"on\")",
      "INSERT INTO r (id, f) VALUES (5, 2.75)",
      "INSERT INTO r (id, s) VALUES (34, 'offset first')",
      "UPDATE r SET f = 7 * 10 WHERE id = 7",
      "INSERT INTO r (id, s) VALUES (8, \"<say \\\"ho\\\">\")",
      "INSERT INTO r (id, s) VALUES (9, 'plain')",
      "SELECT * FROM r",
      "INSERT INTO r (id, s) VALUES (10, 'after select')",
  };
  EXPECT_EQ(Statements(lines), expected);
  EXPECT_EQ(Cell("SELECT s FROM r WHERE id = 7"), "say \"hi\"");
  EXPECT_EQ(Cell("SELECT f FROM r WHERE id = 7"), "70");
  EXPECT_EQ(Cell("SELECT s FROM r WHERE id = 2"), "<Val.Int>");
  EXPECT_EQ(Cell("SELECT s FROM r WHERE id = 3"), "");
  EXPECT_EQ(Cell("SELECT s FROM r WHERE id = 4"), "on");
  EXPECT_EQ(Cell("SELECT f FROM r WHERE id = 5"), "2.75");
  EXPECT_EQ(Cell("SELECT s FROM r WHERE id = 34"), "offset first");
  EXPECT_EQ(Cell("SELECT s FROM r WHERE id = 8"), "<say \"ho\">");
  EXPECT_EQ(Cell("SELECT s FROM r WHERE id = 10"), "after select");

  // Every pass builds and runs the statements anew.
  ASSERT_TRUE(FStore.Set("Val.Bit", "B", "0"));
  EXPECT_EQ(Statements(Pass(*worker)).at(3), "INSERT INTO r (id, s) VALUES (4, \"off\")");
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM r WHERE id = 9"), "2");
}

// A task that fails is not executed and does not stop the next: a missing
// store variable, a setting that is not a number, a float that is not
// finite, an unknown kind whose placeholder stays, and an SQL error. Extra
// variables beyond the sections present are empty and change nothing.
TEST_F(TargetMySqlTest, FailingTasksFailAlone) {
  FDatabase.Exec("CREATE TABLE r (id INT, s TEXT)");
  ASSERT_TRUE(FStore.Set("Val.Int", "I", "7"));
  ASSERT_TRUE(FStore.Set("Val.Nan", "F", "NAN"));
  ASSERT_TRUE(FStore.Set("Val.Inf", "F", "1E308"));
  const std::string insert = "INSERT INTO r (id, s) VALUES (";
  AddTask(0, TaskIni({{"Val.Missing", "String", ""}}, insert + "0, <Val.Missing>)"));
  AddTask(1, TaskIni({{"Val.Int", "Integer", "Normalize.Offset=ten\r\n"}}, insert + "<Val.Int>, 'x')"));
  AddTask(2, TaskIni({{"Val.Nan", "Float", ""}}, insert + "2, <Val.Nan>)"));
  AddTask(3, TaskIni({{"Val.Inf", "Float", "Normalize.Multiplier=10\r\n"}}, insert + "3, <Val.Inf>)"));
  AddTask(4, TaskIni({{"Val.Int", "integer", ""}}, insert + "<Val.Int>, 'x')"));
  AddTask(5, TaskIni({}, "INSERT INTO missing VALUES (1)"));
  AddTask(6, TaskIni({{"Val.Int", "Integer", ""}}, insert + "<Val.Int>, '<>')", 3));

  auto worker = MakeWorker();
  worker->Begin();
  EXPECT_EQ(CountContaining(FLog.Lines(), Execute + ":   * Variable:  <>"), 2u);
  const Lines lines = Pass(*worker);
  const Lines expected = {
      Execute + ": Read exception=ReadStr error",
      Execute + ": Read exception='ten' is not a valid integer value",
      Execute + ": Read exception=Float value NAN of Val.Nan cannot be written into SQL",
      Execute + ": Read exception=Float value INF of Val.Inf cannot be written into SQL",
      Execute + ": SQL: " + insert + "<Val.Int>, 'x')",
      Execute +
          ": Read exception=You have an error in your SQL syntax; check the manual that corresponds to "
          "your MariaDB server version for the right syntax to use near '<Val.Int>, 'x')' at line 1",
      Execute + ": SQL: INSERT INTO missing VALUES (1)",
      Execute + ": Read exception=Table '" + FDatabase.Name() + ".missing' doesn't exist",
      Execute + ": SQL: " + insert + "7, '<>')",
      Execute + ": Sleep=5000ms",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(FDatabase.Query("SELECT id, s FROM r"), (Rows{{"7", "<>"}}));
}

// Values that try to end their literal early must land as plain data, in
// the default sql_mode (byte for byte the classic double-quoted form) and in
// the modes where backslashes are plain or double quotes mean identifiers.
TEST_F(TargetMySqlTest, HostileValuesLandAsData) {
  const std::vector<std::string> values = {
      "a'b", "a\"b", "a\\", "\\\"); DROP TABLE t; --", std::string("a\0b", 3), "\\'", "' OR '1'='1",
  };
  const std::string hostileTrue = "x\"); DROP TABLE t; -- '";
  FDatabase.Exec("CREATE TABLE t (id INT)");
  FDatabase.Exec("CREATE TABLE inj (id INT, v VARBINARY(100))");
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string name = "Inj." + std::to_string(i);
    ASSERT_TRUE(FStore.Set(name, "S", values[i]));
    AddTask(static_cast<int>(i),
            TaskIni({{name, "String", ""}},
                    "INSERT INTO inj VALUES (" + std::to_string(i) + ", <" + name + ">)"));
  }
  ASSERT_TRUE(FStore.Set("Inj.Bit", "B", "1"));
  AddTask(static_cast<int>(values.size()),
          TaskIni({{"Inj.Bit", "Boolean", "Boolean.True=" + hostileTrue + "\r\n"}},
                  "INSERT INTO inj VALUES (" + std::to_string(values.size()) + ", <Inj.Bit>)"));
  std::vector<std::string> stored = values;
  stored.push_back(hostileTrue);

  struct Mode {
    std::string SqlMode;
    std::string FirstStatement;
  };
  const std::vector<Mode> modes = {
      {"STRICT_TRANS_TABLES", "INSERT INTO inj VALUES (0, \"a\\'b\")"},
      {"STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES", "INSERT INTO inj VALUES (0, 'a''b')"},
      {"STRICT_TRANS_TABLES,ANSI_QUOTES", "INSERT INTO inj VALUES (0, 'a\\'b')"},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.SqlMode);
    FDatabase.Exec("DELETE FROM inj");
    GlobalSqlMode global(mode.SqlMode);
    auto worker = MakeWorker();
    worker->Begin();
    const Lines lines = Pass(*worker);
    worker->Finish();
    EXPECT_EQ(CountContaining(lines, "exception"), 0u);
    ASSERT_FALSE(Statements(lines).empty());
    EXPECT_EQ(Statements(lines)[0], mode.FirstStatement);
    EXPECT_TRUE(FDatabase.TableExists("t"));
    const Rows rows = FDatabase.Query("SELECT v FROM inj ORDER BY id");
    ASSERT_EQ(rows.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(rows[i][0], stored[i]) << i;
  }
}

// The target's own labels and status prefix in the connection handling, and
// the end of the worker closing the connection.
TEST_F(TargetMySqlTest, ConnectsUnderItsOwnLabelsAndClosesAtTheEnd) {
  FStore.WriteConfig(
      "A", ConnectionSectionWithPassword(FDatabase.Name(), "wrong") + "[Tasks]\r\nIntervalMS=5000\r\n");
  auto worker = MakeWorker();
  worker->Begin();
  EXPECT_EQ(CountContaining(FLog.Lines(), Connect + ": Exception=Access denied for user 'zoma'"), 1u);
  EXPECT_EQ(FStore.Get("Status.Target.MySQL.A.CONNECTED")->Value, "0");

  FStore.WriteConfig("A", ConnectionSection(FDatabase.Name()) + "[Tasks]\r\nIntervalMS=5000\r\n");
  const Lines lines = Pass(*worker);
  EXPECT_EQ(lines,
            (Lines{Execute + ": Configuration changed or init", Disconnect, Execute + ": Not connected",
                   Connect, Connect + ": Init socket", Connect + ": Opening socket",
                   Connect + ": Opening socket done", Execute + ": Sleep=5000ms"}));
  EXPECT_EQ(FStore.Get("Status.Target.MySQL.A.CONNECTED")->Value, "-1");
  EXPECT_TRUE(FStore.Get("Status.Target.MySQL.A.HEARTBEAT").has_value());

  const size_t mark = FLog.Size();
  worker->Finish();
  EXPECT_EQ(FLog.Since(mark), (Lines{Disconnect, Disconnect + ": Close", Disconnect + " Close done"}));
  Server().SettledSessions(FDatabase.Name(), 0);
}

// The scan on its own: the first matching variable in index order wins,
// names match case-sensitively, variables without a rendered value keep
// their placeholder, and inserted text is never scanned again.
TEST(BuildStatementTest, OneLeftToRightScan) {
  const std::vector<TTargetMySqlThreadTaskVariable> vars = {{"a", "Integer", {}},
                                                            {"a", "Integer", {}},
                                                            {"b>", "Integer", {}},
                                                            {"B", "Integer", {}},
                                                            {"c", "x", {}}};
  const std::vector<std::optional<std::string>> rendered = {"1", "2", "<a>", "9", std::nullopt};
  EXPECT_EQ(BuildStatement("<a>,<a><b>>,<B>,<b>,<c>,<a", vars, rendered), "1,1<a>,9,<b>,<c>,<a");
  EXPECT_EQ(BuildStatement("", vars, rendered), "");
  EXPECT_EQ(BuildStatement("<<a>>", vars, rendered), "<1>");
}

}  // namespace
