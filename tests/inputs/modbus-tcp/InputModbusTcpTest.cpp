// The Modbus TCP input end to end: its console program in a temporary
// installation tree with the real store console and the sample device
// program (libmodbus) as child processes, or a scripted device in this
// process. Checks the variables and log lines of every task kind, the task
// order, a device that stops and comes back, exception replies, a stop
// during a silent device's wait, and the defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/inputs/modbus-tcp/ModbusRawPeer.h"

namespace {

using namespace std::chrono_literals;
using moduletest::CountContaining;
using moduletest::Eventually;
using moduletest::Program;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr const char* Kind = "InputModbusTcp";

std::string Execute(const std::string& AInstance) { return "TInputModbusTcpThread.Execute[" + AInstance + "]: "; }

// The sample device as a child process; port 0 picks a free port, which its
// first line tells.
class Device {
 public:
  explicit Device(uint16_t APort = 0)
      : FProgram({testsupport::BuiltProgram("ZOMA_ModbusSampleDevice").string(), std::to_string(APort)}) {
    const std::string prefix = "Modbus TCP sample device listening on 127.0.0.1:";
    if (!FProgram.WaitForLine(prefix)) {
      ADD_FAILURE() << "the device did not start";
      return;
    }
    FPort = static_cast<uint16_t>(std::stoi(FProgram.Lines().back().substr(prefix.size())));
  }
  ~Device() { Stop(); }

  uint16_t Port() const { return FPort; }
  void Stop() {
    FProgram.Process().Signal(SIGTERM);
    const auto exit = FProgram.Process().WaitFor(10s);
    EXPECT_TRUE(exit.has_value() && exit->ExitCode == 0);
  }

 private:
  Program FProgram;
  uint16_t FPort = 0;
};

// The module tree with the Modbus TCP input's task files.
class ModbusTree : public moduletest::ModuleTree {
 public:
  ModbusTree() : ModuleTree(Kind, "InputModbusTcp") {}

  void WriteConfig(const std::string& AInstance, const std::string& ABody) const {
    WriteInstanceFile(AInstance, "Config.INI", ABody);
  }
  void WriteTask(const std::string& AInstance, const std::string& AFile, const std::string& ARegNo,
                 const std::string& AKind, const std::string& AName) const {
    WriteInstanceFile(AInstance, "Tasks/" + AFile,
                      "[Input]\r\nRegNo=" + ARegNo + "\r\nKind=" + AKind + "\r\n[Output]\r\nName=" + AName + "\r\n");
  }
  std::unique_ptr<Program> StartConsole(const std::string& AInstance) const {
    return std::make_unique<Program>(std::vector<std::string>{ConsoleProgram().string(), "/name", AInstance});
  }
};

void StopConsole(Program& AConsole) {
  AConsole.Process().Signal(SIGTERM);
  const auto exit = AConsole.Process().WaitFor(10s);
  ASSERT_TRUE(exit.has_value()) << "the console did not stop";
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
  AConsole.ReadToEnd();
  EXPECT_EQ(AConsole.Lines().back(), "TInputModbusTcpThread.Destroy[A]");
}

// The lines of the first pass, from the reload to the pause.
Lines FirstPass(const Lines& ALines) {
  Lines pass;
  bool in = false;
  for (const std::string& line : ALines) {
    if (line.find("]: Configuration changed or init") != std::string::npos) in = true;
    if (in) pass.push_back(line);
    if (in && line.find("]: Sleep=") != std::string::npos) break;
  }
  return pass;
}

// Every kind against the libmodbus device: the log lines of one pass, the
// store's variables, register numbers wrapped modulo 65536 but logged as
// configured, register 0 as address 65535 whose value 65535 stays positive,
// a kind in lower case ignored, files other than task files ignored, and
// tasks in the numeric order of their file names (the later of two tasks
// with one name wins).
TEST(InputModbusTcpTest, ReadsEveryKindIntoTheStore) {
  ModbusTree tree;
  Device device;
  tree.WriteConfig("A", "[Connection]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(device.Port()) +
                            "\r\n[Query]\r\nIntervalMS=300\r\nBaseRegister=1\r\n");
  tree.WriteTask("A", "0.INI", "101", "HOLDING_REGISTER", "Holding");
  tree.WriteTask("A", "1.INI", "101", "INPUT_REGISTER", "Input");
  tree.WriteTask("A", "2.INI", "4", "COIL", "Coil");
  tree.WriteTask("A", "3.INI", "5", "DISCRETE_INPUT", "Discrete");
  tree.WriteTask("A", "4.INI", "70000", "HOLDING_REGISTER", "Wrapped");
  tree.WriteTask("A", "5.INI", "0", "HOLDING_REGISTER", "Last");
  tree.WriteTask("A", "6.ini", "7", "coil", "Lower");
  tree.WriteTask("A", "7.INI", "11", "HOLDING_REGISTER", "Same");
  tree.WriteTask("A", "10.INI", "21", "HOLDING_REGISTER", "Same");
  tree.WriteTask("A", "8.txt", "31", "HOLDING_REGISTER", "NotATask");

  auto console = tree.StartConsole("A");
  ASSERT_TRUE(console->WaitForLine(Execute("A") + "Sleep=300ms"));
  const std::string e = Execute("A");
  EXPECT_EQ(FirstPass(console->Lines()),
            (Lines{e + "Configuration changed or init", e + "Create Modbus client",
                   e + "Read okay HOLDING_REGISTER=101; Result=100",
                   e + "Read okay INPUT_REGISTER=101; Result=65435", e + "Read okay COIL=4; Result=-1",
                   e + "Read okay DISCRETE_INPUT=5; Result=0",
                   e + "Read okay HOLDING_REGISTER=70000; Result=4463",
                   e + "Read okay HOLDING_REGISTER=0; Result=65535",
                   e + "Read okay HOLDING_REGISTER=11; Result=10",
                   e + "Read okay HOLDING_REGISTER=21; Result=20", e + "Sleep=300ms"}));

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Holding", "100"}, {"Input", "65435"}, {"Coil", "-1"},   {"Discrete", "0"},
      {"Wrapped", "4463"}, {"Last", "65535"}, {"Same", "20"}, {"Lower", ""}, {"NotATask", ""}};
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(tree.ReadStore("Input.ModbusTCP.A." + name), value) << name;
  }
  EXPECT_TRUE(Eventually([&] { return !tree.ReadStore("Status.Input.ModbusTcp.A.HEARTBEAT").empty(); }));
  // The second pass reuses the client.
  ASSERT_TRUE(console->WaitForLine(Execute("A") + "Sleep=300ms"));
  EXPECT_EQ(CountContaining(console->Lines(), "]: Create Modbus client"), 1u);
  StopConsole(*console);
}

// A device that stops: every read logs the connect failure and the client is
// created anew in the next pass; once the device is back on its port the
// values flow again without a restart of the module.
TEST(InputModbusTcpTest, DeviceStoppedAndStartedAgain) {
  ModbusTree tree;
  auto device = std::make_unique<Device>();
  const uint16_t port = device->Port();
  tree.WriteConfig("A", "[Connection]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) +
                            "\r\n[Query]\r\nIntervalMS=100\r\n");
  tree.WriteTask("A", "0.INI", "101", "HOLDING_REGISTER", "Value");
  auto console = tree.StartConsole("A");
  const std::string okay = Execute("A") + "Read okay HOLDING_REGISTER=101; Result=100";
  ASSERT_TRUE(console->WaitForLine(okay));

  device.reset();
  const std::string refused = Execute("A") + "Execute exception=Connect to 127.0.0.1:" + std::to_string(port) +
                              " failed: Connection refused";
  ASSERT_TRUE(console->WaitForLine(refused));
  ASSERT_TRUE(console->WaitForLine(Execute("A") + "Sleep=100ms"));
  ASSERT_TRUE(console->WaitForLine(Execute("A") + "Create Modbus client"));
  ASSERT_TRUE(console->WaitForLine(refused));

  device = std::make_unique<Device>(port);
  ASSERT_TRUE(console->WaitForLine(okay));
  EXPECT_EQ(tree.ReadStore("Input.ModbusTCP.A.Value"), "100");
  StopConsole(*console);
  EXPECT_EQ(CountContaining(console->Lines(), "Configuration changed or init"), 1u);
}

// A device that answers with exception replies, and one that stays silent:
// "Read failed(!)" without a store write, and a stop that ends the silent
// wait (the client's 20 s window) at once.
TEST(InputModbusTcpTest, ExceptionRepliesAndStopDuringSilence) {
  ModbusTree tree;
  modbustest::RawPeer peer([](platform::TcpConnection& AConnection, const modbustest::Bytes& ARequest, int) {
    if (ARequest[9] == 0) modbustest::RawPeer::Send(AConnection, modbustest::ReplyTo(ARequest, {0x83, 2}));
    // Address 1: silence.
  });
  tree.WriteConfig("A", "[Connection]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(peer.Port()) +
                            "\r\n[Query]\r\nIntervalMS=100\r\n");
  tree.WriteTask("A", "0.INI", "1", "HOLDING_REGISTER", "Failing");
  tree.WriteTask("A", "1.INI", "2", "HOLDING_REGISTER", "Silent");
  auto console = tree.StartConsole("A");
  ASSERT_TRUE(console->WaitForLine(Execute("A") + "Read failed(!) HOLDING_REGISTER=1"));
  ASSERT_TRUE(peer.WaitForRequests(2));
  StopConsole(*console);
  EXPECT_EQ(CountContaining(console->Lines(), "Read okay"), 0u);
  EXPECT_EQ(tree.ReadStore("Input.ModbusTCP.A.Failing"), "");
}

// Defaults: without a "Tasks" folder the instance creates its client, reads
// nothing and writes only its heartbeat; without "Port" it connects to 502.
TEST(InputModbusTcpTest, NoTasksAndDefaultPort) {
  ModbusTree tree;
  tree.WriteConfig("A", "[Connection]\r\nHost=127.0.0.1\r\nPort=1\r\n[Query]\r\nIntervalMS=100\r\n");
  tree.WriteConfig("B", "[Connection]\r\nHost=127.0.0.1\r\n[Query]\r\nIntervalMS=100\r\n");
  tree.WriteTask("B", "0.INI", "1", "COIL", "Coil");
  auto a = tree.StartConsole("A");
  auto b = tree.StartConsole("B");
  ASSERT_TRUE(b->WaitForLine(Execute("B") + "Execute exception=Connect to 127.0.0.1:502 failed"));
  ASSERT_TRUE(a->WaitForLine(Execute("A") + "Sleep=100ms"));
  ASSERT_TRUE(a->WaitForLine(Execute("A") + "Sleep=100ms"));
  EXPECT_TRUE(Eventually([&] { return !tree.ReadStore("Status.Input.ModbusTcp.A.HEARTBEAT").empty(); }));
  StopConsole(*a);
  const Lines expected = {Execute("A") + "Configuration changed or init", Execute("A") + "Create Modbus client",
                          Execute("A") + "Sleep=100ms"};
  EXPECT_EQ(FirstPass(a->Lines()), expected);
  EXPECT_EQ(CountContaining(a->Lines(), "Read "), 0u);
  EXPECT_EQ(CountContaining(a->Lines(), "exception"), 0u);
  b->Process().Signal(SIGTERM);
  EXPECT_TRUE(b->Process().WaitFor(10s).has_value());
}

}  // namespace
