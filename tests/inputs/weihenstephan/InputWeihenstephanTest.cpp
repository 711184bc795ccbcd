// The Weihenstephan input module end to end: its programs run as child
// processes in a temporary installation tree with the real store console,
// and read from the scripted device in this process. Every kind, tasks in
// numeric order, bad tag numbers, a device that goes away and comes back,
// an instance without tasks or settings, the default port, and a stop in
// the middle of a read.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/UnitStoreClient.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "tests/common/ModuleProgramFixture.h"
#include "tests/support/WeihenstephanDevice.h"

namespace {

using namespace std::chrono_literals;
using moduletest::CountContaining;
using moduletest::Eventually;
using moduletest::Program;
using testsupport::WeihenstephanDevice;
using testsupport::WeihenstephanReply;
namespace fs = std::filesystem;

constexpr const char* Kind = "InputWeihenstephan";
const std::string Execute = "TInputWeihenstephanThread.Execute[A]";

struct Task {
  std::string File;
  std::string Variable;
  std::string Kind;
  std::string Name;
};

// The module tree with one instance "A" of the Weihenstephan input.
class WeihenstephanTree : public moduletest::ModuleTree {
 public:
  WeihenstephanTree() : ModuleTree(Kind, "InputWeihenstephan") {}

  fs::path InstanceDir() const { return ModuleTree::InstanceDir("A"); }
  fs::path InstanceLog() const { return ModuleTree::InstanceLog("A"); }

  void WriteConfig(const std::string& ABody) const { WriteInstanceFile("A", "Config.INI", ABody); }
  void WriteTasks(const std::vector<Task>& ATasks) const {
    for (const Task& t : ATasks) {
      WriteInstanceFile("A", "Tasks/" + t.File,
                        "[Input]\r\nVariable=" + t.Variable + "\r\nKind=" + t.Kind + "\r\n[Output]\r\nName=" + t.Name +
                            "\r\n");
    }
  }

  std::unique_ptr<Program> Console() const {
    return std::make_unique<Program>(std::vector<std::string>{ConsoleProgram().string(), "/name", "A"});
  }
  std::unique_ptr<Program> Service() const {
    return std::make_unique<Program>(
        std::vector<std::string>{ServiceProgram().string(), "/name", "ZOMA_InputWeihenstephanSvc_A"});
  }

  bool Has(const std::string& AName) const { return !std::holds_alternative<std::monostate>(Read(AName)); }
};

void StopConsole(Program& AConsole) {
  AConsole.Process().Signal(SIGTERM);
  const auto exit = AConsole.Process().WaitFor(10s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();
  AConsole.ReadToEnd();
}

std::string Config(uint16_t APort, const std::string& AInterval = "200") {
  return "[Connection]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(APort) + "\r\n[Query]\r\nIntervalMS=" +
         AInterval + "\r\n";
}

// Every kind converts its 32 bits as it should; 65537 reads tag 1; tasks run
// in numeric order of their files whatever the case of ".INI"; an empty or
// non-numeric tag logs its exception in every pass while the other tasks
// still run; an unknown kind and an unknown tag write nothing.
TEST(InputWeihenstephanTest, EveryKindReachesTheStore) {
  WeihenstephanTree tree;
  WeihenstephanDevice device;
  device.SetValue(1, 0xFFFFFFFF);
  device.SetValue(2, 0x3F800000);
  device.SetValue(3, 0xC0490FDB);
  device.SetValue(16, 1616);
  device.SetText(4, u"Gr\u00FC\u00DFe");
  tree.WriteConfig(Config(device.Port()));
  tree.WriteTasks({{"0.INI", "1", "UNSIGNED32", "U"},
                   {"1.INI", "1", "HEX32", "H"},
                   {"2.INI", "1", "SIGNED32", "S"},
                   {"3.INI", "2", "REAL", "One"},
                   {"4.INI", "3", "REAL", "Pi"},
                   {"5.INI", "4", "STRING16", "Text"},
                   {"6.INI", "65537", "UNSIGNED32", "Wrap"},
                   {"7.INI", "", "UNSIGNED32", "Empty"},
                   {"8.INI", "abc", "SIGNED32", "Bad"},
                   {"9.INI", "1", "Unsigned32", "Unknown"},
                   {"10.ini", "$10", "UNSIGNED32", "Hex"},
                   {"11.INI", "5", "UNSIGNED32", "Missing"}});
  platform::WriteFileAtomic(tree.InstanceDir() / "Tasks" / "notes.txt", "[Input]\r\nVariable=1\r\nKind=REAL\r\n");

  auto console = tree.Console();
  ASSERT_TRUE(console->WaitForLine(Execute + ": Sleep=200ms"));
  ASSERT_TRUE(console->WaitForLine(Execute + ": Sleep=200ms"));
  StopConsole(*console);

  const std::string base = "Input.Weihenstephan.A.";
  EXPECT_EQ(tree.Read(base + "U"), TStoreClient_Value(int64_t{4294967295}));
  EXPECT_EQ(tree.Read(base + "H"), TStoreClient_Value(int64_t{4294967295}));
  EXPECT_EQ(tree.Read(base + "S"), TStoreClient_Value(int64_t{-1}));
  EXPECT_EQ(tree.Read(base + "One"), TStoreClient_Value(1.0));
  const TStoreClient_Value pi = tree.Read(base + "Pi");
  ASSERT_TRUE(std::holds_alternative<double>(pi));
  EXPECT_NEAR(std::get<double>(pi), -3.1415927, 1e-6);
  // Decoded as UTF-16, folded to 7 bits on the store's wire.
  EXPECT_EQ(tree.Read(base + "Text"), TStoreClient_Value(std::string("Gr??e")));
  EXPECT_EQ(tree.Read(base + "Wrap"), TStoreClient_Value(int64_t{4294967295}));
  EXPECT_EQ(tree.Read(base + "Hex"), TStoreClient_Value(int64_t{1616}));
  for (const char* absent : {"Empty", "Bad", "Unknown", "Missing"}) {
    EXPECT_FALSE(tree.Has(base + absent)) << absent;
  }
  EXPECT_TRUE(tree.Has("Status.Input.Weihenstephan.A.HEARTBEAT"));

  // One pass, in file-number order: (command, tag).
  std::vector<std::pair<int, int>> firstPass;
  for (const auto& r : device.Requests()) {
    if (firstPass.size() < 9) firstPass.emplace_back(r.Command(), r.Tag());
  }
  EXPECT_EQ(firstPass, (std::vector<std::pair<int, int>>{
                           {2, 1}, {2, 1}, {2, 1}, {2, 2}, {2, 3}, {8, 4}, {2, 1}, {2, 16}, {2, 5}}));

  const auto& lines = console->Lines();
  const size_t passes = CountContaining(lines, Execute + ": Sleep=200ms");
  EXPECT_GE(passes, 2u);
  EXPECT_EQ(CountContaining(lines, Execute + ": Execute exception='' is not a valid integer value"), passes);
  EXPECT_EQ(CountContaining(lines, Execute + ": Execute exception='abc' is not a valid integer value"), passes);
  // The client's lines pass through without the worker's label.
  EXPECT_EQ(CountContaining(lines, "TWeihenstephanClient.ReadTag: Error response"), passes);
  EXPECT_GE(CountContaining(lines, "TWeihenstephanClient.CheckConnection: Connected!"), 1u);
  EXPECT_EQ(CountContaining(lines, "TWeihenstephanClient.ReadString: Gr\u00FC\u00DFe"), passes);
  EXPECT_EQ(CountContaining(lines, "Exception.2="), 0u);
  EXPECT_EQ(CountContaining(lines, "Exception.3="), 0u);
}

// Texts with lone line breaks reach the store unchanged; one with CR LF
// cannot travel on the store's wire and is logged as not written.
TEST(InputWeihenstephanTest, MultiLineTexts) {
  WeihenstephanTree tree;
  WeihenstephanDevice device;
  device.SetText(1, u"a\nb\rc");
  device.SetText(2, u"x\r\ny");
  tree.WriteConfig(Config(device.Port()));
  tree.WriteTasks({{"0.INI", "1", "STRING16", "Lines"}, {"1.INI", "2", "STRING16", "CrLf"}});

  auto console = tree.Console();
  ASSERT_TRUE(console->WaitForLine(Execute + ": Sleep=200ms"));
  StopConsole(*console);

  const std::string base = "Input.Weihenstephan.A.";
  EXPECT_EQ(tree.Read(base + "Lines"), TStoreClient_Value(std::string("a\nb\rc")));
  EXPECT_FALSE(tree.Has(base + "CrLf"));
  EXPECT_GE(CountContaining(console->Lines(), Execute + ": Value not written; Variable=" + base +
                                                  "CrLf; Value contains CR LF"),
            1u);
}

// The device goes away (its reads fail and are logged, the heartbeat goes
// on) and comes back on the same port; the module reconnects by itself.
TEST(InputWeihenstephanTest, DeviceGoesAwayAndComesBack) {
  WeihenstephanTree tree;
  WeihenstephanDevice device;
  device.SetValue(1, 7);
  tree.WriteConfig(Config(device.Port(), "100"));
  tree.WriteTasks({{"0.INI", "1", "SIGNED32", "V"}});
  const std::string name = "Input.Weihenstephan.A.V";

  auto console = tree.Console();
  ASSERT_TRUE(Eventually([&] { return tree.Read(name) == TStoreClient_Value(int64_t{7}); }));
  device.Stop();
  ASSERT_TRUE(console->WaitForLine("TWeihenstephanClient.CheckConnection: Exception=Connect to 127.0.0.1:" +
                                   std::to_string(device.Port()) + " failed: Connection refused"));
  ASSERT_TRUE(console->WaitForLine(Execute + ": Sleep=100ms"));
  device.SetValue(1, 8);
  device.Start();
  EXPECT_TRUE(Eventually([&] { return tree.Read(name) == TStoreClient_Value(int64_t{8}); }));
  EXPECT_TRUE(tree.Has("Status.Input.Weihenstephan.A.HEARTBEAT"));
  StopConsole(*console);
}

// Without any settings the defaults load in every pass (no host: every read
// fails silently) and only the heartbeat is written; with settings but no
// folder "Tasks" no connection is opened.
TEST(InputWeihenstephanTest, OnlyTheHeartbeatWithoutTasksOrSettings) {
  WeihenstephanTree tree;
  WeihenstephanDevice device;
  {
    auto console = tree.Console();
    ASSERT_TRUE(console->WaitForLine(Execute + ": Sleep=1000ms"));
    EXPECT_TRUE(Eventually([&] { return tree.Has("Status.Input.Weihenstephan.A.HEARTBEAT"); }));
    StopConsole(*console);
    EXPECT_EQ(CountContaining(console->Lines(), "Exception"), 0u);
    EXPECT_EQ(CountContaining(console->Lines(), "TWeihenstephanClient"), 0u);
  }
  tree.WriteConfig(Config(device.Port(), "50"));
  auto console = tree.Console();
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(console->WaitForLine(Execute + ": Sleep=50ms"));
  StopConsole(*console);
  EXPECT_EQ(device.Connections(), 0u);
  EXPECT_EQ(CountContaining(console->Lines(), "TWeihenstephanClient"), 0u);
}

// A "Config.INI" without "Port" reads from port 50000.
TEST(InputWeihenstephanTest, DefaultPort) {
  std::unique_ptr<WeihenstephanDevice> device;
  try {
    device = std::make_unique<WeihenstephanDevice>(50000);
  } catch (const platform::Exception& e) {
    GTEST_SKIP() << "port 50000 is taken: " << e.what();
  }
  device->SetValue(9, 99);
  WeihenstephanTree tree;
  tree.WriteConfig("[Connection]\r\nHost=127.0.0.1\r\n[Query]\r\nIntervalMS=100\r\n");
  tree.WriteTasks({{"0.INI", "9", "UNSIGNED32", "V"}});
  auto console = tree.Console();
  EXPECT_TRUE(Eventually([&] { return tree.Read("Input.Weihenstephan.A.V") == TStoreClient_Value(int64_t{99}); }));
  StopConsole(*console);
  EXPECT_EQ(CountContaining(console->Lines(), "TWeihenstephanClient.CheckConnection: Connecting; Port=50000; Host=127.0.0.1"),
            1u);
}

// The service program stopped while a read waits for a silent device: the
// wait ends at once (no "Read timeout" after its second) and the service
// ends in order.
TEST(InputWeihenstephanTest, StopEndsAReadWait) {
  WeihenstephanTree tree;
  WeihenstephanDevice device;
  for (int i = 0; i < 3; ++i) device.Script(WeihenstephanReply::Silent());
  tree.WriteConfig(Config(device.Port(), "100"));
  tree.WriteTasks({{"0.INI", "1", "UNSIGNED32", "V"}});
  auto service = tree.Service();
  ASSERT_TRUE(device.WaitForRequests(1));
  service->Process().Signal(SIGTERM);
  const auto exit = service->Process().WaitFor(10s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->ExitCode, 0) << exit->Text();

  const auto lines = moduletest::LogLines(tree.InstanceLog());
  EXPECT_EQ(CountContaining(lines, "TWeihenstephanClient.ReadTag: Exception=Stopped"), 1u);
  EXPECT_EQ(CountContaining(lines, "Read timeout"), 0u);
  EXPECT_EQ(CountContaining(lines, "TInputWeihenstephanThread.Destroy[A]"), 1u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "TZOMA_InputWeihenstephanSvc.ServiceDestroy[A]");
}

}  // namespace
