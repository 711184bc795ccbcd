// The MariaDB Connector/C owner: connection options, the column-type table,
// strict value conversions and result draining. One object per thread at a
// time; the library itself is initialised once per process.
#include "platform/MySqlDb.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>

#include "platform/Text.h"

namespace platform {

namespace {

// The binary pseudo character set: BINARY, VARBINARY and BLOB columns.
constexpr unsigned BinaryCharSetNr = 63;

// An exception leaving call_once does not set the flag, so when the set-up fails the next MySqlDb
// constructed tries it again.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Process-wide set-up that mysql_init would otherwise run on first use,
    // possibly on two threads at once.
    if (mysql_library_init(0, nullptr, nullptr) != 0) {
      throw Exception("The MySQL client library could not be initialised");
    }
  });
}

// Errors after which the connection is gone for good (auto-reconnect is off).
bool IsConnectionLoss(unsigned ACode) {
  // CR_ codes are raised by the client library, ER_ codes are reported by the server. Fail() drops
  // the connected state for these; another error, such as a syntax error, leaves the connection
  // usable as long as its socket is still there.
  switch (ACode) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case ER_NET_READ_ERROR:
    case ER_NET_READ_INTERRUPTED:
    case ER_NET_ERROR_ON_WRITE:
    case ER_NET_WRITE_INTERRUPTED:
      return true;
    default:
      return false;
  }
}

// Compares whole tokens between commas, so "ANSI" does not match "ANSI_QUOTES". For
// "ANSI_QUOTES,NO_BACKSLASH_ESCAPES" (32 characters) the tokens are 0..11 and 12..32; then start
// becomes 33 and the loop ends.
bool HasModeToken(std::string_view AMode, std::string_view AToken) {
  size_t start = 0;
  while (start <= AMode.size()) {
    size_t end = AMode.find(',', start);
    if (end == std::string_view::npos) end = AMode.size();
    if (SameTextAscii(AMode.substr(start, end - start), AToken)) return true;
    start = end + 1;
  }
  return false;
}

[[noreturn]] void RaiseNull(const MySqlField& AField) {
  throw EConvertError("Field '" + AField.Name + "' is NULL");
}

}  // namespace

TFieldType FieldTypeOf(int AMySqlType, unsigned AFlags, unsigned long ALength, unsigned ACharSetNr) {
  const bool isUnsigned = (AFlags & UNSIGNED_FLAG) != 0;
  // The same type code serves text and binary columns (TEXT and BLOB, for example); only the
  // character set tells them apart. It is consulted for the string and blob codes alone.
  const bool isBinary = ACharSetNr == BinaryCharSetNr;
  // An auto-increment key is a type of its own in the framework.
  const bool isAutoInc = (AFlags & AUTO_INCREMENT_FLAG) != 0;
  switch (static_cast<enum_field_types>(AMySqlType)) {
    case MYSQL_TYPE_TINY:
      if (isAutoInc) return TFieldType::ftAutoInc;
      // TINYINT(1) is how MySQL spells BOOLEAN.
      if (ALength == 1) return TFieldType::ftBoolean;
      return isUnsigned ? TFieldType::ftByte : TFieldType::ftShortint;
    case MYSQL_TYPE_SHORT:
      if (isAutoInc) return TFieldType::ftAutoInc;
      return isUnsigned ? TFieldType::ftWord : TFieldType::ftSmallint;
    case MYSQL_TYPE_INT24:
      if (isAutoInc) return TFieldType::ftAutoInc;
      // No unsigned variant is needed: the largest unsigned 24-bit value, 16777215, fits a signed
      // 32-bit integer.
      return TFieldType::ftInteger;
    case MYSQL_TYPE_LONG:
      if (isAutoInc) return TFieldType::ftAutoInc;
      return isUnsigned ? TFieldType::ftLongWord : TFieldType::ftInteger;
    case MYSQL_TYPE_LONGLONG:
      if (isAutoInc) return TFieldType::ftAutoInc;
      // Unsigned values above the signed range fail their conversion.
      return TFieldType::ftLargeint;
    case MYSQL_TYPE_YEAR:
      return TFieldType::ftWord;
    case MYSQL_TYPE_FLOAT:
      return TFieldType::ftSingle;
    case MYSQL_TYPE_DOUBLE:
      return TFieldType::ftFloat;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return TFieldType::ftFMTBcd;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return TFieldType::ftDate;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return TFieldType::ftTime;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
      return TFieldType::ftDateTime;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return TFieldType::ftTimeStamp;
    case MYSQL_TYPE_BIT:
      return TFieldType::ftBytes;
    case MYSQL_TYPE_STRING:
      // Tested before the ENUM and SET flags, so a column in the binary character set is reported
      // as bytes whatever its flags say.
      if (isBinary) return TFieldType::ftBytes;
      // ENUM and SET values arrive as CHAR columns of varying length.
      if ((AFlags & (ENUM_FLAG | SET_FLAG)) != 0) return TFieldType::ftWideString;
      return TFieldType::ftFixedWideChar;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      return isBinary ? TFieldType::ftVarBytes : TFieldType::ftWideString;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
      return isBinary ? TFieldType::ftBlob : TFieldType::ftWideMemo;
    case MYSQL_TYPE_GEOMETRY:
      return TFieldType::ftBlob;
    default:
      // The typed readers of MySqlField never look at Type, so the value text of such a column can
      // still be read.
      return TFieldType::ftUnknown;
  }
}

std::string MySqlField::AsString() const {
  if (IsNull) RaiseNull(*this);
  return Value;
}

int64_t MySqlField::AsInt64() const {
  if (IsNull) RaiseNull(*this);
  int64_t result = 0;
  const char* first = Value.data();
  const char* last = first + Value.size();
  // The server writes no "+"; from_chars does not take one either.
  const auto [end, error] = std::from_chars(first, last, result);
  // "12.0" stops at the point and fails on end != last; "9223372036854775808" is one above the
  // range and fails on the error code.
  if (error != std::errc() || end != last || Value.empty()) {
    throw EConvertError("'" + Value + "' is not a valid integer value");
  }
  return result;
}

double MySqlField::AsFloat() const {
  if (IsNull) RaiseNull(*this);
  double result = 0;
  const char* first = Value.data();
  const char* last = first + Value.size();
  const auto [end, error] = std::from_chars(first, last, result);
  // from_chars ignores the locale, so the decimal sign is a point everywhere. It also accepts
  // "inf" and "nan", which is why the result must be checked for being finite.
  if (error != std::errc() || end != last || Value.empty() || !std::isfinite(result)) {
    throw EConvertError("'" + Value + "' is not a valid floating point value");
  }
  return result;
}

// NULL and non-numeric text raise as in AsInt64; a text such as "true" is an error, not false.
bool MySqlField::AsBoolean() const { return AsInt64() != 0; }

// With duplicate column names, as a join can give, the first one wins. The reference points into
// FFields, which Load() overwrites in place, so after Next() it shows the new row's value; it must
// not outlive the result.
const MySqlField& MySqlResult::FieldByName(std::string_view AName) const {
  for (const auto& field : FFields) {
    if (SameTextAscii(field.Name, AName)) return field;
  }
  throw Exception("Field '" + std::string(AName) + "' not found");
}

void MySqlResult::Next() {
  // Keeps FRow from passing FRows.size(). With two rows it goes 0, 1, 2 and stays there, where
  // Load() has set every field to NULL.
  if (Eof()) return;
  ++FRow;
  Load();
}

void MySqlResult::Load() {
  if (Eof()) {
    for (auto& field : FFields) {
      field.IsNull = true;
      field.Value.clear();
    }
    return;
  }
  // Each row holds exactly as many values as FFields has entries, because Query() sizes both from
  // the same column count; the unchecked index relies on that.
  const auto& row = FRows[FRow];
  for (size_t i = 0; i < FFields.size(); ++i) {
    FFields[i].IsNull = !row[i].has_value();
    FFields[i].Value = row[i].value_or(std::string());
  }
}

MySqlDb::MySqlDb() {
  InitLibrary();
  FHandle = mysql_init(nullptr);
  if (FHandle == nullptr) throw Exception("Out of memory for a MySQL connection");
}

MySqlDb::~MySqlDb() { Close(); }

void MySqlDb::Open(const MySqlConnectParams& AParams) {
  if (FOpened) throw Exception("The MySQL connection was opened before");
  // Set before anything can fail, so a failed Open uses the object up as well; another attempt
  // needs a new MySqlDb.
  FOpened = true;
  // Checked ahead of the cast to unsigned below, which would turn -1 into 4294967295.
  if (AParams.Port < 0 || AParams.Port > 65535) {
    throw Exception("Invalid MySQL port " + std::to_string(AParams.Port));
  }
  // Options must be set before connecting. Automatic reconnect stays off
  // (the library's default): a lost session must be seen as lost.
  mysql_optionsv(FHandle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (AParams.ConnectTimeoutS > 0) {
    const unsigned timeout = static_cast<unsigned>(AParams.ConnectTimeoutS);
    mysql_optionsv(FHandle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  }
  // One setting limits both directions. It also covers waiting for a reply, so with 30 a statement
  // that keeps the server silent for 40 seconds ends in an error.
  if (AParams.ReadTimeoutS > 0) {
    const unsigned timeout = static_cast<unsigned>(AParams.ReadTimeoutS);
    mysql_optionsv(FHandle, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_optionsv(FHandle, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
  }
  // A server must not be able to ask for local files.
  const unsigned noLocalInfile = 0;
  mysql_optionsv(FHandle, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);

  // Client flags 0: no multi-statements; multiple results of procedure calls
  // are always accepted by the library.
  if (mysql_real_connect(FHandle, AParams.Host.c_str(), AParams.User.c_str(), AParams.Password.c_str(),
                         AParams.Database.c_str(), static_cast<unsigned>(AParams.Port), nullptr,
                         0) == nullptr) {
    Fail();
  }
  // Must come before the query below, since Run() refuses to work while this is false.
  FConnected = true;
  try {
    MySqlResult mode = Query("SELECT @@SESSION.sql_mode");
    FSqlMode = mode.Fields().empty() || mode.Eof() ? std::string() : mode.Fields()[0].Value;
  } catch (...) {
    // Fail() clears FConnected only for a lost connection. Closing here makes every failure of the
    // mode query leave the object unconnected, never connected with an unknown sql_mode.
    Close();
    throw;
  }
}

void MySqlDb::Close() noexcept {
  FConnected = false;
  // Ends the session on the server (when there still is one) and frees the
  // handle; everything that would use it checks FConnected first.
  if (FHandle != nullptr) mysql_close(FHandle);
  FHandle = nullptr;
}

void MySqlDb::Fail() {
  // Needs a live handle, which callers have: Open() and the code behind the check in Run(). The
  // handle is kept even when the connection is lost; Close() frees it.
  const unsigned code = mysql_errno(FHandle);
  std::string message = mysql_error(FHandle);
  if (message.empty()) message = "Unknown MySQL error " + std::to_string(code);
  // The library drops its socket on network errors; the server's own error
  // numbers cover a killed session and a shutdown.
  if (IsConnectionLoss(code) || mysql_get_socket(FHandle) == MARIADB_INVALID_SOCKET) {
    FConnected = false;
  }
  throw EMySqlError(message, code);
}

void MySqlDb::Run(std::string_view ASql) {
  // Also protects against the null handle after Close(). The code is the one the library uses for
  // a vanished server, so callers testing Code() can treat both alike.
  if (!FConnected) throw EMySqlError("Not connected to the MySQL server", CR_SERVER_GONE_ERROR);
  if (mysql_real_query(FHandle, ASql.data(), static_cast<unsigned long>(ASql.size())) != 0) Fail();
}

// The library rejects a new statement while results of the last one are pending, so Query() and
// Execute() both end here. After a CALL whose procedure runs one SELECT, the first pass meets the
// closing status, with no result and field count 0, and the second gets -1. An error in a later
// statement of the procedure surfaces here.
void MySqlDb::DrainResults() {
  for (;;) {
    const int next = mysql_next_result(FHandle);
    if (next < 0) return;  // no more results
    if (next > 0) Fail();
    MYSQL_RES* res = mysql_store_result(FHandle);
    if (res != nullptr) {
      mysql_free_result(res);
    } else if (mysql_field_count(FHandle) != 0) {
      Fail();
    }
  }
}

MySqlResult MySqlDb::Query(std::string_view ASql) {
  Run(ASql);
  MYSQL_RES* res = mysql_store_result(FHandle);
  if (res == nullptr) {
    // A null result with columns announced means that fetching failed; without columns the
    // statement simply returns no rows, as an UPDATE does. The latter is drained before raising so
    // that the connection stays usable.
    if (mysql_field_count(FHandle) != 0) Fail();
    DrainResults();
    throw Exception("The statement returned no result set");
  }
  MySqlResult result;
  {
    // Frees the library's result also when copying the rows raises, and before the remaining
    // results are drained.
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> owner(res, &mysql_free_result);
    const unsigned count = mysql_num_fields(res);
    const MYSQL_FIELD* fields = mysql_fetch_fields(res);
    result.FFields.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      MySqlField field;
      field.Name.assign(fields[i].name, fields[i].name_length);
      field.Type = FieldTypeOf(fields[i].type, fields[i].flags, fields[i].length, fields[i].charsetnr);
      result.FFields.push_back(std::move(field));
    }
    result.FRows.reserve(static_cast<size_t>(mysql_num_rows(res)));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* lengths = mysql_fetch_lengths(res);
      std::vector<std::optional<std::string>> values(count);
      for (unsigned i = 0; i < count; ++i) {
        // A null pointer is SQL NULL and leaves the optional empty; an empty string gets a value.
        // The explicit length keeps zero bytes inside binary values.
        if (row[i] != nullptr) values[i].emplace(row[i], lengths[i]);
      }
      result.FRows.push_back(std::move(values));
    }
  }
  // If a later result fails, this raises and the rows already read are lost with it.
  DrainResults();
  result.Load();
  return result;
}

void MySqlDb::Execute(std::string_view ASql) {
  Run(ASql);
  MYSQL_RES* res = mysql_store_result(FHandle);
  if (res != nullptr) {
    mysql_free_result(res);
  } else if (mysql_field_count(FHandle) != 0) {
    Fail();
  }
  DrainResults();
}

bool MySqlDb::NoBackslashEscapes() const {
  // The mode read at connect decides first, and needs no connection. The status flag below catches
  // a mode switched on later in the session.
  if (HasModeToken(FSqlMode, "NO_BACKSLASH_ESCAPES")) return true;
  if (!FConnected) return false;
  unsigned status = 0;
  mariadb_get_infov(FHandle, MARIADB_CONNECTION_SERVER_STATUS, &status);
  return (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0;
}

bool MySqlDb::AnsiQuotes() const { return HasModeToken(FSqlMode, "ANSI_QUOTES"); }

std::string MySqlDb::EscapeString(std::string_view AValue) const {
  if (!FConnected) throw EMySqlError("Not connected to the MySQL server", CR_SERVER_GONE_ERROR);
  // In the worst case every byte becomes two, and the library adds a terminating zero: "it's" gets
  // 9 bytes, of which the 5 of its escaped form remain after the resize.
  std::string out(AValue.size() * 2 + 1, '\0');
  const unsigned long length =
      mysql_real_escape_string(FHandle, out.data(), AValue.data(), static_cast<unsigned long>(AValue.size()));
  if (length == static_cast<unsigned long>(-1)) throw Exception("The text could not be escaped");
  out.resize(length);
  return out;
}

uint64_t MySqlDb::ThreadId() const { return FConnected ? mysql_thread_id(FHandle) : 0; }

}  // namespace platform
