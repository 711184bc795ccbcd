// The MySQL client wrapper against the real test server: connecting with
// separate arguments and its failures, the connect time-out, the column-type
// table, strict conversions, result draining, the connected state after a
// KILL, and escaping under each sql_mode.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/MySqlDb.h"
#include "tests/inputs/mysql/MariaDbServer.h"

namespace {

using namespace mariadbtest;
using platform::EConvertError;
using platform::EMySqlError;
using platform::MySqlDb;
using platform::MySqlField;
using platform::TFieldType;

// Open throws when it cannot connect, so a caller that gets a pointer back holds a live session.
// Each call opens a session of its own, which matters where the session state or the thread id is
// under test.
std::unique_ptr<MySqlDb> OpenUser(const std::string& ADatabase) {
  auto db = std::make_unique<MySqlDb>();
  db->Open(Server().UserParams(ADatabase));
  return db;
}

// A loopback socket that accepts connections but never says a word.
class SilentListener {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back, so
  // tests running side by side cannot collide on a fixed number.
  SilentListener() {
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes TCP handshakes for the backlog by itself. A client's connect therefore
    // succeeds although accept is never called, and the client is left waiting for the server's
    // first packet.
    EXPECT_EQ(::listen(FFd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
  }
  // Closing the socket frees the port; the refused-connection test relies on this to get a port
  // number nobody listens on.
  ~SilentListener() { ::close(FFd); }
  uint16_t Port() const { return FPort; }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

TEST(MySqlDbTest, OpensWithSeparateArgumentsAndKeepsUtf8) {
  TestDatabase database;
  auto db = OpenUser(database.Name());
  EXPECT_TRUE(db->Connected());
  EXPECT_NE(db->ThreadId(), 0u);
  EXPECT_FALSE(db->NoBackslashEscapes());
  EXPECT_FALSE(db->AnsiQuotes());

  const std::string text = "Gr\u00FC\u00DFe \U0001F600";  // four-byte UTF-8 needs utf8mb4
  db->Execute("CREATE TABLE t (v VARCHAR(20))");
  db->Execute("INSERT INTO t VALUES ('" + db->EscapeString(text) + "')");
  platform::MySqlResult result = db->Query("SELECT v, CHAR_LENGTH(v) AS n FROM t");
  ASSERT_FALSE(result.Eof());
  // The column is named "v", so finding it as "V" shows that the lookup ignores case.
  EXPECT_EQ(result.FieldByName("V").Value, text);
  // Seven characters: G, r, ü, ß, e, the space and the emoji. The same text is 12 bytes in UTF-8,
  // so a server that took the bytes for single characters would answer 12.
  EXPECT_EQ(result.FieldByName("n").AsInt64(), 7);
  EXPECT_THROW(result.FieldByName("missing"), platform::Exception);
}

// Each case must fail in Open with its own message, must not reveal the test password in it, and
// must leave an object that reports itself unconnected and refuses statements.
TEST(MySqlDbTest, OpenFailuresLeaveItUnconnected) {
  TestDatabase database;
  struct Case {
    std::string Name;
    platform::MySqlConnectParams Params;
    std::string Message;
  };
  platform::MySqlConnectParams wrongPassword = Server().UserParams(database.Name());
  wrongPassword.Password = "wrong";
  platform::MySqlConnectParams otherDatabase = Server().UserParams("mysql");
  platform::MySqlConnectParams badPort = Server().UserParams(database.Name());
  // Cut down to 16 bits, 70000 would silently become port 4464, so the range has to be checked
  // before the number is narrowed.
  badPort.Port = 70000;
  platform::MySqlConnectParams negativePort = Server().UserParams(database.Name());
  negativePort.Port = -1;
  const std::vector<Case> cases = {
      {"wrong password", wrongPassword, "Access denied for user 'zoma'"},
      {"database without grant", otherDatabase, "Access denied for user 'zoma'"},
      {"port above 65535", badPort, "Invalid MySQL port 70000"},
      {"negative port", negativePort, "Invalid MySQL port -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MySqlDb db;
    try {
      db.Open(c.Params);
      ADD_FAILURE() << "opened";
    } catch (const platform::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(TestPassword), std::string::npos);
    }
    EXPECT_FALSE(db.Connected());
    // Execute does not connect on demand: without a successful Open it throws.
    EXPECT_THROW(db.Execute("SELECT 1"), EMySqlError);
  }
}

TEST(MySqlDbTest, NothingListeningAndSilentServerFail) {
  uint16_t closedPort = 0;
  {
    // The listener lives only for this block. Its port was free a moment ago and is closed again
    // at the brace, so the connect below is refused at once instead of timing out.
    SilentListener listener;
    closedPort = listener.Port();
  }
  platform::MySqlConnectParams params = Server().UserParams("");
  params.Port = closedPort;
  MySqlDb refused;
  EXPECT_THROW(refused.Open(params), EMySqlError);
  EXPECT_FALSE(refused.Connected());

  // Without the time-out this connect would wait for the handshake forever.
  SilentListener silent;
  params.Port = silent.Port();
  // In seconds. The TCP connect itself succeeds here, so the limit also has to cover the wait for
  // the server's greeting.
  params.ConnectTimeoutS = 1;
  MySqlDb timedOut;
  EXPECT_THROW(timedOut.Open(params), EMySqlError);
  EXPECT_FALSE(timedOut.Connected());
}

// The one table from MySQL column types to the framework's field types, with
// the value text of each.
TEST(MySqlDbTest, ColumnTypesMapToFieldTypes) {
  // Column is the full definition, and its text up to the first space is the expected field name.
  // Literal is pasted unquoted into the INSERT, so string and date entries carry their own SQL
  // quotes.
  struct Case {
    std::string Column;
    std::string Literal;
    TFieldType Type;
    std::string Value;
  };
  // Some values change form on the way. The server turns the two characters \0 in the VARBINARY
  // literal into one zero byte, hence the std::string with an explicit length of 3. The BIT
  // literal 01000001 is 65, the byte "A". TIMESTAMP is declared NULL because it may otherwise
  // default to NOT NULL, and the second row needs it empty.
  const std::vector<Case> cases = {
      {"c_bool BOOLEAN", "TRUE", TFieldType::ftBoolean, "1"},
      {"c_tiny TINYINT", "-5", TFieldType::ftShortint, "-5"},
      {"c_utiny TINYINT UNSIGNED", "200", TFieldType::ftByte, "200"},
      {"c_small SMALLINT", "-300", TFieldType::ftSmallint, "-300"},
      {"c_usmall SMALLINT UNSIGNED", "60000", TFieldType::ftWord, "60000"},
      {"c_medium MEDIUMINT", "-70000", TFieldType::ftInteger, "-70000"},
      {"c_int INT", "-2000000000", TFieldType::ftInteger, "-2000000000"},
      {"c_uint INT UNSIGNED", "4000000000", TFieldType::ftLongWord, "4000000000"},
      {"c_big BIGINT", "-9000000000000000000", TFieldType::ftLargeint, "-9000000000000000000"},
      {"c_year YEAR", "2024", TFieldType::ftWord, "2024"},
      {"c_float FLOAT", "1.5", TFieldType::ftSingle, "1.5"},
      {"c_double DOUBLE", "-2.25e10", TFieldType::ftFloat, "-22500000000"},
      {"c_decimal DECIMAL(10,2)", "12.34", TFieldType::ftFMTBcd, "12.34"},
      {"c_date DATE", "'2024-02-29'", TFieldType::ftDate, "2024-02-29"},
      {"c_time TIME", "'12:34:56'", TFieldType::ftTime, "12:34:56"},
      {"c_datetime DATETIME", "'2024-02-29 12:34:56'", TFieldType::ftDateTime, "2024-02-29 12:34:56"},
      {"c_timestamp TIMESTAMP NULL", "'2024-02-29 12:34:56'", TFieldType::ftTimeStamp, "2024-02-29 12:34:56"},
      {"c_char CHAR(3)", "'ab'", TFieldType::ftFixedWideChar, "ab"},
      {"c_varchar VARCHAR(10)", "'text'", TFieldType::ftWideString, "text"},
      {"c_text TEXT", "'long text'", TFieldType::ftWideMemo, "long text"},
      {"c_enum ENUM('x','y')", "'y'", TFieldType::ftWideString, "y"},
      {"c_binary BINARY(2)", "'ab'", TFieldType::ftBytes, "ab"},
      {"c_varbinary VARBINARY(4)", "'a\\0b'", TFieldType::ftVarBytes, std::string("a\0b", 3)},
      {"c_blob BLOB", "'bytes'", TFieldType::ftBlob, "bytes"},
      {"c_bit BIT(8)", "b'01000001'", TFieldType::ftBytes, "A"},
  };
  TestDatabase database;
  // One table holds a column for each case, after an id column that gives the rows a fixed order.
  // Field i + 1 of the result therefore belongs to cases[i].
  std::string create = "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY";
  std::string insert = "INSERT INTO t VALUES (NULL";
  for (const Case& c : cases) {
    create += ", " + c.Column;
    insert += ", " + c.Literal;
  }
  database.Exec(create + ")");
  database.Exec(insert + ")");
  // Only the id is named, so each case column takes its default, NULL.
  database.Exec("INSERT INTO t (id) VALUES (NULL)");

  auto db = OpenUser(database.Name());
  platform::MySqlResult result = db->Query("SELECT * FROM t ORDER BY id");
  ASSERT_EQ(result.Fields().size(), cases.size() + 1);
  EXPECT_EQ(result.Fields()[0].Type, TFieldType::ftAutoInc);
  for (size_t i = 0; i < cases.size(); ++i) {
    const MySqlField& field = result.Fields()[i + 1];
    SCOPED_TRACE(cases[i].Column);
    EXPECT_EQ(field.Name, cases[i].Column.substr(0, cases[i].Column.find(' ')));
    EXPECT_EQ(field.Type, cases[i].Type);
    EXPECT_FALSE(field.IsNull);
    EXPECT_EQ(field.Value, cases[i].Value);
  }
  // The second row is NULL but for its key; after it every field reads as
  // NULL with its name and type kept.
  for (int row = 0; row < 2; ++row) {
    // The first round moves to the all-NULL row, the second moves past the end. Both must show the
    // same NULL fields with their types unchanged.
    result.Next();
    for (size_t i = 1; i < result.Fields().size(); ++i) {
      SCOPED_TRACE(result.Fields()[i].Name);
      EXPECT_TRUE(result.Fields()[i].IsNull);
      EXPECT_EQ(result.Fields()[i].Type, cases[i - 1].Type);
    }
  }
  EXPECT_TRUE(result.Eof());
}

TEST(MySqlDbTest, ConversionsAreStrict) {
  // Builds a field by hand, so the conversions are tested without a server.
  auto field = [](std::string AValue, bool AIsNull = false) {
    MySqlField f;
    f.Name = "f";
    f.IsNull = AIsNull;
    f.Value = std::move(AValue);
    return f;
  };
  EXPECT_EQ(field("-9223372036854775808").AsInt64(), INT64_MIN);
  EXPECT_EQ(field("2.5e3").AsFloat(), 2500.0);
  EXPECT_TRUE(field("-3").AsBoolean());
  EXPECT_FALSE(field("0").AsBoolean());
  EXPECT_EQ(field("").AsString(), "");
  // 18446744073709551615 is 2^64 - 1, above the signed 64-bit maximum, and must throw instead of
  // wrapping to -1. The others show that blanks, trailing text and fractions are not skipped or
  // cut off.
  for (const char* bad : {"", "12a", "18446744073709551615", " 1", "1.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(field(bad).AsInt64(), EConvertError);
  }
  // 1e999 is well formed but exceeds the range of a double, so overflow must throw and not yield
  // infinity.
  for (const char* bad : {"", "1,5", "abc", "1e999"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(field(bad).AsFloat(), EConvertError);
  }
  // The value text is empty as in the AsString check above, but with IsNull set even AsString
  // throws: NULL is never passed off as an empty string.
  const MySqlField null = field("", true);
  EXPECT_THROW(null.AsString(), EConvertError);
  EXPECT_THROW(null.AsInt64(), EConvertError);
  EXPECT_THROW(null.AsFloat(), EConvertError);
  EXPECT_THROW(null.AsBoolean(), EConvertError);
}

// Every result set of a statement is read, so the next statement finds the
// connection in step; several statements in one text are refused; errors of
// the server leave the connection usable.
TEST(MySqlDbTest, StatementsDrainEveryResult) {
  TestDatabase database;
  database.Exec("CREATE TABLE t (v INT)");
  // A CALL of this procedure answers with two result sets and a closing status. Any of them left
  // unread would make the client library refuse the next statement as out of sync.
  database.Exec("CREATE PROCEDURE two() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
  auto db = OpenUser(database.Name());

  db->Execute("CALL two()");
  db->Execute("SELECT 1");
  db->Execute("INSERT INTO t VALUES (7)");
  // Query hands back the first result set, the one with column "a", and still has to read the
  // second away before the next Query.
  platform::MySqlResult first = db->Query("CALL two()");
  EXPECT_EQ(first.FieldByName("a").AsInt64(), 1);
  EXPECT_EQ(db->Query("SELECT v FROM t").Fields()[0].AsInt64(), 7);

  EXPECT_THROW(db->Execute("INSERT INTO t VALUES (8); DROP TABLE t"), EMySqlError);
  EXPECT_TRUE(database.TableExists("t"));
  // Query throws because an UPDATE yields no result set, yet the server has already run it: the
  // last check of this test reads 9, not 7.
  EXPECT_THROW(db->Query("UPDATE t SET v = 9"), platform::Exception);
  EXPECT_THROW(db->Execute("SELECT nope FROM t"), EMySqlError);
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->Query("SELECT v FROM t").Fields()[0].AsInt64(), 9);
}

TEST(MySqlDbTest, KilledSessionIsNotConnected) {
  TestDatabase database;
  auto db = OpenUser(database.Name());
  // The kill comes from outside this session, so the wrapper learns of it only when its next
  // statement fails.
  Server().Kill(db->ThreadId());
  try {
    db->Query("SELECT 1");
    ADD_FAILURE() << "the killed session answered";
  } catch (const EMySqlError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->ThreadId(), 0u);
  // A lost session is not reopened behind the caller's back, since that would silently drop
  // session settings such as sql_mode.
  EXPECT_THROW(db->Execute("SELECT 1"), EMySqlError);
}

// Values escaped by the client library read back exactly in every sql_mode,
// and the wrapper reports the modes that change how literals are read, also
// when the session changes its mode itself.
TEST(MySqlDbTest, EscapingFollowsTheSqlMode) {
  // Each value can break a literal in some mode. A trailing backslash, for example, would swallow
  // the closing quote where backslash escapes are on, while a \' would end the literal early where
  // they are off.
  const std::vector<std::string> values = {
      "a'b", "a\"b", "a\\", "\\\"); DROP TABLE t; --", std::string("a\0b", 3), "\\'", "''", "\r\n\x1a"};
  struct Mode {
    std::string SqlMode;
    bool NoBackslashEscapes;
    bool AnsiQuotes;
  };
  // "ANSI" is a combined mode that includes ANSI_QUOTES, so the second flag is expected although
  // the name does not appear.
  const std::vector<Mode> modes = {
      {"STRICT_TRANS_TABLES", false, false},
      {"STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES", true, false},
      {"ANSI", false, true},
      {"ANSI_QUOTES,NO_BACKSLASH_ESCAPES", true, true},
  };
  TestDatabase database;
  // VARBINARY keeps bytes as they are, with no character set conversion, so the comparison below
  // is exact.
  database.Exec("CREATE TABLE t (id INT, v VARBINARY(64))");
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.SqlMode);
    database.Exec("DELETE FROM t");
    // A session takes over the global sql_mode when it connects, so the mode must be set before
    // OpenUser.
    GlobalSqlMode global(mode.SqlMode);
    auto db = OpenUser(database.Name());
    EXPECT_EQ(db->NoBackslashEscapes(), mode.NoBackslashEscapes);
    EXPECT_EQ(db->AnsiQuotes(), mode.AnsiQuotes);
    for (size_t i = 0; i < values.size(); ++i) {
      // The index becomes the id, so ORDER BY id returns the rows in the order of the values list.
      db->Execute("INSERT INTO t VALUES (" + std::to_string(i) + ", '" + db->EscapeString(values[i]) + "')");
    }
    platform::MySqlResult result = db->Query("SELECT v FROM t ORDER BY id");
    for (const auto& value : values) {
      ASSERT_FALSE(result.Eof());
      EXPECT_EQ(result.Fields()[0].Value, value);
      result.Next();
    }
    EXPECT_TRUE(database.TableExists("t"));
  }

  auto db = OpenUser(database.Name());
  EXPECT_FALSE(db->NoBackslashEscapes());
  db->Execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  EXPECT_TRUE(db->NoBackslashEscapes());
  EXPECT_EQ(db->EscapeString("a'\\"), "a''\\");
}

}  // namespace
