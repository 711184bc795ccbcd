// The MariaDB test server: data folder from mariadb-install-db, the server
// process (killed by the kernel when the test program dies), readiness, the
// grants of the test user, and the per-test databases. Main thread only.
#include "tests/inputs/mysql/MariaDbServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "tests/support/InstallTree.h"

namespace mariadbtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Small and unsafe on purpose: test data need no durability, and the server
// must start in a fraction of a second.
const std::vector<std::string>& FastOptions() {
  // Built once and used for the install and for each launch. The list also feeds the template key,
  // so changing an option here makes a new template folder.
  static const std::vector<std::string> options = {
      "--innodb-buffer-pool-size=8M",       "--innodb-log-file-size=4M",    "--innodb-doublewrite=0",
      "--innodb-flush-log-at-trx-commit=0", "--innodb-flush-method=nosync", "--performance-schema=0",
  };
  return options;
}

// Looks in the fixed folders first and then along PATH, so a system-wide program wins over one of
// the same name in PATH. The sbin folders are listed because the PATH of an ordinary user often
// lacks them.
std::string FindProgram(const std::string& AName) {
  std::vector<fs::path> dirs = {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    size_t start = 0;
    // Splits at colons. For "/a:/b" (size 5) the first piece ends at 2 and start becomes 3; the
    // second ends at 5, start becomes 6 and the loop stops. An empty piece is skipped and not
    // taken as the current folder.
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      if (end > start) dirs.emplace_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const auto& dir : dirs) {
    const fs::path candidate = dir / AName;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  throw platform::Exception(AName + " not found (package mariadb-server)");
}


// Copies the whole result out as text, so nothing depends on the result object afterwards. SQL
// NULL becomes nullopt and stays distinct from an empty string; a query without rows gives an
// empty vector.
Rows AllRows(platform::MySqlDb& ADb, const std::string& ASql) {
  platform::MySqlResult result = ADb.Query(ASql);
  Rows rows;
  while (!result.Eof()) {
    std::vector<std::optional<std::string>> row;
    for (const auto& field : result.Fields()) {
      row.push_back(field.IsNull ? std::nullopt : std::optional<std::string>(field.Value));
    }
    rows.push_back(std::move(row));
    result.Next();
  }
  return rows;
}

// A data folder as mariadb-install-db leaves it, made once per build folder
// and server version and copied for each test program: installing takes far
// longer than copying. Built in a folder of its own and renamed into place,
// under a lock, so parallel test programs neither collide nor see half a
// folder.
fs::path TemplateDataDir() {
  // Runs on each call, even when the template is already there, because the key depends on the
  // version text.
  const platform::ProcessResult version =
      platform::RunProcess({FindProgram("mariadbd"), "--no-defaults", "--version"}, [] {
        platform::ProcessOptions options;
        options.CaptureStdOut = true;
        options.MergeStdErr = true;
        return options;
      }());
  // The server version and the options the files were made with.
  std::string identity = version.Output;
  for (const auto& option : FastOptions()) identity += " " + option;
  char key[32];
  // 16 hex digits and the terminator take 17 of the 32 bytes. The hash only picks a folder name: a
  // different value costs one more install.
  std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(identity));
  const fs::path root = fs::path(ZOMA_BUILD_DIR) / "tests" / "mariadb";
  const fs::path ready = root / (std::string("template-") + key);
  // Can be checked without the lock, since the folder gets this name only by the rename at the
  // end, when it is complete.
  if (fs::exists(ready / "data")) return ready / "data";

  fs::create_directories(root);
  // An flock lasts until every copy of the descriptor is closed. O_CLOEXEC keeps the install
  // program from inheriting one and holding the lock after this program has closed its own.
  const int lockFd = ::open((root / "template.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lockFd < 0) throw platform::Exception("Cannot open the template lock in " + root.string());
  ::flock(lockFd, LOCK_EX);
  // Closing the descriptor releases the lock, on the returns below as well as on an exception.
  struct Unlock {
    int Fd;
    ~Unlock() { ::close(Fd); }
  } unlock{lockFd};
  // Checked again because another test program may have finished the template while this one
  // waited for the lock.
  if (fs::exists(ready / "data")) return ready / "data";

  // Sits beside the final folder, so the rename stays within one file system. A folder left by an
  // earlier process with the same id is removed first.
  const fs::path building = root / ("building-" + std::to_string(::getpid()));
  fs::remove_all(building);
  fs::create_directories(building);
  // The "normal" method gives root a plain account without a password. The root connections here
  // need that: they come over TCP and send no password, which socket authentication would refuse.
  std::vector<std::string> install = {FindProgram("mariadb-install-db"),
                                      "--no-defaults",
                                      "--user=root",
                                      "--auth-root-authentication-method=normal",
                                      "--skip-test-db",
                                      "--datadir=" + (building / "data").string(),
                                      "--tmpdir=" + building.string()};
  install.insert(install.end(), FastOptions().begin(), FastOptions().end());
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  options.MergeStdErr = true;
  const platform::ProcessResult installed = platform::RunProcess(install, options);
  // A process ended by a signal has no exit code of its own, hence both tests. The partial folder
  // is removed and the template name stays unused, so a later run installs afresh.
  if (!installed.Exit.Exited() || installed.Exit.ExitCode != 0) {
    fs::remove_all(building);
    throw platform::Exception("mariadb-install-db failed (" + installed.Exit.Text() +
                              "): " + installed.Output);
  }
  fs::rename(building, ready);
  return ready / "data";
}

// Set by Server() and cleared by the environment below. A failed start leaves it null, with the
// reason kept in GStartError.
std::unique_ptr<MariaDbServer> GServer;
bool GStartTried = false;
std::string GStartError;
int GDatabaseCounter = 0;

// Owns the server of the test program: started by the first test that needs
// it, stopped after the last test.
class MariaDbEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { GServer.reset(); }
};

// Registered when this file is linked, which every user of Server() does.
[[maybe_unused]] ::testing::Environment* const GEnvironment =
    ::testing::AddGlobalTestEnvironment(new MariaDbEnvironment);

}  // namespace

// FDir is declared before the two paths, so it exists when they are built from it. Each attempt
// takes a new port but keeps the same data folder; when Launch returns false its child has ended
// and been reaped, so two servers never share the folder.
MariaDbServer::MariaDbServer() : FDataDir(FDir.Path() / "data"), FSocket(FDir.Path() / "mysqld.sock") {
  // A private copy, so nothing a test program writes reaches the template.
  fs::copy(TemplateDataDir(), FDataDir, fs::copy_options::recursive);
  for (int attempt = 0; attempt < 5; ++attempt) {
    FPort = testsupport::FreePort();
    if (FPort == 0) throw platform::Exception("No free port");
    // Grants are set after the first successful launch only. They live in the data folder, so
    // Start() finds them again after a restart.
    if (Launch()) {
      SetUpGrants();
      return;
    }
  }
  const std::string log = platform::ReadFileBytes(FDir.Path() / "error.log").value_or("");
  throw platform::Exception("mariadbd did not start: " + log);
}

MariaDbServer::~MariaDbServer() {
  try {
    Stop();
  } catch (...) {
  }
}

// Forks and executes the server, then polls until a root query answers with our own socket path,
// the child ends, or 60 seconds pass. On success FPid and FAdmin are both set; on false FPid is
// -1.
bool MariaDbServer::Launch() {
  std::vector<std::string> args = {FindProgram("mariadbd"),
                                   "--no-defaults",
                                   "--user=root",
                                   "--datadir=" + FDataDir.string(),
                                   "--tmpdir=" + FDir.Path().string(),
                                   "--socket=" + FSocket.string(),
                                   "--pid-file=" + (FDir.Path() / "mysqld.pid").string(),
                                   "--log-error=" + (FDir.Path() / "error.log").string(),
                                   "--port=" + std::to_string(FPort),
                                   "--bind-address=127.0.0.1",
                                   "--skip-name-resolve"};
  args.insert(args.end(), FastOptions().begin(), FastOptions().end());
  // Prepared before the fork, because allocating memory in the child is not async-signal-safe. The
  // pointers refer into args, which must not change from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Taken before the fork so the child can compare. Linux ties the death signal to the thread that
  // forked, not to the whole process, so a launch from a short-lived thread would lose the server
  // when that thread ends.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw platform::Exception("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The server must not outlive
    // a test program that crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal will come. The child then has a new
    // parent, and the differing id makes it quit.
    if (::getppid() != parent) ::_exit(127);
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  FPid = pid;

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A match means the child has ended and is reaped, for example after a failed exec (127). The
    // id may now be reused by the system, so it must be forgotten before anything signals it.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return false;
    }
    // A refused connection is normal while the server starts up. Any failure in here just means
    // another try after 20 ms.
    try {
      auto admin = std::make_unique<platform::MySqlDb>();
      platform::MySqlConnectParams params;
      params.Host = "127.0.0.1";
      params.Port = FPort;
      params.User = "root";
      params.ConnectTimeoutS = 5;
      admin->Open(params);
      // The port was free when chosen, but another test program may have
      // taken it since; then ours ends soon, and it is tried on another.
      if (AllRows(*admin, "SELECT @@socket").at(0).at(0) == FSocket.string()) {
        // The connection that proved the server ready is kept as the admin connection.
        FAdmin = std::move(admin);
        return true;
      }
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(20ms);
  }
  // Time is up but the child still runs; it must be gone before the next attempt uses the same
  // data folder.
  Stop();
  return false;
}

// The backslash in the grant pattern makes the underscore literal: zoma_t1 matches, zomaXt1 does
// not. Names made by TestDatabase must keep the zoma_t prefix or the test user cannot reach them.
void MariaDbServer::SetUpGrants() {
  // Anonymous accounts would shadow the test user for local connections.
  Exec("DELETE FROM mysql.global_priv WHERE User = ''");
  // The running server does not notice a direct change to the grant table until this flush. CREATE
  // USER and GRANT need none.
  Exec("FLUSH PRIVILEGES");
  Exec(std::string("CREATE USER '") + TestUser + "'@'%' IDENTIFIED BY '" +
       Admin().EscapeString(TestPassword) + "'");
  // Only the test databases, so a statement that escaped its literal could
  // not reach anything else either.
  Exec(std::string("GRANT ALL PRIVILEGES ON `zoma\\_t%`.* TO '") + TestUser + "'@'%'");
}

void MariaDbServer::Stop() {
  FAdmin.reset();
  // Makes a second Stop harmless. It also guards the kill below, where an id of -1 would signal
  // every process this user may signal.
  if (FPid <= 0) return;
  ::kill(FPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  // Zero means the child is still running. After 60 seconds it is killed outright and waited for,
  // so no zombie remains.
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  FPid = -1;
}

// Does nothing while the server runs. There is one attempt only, since the port must stay the
// same.
void MariaDbServer::Start() {
  if (FPid > 0) return;
  if (!Launch()) {
    const std::string log = platform::ReadFileBytes(FDir.Path() / "error.log").value_or("");
    throw platform::Exception("mariadbd did not start again: " + log);
  }
}

// Reconnects when there is no live connection. Stop() or a reconnect destroys the old object, so
// callers should not keep the reference across a restart.
platform::MySqlDb& MariaDbServer::Admin() {
  if (!FAdmin || !FAdmin->Connected()) {
    auto admin = std::make_unique<platform::MySqlDb>();
    platform::MySqlConnectParams params;
    params.Host = "127.0.0.1";
    params.Port = FPort;
    params.User = "root";
    admin->Open(params);
    FAdmin = std::move(admin);
  }
  return *FAdmin;
}

void MariaDbServer::Exec(const std::string& ASql) { Admin().Execute(ASql); }

Rows MariaDbServer::Query(const std::string& ASql) { return AllRows(Admin(), ASql); }

std::vector<uint64_t> MariaDbServer::UserSessions(const std::string& ADatabase) {
  std::vector<uint64_t> ids;
  for (const auto& row :
       Query(std::string("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '") + TestUser +
             "' AND DB = '" + Admin().EscapeString(ADatabase) + "' ORDER BY ID")) {
    ids.push_back(std::stoull(row[0].value_or("0")));
  }
  return ids;
}

// Waits for an exact count, so it serves for sessions appearing as well as leaving; 0 waits until
// all are gone. On timeout the failure is recorded but the test goes on with the last list, whose
// size then differs from ACount.
std::vector<uint64_t> MariaDbServer::SettledSessions(const std::string& ADatabase, size_t ACount) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::vector<uint64_t> ids = UserSessions(ADatabase);
    if (ids.size() == ACount) return ids;
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << ids.size() << " sessions on " << ADatabase << ", expected " << ACount;
      return ids;
    }
    std::this_thread::sleep_for(10ms);
  }
}

void MariaDbServer::Kill(uint64_t AId) { Exec("KILL " + std::to_string(AId)); }

platform::MySqlConnectParams MariaDbServer::UserParams(const std::string& ADatabase) const {
  platform::MySqlConnectParams params;
  params.Host = "127.0.0.1";
  params.Port = FPort;
  params.User = TestUser;
  params.Password = TestPassword;
  params.Database = ADatabase;
  return params;
}

MariaDbServer& Server() {
  if (GServer) return *GServer;
  // One try per program: a server that did not start fails every test that
  // needs it with the same reason.
  if (!GStartTried) {
    // Set before the attempt, so a start that throws is not repeated; later calls go straight to
    // the stored reason.
    GStartTried = true;
    try {
      GServer = std::make_unique<MariaDbServer>();
      return *GServer;
    } catch (const std::exception& e) {
      GStartError = std::string("The MariaDB test server did not start: ") + e.what();
    }
  }
  throw platform::Exception(GStartError);
}

// The counter is raised first, so names run zoma_t1, zoma_t2 and so on. Each test program has its
// own server, so equal names in parallel programs do not clash.
TestDatabase::TestDatabase() : FName("zoma_t" + std::to_string(++GDatabaseCounter)) {
  Server().Exec("CREATE DATABASE `" + FName + "` CHARACTER SET utf8mb4");
}

TestDatabase::~TestDatabase() {
  // Closed before the drop: a transaction left open on this connection could hold metadata locks
  // that make DROP DATABASE wait.
  FDb.reset();
  try {
    // A test may have stopped the server. The drop is then skipped, as Admin() would find nothing
    // to connect to.
    if (Server().Running()) Server().Exec("DROP DATABASE IF EXISTS `" + FName + "`");
  } catch (...) {
  }
}

// Opened on first use and separate from the admin connection, so session settings made through one
// do not affect the other.
platform::MySqlDb& TestDatabase::Db() {
  if (!FDb || !FDb->Connected()) {
    auto db = std::make_unique<platform::MySqlDb>();
    platform::MySqlConnectParams params;
    params.Host = "127.0.0.1";
    params.Port = Server().Port();
    params.User = "root";
    params.Database = FName;
    db->Open(params);
    FDb = std::move(db);
  }
  return *FDb;
}

void TestDatabase::Exec(const std::string& ASql) { Db().Execute(ASql); }

Rows TestDatabase::Query(const std::string& ASql) { return AllRows(Db(), ASql); }

std::string TestDatabase::Quoted(const std::string& AValue) { return "'" + Db().EscapeString(AValue) + "'"; }

// Views count too, since information_schema.TABLES lists them beside tables.
bool TestDatabase::TableExists(const std::string& ATable) {
  return !Query("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + Quoted(FName) +
                " AND TABLE_NAME = " + Quoted(ATable))
              .empty();
}

// Sessions already open keep their mode, so create this object before the connection that should
// see it. The old value is read before it is overwritten; nested objects restore correctly because
// scopes end in reverse order.
GlobalSqlMode::GlobalSqlMode(const std::string& AMode) {
  MariaDbServer& server = Server();
  FPrevious = server.Query("SELECT @@GLOBAL.sql_mode").at(0).at(0).value_or("");
  server.Exec("SET GLOBAL sql_mode = '" + server.Admin().EscapeString(AMode) + "'");
}

GlobalSqlMode::~GlobalSqlMode() {
  try {
    MariaDbServer& server = Server();
    server.Exec("SET GLOBAL sql_mode = '" + server.Admin().EscapeString(FPrevious) + "'");
  } catch (...) {
  }
}

}  // namespace mariadbtest
