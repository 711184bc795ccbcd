// The node-opcua test server (tests/support/opcua-server/server.js) as a
// child process: started on a free loopback port, commands sent through a
// named pipe and answered on its standard output, killed and restarted on the
// same port. SharedServer() is the one server of a test program, started by
// the first test that needs it and stopped by a GoogleTest environment after
// the last. Everything here runs on the test's main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace opctest {

// The test user the server accepts; the password needs UTF-8 and characters
// a naive "name=value" form would mangle.
inline constexpr const char* TestUser = "operator";
inline constexpr const char* TestPassword = "s3cr3t-P\xC3\xA4ss;w=rd";

struct ServerOptions {
  int Bulk = 0;                // variables in the folder "Bulk"
  bool Anonymous = true;       // anonymous logins accepted
  int TokenLifetimeMs = 0;     // secure channel token lifetime; 0: default
};

class OpcUaTestServer {
 public:
  // Starts the server; raises platform::Exception with its output when it
  // does not come up.
  explicit OpcUaTestServer(ServerOptions options = {});
  ~OpcUaTestServer();
  OpcUaTestServer(const OpcUaTestServer&) = delete;
  OpcUaTestServer& operator=(const OpcUaTestServer&) = delete;

  uint16_t Port() const { return FPort; }
  std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(FPort); }
  // Sends one command line ("set ns=1;s=Write.Int32 5", "shutdown 3000 Bye")
  // and waits for its "OK"; raises on "ERROR ..." or no answer.
  void Command(const std::string& line);
  // SIGKILL, waited for.
  void Kill();
  // A new process on the same port (after Kill or an announced shutdown).
  void Restart();
  // Waits until the process has ended by itself (after "shutdown").
  bool WaitExit(int timeoutMs);

 private:
  void Launch();

  ServerOptions FOptions;
  testsupport::TempDir FDir;
  uint16_t FPort = 0;
  int FCommandFd = -1;
  std::unique_ptr<platform::Process> FProcess;
};

// The shared default server (no bulk folder, anonymous allowed).
OpcUaTestServer& SharedServer();

}  // namespace opctest
