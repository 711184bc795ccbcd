// The store's two programs as child processes in a temporary installation
// tree: the service program run as systemd would run it and stopped with
// SIGTERM, installed and removed in a temporary systemd root with the real
// systemctl, and the console program spoken to over TCP and stopped with its
// signals; and both as a plant meets them: a full disk (a file-size limit),
// debris of a killed save, a local peer that holds connections or never
// reads.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/UnitTools.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Service.h"
#include "platform/TcpClient.h"
#include "platform/TcpServer.h"
#include "store/UnitServerTCP.h"
#include "store/UnitService.h"
#include "tests/support/InstallTree.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Process;
using testsupport::InstallTree;

const char* const ServerReady = "TMain.Create: Init TCP Server done!";

using testsupport::FreePort;

// The log file's lines without their time stamps ("YYYY-MM-DD HH:MM:SS ").
std::vector<std::string> LogLines(const fs::path& file) {
  const std::string text = platform::ReadFileBytes(file).value_or("");
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = text.substr(start, end - start);
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Index of the first line that starts with `prefix`; -1 when none.
long IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
  }
  return -1;
}

// True when `text` is `before`, a decimal time stamp and `after`.
bool Stamped(const std::string& text, const std::string& before, const std::string& after) {
  if (text.size() <= before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
      text.compare(text.size() - after.size(), after.size(), after) != 0) {
    return false;
  }
  const std::string stamp = text.substr(before.size(), text.size() - before.size() - after.size());
  return stamp.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> result;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) result.push_back(line);
  }
  return result;
}

const char* const BindFailed = "TMain.Create: Init TCP Server exception=";
constexpr int StartAttempts = 5;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The store programs run on a port that was free a moment ago; another
// process may take it in between. A start that fails to bind is therefore
// repeated on another port (with a fresh log), so the tests do not depend on
// the machine's other users of ports.

// Starts the service program and waits until its log says that the server
// runs; fails the test when it does not come up.
// `argv` replaces the plain program (a unit's command as its account);
// `keepLog` leaves the log that is there, which then must not tell of a
// port taken.
std::unique_ptr<Process> StartService(const InstallTree& tree, const fs::path& program, uint16_t& port,
                                      const std::vector<std::string>& argv = {}, bool keepLog = false) {
  const fs::path log = tree.StoreDir() / "Log" / "current.log";
  for (int attempt = 0; attempt < StartAttempts; ++attempt) {
    port = FreePort();
    tree.WriteStoreIni(port, true);
    if (!keepLog) fs::remove_all(log.parent_path());
    auto store = std::make_unique<Process>(argv.empty() ? std::vector<std::string>{program.string()} : argv);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const std::vector<std::string> lines = LogLines(log);
      if (Contains(lines, ServerReady)) return store;
      // The wait for the process is the poll's time slice.
      const auto exit = store->WaitFor(10ms);
      if (exit && !keepLog && IndexOf(LogLines(log), BindFailed) >= 0) break;  // port taken: again
      if (exit || std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the store did not start (" << (exit ? exit->Text() : "running") << "):\n"
                      << Joined(LogLines(log));
        return nullptr;
      }
    }
  }
  ADD_FAILURE() << "no free port";
  return nullptr;
}

// Starts the console program and reads its output until the server runs.
// `argv` replaces the plain program (the program under a shell's umask).
std::unique_ptr<Process> StartConsole(const InstallTree& tree, const fs::path& program, bool save,
                                      uint16_t& port, std::vector<std::string>& output,
                                      const std::vector<std::string>& argv = {}) {
  for (int attempt = 0; attempt < StartAttempts; ++attempt) {
    port = FreePort();
    tree.WriteStoreIni(port, save);
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    auto console =
        std::make_unique<Process>(argv.empty() ? std::vector<std::string>{program.string()} : argv, options);
    output.clear();
    std::string line;
    // Loading a 100,000-variable table (a line logged for each) takes about
    // a minute under the thread sanitizer on a busy machine; a console that
    // ends stops the wait at once.
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (std::chrono::steady_clock::now() < deadline && !console->StdOutEnded()) {
      if (!console->ReadStdOutLine(line, 1s)) continue;
      output.push_back(line);
      if (line == ServerReady) return console;
    }
    if (IndexOf(output, BindFailed) < 0) break;
    console->Wait();  // port taken: again
  }
  ADD_FAILURE() << "the console did not start:\n" << Joined(output);
  return nullptr;
}

std::string SetLine(const std::string& name, const std::string& kind, const std::string& value) {
  return "SET:" + Encode64(name) + ":" + kind + ":192::" + value;
}

// The next reply line.
std::string NextLine(platform::TcpClient& client) {
  std::string reply;
  const platform::ReadStatus status = client.ReadLine(reply, 10000);
  if (status != platform::ReadStatus::Ok) return std::string("<") + platform::ReadStatusText(status) + ">";
  return reply;
}

// One request, raw on the wire, and its reply line.
std::string Request(platform::TcpClient& client, const std::string& line) {
  client.SendLine(line);
  return NextLine(client);
}

TEST(StoreServiceProgramTest, RunsUntilSigtermAndSavesTheTable) {
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_Store", "Store");
  uint16_t port = 0;
  const std::unique_ptr<Process> started = StartService(tree, program, port);
  ASSERT_TRUE(started);
  Process& store = *started;
  {
    platform::TcpClient client;
    client.Connect("127.0.0.1", port, 10000);
    EXPECT_EQ(Request(client, SetLine("Temp.1", "F", "21.5")), "ACK");
    const std::string reply = Request(client, "GET:" + Encode64("Temp.1"));
    EXPECT_TRUE(Stamped(reply, "VAR:F:192:", ":21.5")) << reply;
  }
  store.Signal(SIGTERM);
  const auto exit = store.WaitFor(60s);
  ASSERT_TRUE(exit.has_value()) << "the store did not stop";
  EXPECT_EQ(exit->Text(), "exit code 0");

  const std::vector<std::string> lines = LogLines(tree.StoreDir() / "Log" / "current.log");
  EXPECT_EQ(LinesStartingWith(lines, "TZOMA_StoreSvc."),
            (std::vector<std::string>{"TZOMA_StoreSvc.ServiceCreate", "TZOMA_StoreSvc.GetServiceController",
                                      "TZOMA_StoreSvc.ServiceStart", "TZOMA_StoreSvc.ServiceController: CtrlCode=1",
                                      "TZOMA_StoreSvc.ServiceStop", "TZOMA_StoreSvc.ServiceDestroy"}));
  // The store starts inside ServiceStart and is saved inside ServiceStop.
  EXPECT_LT(IndexOf(lines, "TZOMA_StoreSvc.ServiceStart"), IndexOf(lines, "TMain.Create"));
  EXPECT_LT(IndexOf(lines, ServerReady), IndexOf(lines, "TZOMA_StoreSvc.ServiceController"));
  // The listener's status, through the main thread like every server line.
  const long listening =
      IndexOf(lines, "TServerTCP.TCPServerStatus: Status: Listening on 127.0.0.1:" + std::to_string(port));
  EXPECT_GE(listening, 0);
  EXPECT_LT(listening, IndexOf(lines, ServerReady));
  const long stopped = IndexOf(lines, "TServerTCP.TCPServerStatus: Status: Stopped");
  EXPECT_LT(IndexOf(lines, "TZOMA_StoreSvc.ServiceStop"), stopped);
  EXPECT_LT(stopped, IndexOf(lines, "TMain.SaveVarlist"));
  EXPECT_LT(IndexOf(lines, "TZOMA_StoreSvc.ServiceStop"), IndexOf(lines, "TMain.SaveVarlist"));
  EXPECT_LT(IndexOf(lines, "TMain.SaveVarlist: Variable=Temp.1 Type=F Value=21.5"),
            IndexOf(lines, "TZOMA_StoreSvc.ServiceDestroy"));
  EXPECT_EQ(lines.back(), "TZOMA_StoreSvc.ServiceDestroy");

  const std::string table = platform::ReadFileBytes(tree.StoreDir() / "ZOMA_Store.DAT").value_or("");
  EXPECT_TRUE(Stamped(table, "Temp.1:F:192:", ":21.5\r\n")) << table;
}

// A table file with lines the loader skips (too few fields, a bad Boolean)
// and time stamps it would reset: a failed start must not touch it.
const char* const PreparedTable = "Good:I:192:1700000000:5\r\nno fields\r\nBad:B:192:1700000000:maybe\r\n";

// Makes a port that a listener of this process holds the store's port and
// writes PreparedTable as the table file; the port stays taken while the
// returned listener lives.
std::unique_ptr<platform::TcpServer> TakeStorePort(const InstallTree& tree) {
  auto occupant = std::make_unique<platform::TcpServer>([](platform::TcpConnection&) {});
  occupant->Bind("127.0.0.1", 0);
  tree.WriteStoreIni(occupant->BoundPort(), true);
  platform::WriteFileAtomic(tree.StoreDir() / "ZOMA_Store.DAT", PreparedTable);
  return occupant;
}

TEST(StoreServiceProgramTest, EndsOnItsOwnWhenItsPortIsTaken) {
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_Store", "Store");
  const auto occupant = TakeStorePort(tree);
  const fs::path table = tree.StoreDir() / "ZOMA_Store.DAT";

  Process store({program.string()});
  const auto exit = store.WaitFor(60s);
  ASSERT_TRUE(exit.has_value()) << "the store did not end";
  // Non-zero, so that systemd marks the service failed.
  EXPECT_EQ(exit->Text(), "exit code 1");

  const std::vector<std::string> lines = LogLines(tree.StoreDir() / "Log" / "current.log");
  const long failure = IndexOf(lines, BindFailed);
  ASSERT_GE(failure, 0);
  EXPECT_LT(IndexOf(lines, "TZOMA_StoreSvc.ServiceStart"), failure);
  EXPECT_LT(failure, IndexOf(lines, "TZOMA_StoreSvc.ServiceDestroy"));
  EXPECT_EQ(IndexOf(lines, "TZOMA_StoreSvc.ServiceStop"), -1);
  EXPECT_EQ(IndexOf(lines, "TZOMA_StoreSvc.ServiceController"), -1);
  EXPECT_EQ(IndexOf(lines, "TMain.SaveVarlist"), -1);
  EXPECT_EQ(platform::ReadFileBytes(table).value_or("<missing>"), PreparedTable);
}

TEST(StoreServiceProgramTest, InstallsAndRemovesItsUnit) {
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_Store", "Store");
  testsupport::TempDir root;
  const fs::path unitFile = testsupport::UnitDir(root.Path()) / "ZOMA_StoreSvc.service";
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  options.Environment["ZOMA_SYSTEMD_ROOT"] = root.Path().string();

  platform::ProcessResult result = platform::RunProcess({program.string(), "/INSTALL"}, options);
  EXPECT_EQ(result.Output, "Service ZOMA_StoreSvc installed.\n");
  EXPECT_EQ(result.Exit.Text(), "exit code 0");
  EXPECT_EQ(platform::ReadFileBytes(unitFile).value_or("missing"),
            platform::ServiceUnitText({"ZOMA_StoreSvc", "ZOMA Data Store",
                                       "Stores the retrieved and processed data. ZOMA is based on this service and "
                                       "cannot be executed without it.",
                                       program, false, "root", "root", TZOMA_StoreSvc::OpenFileLimit}));
  // A store that was killed, crashed or failed its save comes back by itself.
  EXPECT_EQ(testsupport::RestartPolicyFault(platform::ReadFileBytes(unitFile).value_or("")), "");
  EXPECT_EQ(testsupport::UnitFileState(root.Path(), "ZOMA_StoreSvc.service"), "enabled");
  EXPECT_EQ(LogLines(tree.StoreDir() / "Log" / "current.log"),
            (std::vector<std::string>{"TZOMA_StoreSvc.ServiceCreate", "TZOMA_StoreSvc.ServiceAfterInstall",
                                      "TZOMA_StoreSvc.ServiceDestroy"}));

  result = platform::RunProcess({program.string(), "/UNINSTALL"}, options);
  EXPECT_EQ(result.Output, "Service ZOMA_StoreSvc uninstalled.\n");
  EXPECT_EQ(result.Exit.Text(), "exit code 0");
  EXPECT_FALSE(fs::exists(unitFile));
  EXPECT_FALSE(fs::exists(fs::symlink_status(unitFile.parent_path() / "multi-user.target.wants" /
                                             "ZOMA_StoreSvc.service")));

  // Removing it again fails and says so.
  result = platform::RunProcess({program.string(), "/UNINSTALL"}, options);
  EXPECT_EQ(result.Output,
            "Service removal failed: the service ZOMA_StoreSvc is not installed (no unit file " + unitFile.string() +
                ")\n");
  EXPECT_EQ(result.Exit.Text(), "exit code 1");
}

// An installation tree owned by an unprivileged account: the unit runs the
// store as that account, what the installation (run as root) logs belongs
// to it, and the store run as the unit says keeps logging there and saves
// its table.
TEST(StoreServiceProgramTest, RunsAsTheOwnerOfTheInstallationTree) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing and changing owners needs root";
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_Store", "Store");
  const testsupport::TestAccount owner = testsupport::UnprivilegedAccount();
  testsupport::GiveTree(tree.Root(), owner);
  testsupport::TempDir root;
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  options.Environment["ZOMA_SYSTEMD_ROOT"] = root.Path().string();
  const platform::ProcessResult result = platform::RunProcess({program.string(), "/INSTALL"}, options);
  ASSERT_EQ(result.Output, "Service ZOMA_StoreSvc installed.\n");
  const std::string unit =
      platform::ReadFileBytes(testsupport::UnitDir(root.Path()) / "ZOMA_StoreSvc.service").value_or("");
  EXPECT_NE(unit.find("\nUser=" + owner.User + "\nGroup=" + owner.Group + "\n"), std::string::npos) << unit;
  for (const fs::path& made : {tree.StoreDir() / "Log", tree.StoreDir() / "Log" / "current.log"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_uid, owner.Uid) << made;
    EXPECT_EQ(info.st_gid, owner.Gid) << made;
  }

  uint16_t port = 0;
  const std::unique_ptr<Process> started =
      StartService(tree, program, port, testsupport::UnitCommand(unit), true);
  ASSERT_TRUE(started);
  {
    platform::TcpClient client;
    client.Connect("127.0.0.1", port, 10000);
    EXPECT_EQ(Request(client, SetLine("Temp.1", "F", "21.5")), "ACK");
  }
  started->Signal(SIGTERM);
  const auto exit = started->WaitFor(60s);
  ASSERT_TRUE(exit.has_value()) << "the store did not stop";
  EXPECT_EQ(exit->Text(), "exit code 0");
  const std::vector<std::string> lines = LogLines(tree.StoreDir() / "Log" / "current.log");
  EXPECT_EQ(lines.front(), "TZOMA_StoreSvc.ServiceCreate");
  EXPECT_EQ(lines.back(), "TZOMA_StoreSvc.ServiceDestroy");
  EXPECT_TRUE(Contains(lines, "TZOMA_StoreSvc.ServiceAfterInstall"));
  EXPECT_TRUE(Contains(lines, "TMain.SaveVarlist: Variable=Temp.1 Type=F Value=21.5"));
  const fs::path table = tree.StoreDir() / "ZOMA_Store.DAT";
  EXPECT_TRUE(Stamped(platform::ReadFileBytes(table).value_or(""), "Temp.1:F:192:", ":21.5\r\n"));
  struct stat info {};
  ASSERT_EQ(::stat(table.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner.Uid);
}

// Run as root, the store does not take settings or a table that another
// account can change: the start fails with a log line that names the file
// and the account, and the table file stays as it was.
TEST(StoreServiceProgramTest, AsRootRefusesSettingsOrATableAnotherAccountCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const testsupport::TestAccount other = testsupport::UnprivilegedAccount();
  struct Case {
    const char* Label;
    const char* File;
    std::function<void(const fs::path&)> Open;  // lets the other account in
    std::string Line;                           // the log line; <file> stands for the path
  };
  const Case cases[] = {
      {"the account's table", "ZOMA_Store.DAT",
       [&](const fs::path& AFile) { ASSERT_EQ(::chown(AFile.c_str(), other.Uid, other.Gid), 0); },
       "TMain.LoadVarlist: Exception=<file> is not read: the program runs as root, and the account " + other.User +
           " (owner of <file>) can change it"},
      {"world-writable settings", "ZOMA_Store.INI",
       [](const fs::path& AFile) { fs::permissions(AFile, fs::perms(0666)); },
       "TMain.Create: Configuration exception=<file> is not read: <file> can be changed by every account (it is "
       "writable by others)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    InstallTree tree;
    const fs::path program = tree.AddProgram("ZOMA_Store", "Store");
    tree.WriteStoreIni(FreePort(), true);
    const fs::path table = tree.StoreDir() / "ZOMA_Store.DAT";
    platform::WriteFileAtomic(table, PreparedTable);
    const fs::path file = tree.StoreDir() / c.File;
    c.Open(file);
    std::string line = c.Line;
    for (size_t at; (at = line.find("<file>")) != std::string::npos;) line.replace(at, 6, file.string());

    Process store({program.string()});
    const auto exit = store.WaitFor(30s);
    if (!exit) {
      store.Signal(SIGTERM);
      store.Wait();
    }
    EXPECT_EQ(exit ? exit->Text() : "running", "exit code 1");
    const std::vector<std::string> lines = LogLines(tree.StoreDir() / "Log" / "current.log");
    EXPECT_TRUE(Contains(lines, line)) << Joined(lines);
    EXPECT_EQ(IndexOf(lines, "TMain.SaveVarlist"), -1);
    EXPECT_EQ(IndexOf(lines, ServerReady), -1);
    EXPECT_EQ(platform::ReadFileBytes(table).value_or("<missing>"), PreparedTable);
  }
}

// Another account that can write into a root store's log folder plants
// "current.log" as a link to a file only root may change: neither the
// running store nor its installation writes through it.
TEST(StoreServiceProgramTest, APlantedLogLinkLeavesItsTargetAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_Store", "Store");
  testsupport::TempDir rootOnly;
  const fs::path target = rootOnly.Write("secret", "root's alone\n");
  fs::permissions(target, fs::perms(0600));
  const fs::path log = tree.StoreDir() / "Log";
  fs::create_directories(log);
  fs::create_symlink(target, log / "current.log");
  testsupport::GiveTree(log, testsupport::UnprivilegedAccount());

  uint16_t port = 0;
  auto store = std::make_unique<Process>(std::vector<std::string>{program.string()});
  for (port = FreePort(), tree.WriteStoreIni(port, true);;) {
    platform::TcpClient client;
    try {
      client.Connect("127.0.0.1", port, 200);
      EXPECT_EQ(Request(client, SetLine("Temp.1", "F", "21.5")), "ACK");
      break;
    } catch (const std::exception&) {
      ASSERT_FALSE(store->WaitFor(50ms).has_value()) << "the store ended";
    }
  }
  store->Signal(SIGTERM);
  const auto exit = store->WaitFor(60s);
  ASSERT_TRUE(exit.has_value()) << "the store did not stop";
  EXPECT_EQ(exit->Text(), "exit code 0");
  EXPECT_TRUE(fs::exists(tree.StoreDir() / "ZOMA_Store.DAT"));

  testsupport::TempDir units;
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  options.Environment["ZOMA_SYSTEMD_ROOT"] = units.Path().string();
  const platform::ProcessResult installed = platform::RunProcess({program.string(), "/INSTALL"}, options);
  EXPECT_EQ(installed.Output, "Service ZOMA_StoreSvc installed.\n");

  EXPECT_EQ(platform::ReadFileBytes(target).value_or("<missing>"), "root's alone\n");
  EXPECT_TRUE(fs::is_symlink(log / "current.log"));
}

TEST(StoreConsoleProgramTest, ServesTcpAndSavesTheTableOnEveryStopSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    InstallTree tree;
    const fs::path program = tree.AddProgram("ZOMA_StoreConsole", "Store");
    uint16_t port = 0;
    std::vector<std::string> startup;
    const std::unique_ptr<Process> started = StartConsole(tree, program, true, port, startup);
    ASSERT_TRUE(started);
    Process& console = *started;
    EXPECT_EQ(startup.front(), "TMain.Create");
    {
      platform::TcpClient client;
      client.Connect("127.0.0.1", port, 10000);
      EXPECT_EQ(Request(client, SetLine("Line.Text", "S", "a:b")), "ACK");
      const std::string reply = Request(client, "GET:" + Encode64("Line.Text"));
      EXPECT_TRUE(Stamped(reply, "VAR:S:192:", ":a:b")) << reply;
      EXPECT_EQ(Request(client, "GET:" + Encode64("Missing")), "ERR");
    }
    console.Signal(sig);
    const auto exit = console.WaitFor(60s);
    ASSERT_TRUE(exit.has_value()) << "the console did not stop";
    EXPECT_EQ(exit->Text(), "exit code 0");
    const std::string output = console.ReadStdOutToEnd();
    EXPECT_NE(output.find("TMain.SaveVarlist: Variable=Line.Text Type=S Value=a:b\n"), std::string::npos)
        << output;

    const std::string table = platform::ReadFileBytes(tree.StoreDir() / "ZOMA_Store.DAT").value_or("");
    EXPECT_TRUE(Stamped(table, "Line.Text:S:192:", ":a:b\r\n")) << table;
    // Every line went to the console only.
    const fs::path logDir = tree.StoreDir() / "Log";
    EXPECT_TRUE(!fs::exists(logDir) || fs::is_empty(logDir));
  }
}

TEST(StoreConsoleProgramTest, SecondConsoleOnTheSamePortReportsAndEnds) {
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_StoreConsole", "Store");
  uint16_t port = 0;
  std::vector<std::string> startup;
  const std::unique_ptr<Process> first = StartConsole(tree, program, false, port, startup);
  ASSERT_TRUE(first);

  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  const platform::ProcessResult second = platform::RunProcess({program.string()}, options);
  EXPECT_EQ(second.Exit.Text(), "exit code 1");
  EXPECT_NE(second.Output.find("\n" + std::string(BindFailed)), std::string::npos) << second.Output;
  EXPECT_EQ(second.Output.find(ServerReady), std::string::npos) << second.Output;

  first->Signal(SIGINT);
  const auto exit = first->WaitFor(60s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->Text(), "exit code 0");
}

TEST(StoreConsoleProgramTest, PortTakenLeavesTheTableFileAsItWas) {
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_StoreConsole", "Store");
  const auto occupant = TakeStorePort(tree);
  const fs::path table = tree.StoreDir() / "ZOMA_Store.DAT";

  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  const platform::ProcessResult result = platform::RunProcess({program.string()}, options);
  EXPECT_EQ(result.Exit.Text(), "exit code 1");
  EXPECT_NE(result.Output.find("\n" + std::string(BindFailed)), std::string::npos) << result.Output;
  EXPECT_EQ(result.Output.find("TMain.SaveVarlist"), std::string::npos) << result.Output;
  EXPECT_EQ(platform::ReadFileBytes(table).value_or("<missing>"), PreparedTable);
}

// A name with ":" can only come from an escaped table line; every save must
// write it back escaped, or the next start splits it into another variable.
TEST(StoreConsoleProgramTest, NameWithAColonSurvivesTwoRestarts) {
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_StoreConsole", "Store");
  platform::WriteFileAtomic(tree.StoreDir() / "ZOMA_Store.DAT", ":E:A\\x3AS\\x3A1\\x3A2:I:192:0:5\r\n");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    uint16_t port = 0;
    std::vector<std::string> startup;
    const std::unique_ptr<Process> console = StartConsole(tree, program, true, port, startup);
    ASSERT_TRUE(console);
    {
      platform::TcpClient client;
      client.Connect("127.0.0.1", port, 10000);
      const std::string first = Request(client, "GETALL");
      EXPECT_TRUE(Stamped(first, "VAR:" + Encode64("A:S:1:2") + ":I:192:", ":5")) << first;
      EXPECT_EQ(NextLine(client), "DONE");
    }
    console->Signal(SIGINT);
    const auto exit = console->WaitFor(60s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->Text(), "exit code 0");
  }
}

TEST(StoreConsoleProgramTest, SigtermWhileManyClientsWriteStopsAndSavesEveryone) {
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_StoreConsole", "Store");
  uint16_t port = 0;
  std::vector<std::string> startup;
  const std::unique_ptr<Process> started = StartConsole(tree, program, true, port, startup);
  ASSERT_TRUE(started);
  Process& console = *started;

  // Each client writes its own variable as fast as the store answers, until
  // the store goes away.
  constexpr int Clients = 8;
  constexpr int AcksBeforeStop = 50;
  std::mutex mutex;
  std::condition_variable progress;
  int clientsWriting = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < Clients; ++i) {
    clients.emplace_back([&, i] {
      bool counted = false;
      try {
        platform::TcpClient client;
        client.Connect("127.0.0.1", port, 10000);
        for (int n = 1;; ++n) {
          if (Request(client, SetLine("Client." + std::to_string(i), "I", std::to_string(n))) != "ACK") break;
          if (n == AcksBeforeStop) {
            std::lock_guard<std::mutex> lock(mutex);
            ++clientsWriting;
            counted = true;
            progress.notify_all();
          }
        }
      } catch (const platform::Exception&) {
        // The store closed the connection while a request was on its way.
      }
      if (!counted) {
        std::lock_guard<std::mutex> lock(mutex);
        clientsWriting += Clients;  // unblocks the wait; the count check fails
        progress.notify_all();
      }
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    progress.wait(lock, [&] { return clientsWriting >= Clients; });
    EXPECT_EQ(clientsWriting, Clients) << "a client failed before the stop";
  }
  console.Signal(SIGTERM);
  const auto exit = console.WaitFor(60s);
  for (std::thread& t : clients) t.join();
  ASSERT_TRUE(exit.has_value()) << "the console hung";
  EXPECT_EQ(exit->Text(), "exit code 0");

  const std::string table = platform::ReadFileBytes(tree.StoreDir() / "ZOMA_Store.DAT").value_or("");
  for (int i = 0; i < Clients; ++i) {
    EXPECT_NE(table.find("Client." + std::to_string(i) + ":I:192:"), std::string::npos) << table;
  }
}


// ---- outages, full disks and hostile peers ----

// Stops a console with SIGINT and returns how it ended ("exit code 0" after
// a clean stop).
std::string StopConsole(Process& console) {
  console.Signal(SIGINT);
  const auto exit = console.WaitFor(60s);
  return exit ? exit->Text() : "still running";
}

// The console program in a tree of its own, started on a free port;
// `prepare` lays out the store folder before the start.
struct ConsoleStore {
  explicit ConsoleStore(bool save, const std::function<void(const InstallTree&)>& prepare = nullptr)
      : Program(Tree.AddProgram("ZOMA_StoreConsole", "Store")) {
    if (prepare) prepare(Tree);
    Console = StartConsole(Tree, Program, save, Port, Startup);
  }

  InstallTree Tree;
  fs::path Program;
  uint16_t Port = 0;
  std::vector<std::string> Startup;
  std::unique_ptr<Process> Console;
};

// Whether a connection to the port is accepted now.
bool Accepts(uint16_t port) {
  try {
    platform::TcpClient probe;
    probe.Connect("127.0.0.1", port, 1000);
    return true;
  } catch (const platform::Exception&) {
    return false;
  }
}

// Runs `program` as on a full disk: no file it writes may grow past
// `limitBytes` (writes beyond fail with EFBIG, SIGXFSZ ignored). Its standard
// output goes nowhere, its standard error into `errFile`. Returns once the
// store accepts connections; a start that fails (its port taken meanwhile)
// is repeated on another port.
std::unique_ptr<Process> StartWithFileLimit(const InstallTree& tree, const fs::path& program, size_t limitBytes,
                                            const fs::path& errFile, uint16_t& port) {
  const std::string script = "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limitBytes) +
                             " -- \"$0\" >/dev/null 2>\"$1\"";
  for (int attempt = 0; attempt < StartAttempts; ++attempt) {
    port = FreePort();
    tree.WriteStoreIni(port, true);
    const std::vector<std::string> argv{"/bin/sh", "-c", script, program.string(), errFile.string()};
    auto store = std::make_unique<Process>(argv);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Accepts(port)) return store;
      if (store->WaitFor(10ms)) break;  // ended: its port was taken, try another
    }
  }
  ADD_FAILURE() << "the store did not start";
  return nullptr;
}

// Names in the store folder that start with `prefix`.
std::vector<std::string> EntriesStartingWith(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// A save that fails (here: the file-size limit, as on a full disk) must not
// end the store as a success: both programs exit non-zero with the reason on
// standard error, and the old table file stays whole.
TEST(StoreProgramsTest, FailedSaveEndsNonZeroWithTheReasonOnStandardError) {
  for (const char* name : {"ZOMA_StoreConsole", "ZOMA_Store"}) {
    SCOPED_TRACE(name);
    InstallTree tree;
    const fs::path program = tree.AddProgram(name, "Store");
    const fs::path table = tree.StoreDir() / "ZOMA_Store.DAT";
    const std::string oldTable = "Old:I:192:1700000000:5\r\n";
    platform::WriteFileAtomic(table, oldTable);
    const fs::path errFile = tree.Root() / "stderr.txt";
    uint16_t port = 0;
    const std::unique_ptr<Process> store = StartWithFileLimit(tree, program, 16384, errFile, port);
    ASSERT_TRUE(store);

    // About 140 KB of table, far past the limit.
    std::string requests;
    constexpr int Count = 2000;
    for (int i = 0; i < Count; ++i) {
      requests += SetLine("Fill." + std::to_string(i), "S", std::string(40, 'v')) + "\r\n";
    }
    {
      platform::TcpClient client;
      client.Connect("127.0.0.1", port, 10000);
      client.Send(requests);
      for (int i = 0; i < Count; ++i) ASSERT_EQ(NextLine(client), "ACK") << i;
    }
    store->Signal(SIGTERM);
    const auto exit = store->WaitFor(60s);
    ASSERT_TRUE(exit.has_value()) << "the store did not stop";
    EXPECT_EQ(exit->Text(), "exit code 1");

    const std::string error = platform::ReadFileBytes(errFile).value_or("");
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    EXPECT_NE(error.find(table.string()), std::string::npos) << error;
    EXPECT_EQ(platform::ReadFileBytes(table).value_or("<missing>"), oldTable);
    EXPECT_EQ(EntriesStartingWith(tree.StoreDir(), ".ZOMA_Store.DAT.tmp-"), std::vector<std::string>{});
  }
}

// A module's client that connects to the store's port while the store is
// down may be given that very port as its own and meet itself. It must see
// a failed connect, not its own request as the store's reply, and the store
// must be able to bind the port when it starts right after.
TEST(StoreConsoleProgramTest, StartsOnAPortAClientHasJustConnectedToItselfOn) {
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_StoreConsole", "Store");
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  platform::TcpClient module;
  module.SetLocalPort(port);
  EXPECT_THROW(module.Connect("127.0.0.1", port, 10000), platform::Exception);

  tree.WriteStoreIni(port, false);
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  Process console({program.string()}, options);
  std::vector<std::string> output;
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !console.StdOutEnded() && !Contains(output, ServerReady)) {
    if (console.ReadStdOutLine(line, 1s)) output.push_back(line);
  }
  EXPECT_TRUE(Contains(output, ServerReady)) << Joined(output);
  EXPECT_EQ(StopConsole(console), "exit code 0");
}

// An operator whose umask lets the group write (002) starts the console
// store: the table it saves is still one that its next start loads (a table
// its group could write is refused, and the store would not start again).
TEST(StoreConsoleProgramTest, UnderAGroupWritableUmaskTheSavedTableLoadsAtTheNextStart) {
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_StoreConsole", "Store");
  const std::vector<std::string> underUmask = {"/bin/sh", "-c", "umask 002 && exec \"$0\"", program.string()};
  const fs::path table = tree.StoreDir() / "ZOMA_Store.DAT";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    uint16_t port = 0;
    std::vector<std::string> startup;
    const std::unique_ptr<Process> console = StartConsole(tree, program, true, port, startup, underUmask);
    ASSERT_TRUE(console);
    {
      platform::TcpClient client;
      client.Connect("127.0.0.1", port, 10000);
      if (run == 0) {
        EXPECT_EQ(Request(client, SetLine("Kept", "S", "across")), "ACK");
      } else {
        EXPECT_TRUE(Stamped(Request(client, "GET:" + Encode64("Kept")), "VAR:S:192:", ":across"));
      }
    }
    EXPECT_EQ(StopConsole(*console), "exit code 0");
    struct stat info {};
    ASSERT_EQ(::stat(table.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
  }
}

// A store killed during its save leaves its temporary table file. The next
// start removes those whose writer no longer runs, and nothing else: not one
// a writer still holds, not a link (nor what it points to), not another
// file's temporary.
TEST(StoreConsoleProgramTest, StaleTemporaryTableFilesAreRemovedAtStart) {
  const std::string stale = ".ZOMA_Store.DAT.tmp-4242-0-17";
  const std::string held = ".ZOMA_Store.DAT.tmp-4243-0-18";
  const std::string link = ".ZOMA_Store.DAT.tmp-4244-0-19";
  const std::string other = ".ZOMA_Store.INI.tmp-4245-0-20";
  fs::path store;
  fs::path outside;
  int writer = -1;
  ConsoleStore running(true, [&](const InstallTree& tree) {
    store = tree.StoreDir();
    platform::WriteFileAtomic(store / stale, std::string(1 << 20, 'x'));
    platform::WriteFileAtomic(store / held, "being written");
    platform::WriteFileAtomic(store / other, "[TCP]");
    outside = tree.Root() / "outside.txt";
    platform::WriteFileAtomic(outside, "keep me");
    fs::create_symlink(outside, store / link);
    // A writer that still runs holds its temporary file locked.
    writer = ::open((store / held).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(writer, LOCK_EX), 0);
  });
  ::close(writer);
  ASSERT_TRUE(running.Console);
  EXPECT_TRUE(Contains(running.Startup, "TMain.Create: Removed stale temporary file=" + (store / stale).string()))
      << Joined(running.Startup);
  EXPECT_FALSE(fs::exists(store / stale));
  for (const std::string& kept : {held, link, other}) EXPECT_TRUE(fs::exists(fs::symlink_status(store / kept))) << kept;
  EXPECT_EQ(platform::ReadFileBytes(outside).value_or(""), "keep me");
  EXPECT_EQ(StopConsole(*running.Console), "exit code 0");
}

// A variable name holding CR LF is one line on the console, as in the log
// file: it cannot forge a line of its own.
TEST(StoreConsoleProgramTest, NameWithCrLfStaysOneConsoleLine) {
  ConsoleStore running(false);
  ASSERT_TRUE(running.Console);
  Process& console = *running.Console;
  {
    platform::TcpClient client;
    client.Connect("127.0.0.1", running.Port, 10000);
    // Refused for its ":", which the refusal's log lines show.
    EXPECT_EQ(Request(client, SetLine("Evil\r\nTMain.Forged: line", "I", "1")), "ERR");
  }
  ASSERT_EQ(StopConsole(console), "exit code 0");
  const std::string output = console.ReadStdOutToEnd();
  EXPECT_NE(output.find("\nTMain.SetVar: Variable name error; Variable=Evil  TMain.Forged: line\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("\nTMain.Forged"), std::string::npos) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos);
}

// Collects a console's output lines on a thread of its own, so that a
// console that prints a lot never blocks on a full pipe. A test that ends
// early kills the console, so that its output ends.
class OutputDrain {
 public:
  explicit OutputDrain(Process& console)
      : FConsole(console), FThread([this, &console] {
          std::string line;
          while (!console.StdOutEnded()) {
            if (!console.ReadStdOutLine(line, 100ms)) continue;
            std::lock_guard<std::mutex> lock(FMutex);
            FLines.push_back(line);
          }
        }) {}
  ~OutputDrain() {
    if (FThread.joinable()) FConsole.Signal(SIGKILL);
    Join();
  }
  // Waits for the end of the output (the console has ended).
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLines;
  }

 private:
  Process& FConsole;
  std::mutex FMutex;
  std::vector<std::string> FLines;
  std::thread FThread;
};

// Whether a connection is served: a set is acknowledged.
bool Served(platform::TcpClient& client) {
  try {
    return Request(client, SetLine("Probe", "I", "1")) == "ACK";
  } catch (const platform::Exception&) {
    return false;
  }
}

// One account's idle connections must not lock every module out: past the
// cap a new connection is closed at once (logged at most once a second), the
// connections already there are served on, and a new one is served again as
// soon as one closes.
TEST(StoreConsoleProgramTest, ConnectionCapKeepsServingTheClientsItHas) {
  ConsoleStore running(false);
  ASSERT_TRUE(running.Console);
  Process& console = *running.Console;
  const uint16_t port = running.Port;
  OutputDrain drain(console);

  platform::TcpClient module;
  module.Connect("127.0.0.1", port, 10000);
  ASSERT_TRUE(Served(module));
  std::vector<std::unique_ptr<platform::TcpClient>> idle;
  for (size_t i = 1; i < TServerTCP::MaxConnections; ++i) {
    idle.push_back(std::make_unique<platform::TcpClient>());
    idle.back()->Connect("127.0.0.1", port, 10000);
  }
  // Every one of them is served (it has its thread) before the cap is tried.
  const auto connected = [&] {
    return LinesStartingWith(drain.Lines(), "TServerTCP.TCPServerConnect: Connect=").size();
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (connected() < TServerTCP::MaxConnections && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(connected(), TServerTCP::MaxConnections);
  const auto burst = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    platform::TcpClient refused;
    refused.Connect("127.0.0.1", port, 10000);
    std::string line;
    const platform::ReadStatus status = refused.ReadLine(line, 10000);
    if (status != platform::ReadStatus::Closed && status != platform::ReadStatus::Error) {
      ADD_FAILURE() << "connection " << i << " past the cap: " << platform::ReadStatusText(status);
      break;
    }
  }
  const auto burstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - burst).count();
  EXPECT_TRUE(Served(module));

  idle.front().reset();
  bool servedAgain = false;
  for (int attempt = 0; attempt < 100 && !servedAgain; ++attempt) {
    platform::TcpClient next;
    next.Connect("127.0.0.1", port, 10000);
    servedAgain = Served(next);
    if (!servedAgain) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(servedAgain);
  idle.clear();

  console.Signal(SIGINT);
  drain.Join();
  ASSERT_TRUE(console.WaitFor(60s).has_value());
  const std::vector<std::string> refusals =
      LinesStartingWith(drain.Lines(), "TServerTCP.TCPServerConnect: Connection limit reached; Refused=");
  EXPECT_GE(refusals.size(), 1u);
  EXPECT_LE(static_cast<double>(refusals.size()), burstSeconds + 2) << Joined(refusals);
  EXPECT_EQ(LinesStartingWith(drain.Lines(), "TServerTCP.TCPServerException: TcpServer: accept failed"),
            std::vector<std::string>{});
}

// Resident memory of a process in KiB.
long ResidentKiB(pid_t pid) {
  const std::string status = platform::ReadFileBytes("/proc/" + std::to_string(pid) + "/status").value_or("");
  const size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// A raw client with a small receive buffer that sends one get-all request
// (at once, or when told to) and never reads.
class NonReader {
 public:
  explicit NonReader(uint16_t port, bool askNow = true) : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int small = 4096;
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (askNow) Ask();
  }
  void Ask() { EXPECT_EQ(::send(FFd, "GETALL\r\n", 8, MSG_NOSIGNAL), 8); }
  ~NonReader() { ::close(FFd); }
  NonReader(const NonReader&) = delete;
  NonReader& operator=(const NonReader&) = delete;

 private:
  int FFd;
};

// Get-all requests whose replies are never read must not pin the table's
// size in memory once per connection: such a connection is dropped with a
// log line, and the memory comes back.
TEST(StoreConsoleProgramTest, ConnectionsThatNeverReadTheirListingAreDropped) {
  // Freed memory goes back to the system at once, also under the sanitizer.
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  const std::optional<std::string> asan = asanOptions ? std::optional<std::string>(asanOptions) : std::nullopt;
  ::setenv("ASAN_OPTIONS", (asan.value_or("") + ":quarantine_size_mb=0").c_str(), 1);
  // A listing larger than the kernel buffers for one socket (the largest
  // send buffer, tcp_wmem's third number), so that its rest stays in the
  // store; each line is about 200 bytes.
  long sendBuffer = 4 << 20;
  const std::string wmem = platform::ReadFileBytes("/proc/sys/net/ipv4/tcp_wmem").value_or("");
  if (const size_t last = wmem.find_last_of(" \t"); last != std::string::npos) {
    sendBuffer = std::max(sendBuffer, std::strtol(wmem.c_str() + last + 1, nullptr, 10));
  }
  const int variables = static_cast<int>((sendBuffer + (1 << 20)) / 200);
  ConsoleStore running(true, [variables](const InstallTree& tree) {
    std::string table;
    for (int i = 0; i < variables; ++i) {
      table += "Big." + std::to_string(i) + ":S:192:1700000000:" + std::string(180, 'v') + "\r\n";
    }
    platform::WriteFileAtomic(tree.StoreDir() / "ZOMA_Store.DAT", table);
  });
  if (asan) {
    ::setenv("ASAN_OPTIONS", asan->c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  ASSERT_TRUE(running.Console);
  Process& console = *running.Console;
  const uint16_t port = running.Port;
  OutputDrain drain(console);
  const pid_t pid = console.Pid();
  {
    // One listing read whole, so that what a listing needs is there before
    // the baseline.
    platform::TcpClient reader;
    reader.Connect("127.0.0.1", port, 10000);
    reader.SendLine("GETALL");
    std::string line;
    int lines = 0;
    while (reader.ReadLine(line, 10000) == platform::ReadStatus::Ok && line != "DONE") ++lines;
    EXPECT_EQ(lines, variables);
  }
  std::this_thread::sleep_for(200ms);
  const long baseline = ResidentKiB(pid);

  constexpr int Readers = 10;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<NonReader>> readers;
  for (int i = 0; i < Readers; ++i) readers.push_back(std::make_unique<NonReader>(port));
  long peak = baseline;
  const auto countDropped = [&] {
    size_t dropped = 0;
    for (const std::string& line : drain.Lines()) {
      if (line.find("TServerTCP.TCPServerExecute: Reply not taken") != std::string::npos) ++dropped;
    }
    return dropped;
  };
  while (countDropped() < Readers && std::chrono::steady_clock::now() - start < 60s) {
    peak = std::max(peak, ResidentKiB(pid));
    std::this_thread::sleep_for(50ms);
  }
  // The readers are still connected: the store dropped them.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(countDropped(), static_cast<size_t>(Readers));
  // The threads of the dropped connections end and free their replies
  // right after their log lines.
  const long returned = baseline + (peak - baseline) / 4 + 8192;
  long after = ResidentKiB(pid);
  for (int i = 0; i < 100 && after >= returned; ++i) {
    std::this_thread::sleep_for(50ms);
    after = ResidentKiB(pid);
  }
  std::cout << "store memory: " << baseline << " KiB before, peak " << peak << " KiB with " << Readers
            << " non-reading listings, " << after << " KiB after they were dropped (" << seconds << " s)\n";
  EXPECT_LT(after, returned) << baseline << " " << peak << " " << after;

  // The store serves on.
  platform::TcpClient client;
  client.Connect("127.0.0.1", port, 10000);
  EXPECT_TRUE(Served(client));
  readers.clear();
  console.Signal(SIGINT);
  drain.Join();
  ASSERT_TRUE(console.WaitFor(60s).has_value());
}

// Writes a table of `count` string variables "<prefix>.<n>" (n with six
// digits, so the listing order is the numbers' order) with `valueLength`
// characters each.
void WriteTable(const InstallTree& tree, const std::string& prefix, int count, size_t valueLength) {
  std::string table;
  const std::string value(valueLength, 'v');
  char number[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(number, sizeof number, "%06d", i);
    table += prefix + "." + number + ":S:192:1700000000:" + value + "\r\n";
  }
  platform::WriteFileAtomic(tree.StoreDir() / "ZOMA_Store.DAT", table);
}

// A raw client that asks for a listing and reads it at a steady rate (or not
// at all once it took `stopAfter` bytes); counts what it took. A receive
// buffer size (`receiveBuffer`, 0: the system's, which grows as it reads)
// bounds what its side takes in once it stops.
class PacedReader {
 public:
  PacedReader(uint16_t port, double bytesPerSecond, size_t stopAfter = SIZE_MAX, int receiveBuffer = 0)
      : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::send(FFd, "GETALL\r\n", 8, MSG_NOSIGNAL), 8);
    FThread = std::thread([this, bytesPerSecond, stopAfter] {
      const auto start = std::chrono::steady_clock::now();
      std::vector<char> chunk(8192);
      for (;;) {
        const size_t want = std::min(chunk.size(), stopAfter - std::min(stopAfter, FTaken.load()));
        if (want == 0) {
          FStoppedAt = std::chrono::steady_clock::now();
          FStopped = true;
          return;  // reads nothing more; the socket stays open
        }
        const ssize_t n = ::recv(FFd, chunk.data(), want, 0);
        if (n <= 0) break;
        FTaken += static_cast<size_t>(n);
        FTail.append(chunk.data(), static_cast<size_t>(n));
        if (FTail.size() > 64) FTail.erase(0, FTail.size() - 64);
        if (FTail.ends_with("\r\nDONE\r\n")) break;
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(FTaken) / bytesPerSecond));
        std::this_thread::sleep_until(due);
      }
      FEnded = std::chrono::steady_clock::now();
    });
  }
  ~PacedReader() {
    ::shutdown(FFd, SHUT_RDWR);
    Join();
    ::close(FFd);
  }
  PacedReader(const PacedReader&) = delete;
  PacedReader& operator=(const PacedReader&) = delete;

  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  size_t Taken() const { return FTaken.load(); }
  bool Complete() const { return FTail.ends_with("\r\nDONE\r\n"); }  // after Join
  bool Stopped() const { return FStopped.load(); }
  std::chrono::steady_clock::time_point StoppedAt() const { return FStoppedAt; }  // once Stopped

 private:
  int FFd;
  std::atomic<size_t> FTaken{0};
  std::atomic<bool> FStopped{false};
  std::chrono::steady_clock::time_point FStoppedAt{};
  std::chrono::steady_clock::time_point FEnded{};
  std::string FTail;
  std::thread FThread;
};

// The 5-second rule counts what the peer takes, not room in the store's
// socket: a reader at 150 kB/s gets a listing larger than the kernel's send
// buffer whole, while one that stops reading is dropped 5 s after it stopped.
TEST(StoreConsoleProgramTest, ASlowReaderGetsTheWholeListingAndOneThatStopsIsDropped) {
  // About 4.6 MB of listing, more than the largest send buffer (4 MiB).
  constexpr int Variables = 66000;
  ConsoleStore running(true, [](const InstallTree& tree) { WriteTable(tree, "Slow", Variables, 30); });
  ASSERT_TRUE(running.Console);
  OutputDrain drain(*running.Console);

  PacedReader slow(running.Port, 150e3);
  PacedReader stopping(running.Port, 10e6, 1 << 20, 16384);

  const std::string dropped = "TServerTCP.TCPServerExecute: Reply not taken, connection dropped=";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (LinesStartingWith(drain.Lines(), dropped).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const auto droppedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(stopping.Stopped());
  const std::vector<std::string> drops = LinesStartingWith(drain.Lines(), dropped);
  ASSERT_EQ(drops.size(), 1u) << Joined(drain.Lines());
  EXPECT_NE(drops[0].find("the peer took nothing for 5000 ms"), std::string::npos) << drops[0];
  // The socket buffers between the two take a moment to fill after the stop.
  EXPECT_GE(droppedAt - stopping.StoppedAt(), 5s);
  EXPECT_LT(droppedAt - stopping.StoppedAt(), 15s);

  slow.Join();
  EXPECT_TRUE(slow.Complete()) << "took " << slow.Taken() << " bytes";
  EXPECT_GT(slow.Taken(), size_t{4} << 20);
  EXPECT_EQ(LinesStartingWith(drain.Lines(), dropped).size(), 1u);
  EXPECT_EQ(StopConsole(*running.Console), "exit code 0");
}

// Listings nobody reads hold no more of the store's memory than a fixed
// budget, and forming them never holds up the other requests for long: 200
// connections ask for a 100,000-variable listing and read nothing, while a
// writer sets a variable every 10 ms.
TEST(StoreConsoleProgramTest, UnreadListingsStayWithinABudgetAndWritersStayPrompt) {
  // Freed memory goes back to the system at once, also under the sanitizer.
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  const std::optional<std::string> asan = asanOptions ? std::optional<std::string>(asanOptions) : std::nullopt;
  ::setenv("ASAN_OPTIONS", (asan.value_or("") + ":quarantine_size_mb=0").c_str(), 1);
  constexpr int Variables = 100000;
  ConsoleStore running(true, [](const InstallTree& tree) { WriteTable(tree, "Big", Variables, 16); });
  if (asan) {
    ::setenv("ASAN_OPTIONS", asan->c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  ASSERT_TRUE(running.Console);
  OutputDrain drain(*running.Console);
  const pid_t pid = running.Console->Pid();
  {
    // One listing read whole, so that what serving one needs is there before
    // the baseline.
    PacedReader reader(running.Port, 1e12);
    reader.Join();
    ASSERT_TRUE(reader.Complete());
  }
  // The connections are there before the baseline: what their threads need
  // (much more under a sanitizer) is not what the listings take.
  constexpr int Readers = 200;
  std::vector<std::unique_ptr<NonReader>> readers;
  for (int i = 0; i < Readers; ++i) readers.push_back(std::make_unique<NonReader>(running.Port, false));
  const auto connected = [&] {
    return LinesStartingWith(drain.Lines(), "TServerTCP.TCPServerConnect: Connect=").size();
  };
  const auto connectDeadline = std::chrono::steady_clock::now() + 60s;
  while (connected() < Readers + 1u && std::chrono::steady_clock::now() < connectDeadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(connected(), Readers + 1u);
  std::this_thread::sleep_for(200ms);
  const long baseline = ResidentKiB(pid);

  std::atomic<bool> writing{true};
  std::atomic<long> slowestMs{0};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    platform::TcpClient client;
    client.Connect("127.0.0.1", running.Port, 10000);
    for (int n = 0; writing.load(); ++n) {
      const auto sent = std::chrono::steady_clock::now();
      const std::string reply = Request(client, SetLine("Writer", "I", std::to_string(n)));
      const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
                          .count();
      EXPECT_EQ(reply, "ACK");
      if (reply != "ACK") return;
      slowestMs.store(std::max(slowestMs.load(), ms));
      ++writes;
      std::this_thread::sleep_for(10ms);
    }
  });

  for (auto& reader : readers) reader->Ask();
  const auto start = std::chrono::steady_clock::now();
  long peak = baseline;
  const auto dropped = [&] {
    return LinesStartingWith(drain.Lines(), "TServerTCP.TCPServerExecute: Reply not taken").size();
  };
  while (dropped() < static_cast<size_t>(Readers) && std::chrono::steady_clock::now() - start < 60s) {
    peak = std::max(peak, ResidentKiB(pid));
    std::this_thread::sleep_for(20ms);
  }
  writing.store(false);
  writer.join();
  EXPECT_EQ(dropped(), static_cast<size_t>(Readers));
  std::cout << "store memory: " << baseline << " KiB before, peak " << peak << " KiB with " << Readers
            << " unread listings of " << Variables << " variables; slowest of " << writes.load()
            << " writes: " << slowestMs.load() << " ms\n";
  // The budget for listings (TServerTCP::ListingPieces, under 400 KiB) and
  // room for the allocator; unbounded, it would be the listing's 6 MB per
  // connection.
  EXPECT_LT(peak - baseline, 32 * 1024) << baseline << " " << peak;
  EXPECT_LT(slowestMs.load(), 500);
  readers.clear();
  EXPECT_EQ(StopConsole(*running.Console), "exit code 0");
}

// A port that an earlier outgoing connection left in TIME-WAIT frees itself
// within a minute: the store waits for it (one line every few seconds)
// instead of ending. A stop request ends the wait at once, in either
// program, as a stop.
TEST(StoreProgramsTest, APortInTimeWaitIsWaitedFor) {
  const std::string waiting = "TServerTCP.Create: Waiting for the port; ";
  // The console that waits until the port is free.
  InstallTree tree;
  const fs::path program = tree.AddProgram("ZOMA_StoreConsole", "Store");
  const uint16_t port = testsupport::PortInTimeWait();
  ASSERT_NE(port, 0);
  tree.WriteStoreIni(port, false);
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  const auto start = std::chrono::steady_clock::now();
  Process console({program.string()}, options);
  OutputDrain drain(console);

  // A console and a service stopped while they wait.
  InstallTree stopTree;
  const fs::path stopConsoleProgram = stopTree.AddProgram("ZOMA_StoreConsole", "Store");
  const fs::path stopServiceProgram = stopTree.AddProgram("ZOMA_Store", "Store");
  const uint16_t stopPort = testsupport::PortInTimeWait();
  ASSERT_NE(stopPort, 0);
  stopTree.WriteStoreIni(stopPort, true);
  const std::string table = "Kept:I:192:1700000000:5\r\n";
  platform::WriteFileAtomic(stopTree.StoreDir() / "ZOMA_Store.DAT", table);
  {
    Process stopped({stopConsoleProgram.string()}, options);
    OutputDrain stoppedDrain(stopped);
    const auto waitDeadline = std::chrono::steady_clock::now() + 30s;
    while (LinesStartingWith(stoppedDrain.Lines(), waiting).empty() && std::chrono::steady_clock::now() < waitDeadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(LinesStartingWith(stoppedDrain.Lines(), waiting).empty()) << Joined(stoppedDrain.Lines());
    const auto signalled = std::chrono::steady_clock::now();
    stopped.Signal(SIGINT);
    const auto exit = stopped.WaitFor(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    EXPECT_EQ(exit->Text(), "exit code 0");
    stoppedDrain.Join();
    EXPECT_FALSE(Contains(stoppedDrain.Lines(), ServerReady));
  }
  {
    const fs::path log = stopTree.StoreDir() / "Log" / "current.log";
    Process stopped({stopServiceProgram.string()});
    const auto waitDeadline = std::chrono::steady_clock::now() + 30s;
    while (LinesStartingWith(LogLines(log), waiting).empty() && std::chrono::steady_clock::now() < waitDeadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(LinesStartingWith(LogLines(log), waiting).empty()) << Joined(LogLines(log));
    const auto signalled = std::chrono::steady_clock::now();
    stopped.Signal(SIGTERM);
    const auto exit = stopped.WaitFor(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    EXPECT_EQ(exit->Text(), "exit code 0");
    const std::vector<std::string> lines = LogLines(log);
    EXPECT_FALSE(Contains(lines, ServerReady)) << Joined(lines);
    EXPECT_GE(IndexOf(lines, "TZOMA_StoreSvc.ServiceStop"), 0) << Joined(lines);
  }
  // Nothing was served, so the table file stays as it was.
  EXPECT_EQ(platform::ReadFileBytes(stopTree.StoreDir() / "ZOMA_Store.DAT").value_or(""), table);

  const auto deadline = start + 75s;
  while (!Contains(drain.Lines(), ServerReady) && !console.WaitFor(0ms) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<std::string> lines = drain.Lines();
  ASSERT_TRUE(Contains(lines, ServerReady)) << seconds << " s:\n" << Joined(lines);
  const size_t waits = LinesStartingWith(lines, waiting).size();
  EXPECT_GE(waits, 1u);
  EXPECT_LE(static_cast<double>(waits), seconds / 4 + 1) << Joined(lines);
  platform::TcpClient client;
  client.Connect("127.0.0.1", port, 10000);
  EXPECT_TRUE(Served(client));
  EXPECT_EQ(StopConsole(console), "exit code 0");
}

}  // namespace
