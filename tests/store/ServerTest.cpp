// The store server over real sockets: a TMain on 127.0.0.1 port 0, raw
// request bytes from client threads, exact replies and log lines. The test
// thread is the process's main thread: it constructs and destroys TMain and
// serves the server's synchronized calls (CheckSynchronize) while the client
// threads run.
#include "store/UnitMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/UnitTools.h"
#include "common/StoreProtocol.h"
#include "platform/Clock.h"
#include "platform/TcpClient.h"
#include "platform/TcpServer.h"
#include "platform/Thread.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Generous limit for a reply that should come; only a failing test waits it out.
constexpr int LongMs = 10000;

std::string B(std::string_view AName) { return Encode64(AName); }

using testsupport::LogCapture;

// Serves synchronized calls on this (the main) thread until APredicate holds;
// false when it did not within the limit.
bool PumpUntil(const std::function<bool()>& APredicate, std::chrono::milliseconds ALimit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + ALimit;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::CheckSynchronize(10ms);
  }
  return true;
}

// Runs each body on a thread of its own while this thread serves the
// store's synchronized calls; returns when every body has finished.
void RunClients(std::vector<std::function<void()>> ABodies) {
  std::atomic<size_t> running{ABodies.size()};
  std::vector<std::thread> threads;
  for (auto& body : ABodies) {
    threads.emplace_back([&running, body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "client failed: " << e.what();
      }
      --running;
      platform::WakeMainThread();
    });
  }
  while (running.load() > 0) platform::CheckSynchronize(20ms);
  for (auto& thread : threads) thread.join();
}

void RunClient(std::function<void()> ABody) {
  std::vector<std::function<void()>> bodies;
  bodies.push_back(std::move(ABody));
  RunClients(std::move(bodies));
}

// A raw protocol peer. Read gives the next reply line, or "<Closed>",
// "<Error>", ... when none came.
class Client {
 public:
  explicit Client(uint16_t APort) { FClient.Connect("127.0.0.1", APort, LongMs); }
  void Send(std::string_view ABytes) { FClient.Send(ABytes); }
  std::string Read() {
    std::string line;
    const platform::ReadStatus status = FClient.ReadLine(line, LongMs);
    if (status != platform::ReadStatus::Ok) return std::string("<") + platform::ReadStatusText(status) + ">";
    return line;
  }
  // One request line; the reply lines up to and including "DONE" for a get
  // all, else the one reply line.
  std::vector<std::string> Request(const std::string& ALine) {
    Send(ALine + "\r\n");
    std::vector<std::string> replies{Read()};
    if (ALine == "GETALL") {
      while (replies.back().starts_with("VAR:")) replies.push_back(Read());
    }
    return replies;
  }

 private:
  platform::TcpClient FClient;
};

std::string SetLine(std::string_view AName, std::string_view AKind, std::string_view AQuality,
                    std::string_view ATime, std::string_view AValue) {
  return "SET:" + B(AName) + ":" + std::string(AKind) + ":" + std::string(AQuality) + ":" +
         std::string(ATime) + ":" + std::string(AValue);
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Write("ZOMA_Store.INI", "[TCP]\r\nIP=127.0.0.1\r\nPort=0\r\n[Variables]\r\nSave=0\r\n");
    Main = std::make_unique<TMain>(&Log.Handler, [] {}, Dir.Path().string());
    ASSERT_TRUE(Main->ServerRunning());
    Port = Main->BoundPort();
  }
  void TearDown() override { Main.reset(); }

  // Sends each request in turn on one connection and gathers all replies.
  std::vector<std::string> Converse(const std::vector<std::string>& ARequests) {
    std::vector<std::string> replies;
    RunClient([&] {
      Client client(Port);
      for (const auto& request : ARequests) {
        for (auto& reply : client.Request(request)) replies.push_back(std::move(reply));
      }
    });
    return replies;
  }

  testsupport::TempDir Dir;
  LogCapture Log;
  std::unique_ptr<TMain> Main;
  uint16_t Port = 0;
};

// Every classification rule with its reply, in one conversation.
TEST_F(ServerTest, RequestClassificationAndReplies) {
  struct Row {
    std::string Request;
    std::vector<std::string> Replies;
  };
  const std::vector<Row> rows = {
      {"GETALL", {"DONE"}},
      {"GETALL:", {"UNKNOWN"}},
      {"getall", {"UNKNOWN"}},
      {"GET:" + B("x") + ":1", {"UNKNOWN"}},
      {"SET:" + B("x") + ":S:192:1", {"UNKNOWN"}},
      {"DEL", {"UNKNOWN"}},
      {"FOO:1:2", {"UNKNOWN"}},
      {"GET:" + B("x"), {"ERR"}},
      {SetLine("x", "s", "192", "1", "a:b:c"), {"ACK"}},
      {"GET:" + B("x"), {"VAR:S:192:1:a:b:c"}},
      {SetLine("x", "X", "192", "1", "v"), {"ERR"}},
      {SetLine("i", "I", "192", "1", ""), {"ERR"}},
      {SetLine("e", "S", "192", "1", ""), {"ACK"}},
      {"GET:" + B("e"), {"VAR:S:192:1:"}},
      {SetLine("i", "I", "192", "1", "9223372036854775808"), {"ERR"}},
      {SetLine("i", "I", "192", "1", "-9223372036854775808"), {"ACK"}},
      {SetLine("i", "I", "2147483648", "1", "5"), {"ERR"}},
      {SetLine("i", "I", "65537", "9223372036854775807", "5"), {"ACK"}},
      {"GET:" + B("i"), {"VAR:I:1:9223372036854775807:5"}},
      {SetLine("i", "F", "192", "1", "1e999"), {"ERR"}},
      {SetLine("i", "I", "", "", "6"), {"ACK"}},
      {"SET:Og==:S:192:1:v", {"ERR"}},  // the name ":"
      {"GET:Og==", {"ERR"}},
      // Characters outside the Base64 alphabet count as zero bits: the name
      // is three zero bytes, consistently for every request.
      {"SET:!!!!:S:192:1:v", {"ACK"}},
      {"GET:!!!!", {"VAR:S:192:1:v"}},
      {"DEL:" + B("x") + ":extra", {"ACK"}},
      {"DEL:" + B("never"), {"ACK"}},
      {"GET:" + B("x"), {"ERR"}},
  };
  std::vector<std::string> requests;
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    requests.push_back(row.Request);
    expected.insert(expected.end(), row.Replies.begin(), row.Replies.end());
  }
  EXPECT_EQ(Converse(requests), expected);

  EXPECT_EQ(Log.Count("TServerTCP.TCPServerExecute: Unknown telegram"), 6u);
  EXPECT_EQ(Log.Count("TServerTCP.TCPServerExecute: Error get variable; Variable=" + B("x")), 2u)
      << "the name field as received";
  EXPECT_EQ(Log.Count("TMain.GetVar: Unknown variable; Variable=x"), 2u);
  EXPECT_TRUE(Log.Contains("TServerTCP.TCPServerExecute: Error get variable; Variable=Og=="));
  EXPECT_FALSE(Log.Contains("TMain.GetVar: Unknown variable; Variable=:"));
  EXPECT_TRUE(Log.Contains("TMain.SetVar: Unknown type=X"));
  EXPECT_EQ(Log.Count("TServerTCP.TCPServerExecute: Error set variable; Variable=x"), 1u) << "decoded";
  EXPECT_TRUE(Log.Contains("TMain.SetVar: Variable name error; Variable=:"));
  EXPECT_TRUE(Log.Contains("TServerTCP.TCPServerExecute: Error set variable; Variable=:"));

  const TVarGetResult i = Main->GetVar("i");
  EXPECT_EQ(i.Value, "6");
  EXPECT_EQ(i.Quality, 0) << "empty quality";
  EXPECT_NE(i.TimeStamp, 1) << "empty time stamp: now";
  const TVarGetAllResult all = Main->GetAllVar();
  ASSERT_EQ(all.Variables.size(), 3u);
  EXPECT_EQ(all.Variables[0].Name, std::string("\0\0\0", 3));
}

// How bytes become lines: empty lines, lone CR and LF, segmentation,
// pipelining and bytes above 127.
TEST_F(ServerTest, LineFraming) {
  const std::string set = SetLine("seg", "S", "1", "2", "one byte at a time") + "\r\n";
  std::vector<std::string> replies;
  RunClient([&] {
    Client client(Port);
    client.Send("\r\n\r\nGETALL\r\n");
    replies.push_back(client.Read());  // empty lines get no reply

    client.Send(SetLine("crlf", "S", "1", "2", "a\rb\nc\r") + "\r\n");
    replies.push_back(client.Read());
    client.Send("GET:" + B("crlf") + "\r\n");
    replies.push_back(client.Read());

    for (const char c : set) client.Send(std::string_view(&c, 1));
    replies.push_back(client.Read());

    client.Send(SetLine("multi", "I", "1", "2", "3") + "\r\nGET:" + B("multi") + "\r\nDEL:" + B("crlf") +
                "\r\nGETALL\r\n");
    for (int i = 0; i < 6; ++i) replies.push_back(client.Read());

    client.Send(SetLine("Gr\xC3\xBC\xC3\x9F" "e", "S", "1", "2", "Gr\xC3\xBC\xC3\x9F" "e\x80") + "\r\n");
    replies.push_back(client.Read());
    client.Send("GET:" + B("Gr\xC3\xBC\xC3\x9F" "e") + "\r\n");
    replies.push_back(client.Read());
  });
  EXPECT_EQ(replies, (std::vector<std::string>{
                         "DONE",
                         "ACK",
                         "VAR:S:1:2:a\rb\nc\r",
                         "ACK",
                         "ACK",
                         "VAR:I:1:2:3",
                         "ACK",
                         "VAR:" + B("multi") + ":I:1:2:3",
                         "VAR:" + B("seg") + ":S:1:2:one byte at a time",
                         "DONE",
                         "ACK",
                         "VAR:S:1:2:Gr????e?",
                     }));
  // The name travels as Base64 and arrives intact; the value as 7-bit ASCII.
  EXPECT_EQ(Main->GetVar("Gr\xC3\xBC\xC3\x9F" "e").Value, "Gr????e?");
}

// Values that entered the table by other roads (the table file, say) still
// go out as one ASCII line each: no CR LF inside a reply.
TEST_F(ServerTest, RepliesStayOneAsciiLine) {
  ASSERT_TRUE(Main->SetVar("n", "S", "1", "2", "\xC3\xA4\r\nGETALL").Result);
  std::vector<std::string> replies;
  RunClient([&] {
    Client client(Port);
    replies = client.Request("GET:" + B("n"));
    for (auto& line : client.Request("GETALL")) replies.push_back(std::move(line));
    for (auto& line : client.Request("GET:" + B("n"))) replies.push_back(std::move(line));
  });
  EXPECT_EQ(replies, (std::vector<std::string>{"VAR:S:1:2:??\nGETALL", "VAR:" + B("n") + ":S:1:2:??\nGETALL",
                                               "DONE", "VAR:S:1:2:??\nGETALL"}));
}

// A line of 16384 bytes is served; one byte more closes that connection
// without a reply, and other connections go on.
TEST_F(ServerTest, LineLengthLimit) {
  const std::string prefix = SetLine("long", "S", "1", "2", "");
  const std::string longest = prefix + std::string(16384 - prefix.size(), 'x');
  ASSERT_EQ(longest.size(), 16384u);
  const std::vector<std::string> tooLong = {std::string(16385, 'y') + "\r\n", std::string(16385, 'z')};

  std::vector<std::string> replies;
  RunClient([&] {
    Client other(Port);
    replies.push_back(other.Request(longest)[0]);
    for (const auto& bytes : tooLong) {
      Client offender(Port);
      offender.Send(bytes);
      const std::string reply = offender.Read();
      EXPECT_TRUE(reply == "<Closed>" || reply == "<Error>") << reply;
      replies.push_back(other.Request("GET:" + B("long"))[0]);
    }
  });
  const std::string var = "VAR:S:1:2:" + std::string(16384 - prefix.size(), 'x');
  EXPECT_EQ(replies, (std::vector<std::string>{"ACK", var, var}));
  EXPECT_TRUE(PumpUntil(
      [&] { return Log.Count("TServerTCP.TCPServerException: Line longer than 16384 bytes") == 2; }));
}

TEST_F(ServerTest, GetAllListsEveryVariableInNameOrder) {
  std::vector<std::string> names = {"a", "_", "A"};
  for (int i = 99; i >= 0; --i) names.push_back("v" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  std::vector<std::string> requests;
  for (const auto& name : names) requests.push_back(SetLine(name, "I", "192", "7", std::to_string(name.size())));
  requests.push_back("GETALL");
  const std::vector<std::string> replies = Converse(requests);

  std::sort(names.begin(), names.end());
  ASSERT_EQ(names[0], "A");
  ASSERT_EQ(names[1], "_");
  ASSERT_EQ(names[2], "a");
  std::vector<std::string> expected(names.size(), "ACK");
  for (const auto& name : names) {
    expected.push_back("VAR:" + B(name) + ":I:192:7:" + std::to_string(name.size()));
  }
  expected.push_back("DONE");
  EXPECT_EQ(replies, expected);
}

TEST_F(ServerTest, ConnectAndCloseLogsOneLineEach) {
  RunClient([&] { Client client(Port); });
  ASSERT_TRUE(PumpUntil([&] { return !Log.With("TServerTCP.TCPServerDisconnect: ").empty(); }));
  const auto connects = Log.With("TServerTCP.TCPServerConnect: Connect=127.0.0.1:");
  const auto disconnects = Log.With("TServerTCP.TCPServerDisconnect: Disconnect=127.0.0.1:");
  ASSERT_EQ(connects.size(), 1u);
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(connects[0].substr(connects[0].find('=')), disconnects[0].substr(disconnects[0].find('=')));
  EXPECT_TRUE(Log.With("TServerTCP.TCPServerExecute").empty());
  EXPECT_TRUE(Log.With("TServerTCP.TCPServerException").empty());
}

TEST_F(ServerTest, TwoClientsThousandSetsEach) {
  constexpr int Count = 1000;
  std::atomic<int> acks[2] = {0, 0};
  std::vector<std::function<void()>> bodies;
  for (int c = 0; c < 2; ++c) {
    bodies.push_back([&, c] {
      Client client(Port);
      for (int i = 0; i < Count; ++i) {
        const auto reply = client.Request(SetLine("shared", "S", "192", "1", std::to_string(c) + "-" + std::to_string(i)));
        if (reply[0] == "ACK") ++acks[c];
      }
    });
  }
  RunClients(std::move(bodies));
  EXPECT_EQ(acks[0].load(), Count);
  EXPECT_EQ(acks[1].load(), Count);
  const std::string value = Main->GetVar("shared").Value;
  EXPECT_TRUE(value == "0-999" || value == "1-999") << value;
}

// 200 clients for 10 seconds (and at most 2000 rounds each), every reply
// checked: each client sets and reads back its own variable, all of them
// write and read one shared variable, and now and then a client lists the
// whole table, which must be complete, ordered and hold its latest value.
TEST_F(ServerTest, TwoHundredClientsStress) {
  constexpr int Clients = 200;
  constexpr int MaxRounds = 2000;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::atomic<int> wrong{0};
  std::atomic<int> rounds{0};
  std::mutex sampleMutex;
  std::string sample;  // the first wrong reply
  std::vector<std::string> lastValue(Clients);  // each entry written by its own client only
  std::vector<std::function<void()>> bodies;
  for (int c = 0; c < Clients; ++c) {
    bodies.push_back([&, c] {
      const auto check = [&](bool AOk, const std::string& AReply) {
        if (AOk) return;
        if (wrong.fetch_add(1) == 0) {
          std::lock_guard<std::mutex> lock(sampleMutex);
          sample = "client " + std::to_string(c) + ": " + AReply;
        }
      };
      Client client(Port);
      const std::string own = "Stress.C" + std::to_string(1000 + c);
      for (int i = 0; i < MaxRounds && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string value = "v:" + std::to_string(c) + ":" + std::to_string(i);
        std::vector<std::string> reply = client.Request(SetLine(own, "S", "192", "1700000000", value));
        check(reply == std::vector<std::string>{"ACK"}, reply[0]);
        lastValue[static_cast<size_t>(c)] = value;
        reply = client.Request("GET:" + B(own));
        check(reply == std::vector<std::string>{"VAR:S:192:1700000000:" + value}, reply[0]);
        if (i % 5 == 0) {
          reply = client.Request(SetLine("Stress.Shared", "I", "7", "5", std::to_string(c)));
          check(reply == std::vector<std::string>{"ACK"}, reply[0]);
          reply = client.Request("GET:" + B("Stress.Shared"));
          int writer = -1;
          const std::string prefix = "VAR:I:7:5:";
          if (reply.size() == 1 && reply[0].starts_with(prefix)) writer = std::stoi(reply[0].substr(prefix.size()));
          check(writer >= 0 && writer < Clients, reply[0]);
        }
        if (i % 50 == 25) {
          reply = client.Request("GETALL");
          bool ordered = reply.size() >= 2 && reply.back() == "DONE";
          bool ownSeen = false;
          std::string previous;
          for (size_t l = 0; ordered && l + 1 < reply.size(); ++l) {
            const std::vector<std::string> fields = SplitToStrings(reply[l], ':', 6);
            ordered = fields.size() == 6 && fields[0] == "VAR" && (l == 0 || previous < Decode64(fields[1]));
            if (!ordered) break;
            previous = Decode64(fields[1]);
            if (previous == own) ownSeen = fields[5] == value;
          }
          check(ordered && ownSeen, reply.empty() ? "<no reply>" : reply.back());
        }
        rounds.fetch_add(1);
      }
    });
  }
  RunClients(std::move(bodies));
  EXPECT_EQ(wrong.load(), 0) << sample;
  EXPECT_GE(rounds.load(), Clients);
  for (int c = 0; c < Clients; ++c) {
    const TVarGetResult var = Main->GetVar("Stress.C" + std::to_string(1000 + c));
    EXPECT_EQ(var.Value, lastValue[static_cast<size_t>(c)]) << c;
  }
  EXPECT_TRUE(Log.With("TServerTCP.TCPServerExecute").empty());
  EXPECT_TRUE(Log.With("TServerTCP.TCPServerException").empty());
}

TEST_F(ServerTest, SecondStoreOnTheSamePortFails) {
  testsupport::TempDir secondDir;
  secondDir.Write("ZOMA_Store.INI", "[TCP]\r\nPort=" + std::to_string(Port) + "\r\n[Variables]\r\nSave=0\r\n");
  LogCapture secondLog;
  int endRequests = 0;
  auto second = std::make_unique<TMain>(&secondLog.Handler, [&] { ++endRequests; }, secondDir.Path().string());
  EXPECT_EQ(endRequests, 1);
  EXPECT_FALSE(second->ServerRunning());
  EXPECT_EQ(second->BoundPort(), 0);
  EXPECT_TRUE(secondLog.Contains("TMain.Create: Init TCP Server exception=Could not bind socket to 127.0.0.1:" +
                                 std::to_string(Port) + ": Address already in use"));
  EXPECT_EQ(secondLog.With("TServerTCP.Create: Waiting"), std::vector<std::string>{}) << "a listener ends it at once";
  second.reset();
  EXPECT_EQ(Converse({"GETALL"}), std::vector<std::string>{"DONE"}) << "the first store still serves";
}

// A port a 16-bit number cannot hold is a failed start, never another port
// (70000 would listen on 4464, where no client looks for the store).
TEST(ServerPortRangeTest, APortOutsideTheRangeFailsTheStart) {
  for (const char* port : {"70000", "65536", "-1"}) {
    SCOPED_TRACE(port);
    testsupport::TempDir dir;
    dir.Write("ZOMA_Store.INI", std::string("[TCP]\r\nIP=127.0.0.1\r\nPort=") + port + "\r\n[Variables]\r\nSave=0\r\n");
    LogCapture log;
    int endRequests = 0;
    TMain store(&log.Handler, [&] { ++endRequests; }, dir.Path().string());
    EXPECT_EQ(endRequests, 1);
    EXPECT_FALSE(store.ServerRunning());
    EXPECT_TRUE(log.Contains(std::string("TMain.Create: Init TCP Server exception=Port ") + port +
                             " is outside 0 to 65535"));
  }
}

TEST_F(ServerTest, WarnsWhenListeningBeyondLoopback) {
  struct Case {
    const char* IP;
    const char* Warning;  // nullptr: none
  };
  const Case cases[] = {
      {"", "TServerTCP.Create: Warning: listening on every local IPv4 address; the store protocol has no authentication"},
      {"0.0.0.0", "TServerTCP.Create: Warning: listening on 0.0.0.0; the store protocol has no authentication"},
      {"127.0.0.1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.IP);
    testsupport::TempDir dir;
    dir.Write("ZOMA_Store.INI", std::string("[TCP]\r\nIP=") + c.IP + "\r\nPort=0\r\n[Variables]\r\nSave=0\r\n");
    LogCapture log;
    TMain store(&log.Handler, [] {}, dir.Path().string());
    ASSERT_TRUE(store.ServerRunning());
    const auto warnings = log.With("TServerTCP.Create: Warning:");
    if (c.Warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{c.Warning});
      // Reachable over loopback as well.
      const uint16_t port = store.BoundPort();
      std::vector<std::string> replies;
      RunClient([&] { replies = Client(port).Request("GETALL"); });
      EXPECT_EQ(replies, std::vector<std::string>{"DONE"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

// Clients keep writing (some on one connection, some connecting anew for
// every request) while the store stops: the stop ends every connection,
// joins its thread and returns; nothing crashes or hangs.
TEST_F(ServerTest, StopWhileClientsWrite) {
  constexpr int Clients = 8;
  std::atomic<int> acks{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < Clients; ++c) {
    threads.emplace_back([&, c, port = Port] {
      const std::string request = SetLine("v" + std::to_string(c), "I", "1", "2", "3") + "\r\n";
      try {
        std::unique_ptr<Client> client;
        for (;;) {
          if (!client || c % 2 == 1) client = std::make_unique<Client>(port);
          client->Send(request);
          if (client->Read() != "ACK") return;
          ++acks;
        }
      } catch (const std::exception&) {
        // Refused or reset once the store is gone.
      }
    });
  }
  EXPECT_TRUE(PumpUntil([&] { return acks.load() >= 400; }));
  Main.reset();
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(Log.Contains("TMain.Destroy"));
  EXPECT_EQ(Log.With("TServerTCP.TCPServerConnect: ").size(), Log.With("TServerTCP.TCPServerDisconnect: ").size())
      << "every connection ended before the stop returned";
}

// An orderly stop while many readers list a large table, most of them
// waiting for a listing buffer: their connections end quietly, with no line
// that tells of a reply not taken.
TEST_F(ServerTest, AStopDuringListingsLogsNoDroppedReplies) {
  constexpr int Variables = 20000;
  constexpr int Readers = 60;
  for (int i = 0; i < Variables; ++i) {
    ASSERT_TRUE(Main->SetVar("V." + std::to_string(i), "S", "192", "1", "value").Result);
  }
  std::atomic<int> listings{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < Readers; ++r) {
    readers.emplace_back([&, port = Port] {
      try {
        Client client(port);
        for (;;) {
          client.Send("GETALL\r\n");
          std::string line;
          // A reader waiting its turn for a buffer on a busy machine goes on
          // waiting: one that left would rightly be logged as not taking
          // its reply.
          do {
            line = client.Read();
          } while (line.starts_with("VAR:") || line == "<Timeout>");
          if (line != "DONE") return;
          ++listings;
        }
      } catch (const std::exception&) {
        // Closed by the stop.
      }
    });
  }
  // The readers are listing, most of them waiting for a buffer at any time.
  EXPECT_TRUE(PumpUntil([&] { return listings.load() >= 10; }, 60s));
  Main.reset();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(Log.With("TServerTCP.TCPServerExecute: Reply not taken"), std::vector<std::string>{});
  EXPECT_EQ(Log.With("TServerTCP.TCPServerConnect: ").size(), Log.With("TServerTCP.TCPServerDisconnect: ").size());
}

// A listing goes out in pieces with other requests between them. Whatever
// writers and deleters do meanwhile, every listing is in strictly ascending
// name order, every line whole and a value that was written, and every
// variable that nobody deletes is in it exactly once.
TEST_F(ServerTest, ListingsInPiecesStayOrderedAndWholeWhileOthersWrite) {
  // About 150 KB of listing: several pieces.
  constexpr int Kept = 3000;
  std::vector<std::string> fill;
  char name[32];
  for (int i = 0; i < Kept; ++i) {
    std::snprintf(name, sizeof name, "N.%05d", i);
    fill.push_back(SetLine(name, "S", "192", "1", "0"));
  }
  RunClient([&] {
    Client client(Port);
    for (const auto& line : fill) client.Send(line + "\r\n");
    for (int i = 0; i < Kept; ++i) ASSERT_EQ(client.Read(), "ACK");
  });

  std::atomic<bool> listing{true};
  std::vector<std::function<void()>> bodies;
  for (int w = 0; w < 3; ++w) {
    bodies.push_back([&, w] {
      Client client(Port);
      for (int n = 1; listing.load(); ++n) {
        char target[32];
        std::snprintf(target, sizeof target, "N.%05d", (n * 7919 + w * 1000) % Kept);
        ASSERT_EQ(client.Request(SetLine(target, "S", "192", "1", "w" + std::to_string(w) + "." + std::to_string(n)))[0],
                  "ACK");
        // Names that come and go, between the kept ones.
        std::snprintf(target, sizeof target, "N.%05d.x%d", (n * 104729) % Kept, w);
        ASSERT_EQ(client.Request(SetLine(target, "S", "192", "1", "x"))[0], "ACK");
        ASSERT_EQ(client.Request("DEL:" + B(target))[0], "ACK");
      }
    });
  }
  bodies.push_back([&] {
    Client client(Port);
    for (int round = 0; round < 5; ++round) {
      const std::vector<std::string> lines = client.Request("GETALL");
      ASSERT_EQ(lines.back(), "DONE");
      std::string previous;
      int kept = 0;
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto var = storeprotocol::ParseVarWithNameReply(lines[i]);
        ASSERT_TRUE(var.has_value()) << lines[i];
        if (i > 0) {
          ASSERT_LT(TVariableStore::CompareNames(previous, var->Name), 0) << previous << " " << var->Name;
        }
        previous = var->Name;
        if (var->Name.size() == 7) {
          ++kept;
          ASSERT_TRUE(var->Value == "0" || var->Value.starts_with("w")) << lines[i];
        } else {
          ASSERT_EQ(var->Value, "x") << lines[i];
        }
      }
      EXPECT_EQ(kept, Kept) << "round " << round;
    }
    listing.store(false);
  });
  RunClients(std::move(bodies));
}

// ---- the listening port ----

// A TMain started on APort in a folder of its own; counts its requests to
// end and how long its start took.
struct PortStore {
  explicit PortStore(uint16_t APort, std::shared_ptr<platform::StopSignal> AStop = nullptr) {
    Dir.Write("ZOMA_Store.INI", "[TCP]\r\nPort=" + std::to_string(APort) + "\r\n[Variables]\r\nSave=0\r\n");
    const auto start = std::chrono::steady_clock::now();
    Main = std::make_unique<TMain>(&Log.Handler, [this] { ++EndRequests; }, Dir.Path().string(), std::move(AStop));
    Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  testsupport::TempDir Dir;
  LogCapture Log;
  int EndRequests = 0;
  double Seconds = 0;
  std::unique_ptr<TMain> Main;
};

// A port held only by connections (here one in TIME-WAIT) is tried again
// for two minutes by the clock, with a line every few seconds, before the
// start fails as it would have at once. The clock runs 40 times as fast.
TEST(ServerPortTest, APortHeldByConnectionsIsWaitedForTwoMinutes) {
  const uint16_t port = testsupport::PortInTimeWait();
  ASSERT_NE(port, 0);
  const auto realStart = std::chrono::steady_clock::now();
  const platform::SystemTime clockStart = std::chrono::system_clock::now();
  platform::SetClock([=] {
    return clockStart + std::chrono::duration_cast<platform::SystemTime::duration>(
                            (std::chrono::steady_clock::now() - realStart) * 40);
  });
  PortStore store(port);
  const double clockSeconds = std::chrono::duration<double>(platform::Now() - clockStart).count();
  platform::SetClock(nullptr);

  const std::string failure = "Could not bind socket to 127.0.0.1:" + std::to_string(port) + ": Address already in use";
  EXPECT_FALSE(store.Main->ServerRunning());
  EXPECT_EQ(store.EndRequests, 1);
  EXPECT_TRUE(store.Log.Contains("TMain.Create: Init TCP Server exception=" + failure));
  EXPECT_GE(clockSeconds, 120);
  EXPECT_LT(store.Seconds, 20);
  const auto waits = store.Log.With("TServerTCP.Create: Waiting for the port; ");
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits[0], "TServerTCP.Create: Waiting for the port; " + failure);
  // One line at the first failure, then one per 5 s of the clock at most.
  EXPECT_LE(static_cast<double>(waits.size()), clockSeconds / 5 + 1);
  EXPECT_GE(waits.size(), 5u);
}

// A listener on the port ends the start at once; a stop request ends the
// wait at once and is no failure (the host stops as asked).
TEST(ServerPortTest, AListenerOrAStopEndsTheWaitAtOnce) {
  {
    platform::TcpServer listener([](platform::TcpConnection&) {});
    listener.Bind("127.0.0.1", 0);
    listener.Start();
    PortStore store(listener.BoundPort());
    EXPECT_FALSE(store.Main->ServerRunning());
    EXPECT_EQ(store.EndRequests, 1);
    EXPECT_LT(store.Seconds, 2);
    EXPECT_EQ(store.Log.With("TServerTCP.Create: Waiting"), std::vector<std::string>{});
  }
  const uint16_t port = testsupport::PortInTimeWait();
  ASSERT_NE(port, 0);
  auto stop = std::make_shared<platform::StopSignal>();
  std::thread stopper([stop] {
    std::this_thread::sleep_for(1200ms);
    stop->Signal();
  });
  PortStore store(port, stop);
  stopper.join();
  EXPECT_FALSE(store.Main->ServerRunning());
  EXPECT_EQ(store.EndRequests, 0);
  EXPECT_LT(store.Seconds, 3);
  EXPECT_TRUE(store.Log.Contains("TMain.Create: Init TCP Server exception=Could not bind socket to 127.0.0.1:" +
                                 std::to_string(port) +
                                 ": Address already in use; stopped while waiting for the port"));
  EXPECT_EQ(store.Log.With("TServerTCP.Create: Waiting").size(), 1u);
}

}  // namespace
