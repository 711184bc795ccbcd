// A port outside 1 to 65535 in a module's Config.INI, through the real
// console programs of every module that reads one: the error is logged with
// the number, and nothing connects to the port the number's low 16 bits
// name (a listener waits there).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/common/ModuleProgramFixture.h"

namespace {

using namespace moduletest;

// A listening socket on 127.0.0.1 that never answers; counts the
// connections the kernel took for it.
class Listener {
 public:
  Listener() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FFd, 16) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    FPort = ntohs(addr.sin_port);
  }
  ~Listener() {
    if (FFd >= 0) ::close(FFd);
  }
  uint16_t Port() const { return FPort; }
  // Connections made since the last call.
  int Accepted() {
    int count = 0;
    for (int fd; (fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) ::close(fd);
    return count;
  }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

TEST(ModulePortTest, APortOutsideThePortRangeIsAnErrorAndConnectsNowhere) {
  Listener listener;
  const std::string port = std::to_string(65536 + listener.Port());
  const std::string connection = "[Connection]\r\nHost=127.0.0.1\r\nPort=" + port + "\r\n";
  const struct {
    const char* Folder;  // kind folder and program name
    const char* Class;
    std::string Config;
    std::string Task;  // Tasks/0.INI; a task makes the device modules connect
  } kinds[] = {
      {"InputModbusTcp", "TInputModbusTcpThread", connection + "[Query]\r\nIntervalMS=100\r\n",
       "[Input]\r\nRegNo=1\r\nKind=COIL\r\n[Output]\r\nName=C\r\n"},
      {"InputWeihenstephan", "TInputWeihenstephanThread", connection + "[Query]\r\nIntervalMS=100\r\n",
       "[Input]\r\nVariable=1\r\nKind=UNSIGNED32\r\n[Output]\r\nName=T\r\n"},
      {"InputMySql", "TInputMySqlThread", connection + "User=u\r\nDatabase=d\r\n[Query]\r\nIntervalMS=100\r\n", ""},
      {"TargetMySql", "TTargetMySqlThread", connection + "User=u\r\nDatabase=d\r\n[Tasks]\r\nIntervalMS=100\r\n", ""},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.Folder);
    ModuleTree tree(kind.Folder, kind.Folder);
    tree.WriteConfigIni("A", kind.Config);
    if (!kind.Task.empty()) tree.WriteInstanceFile("A", "Tasks/0.INI", kind.Task);
    Program console({tree.ConsoleProgram().string(), "/name", "A"});
    const std::string error = std::string(kind.Class) + ".Execute[A]: Exception.2=Port " + port +
                              " in section \"Connection\" of " + (tree.InstanceDir("A") / "Config.INI").string() +
                              " is outside 1 to 65535";
    // Tried again in every pass while no configuration is loaded.
    EXPECT_TRUE(console.WaitForLine(error));
    EXPECT_TRUE(console.WaitForLine(error));
    console.Process().Signal(SIGTERM);
    EXPECT_TRUE(console.Process().WaitFor(10s).has_value());
    EXPECT_EQ(listener.Accepted(), 0);
  }
}

}  // namespace
