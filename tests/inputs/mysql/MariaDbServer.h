// A real MariaDB server for the MySQL tests: one per test program, in a
// temporary data folder (a copy of one made by mariadb-install-db per build)
// on a free loopback port, started by the first test that needs it and
// stopped by a GoogleTest environment after the last; with real grants (a
// test user with a password that only reaches the test databases), an admin
// connection (root) for KILL and SET GLOBAL, and one database per test. The
// server child dies with the test program. Everything here runs on the
// test's main thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MySqlDb.h"
#include "tests/support/TempDir.h"

namespace mariadbtest {

// The test user; the password holds characters that a quoted or
// "name=value" form would get wrong.
inline constexpr const char* TestUser = "zoma";
inline constexpr const char* TestPassword = "Pa;ss=w'o\"rd\\1";

using Rows = std::vector<std::vector<std::optional<std::string>>>;

class MariaDbServer {
 public:
  // Creates the data folder and starts the server (a few tries on other
  // ports if the chosen one was taken meanwhile). Raises on failure.
  MariaDbServer();
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  uint16_t Port() const { return FPort; }
  bool Running() const { return FPid > 0; }
  // Orderly shutdown, waiting until the process has ended.
  void Stop();
  // Starts it again on the same port and data folder.
  void Start();

  // The root connection, opened again after a restart.
  platform::MySqlDb& Admin();
  // Runs one statement as root.
  void Exec(const std::string& ASql);
  // All rows of a query as root.
  Rows Query(const std::string& ASql);

  // Connection ids of the test user's sessions whose current database is
  // ADatabase.
  std::vector<uint64_t> UserSessions(const std::string& ADatabase);
  // The same once there are ACount of them: a closed or killed session
  // leaves the server's list a moment later. Fails the test after 10 s.
  std::vector<uint64_t> SettledSessions(const std::string& ADatabase, size_t ACount);
  void Kill(uint64_t AId);

  // Connection parameters of the test user.
  platform::MySqlConnectParams UserParams(const std::string& ADatabase) const;

 private:
  bool Launch();  // false when the server ended before it was ready
  void SetUpGrants();

  testsupport::TempDir FDir;
  std::filesystem::path FDataDir;
  std::filesystem::path FSocket;  // tells our server from another on the port
  uint16_t FPort = 0;
  pid_t FPid = -1;
  std::unique_ptr<platform::MySqlDb> FAdmin;
};

// The server of this test program, started on the first call. Raises when it
// could not be started (then on every call, with the same reason).
MariaDbServer& Server();

// A database of its own for one test ("zoma_t<n>"), dropped at the end.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& Name() const { return FName; }
  // As root inside the database.
  void Exec(const std::string& ASql);
  Rows Query(const std::string& ASql);
  bool TableExists(const std::string& ATable);
  // AValue as a single-quoted literal for this database's session.
  std::string Quoted(const std::string& AValue);

 private:
  platform::MySqlDb& Db();

  std::string FName;
  std::unique_ptr<platform::MySqlDb> FDb;
};

// Sets the server's global sql_mode (new sessions take it) and restores the
// previous one at the end of the scope.
class GlobalSqlMode {
 public:
  explicit GlobalSqlMode(const std::string& AMode);
  ~GlobalSqlMode();
  GlobalSqlMode(const GlobalSqlMode&) = delete;
  GlobalSqlMode& operator=(const GlobalSqlMode&) = delete;

 private:
  std::string FPrevious;
};

}  // namespace mariadbtest
