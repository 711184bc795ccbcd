// The store's two programs as child processes in a temporary installation
// tree: the service program run as systemd would run it and stopped with
// SIGTERM, installed and removed in a temporary systemd root with the real
// systemctl, and the console program spoken to over TCP and stopped with its
// signals.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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
std::unique_ptr<Process> StartConsole(const InstallTree& tree, const fs::path& program, bool save,
                                      uint16_t& port, std::vector<std::string>& output) {
  for (int attempt = 0; attempt < StartAttempts; ++attempt) {
    port = FreePort();
    tree.WriteStoreIni(port, save);
    platform::ProcessOptions options;
    options.CaptureStdOut = true;
    auto console = std::make_unique<Process>(std::vector<std::string>{program.string()}, options);
    output.clear();
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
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
                                       program, false, "root", "root"}));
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

}  // namespace
