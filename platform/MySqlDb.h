// A thin owner of one MariaDB Connector/C connection: connect with separate
// host, port, user, password and database arguments (utf8mb4, a connect
// time-out, no automatic reconnect, no multi-statements, no local files),
// queries whose result rows come with ordered fields (name, the framework's
// field-type number, NULL flag, value text), and statements that drain every
// result set. A connection-loss error drops the connected state; the object
// then stays unconnected until it is freed.
//
// Threading: one MySqlDb object and its results serve one thread at a time;
// different objects may be used on different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

struct st_mysql;

namespace platform {

// The framework's field types by their ordinal numbers, which log lines show.
// Only the members that a MySQL result can report or that the module tables
// name are listed.
enum class TFieldType : int32_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
  ftLongWord = 42,
  ftShortint = 43,
  ftByte = 44,
  ftExtended = 45,
  ftSingle = 51,
};

// The field type a MySQL column is reported as: the one table from the
// client library's column description (type code, flags, display length,
// character set number) to TFieldType.
TFieldType FieldTypeOf(int AMySqlType, unsigned AFlags, unsigned long ALength, unsigned ACharSetNr);

// An error reported by the client library or the server, with its number.
class EMySqlError : public Exception {
 public:
  EMySqlError(const std::string& AMessage, unsigned ACode) : Exception(AMessage), FCode(ACode) {}
  const char* ClassName() const noexcept override { return "EMySqlError"; }
  unsigned Code() const noexcept { return FCode; }

 private:
  unsigned FCode;
};

// One column of the current row. Values arrive as the server's text (bytes
// as stored for binary columns). The typed readers are strict: NULL, or a
// text that is not entirely a number of the type asked for, raises
// EConvertError.
struct MySqlField {
  std::string Name;
  TFieldType Type = TFieldType::ftUnknown;
  bool IsNull = true;
  std::string Value;

  std::string AsString() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  // Any non-zero integer is true.
  bool AsBoolean() const;
};

// A result set, fully read. After the last row (or at once when there is
// none) Eof() is true and every field reads as NULL, names and types kept.
class MySqlResult {
 public:
  MySqlResult() = default;

  const std::vector<MySqlField>& Fields() const { return FFields; }
  // Case-insensitive, as column names are; raises Exception when the result
  // has no such column.
  const MySqlField& FieldByName(std::string_view AName) const;
  bool Eof() const { return FRow >= FRows.size(); }
  void Next();
  size_t RowCount() const { return FRows.size(); }

 private:
  friend class MySqlDb;
  void Load();

  std::vector<MySqlField> FFields;
  std::vector<std::vector<std::optional<std::string>>> FRows;
  size_t FRow = 0;
};

struct MySqlConnectParams {
  std::string Host;
  int32_t Port = 3306;
  std::string User;
  std::string Password;
  std::string Database;
  // Seconds; 0 or less leaves the library's default.
  int32_t ConnectTimeoutS = 20;
  // Seconds a single network read or write may wait; 0 or less: no limit.
  int32_t ReadTimeoutS = 0;
};

class MySqlDb {
 public:
  MySqlDb();
  ~MySqlDb();
  MySqlDb(const MySqlDb&) = delete;
  MySqlDb& operator=(const MySqlDb&) = delete;

  // Connects and reads the session's sql_mode. Raises EMySqlError (or
  // Exception for a port outside 0..65535 or a second Open); the object is
  // then not connected.
  void Open(const MySqlConnectParams& AParams);
  // Closes the connection; never raises. The object cannot be opened again.
  void Close() noexcept;
  // Opened, and no error since has said that the connection is gone.
  bool Connected() const noexcept { return FConnected; }

  // Runs one statement and returns its first result set; further result sets
  // (of a procedure call) are read and dropped. Raises EMySqlError, or
  // Exception when the statement returns no result set.
  MySqlResult Query(std::string_view ASql);
  // Runs one statement and reads and drops every result set it returns.
  void Execute(std::string_view ASql);

  // The session's sql_mode as read right after connecting.
  const std::string& SqlMode() const { return FSqlMode; }
  // Backslashes are plain characters in string literals: the sql_mode read
  // at connect says so, or the server's status of the last reply does.
  bool NoBackslashEscapes() const;
  // Double quotes enclose identifiers (sql_mode read at connect).
  bool AnsiQuotes() const;
  // The client library's escaping of AValue for use inside single quotes,
  // for the connection's character set and backslash mode. Raises when not
  // connected.
  std::string EscapeString(std::string_view AValue) const;

  // The server's id of this connection (for KILL); 0 when not connected.
  uint64_t ThreadId() const;

 private:
  [[noreturn]] void Fail();
  void Run(std::string_view ASql);
  void DrainResults();

  st_mysql* FHandle = nullptr;
  bool FOpened = false;
  bool FConnected = false;
  std::string FSqlMode;
};

}  // namespace platform
