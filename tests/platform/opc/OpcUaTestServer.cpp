// The node-opcua test server process. The certificate store is shared by all
// test programs of a build folder (making a key takes a second); the first
// start that creates it holds a file lock so parallel programs wait for it.
#include "tests/platform/opc/OpcUaTestServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/Exception.h"

namespace opctest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs server.js under node as a child process: command lines go to it through a FIFO in the
// object's temporary directory, and its answers come back on its standard output. Launch() does
// the whole start for both the constructor and Restart(), and returns once the child has printed
// its port. That port stays in FPort, so a later launch asks for the same one and Url() remains
// valid. SharedServer() creates one instance on first use, and the registered test environment
// destroys it after the last test.
const fs::path ServerDir = ZOMA_OPCUA_SERVER_DIR;

fs::path PkiDir() { return fs::path(ZOMA_BUILD_DIR) / "tests" / "opcua-pki"; }

std::unique_ptr<OpcUaTestServer> GServer;
// Remembers a failed start too, so later tests fail at once with GStartError instead of waiting
// for another launch.
bool GStartTried = false;
std::string GStartError;

class OpcUaServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { GServer.reset(); }
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object, so nothing deletes it here.
[[maybe_unused]] ::testing::Environment* const GEnvironment =
    ::testing::AddGlobalTestEnvironment(new OpcUaServerEnvironment);

}  // namespace

OpcUaTestServer::OpcUaTestServer(ServerOptions options) : FOptions(options) {
  if (!fs::exists(ServerDir / "node_modules" / "node-opcua")) {
    throw platform::Exception("node-opcua is not installed in " + ServerDir.string() +
                              " (run npm ci --no-audit --no-fund there, as test.sh does)");
  }
  Launch();
}

OpcUaTestServer::~OpcUaTestServer() {
  FProcess.reset();
  if (FCommandFd >= 0) ::close(FCommandFd);
}

void OpcUaTestServer::Launch() {
  const fs::path fifo = FDir / "commands";
  // On a restart the previous pipe is still open and its file exists. mkfifo fails on an existing
  // path, so the file goes first; removing a missing one on the first launch is no error. The new
  // FIFO also starts without commands the old process left unread.
  if (FCommandFd >= 0) ::close(FCommandFd);
  fs::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw platform::Exception("mkfifo failed");
  // Read and write: the open never waits for the server, and the server sees
  // the end of its input when this program goes away.
  FCommandFd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (FCommandFd < 0) throw platform::Exception("Cannot open the command pipe");

  fs::create_directories(PkiDir().parent_path());
  int lockFd = -1;
  // The certificate marks a finished store, and with it present no lock is taken. Otherwise the
  // lock lasts until Launch() returns or throws, thus past the PORT line. O_CLOEXEC matters: an
  // flock belongs to the open file description, so a copy inherited by node would keep it held
  // after the close here.
  if (!fs::exists(PkiDir() / "own" / "certs" / "certificate.pem")) {
    lockFd = ::open((PkiDir().string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
  }
  struct Unlock {
    int Fd;
    ~Unlock() {
      if (Fd >= 0) ::close(Fd);
    }
  } unlock{lockFd};

  std::vector<std::string> argv = {"node", (ServerDir / "server.js").string(), "--pki", PkiDir().string(),
                                   "--commands", fifo.string()};
  // Zero only until the first PORT line has been read; after that the known port is requested
  // again.
  if (FPort != 0) argv.insert(argv.end(), {"--port", std::to_string(FPort)});
  if (FOptions.Bulk > 0) argv.insert(argv.end(), {"--bulk", std::to_string(FOptions.Bulk)});
  if (!FOptions.Anonymous) argv.push_back("--no-anonymous");
  if (FOptions.TokenLifetimeMs > 0) argv.insert(argv.end(), {"--token-lifetime", std::to_string(FOptions.TokenLifetimeMs)});
  platform::ProcessOptions options;
  options.CaptureStdOut = true;
  options.WorkingDir = ServerDir;
  FProcess = std::make_unique<platform::Process>(argv, options);
  std::string line;
  // Counted from here, so time spent waiting for another program's lock does not use up the 60
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    // One-second reads let the loop recheck the deadline. Other output is skipped; "PORT 4840"
    // yields 4840 from position 5 on.
    if (FProcess->ReadStdOutLine(line, 1000ms)) {
      if (line.starts_with("PORT ")) {
        FPort = static_cast<uint16_t>(std::stoi(line.substr(5)));
        return;
      }
      continue;
    }
    if (FProcess->StdOutEnded()) break;
  }
  // A child that died gets its exit status into the message; one still running after 100 ms is
  // reported without it.
  const auto exit = FProcess->WaitFor(100ms);
  FProcess.reset();
  throw platform::Exception("The OPC UA test server did not start" + (exit ? " (" + exit->Text() + ")" : std::string()));
}

void OpcUaTestServer::Command(const std::string& line) {
  const std::string text = line + "\n";
  // This program holds the FIFO open for reading as well, so writing to a dead server raises no
  // SIGPIPE. Such a command fails below, for want of an answer.
  if (FCommandFd < 0 || ::write(FCommandFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw platform::Exception("Cannot send '" + line + "' to the test server");
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!FProcess->ReadStdOutLine(answer, 1000ms)) {
      if (FProcess->StdOutEnded()) break;
      continue;
    }
    if (answer == "OK") return;
    if (answer.starts_with("ERROR")) throw platform::Exception("Test server: " + answer);
  }
  throw platform::Exception("No answer to '" + line + "' from the test server");
}

void OpcUaTestServer::Kill() {
  if (!FProcess) return;
  // FProcess stays set after the kill, so WaitExit() can still ask it.
  FProcess->Signal(SIGKILL);
  FProcess->Wait();
}

bool OpcUaTestServer::WaitExit(int timeoutMs) {
  return FProcess && FProcess->WaitFor(std::chrono::milliseconds(timeoutMs)).has_value();
}

void OpcUaTestServer::Restart() {
  if (FProcess) {
    FProcess->Signal(SIGKILL);
    FProcess->Wait();
  }
  // The port may stay in TIME_WAIT briefly; node-opcua binds with reuse, but
  // retry a few times all the same.
  for (int attempt = 0;; ++attempt) {
    try {
      Launch();
      return;
    } catch (const platform::Exception&) {
      // Attempts 0 to 4 make five launches with 200 ms between them; the fifth failure reaches the
      // caller.
      if (attempt >= 4) throw;
      std::this_thread::sleep_for(200ms);
    }
  }
}

OpcUaTestServer& SharedServer() {
  if (GServer) return *GServer;
  if (!GStartTried) {
    GStartTried = true;
    try {
      GServer = std::make_unique<OpcUaTestServer>();
      return *GServer;
    } catch (const std::exception& e) {
      GStartError = e.what();
    }
  }
  throw platform::Exception(GStartError);
}

}  // namespace opctest
