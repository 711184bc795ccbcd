// Tests of the store client: exact request lines and reply handling against
// scripted peers (a TcpServer on 127.0.0.1, port 0, that records every line
// and answers with scripted bytes), and round trips against the real store
// running in this process. The gtest thread is the main thread: while a
// client talks to the real store from another thread it serves the store's
// synchronized calls.
#include "common/UnitStoreClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/StoreProtocol.h"
#include "common/UnitLogHandler.h"
#include "common/UnitProject.h"
#include "common/UnitTools.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/TcpClient.h"
#include "platform/TcpServer.h"
#include "platform/Thread.h"
#include "store/UnitMain.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using platform::ReadStatus;
using platform::TcpConnection;
using platform::TcpServer;

// Bound for condition waits that succeed at once unless the test fails.
constexpr auto LongWait = 10s;

// ---- Scripted peer -----------------------------------------------------

// Answers each received line with the bytes its responder returns (nothing
// for an empty text) and records every line and connection.
class ScriptedPeer {
 public:
  // AConnection counts connections from 0 in the order they were accepted.
  using Responder = std::function<std::string(const std::string& ALine, int AConnection)>;

  explicit ScriptedPeer(Responder AResponder, uint16_t APort = 0)
      : FResponder(std::move(AResponder)), FServer([this](TcpConnection& c) { Serve(c); }) {
    FServer.Bind("127.0.0.1", APort);
    FServer.Start();
  }
  ~ScriptedPeer() { FServer.Stop(); }

  uint16_t Port() const { return FServer.BoundPort(); }
  // Closes the listener and every connection, as a stopping store does.
  void Stop() { FServer.Stop(); }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLines;
  }
  int Connections() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FConnections;
  }
  bool WaitForLines(size_t ACount) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, LongWait, [&] { return FLines.size() >= ACount; });
  }

 private:
  void Serve(TcpConnection& AConnection) {
    int index = 0;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      index = FConnections++;
    }
    std::string line;
    while (AConnection.ReadLine(line, -1) == ReadStatus::Ok) {
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FLines.push_back(line);
      }
      FChanged.notify_all();
      const std::string reply = FResponder(line, index);
      if (reply.empty()) continue;
      try {
        AConnection.Send(reply);
      } catch (const platform::Exception&) {
        return;  // the client has gone
      }
    }
  }

  Responder FResponder;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
  int FConnections = 0;
  TcpServer FServer;  // last: stopped before the members its threads use
};

// A store that accepts everything and holds nothing.
std::string AckAll(const std::string& ALine, int) {
  const std::string_view word = storeprotocol::FirstWord(ALine);
  if (word == "GET") return "VAR:I:192:1:5\r\n";
  if (word == "GETALL") return "DONE\r\n";
  return "ACK\r\n";
}

// Records the client's log lines.
class LogLines {
 public:
  TStoreClient_ProcMeldung Callback() {
    return [this](const std::string& ALine) {
      std::lock_guard<std::mutex> lock(FMutex);
      FLines.push_back(ALine);
    };
  }
  // The lines so far, forgotten afterwards. Connection lines are left out
  // unless asked for.
  std::vector<std::string> Take(bool AWithConnecting = false) {
    std::lock_guard<std::mutex> lock(FMutex);
    std::vector<std::string> result;
    for (const std::string& line : FLines) {
      if (AWithConnecting || line.rfind("TStoreClient.CheckConnection:", 0) != 0) {
        result.push_back(line);
      }
    }
    FLines.clear();
    return result;
  }

 private:
  std::mutex FMutex;
  std::vector<std::string> FLines;
};

// A port on which nothing listens.
uint16_t ClosedPort() {
  TcpServer server([](TcpConnection&) {});
  server.Bind("127.0.0.1", 0);
  return server.BoundPort();
}

std::string ConnectingLine(uint16_t APort) {
  return "TStoreClient.CheckConnection: Connecting; Port=" + std::to_string(APort) +
         "; Host=127.0.0.1";
}

// Fixes the wall clock for the writes that stamp the current time.
class FixedClock {
 public:
  FixedClock() {
    platform::SetClock([] { return platform::SystemTime(std::chrono::seconds(1700000000)); });
  }
  ~FixedClock() { platform::SetClock(nullptr); }
};

// The real clock, which Skip moves on: time passes without sleeping.
class MovableClock {
 public:
  MovableClock() {
    platform::SetClock([this] { return std::chrono::system_clock::now() + FOffset.load(); });
  }
  ~MovableClock() { platform::SetClock(nullptr); }
  void Skip(std::chrono::milliseconds ATime) { FOffset = FOffset.load() + ATime; }
  // Past a failed connect's hold-off.
  void SkipHoldOff() { Skip(std::chrono::milliseconds(TStoreClient::ConnectHoldOffMs)); }

 private:
  std::atomic<std::chrono::milliseconds> FOffset{std::chrono::milliseconds(0)};
};

// ---- Request lines -----------------------------------------------------

TEST(StoreClientWire, SendsExactRequestLinesOverOneConnection) {
  FixedClock clock;
  const std::string now = std::to_string(GetUnixTime());
  ScriptedPeer peer(AckAll);
  LogLines log;
  TStoreClient client("127.0.0.1", peer.Port(), log.Callback());
  EXPECT_FALSE(client.Connected());

  struct Case {
    std::function<bool()> Run;
    std::string Line;
  };
  const std::vector<Case> cases = {
      {[&] { return client.WriteStr("Temp", "a:b:c", 192, 1700000000); },
       "SET:VGVtcA==:S:192:1700000000:a:b:c"},
      {[&] { return client.WriteInt("Kühlraum", -42, 0, -5); }, "SET:S8O8aGxyYXVt:I:0:-5:-42"},
      {[&] { return client.WriteFloat("Temp", 21.5, 65535, 0); }, "SET:VGVtcA==:F:65535:0:21.5"},
      {[&] { return client.WriteFloat("Temp", 0.1, 192, 1); }, "SET:VGVtcA==:F:192:1:0.1"},
      {[&] { return client.WriteFloat("Temp", 1e100, 192, 1); }, "SET:VGVtcA==:F:192:1:1E100"},
      {[&] { return client.WriteBit("Temp", true, 192, 1); }, "SET:VGVtcA==:B:192:1:-1"},
      {[&] { return client.WriteBit("Temp", false, 192, 1); }, "SET:VGVtcA==:B:192:1:0"},
      {[&] { return client.WriteStr("Temp", "Grüße", 192, 1); }, "SET:VGVtcA==:S:192:1:Gr??e"},
      {[&] { return client.WriteStr("Temp", "", 192, 1); }, "SET:VGVtcA==:S:192:1:"},
      {[&] { return client.Write("Temp", "s", "x", 7, 8); }, "SET:VGVtcA==:s:7:8:x"},
      {[&] { return client.WriteInt("Temp", 7); }, "SET:VGVtcA==:I:192:" + now + ":7"},
      {[&] { return client.WriteFloat("Temp", -2.5); }, "SET:VGVtcA==:F:192:" + now + ":-2.5"},
      {[&] { return client.WriteStr("Temp", "x"); }, "SET:VGVtcA==:S:192:" + now + ":x"},
      {[&] { return client.WriteBit("Temp", true); }, "SET:VGVtcA==:B:192:" + now + ":-1"},
      {[&] {
         client.Delete("Kühlraum");
         return true;
       },
       "DEL:S8O8aGxyYXVt"},
      {[&] {
         TStoreClient_Value value;
         return client.ReadVar("Temp", value) && value == TStoreClient_Value(int64_t{5});
       },
       "GET:VGVtcA=="},
      {[&] { return client.ReadAllVar().empty(); }, "GETALL"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_TRUE(c.Run()) << c.Line;
    expected.push_back(c.Line);
  }
  EXPECT_EQ(peer.Lines(), expected);
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_TRUE(client.Connected());
  // Only the first request connects, and only it logs.
  EXPECT_EQ(log.Take(true), (std::vector<std::string>{ConnectingLine(peer.Port()),
                                                      "TStoreClient.CheckConnection: Connected!"}));
}

// ---- Replies -----------------------------------------------------------

// A peer that answers every line with whatever the test set last.
class ReplyPeer {
 public:
  ReplyPeer()
      : FPeer([this](const std::string&, int) {
          std::lock_guard<std::mutex> lock(FMutex);
          return FReply;
        }) {}
  void SetReply(std::string AReply) {
    std::lock_guard<std::mutex> lock(FMutex);
    FReply = std::move(AReply);
  }
  ScriptedPeer& Peer() { return FPeer; }

 private:
  std::mutex FMutex;
  std::string FReply;
  ScriptedPeer FPeer;  // last: its threads read FReply
};

TEST(StoreClientReplies, ErrorsUnexpectedLinesAndShortReplies) {
  ReplyPeer peer;
  LogLines log;
  TStoreClient client("127.0.0.1", peer.Peer().Port(), log.Callback());

  struct Case {
    const char* Title;
    std::string Reply;
    std::function<void()> Run;  // checks the result itself
    std::vector<std::string> Log;
    bool Drops;  // the client gives up its connection
  };
  const std::vector<Case> cases = {
      {"ERR to a set", "ERR\r\n", [&] { EXPECT_FALSE(client.WriteInt("A", 1)); },
       {"TStoreClient.Write: error writing; Variable=A"}, false},
      {"a set answered by more than ACK", "ACK:1\r\n", [&] { EXPECT_FALSE(client.WriteInt("A", 1)); },
       {"TStoreClient.Write: error writing; Variable=A"}, false},
      {"unexpected and empty lines before the reply", "HELLO\r\n\r\nUNKNOWN\r\nACK\r\n",
       [&] { EXPECT_TRUE(client.WriteInt("A", 1)); },
       {"TStoreClient.ReadUntil: Unexpected data=[HELLO]",
        "TStoreClient.ReadUntil: Unexpected data=[UNKNOWN]"},
       false},
      {"ERR to a delete", "ERR\r\n", [&] { client.Delete("A"); },
       {"TStoreClient.Delete: error delete; Variable=A"}, false},
      {"ERR to a get", "ERR\r\n",
       [&] {
         TStoreClient_Value value = int64_t{1};
         EXPECT_FALSE(client.ReadVar("A", value));
         EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
       },
       {"Error reading variable=A - Server response=ERR"}, false},
      {"ERR to a typed read", "ERR\r\n",
       [&] {
         try {
           client.ReadInt("A");
           ADD_FAILURE() << "no exception";
         } catch (const platform::EConvertError&) {
           ADD_FAILURE() << "a conversion error";
         } catch (const platform::Exception& e) {
           EXPECT_STREQ(e.what(), "ReadInt error");
         }
       },
       {"Error reading variable=A - Server response=ERR"}, false},
      {"VAR with four fields: an empty value", "VAR:S:7:5\r\n",
       [&] {
         TStoreClient_Value value;
         uint16_t quality = 0;
         int64_t timeStamp = 0;
         EXPECT_TRUE(client.ReadVar("A", value, quality, timeStamp));
         EXPECT_EQ(value, TStoreClient_Value(std::string()));
         EXPECT_EQ(quality, 7);
         EXPECT_EQ(timeStamp, 5);
       },
       {}, false},
      {"VAR with four fields: an empty integer", "VAR:I:192:5\r\n",
       [&] {
         TStoreClient_Value value;
         EXPECT_FALSE(client.ReadVar("A", value));
       },
       {"Read variable=A; Exception='' is not a valid integer value"}, true},
      // Three fields: the missing time stamp is a number that does not parse.
      {"VAR with three fields", "VAR:S:192\r\n",
       [&] {
         TStoreClient_Value value = int64_t{1};
         EXPECT_FALSE(client.ReadVar("A", value));
         EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
       },
       {"Read variable=A; Exception='' is not a valid integer value"}, true},
      // Fewer than three fields: no answer, no log line, the connection stays.
      {"VAR with the kind only", "VAR:I\r\n",
       [&] {
         TStoreClient_Value value = int64_t{1};
         EXPECT_FALSE(client.ReadVar("A", value));
         EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
       },
       {}, false},
      {"VAR alone", "VAR\r\n",
       [&] {
         TStoreClient_Value value;
         EXPECT_FALSE(client.ReadVar("A", value));
       },
       {}, false},
      {"VAR alone to a typed read", "VAR\r\n",
       [&] {
         EXPECT_THROW(client.ReadStr("A"), platform::Exception);
       },
       {}, false},
      {"VAR after a stray ACK, value with colons", "ACK\r\nVAR:S:65543:-9:x:y\r\n",
       [&] {
         TStoreClient_Value value;
         uint16_t quality = 0;
         int64_t timeStamp = 0;
         EXPECT_TRUE(client.ReadVar("A", value, quality, timeStamp));
         EXPECT_EQ(value, TStoreClient_Value(std::string("x:y")));
         EXPECT_EQ(quality, 7);  // low 16 bits of 65543
         EXPECT_EQ(timeStamp, -9);
       },
       {"TStoreClient.ReadUntil: Unexpected data=[ACK]"}, false},
      {"bytes above 127 read as ?", "VAR:S:192:1:Gr\xC3\xBC\r\n",
       [&] { EXPECT_EQ(client.ReadStr("A"), "Gr??"); }, {}, false},
      {"ERR to a listing", "ERR\r\n", [&] { EXPECT_TRUE(client.ReadAllVar().empty()); },
       {"TStoreClient.ReadAllVar: Error reading"}, false},
      {"a value that does not parse", "VAR:I:192:1:abc\r\n",
       [&] {
         TStoreClient_Value value;
         EXPECT_FALSE(client.ReadVar("A", value));
         EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
       },
       {"Read variable=A; Exception='abc' is not a valid integer value"}, true},
      {"a quality that does not parse", "VAR:I:q:1:5\r\n",
       [&] {
         TStoreClient_Value value;
         EXPECT_FALSE(client.ReadVar("A", value));
       },
       {"Read variable=A; Exception='q' is not a valid integer value"}, true},
  };
  int connections = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    peer.SetReply(c.Reply);
    c.Run();
    EXPECT_EQ(log.Take(), c.Log);
    EXPECT_EQ(client.Connected(), !c.Drops);
    EXPECT_EQ(peer.Peer().Connections(), connections);
    if (c.Drops) ++connections;
  }
}

TEST(StoreClientReplies, ReadAllVarParsesEveryLineOfAListing) {
  const std::string listing =
      "VAR:" + Encode64("b") + ":I:192:5:42\r\n" +
      "VAR:" + Encode64("Kühl") + ":S:0:-3:a:b:c\r\n" +
      "VAR:" + Encode64("f") + ":F:1:1:2.5\r\n" +
      "VAR:" + Encode64("t") + ":B:192:1:True\r\n" +
      "VAR:" + Encode64("x") + ":X:192:1:whatever\r\n" +
      "VAR:c2hvcnQ=:I:1\r\n" +  // too few fields: skipped
      "VAR:" + Encode64("bad") + ":I:192:1:zz\r\n" +
      "VAR:" + Encode64("q") + ":S:abc:1:v\r\n" +
      "DONE\r\n";
  ScriptedPeer peer([&](const std::string&, int) { return listing; });
  LogLines log;
  TStoreClient client("127.0.0.1", peer.Port(), log.Callback());

  const TStoreClient_Variables vars = client.ReadAllVar();
  ASSERT_EQ(vars.size(), 7u);
  struct Expected {
    std::string Name;
    TStoreClient_Value Value;
    uint16_t Quality;
    int64_t TimeStamp;
  };
  const std::vector<Expected> expected = {
      {"b", int64_t{42}, 192, 5},
      {"Kühl", std::string("a:b:c"), 0, -3},
      {"f", 2.5, 1, 1},
      {"t", true, 192, 1},
      {"x", std::monostate{}, 192, 1},
      {"bad", std::monostate{}, 0, 0},         // nothing after the name
      {"q", std::string("v"), 0, 0},           // the value came before the bad quality
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(vars[i].Name, expected[i].Name);
    EXPECT_EQ(vars[i].Value, expected[i].Value);
    EXPECT_EQ(vars[i].Quality, expected[i].Quality);
    EXPECT_EQ(vars[i].TimeStamp, expected[i].TimeStamp);
  }
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{
                "TStoreClient.ReadAllVar: Type case exception='zz' is not a valid integer value",
                "TStoreClient.ReadAllVar: Type case exception='abc' is not a valid integer value"}));
  EXPECT_TRUE(client.Connected());
}

// ---- Typed reads -------------------------------------------------------

TEST(StoreClientTyped, ConvertsEveryKindAsAsked) {
  // Kind, quality, time stamp and value of a get reply; nullopt where the
  // read raises a conversion error.
  struct Case {
    std::string Var;
    std::optional<int64_t> Int;
    std::optional<double> Float;
    std::optional<std::string> Str;
    std::optional<bool> Bit;
  };
  const std::vector<Case> cases = {
      {"I:192:1:42", 42, 42.0, "42", true},
      {"I:192:1:-7", -7, -7.0, "-7", true},
      {"I:192:1:0", 0, 0.0, "0", false},
      {"F:192:1:2.9", 2, 2.9, "2.9", true},
      {"F:192:1:-2.9", -2, -2.9, "-2.9", true},
      {"F:192:1:0", 0, 0.0, "0", false},
      {"F:192:1:1E300", std::nullopt, 1e300, "1E300", true},
      {"F:192:1:NAN", std::nullopt, std::nullopt, "NAN", true},
      {"S:192:1:123", 123, 123.0, "123", true},
      {"S:192:1:1.5", std::nullopt, 1.5, "1.5", true},
      {"S:192:1:abc", std::nullopt, std::nullopt, "abc", std::nullopt},
      {"S:192:1:tRuE", std::nullopt, std::nullopt, "tRuE", true},
      {"S:192:1:", std::nullopt, std::nullopt, "", std::nullopt},
      {"B:192:1:-1", -1, -1.0, "-1", true},
      {"B:192:1:0", 0, 0.0, "0", false},
      {"B:192:1:False", 0, 0.0, "0", false},
      {"B:192:1:5", -1, -1.0, "-1", true},
      {"X:192:1:whatever", 0, 0.0, "", false},
  };
  std::map<std::string, std::string> replies;
  for (size_t i = 0; i < cases.size(); ++i) {
    replies["GET:" + Encode64("v" + std::to_string(i))] = "VAR:" + cases[i].Var + "\r\n";
  }
  replies["GET:" + Encode64("q")] = "VAR:I:65535:1700000000:3\r\n";
  ScriptedPeer peer([&](const std::string& ALine, int) { return replies.at(ALine); });
  TStoreClient client("127.0.0.1", peer.Port(), nullptr);

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "v" + std::to_string(i);
    SCOPED_TRACE(c.Var);
    if (c.Int) {
      EXPECT_EQ(client.ReadInt(name), *c.Int);
    } else {
      EXPECT_THROW(client.ReadInt(name), platform::EConvertError);
    }
    if (c.Float) {
      EXPECT_DOUBLE_EQ(client.ReadFloat(name), *c.Float);
    } else if (c.Var.rfind("F:", 0) == 0) {
      EXPECT_TRUE(std::isnan(client.ReadFloat(name)));
    } else {
      EXPECT_THROW(client.ReadFloat(name), platform::EConvertError);
    }
    if (c.Str) {
      EXPECT_EQ(client.ReadStr(name), *c.Str);
    } else {
      EXPECT_THROW(client.ReadStr(name), platform::EConvertError);
    }
    if (c.Bit) {
      EXPECT_EQ(client.ReadBit(name), *c.Bit);
    } else {
      EXPECT_THROW(client.ReadBit(name), platform::EConvertError);
    }
  }
  // The long forms hand out quality and time stamp.
  uint16_t quality = 0;
  int64_t timeStamp = 0;
  EXPECT_EQ(client.ReadInt("q", quality, timeStamp), 3);
  EXPECT_EQ(quality, 65535);
  EXPECT_EQ(timeStamp, 1700000000);
  // Conversion errors are not connection errors.
  EXPECT_EQ(peer.Connections(), 1);
}

// ---- Connection --------------------------------------------------------

TEST(StoreClientConnection, UnreachableStoreAndMissingAddress) {
  MovableClock clock;
  const uint16_t port = ClosedPort();
  LogLines log;
  TStoreClient client("127.0.0.1", port, log.Callback());
  EXPECT_FALSE(client.WriteInt("A", 1));
  const std::vector<std::string> lines = log.Take(true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ConnectingLine(port));
  EXPECT_EQ(lines[1].rfind("TStoreClient.CheckConnection: Exception=", 0), 0u) << lines[1];
  // Within the hold-off every request fails as the store's absence makes it
  // fail, without an attempt and without a log line.
  TStoreClient_Value value;
  EXPECT_FALSE(client.ReadVar("A", value));
  EXPECT_TRUE(client.ReadAllVar().empty());
  EXPECT_THROW(client.ReadBit("A"), platform::Exception);
  client.Delete("A");
  EXPECT_FALSE(client.CheckConnection());
  EXPECT_FALSE(client.Connected());
  EXPECT_TRUE(log.Take(true).empty());
  // After it, each request tries anew and logs only its connection attempt.
  const std::vector<std::function<void()>> requests = {
      [&] { EXPECT_FALSE(client.ReadVar("A", value)); }, [&] { EXPECT_TRUE(client.ReadAllVar().empty()); },
      [&] { EXPECT_THROW(client.ReadBit("A"), platform::Exception); }, [&] { client.Delete("A"); }};
  for (const auto& request : requests) {
    clock.SkipHoldOff();
    request();
    const std::vector<std::string> later = log.Take(true);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0], ConnectingLine(port));
    EXPECT_EQ(later[1].rfind("TStoreClient.CheckConnection: Exception=", 0), 0u) << later[1];
  }
  // A clock set back ends the hold-off rather than stretching it.
  clock.Skip(-1h);
  EXPECT_FALSE(client.WriteInt("A", 1));
  EXPECT_EQ(log.Take(true).size(), 2u);

  // No address: nothing is tried and nothing logged.
  for (const auto& [host, p] : std::vector<std::pair<std::string, uint16_t>>{
           {"", storeprotocol::DefaultPort}, {"127.0.0.1", 0}}) {
    TStoreClient unset(host, p, log.Callback());
    EXPECT_FALSE(unset.CheckConnection());
    EXPECT_FALSE(unset.WriteStr("A", "x"));
    EXPECT_TRUE(unset.ReadAllVar().empty());
    EXPECT_TRUE(log.Take(true).empty());
  }
}

// During an outage a client that writes as fast as it can must not spin on
// connection attempts and flood its log: after a failed connect requests
// fail at once for the hold-off, and the failure is logged once per
// hold-off. Measured over one second of real time.
TEST(StoreClientConnection, OutageBoundsAttemptsAndLogLines) {
  const uint16_t port = ClosedPort();
  LogLines log;
  TStoreClient client("127.0.0.1", port, log.Callback());
  long requests = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 1s) {
    EXPECT_FALSE(client.WriteInt("A", requests));
    ++requests;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<std::string> lines = log.Take(true);
  const auto attempts = std::count(lines.begin(), lines.end(), ConnectingLine(port));
  // Shown only when a check fails: a passing test prints nothing.
  const std::string measured = std::to_string(requests) + " requests, " + std::to_string(attempts) +
                               " connection attempts and " + std::to_string(lines.size()) + " log lines in " +
                               std::to_string(seconds) + " s";
  EXPECT_GE(attempts, 1) << measured;
  EXPECT_LE(attempts, static_cast<long>(seconds * 1000 / TStoreClient::ConnectHoldOffMs) + 1) << measured;
  EXPECT_LE(lines.size(), static_cast<size_t>(2 * attempts)) << measured;
}

// ---- Mends -------------------------------------------------------------

TEST(StoreClientMends, LineEndsAndOverlongLinesAreNeverSent) {
  ScriptedPeer peer(AckAll);
  LogLines log;
  TStoreClient client("127.0.0.1", peer.Port(), log.Callback());

  const std::string crLf = "TStoreClient.Write: Value contains CR LF; Variable=A";
  for (const std::string& value : std::vector<std::string>{"a\r\nb", "\r\n", "x\n\r\n", "tail\r\n"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(client.WriteStr("A", value, 192, 1));
    EXPECT_EQ(log.Take(true), std::vector<std::string>{crLf});
    EXPECT_EQ(TStoreClient::WriteRefusal("A", "S", value, 192, 1), "Value contains CR LF");
  }
  for (const std::string& kind : std::vector<std::string>{"S\r\n", "S\n", "S:1"}) {
    EXPECT_FALSE(client.Write("A", kind, "x", 192, 1));
    EXPECT_EQ(log.Take(true), std::vector<std::string>{"TStoreClient.Write: Invalid kind; Variable=A"});
  }
  // The longest line the store accepts goes; one byte more does not.
  const size_t room = storeprotocol::MaxLineLength - storeprotocol::BuildSet("A", "S", 192, 1, "").size();
  for (const size_t size : {room + 1, size_t{16385}}) {
    EXPECT_FALSE(client.WriteStr("A", std::string(size, 'x'), 192, 1));
    EXPECT_EQ(log.Take(true), std::vector<std::string>{"TStoreClient.Write: Line too long; Variable=A"});
    EXPECT_EQ(TStoreClient::WriteRefusal("A", "S", std::string(size, 'x'), 192, 1), "Line too long");
  }
  EXPECT_EQ(TStoreClient::WriteRefusal("A", "S", std::string(room, 'x'), 192, 1), "");
  // Not a byte has gone out, not even a connection.
  EXPECT_EQ(peer.Connections(), 0);

  // Lone CR and lone LF are ordinary characters: the value goes unchanged,
  // and no CR LF pair appears on the wire but the line's own end.
  const std::vector<std::string> multiLine = {"line1\nline2", "a\rb", "tail\r", "\nhead", "\n\r", "\r"};
  for (const std::string& value : multiLine) {
    EXPECT_TRUE(client.WriteStr("A", value, 192, 1)) << value;
    EXPECT_EQ(TStoreClient::WriteRefusal("A", "S", value, 192, 1), "");
  }
  ASSERT_TRUE(peer.WaitForLines(multiLine.size()));
  const std::vector<std::string> sent = peer.Lines();
  ASSERT_EQ(sent.size(), multiLine.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i], "SET:QQ==:S:192:1:" + multiLine[i]);
    EXPECT_EQ(sent[i].find("\r\n"), std::string::npos);
  }
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(peer.Connections(), 1);

  EXPECT_TRUE(client.WriteStr("A", std::string(room, 'x'), 192, 1));
  ASSERT_EQ(peer.Lines().size(), multiLine.size() + 1);
  EXPECT_EQ(peer.Lines().back().size(), storeprotocol::MaxLineLength);
}

TEST(StoreClientMends, LateReplyNeverAnswersALaterRequest) {
  const std::string getA = "GET:" + Encode64("A");
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool lateSent = false;
  ScriptedPeer peer([&](const std::string& ALine, int AConnection) -> std::string {
    if (ALine != getA) return "VAR:I:192:1:222\r\n";
    if (AConnection != 0) return "VAR:I:192:1:111\r\n";
    // The first get is answered only after the client gave up on it.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, LongWait, [&] { return released; });
    lateSent = true;
    changed.notify_all();
    return "VAR:I:192:1:111\r\n";
  });
  LogLines log;
  TStoreClient client("127.0.0.1", peer.Port(), log.Callback());

  TStoreClient_Value value;
  EXPECT_FALSE(client.ReadVar("A", value));  // the reply window ends
  EXPECT_EQ(log.Take(), std::vector<std::string>{
                            "Error reading variable=A - Unknown response from server!"});
  EXPECT_FALSE(client.Connected());
  {
    std::unique_lock<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, LongWait, [&] { return lateSent; }));
  }
  // The late 111 went to a closed connection; B gets its own value.
  EXPECT_EQ(client.ReadInt("B"), 222);
  EXPECT_EQ(peer.Connections(), 2);
}

TEST(StoreClientMends, NextWriteAfterAStoreRestartSucceeds) {
  MovableClock clock;
  LogLines log;
  auto first = std::make_unique<ScriptedPeer>(AckAll);
  const uint16_t port = first->Port();
  TStoreClient client("127.0.0.1", port, log.Callback());
  ASSERT_TRUE(client.WriteInt("A", 1));

  // Restart: the old connection is closed by the peer; the next write alone
  // must notice and reconnect.
  first.reset();
  ScriptedPeer second(AckAll, port);
  EXPECT_TRUE(client.WriteInt("A", 2));
  EXPECT_EQ(second.Lines().size(), 1u);

  // With the store down a write fails; the first one after its start and
  // after the failed connect's hold-off works.
  second.Stop();
  EXPECT_FALSE(client.WriteInt("A", 3));
  ScriptedPeer third(AckAll, port);
  EXPECT_FALSE(client.WriteInt("A", 4));
  EXPECT_EQ(third.Connections(), 0);
  clock.SkipHoldOff();
  EXPECT_TRUE(client.WriteInt("A", 5));
  const std::vector<std::string> lines = log.Take();
  EXPECT_EQ(lines, std::vector<std::string>{});
}

// A store at its connection cap accepts and closes at once: that counts as
// a failed connect, so the client does not spin on it either.
TEST(StoreClientMends, ConnectionClosedBeforeItsFirstReplyHoldsOff) {
  MovableClock clock;
  TcpServer full([](TcpConnection&) {});  // closes every connection at once
  full.Bind("127.0.0.1", 0);
  full.Start();
  LogLines log;
  TStoreClient client("127.0.0.1", full.BoundPort(), log.Callback());
  EXPECT_FALSE(client.WriteInt("A", 1));
  EXPECT_FALSE(log.Take(true).empty());
  EXPECT_FALSE(client.WriteInt("A", 2));
  EXPECT_TRUE(log.Take(true).empty());
  clock.SkipHoldOff();
  EXPECT_FALSE(client.WriteInt("A", 3));
  EXPECT_FALSE(log.Take(true).empty());
}

TEST(StoreClientMends, StaleLinesAreDroppedBeforeTheNextRequest) {
  int count = 0;
  ScriptedPeer peer([&](const std::string&, int) {
    // The first reply carries a second ACK that answers nothing.
    return ++count == 1 ? std::string("ACK\r\nACK\r\n") : std::string("ERR\r\n");
  });
  LogLines log;
  TStoreClient client("127.0.0.1", peer.Port(), log.Callback());
  EXPECT_TRUE(client.WriteInt("A", 1));
  EXPECT_FALSE(client.WriteInt("A", 2));  // answered by ERR, not by the stale ACK
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"TStoreClient.ReadUntil: Unexpected data=[ACK]",
                                                  "TStoreClient.Write: error writing; Variable=A"}));
  EXPECT_EQ(peer.Connections(), 1);
}

TEST(StoreClientMends, SharedClientSerialisesRequestsAndCallbackMayUseIt) {
  ScriptedPeer peer(AckAll);
  TStoreClient* self = nullptr;
  std::atomic<int> callbacks{0};
  // The callback uses the client itself: it must not deadlock.
  TStoreClient client("127.0.0.1", peer.Port(), [&](const std::string&) {
    self->Connected();
    ++callbacks;
  });
  self = &client;

  constexpr int PerThread = 200;
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& AName) {
    for (int i = 0; i < PerThread; ++i) {
      if (!client.WriteInt(AName, i)) ++failures;
    }
  };
  std::thread other(writer, "T1");
  writer("T0");
  other.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(callbacks.load(), 2);  // the one connection's two lines
  EXPECT_EQ(peer.Connections(), 1);

  // Every line arrived whole, and each thread's values in order.
  std::map<std::string, int> next;
  const std::vector<std::string> lines = peer.Lines();
  ASSERT_EQ(lines.size(), 2u * PerThread);
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = SplitToStrings(line, ':', -1);
    ASSERT_EQ(fields.size(), 6u) << line;
    const std::string name = Decode64(fields[1]);
    EXPECT_EQ(fields[5], std::to_string(next[name]++)) << line;
  }
}

TEST(StoreClientMends, StopSignalEndsAWaitAndBlocksNewRequests) {
  ScriptedPeer peer([](const std::string&, int AConnection) {
    return AConnection == 0 ? std::string() : std::string("ACK\r\n");
  });
  auto stop = std::make_shared<platform::StopSignal>();
  LogLines log;
  TStoreClient client("127.0.0.1", peer.Port(), log.Callback());
  client.SetStopSignal(stop);

  std::atomic<bool> result{true};
  std::thread worker([&] { result = client.WriteInt("A", 1); });
  ASSERT_TRUE(peer.WaitForLines(1));
  stop->Signal();
  worker.join();
  EXPECT_FALSE(result.load());
  // Ended by the stop, not by the reply window.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"TStoreClient.ReadUntil: Stopped",
                                                  "TStoreClient.Write: error writing; Variable=A"}));

  // While stopped nothing is tried.
  EXPECT_FALSE(client.WriteInt("A", 2));
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_TRUE(log.Take(true).empty());

  stop->Reset();
  EXPECT_TRUE(client.WriteInt("A", 3));
  EXPECT_EQ(peer.Connections(), 2);
}

// ---- The real store ----------------------------------------------------

// The store in process, listening on a port of the system's choice, with its
// settings and table file in a temporary folder. The test thread (the main
// thread) serves its synchronized calls through RunClient.
class RealStore {
 public:
  explicit RealStore(const testsupport::TempDir& ADir, uint16_t APort = 0) : FDir(ADir) {
    FLog.FilesCount = 0;
    Start(APort);
  }
  ~RealStore() { Stop(); }

  void Start(uint16_t APort) {
    FDir.Write("ZOMA_Store.INI", "[TCP]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(APort) +
                                     "\r\n[Variables]\r\nSave=1\r\n");
    FMain = std::make_unique<TMain>(&FLog, [] {}, FDir.Path().string());
    ASSERT_TRUE(FMain->ServerRunning());
  }
  void Stop() { FMain.reset(); }
  uint16_t Port() const { return FMain->BoundPort(); }

 private:
  const testsupport::TempDir& FDir;
  TLogHandler FLog;
  std::unique_ptr<TMain> FMain;
};

// Runs AFn on a thread of its own while this (main) thread serves the
// store's synchronized calls; rethrows what AFn threw.
void RunClient(const std::function<void()>& AFn) {
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread thread([&] {
    try {
      AFn();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    platform::WakeMainThread();
  });
  while (!done) platform::CheckSynchronize(100ms);
  thread.join();
  if (error) std::rethrow_exception(error);
}

TEST(StoreClientRealStore, RoundTripsOfEveryKind) {
  testsupport::TempDir dir;
  RealStore store(dir);
  LogLines log;
  TStoreClient client("127.0.0.1", store.Port(), log.Callback());
  RunClient([&] {
    EXPECT_TRUE(client.WriteInt("Int", -9000000000, 1, 100));
    EXPECT_TRUE(client.WriteFloat("Float", 21.5, 192, 101));
    EXPECT_TRUE(client.WriteStr("Str", "a:b:c", 3, 102));
    EXPECT_TRUE(client.WriteStr("Ümlaut", "Grüße", 192, 103));
    EXPECT_TRUE(client.WriteBit("Bit", true, 192, 104));
    EXPECT_TRUE(client.WriteStr("Empty", "", 192, 105));

    uint16_t quality = 0;
    int64_t timeStamp = 0;
    EXPECT_EQ(client.ReadInt("Int", quality, timeStamp), -9000000000);
    EXPECT_EQ(quality, 1);
    EXPECT_EQ(timeStamp, 100);
    EXPECT_DOUBLE_EQ(client.ReadFloat("Float"), 21.5);
    EXPECT_EQ(client.ReadStr("Str", quality, timeStamp), "a:b:c");
    EXPECT_EQ(quality, 3);
    EXPECT_EQ(client.ReadStr("Ümlaut"), "Gr??e");  // the wire is 7-bit ASCII
    EXPECT_TRUE(client.ReadBit("Bit"));
    EXPECT_EQ(client.ReadInt("Bit"), -1);
    EXPECT_EQ(client.ReadStr("Empty"), "");
    TStoreClient_Value value;
    EXPECT_TRUE(client.ReadVar("Float", value));
    EXPECT_EQ(value, TStoreClient_Value(21.5));

    // A write converts to the existing kind; one that cannot is refused.
    EXPECT_TRUE(client.WriteStr("Int", "12"));
    EXPECT_EQ(client.ReadInt("Int"), 12);
    EXPECT_FALSE(client.WriteStr("Int", "twelve"));

    // An unknown name.
    EXPECT_FALSE(client.ReadVar("Missing", value));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
    EXPECT_THROW(client.ReadStr("Missing"), platform::Exception);
  });
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "TStoreClient.Write: error writing; Variable=Int",
                            "Error reading variable=Missing - Server response=ERR",
                            "Error reading variable=Missing - Server response=ERR"}));
}

TEST(StoreClientRealStore, ListingAndDelete) {
  testsupport::TempDir dir;
  RealStore store(dir);
  TStoreClient client("127.0.0.1", store.Port(), nullptr);
  RunClient([&] {
    EXPECT_TRUE(client.ReadAllVar().empty());
    EXPECT_TRUE(client.WriteStr("temp", "x:y", 192, 7));
    EXPECT_TRUE(client.WriteInt("Temp", 5, 100, 8));
    EXPECT_TRUE(client.WriteBit("Alarm", false, 0, 9));

    const TStoreClient_Variables vars = client.ReadAllVar();
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars[0].Name, "Alarm");
    EXPECT_EQ(vars[0].Value, TStoreClient_Value(false));
    EXPECT_EQ(vars[1].Name, "Temp");  // upper case before lower case
    EXPECT_EQ(vars[1].Value, TStoreClient_Value(int64_t{5}));
    EXPECT_EQ(vars[1].Quality, 100);
    EXPECT_EQ(vars[1].TimeStamp, 8);
    EXPECT_EQ(vars[2].Name, "temp");
    EXPECT_EQ(vars[2].Value, TStoreClient_Value(std::string("x:y")));

    client.Delete("Temp");
    client.Delete("NeverThere");
    const TStoreClient_Variables after = client.ReadAllVar();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].Name, "Alarm");
    EXPECT_EQ(after[1].Name, "temp");
  });
}

// Sets of the longest line the store reads whose listing lines come out
// longer than that: an empty quality and time stamp are filled in, and
// "-9e18" sent to an integer variable is listed with 19 digits. Each is
// accepted, read back and listed with the other variables.
TEST(StoreClientRealStore, LongestSetsHideNoOtherVariable) {
  testsupport::TempDir dir;
  RealStore store(dir);
  LogLines log;
  TStoreClient client("127.0.0.1", store.Port(), log.Callback());
  const std::string intName = "Long.I." + std::string(12000, 'n');
  const std::string strPrefix = "SET:" + Encode64("Long.S") + ":S:::";
  const std::string text(storeprotocol::MaxLineLength - strPrefix.size(), 'x');
  std::string intLine = "SET:" + Encode64(intName) + ":F:-1::-9e18";
  intLine.insert(intLine.size() - 4, storeprotocol::MaxLineLength - intLine.size(), '0');  // -000…9e18
  ASSERT_EQ(intLine.size(), storeprotocol::MaxLineLength);
  RunClient([&] {
    ASSERT_TRUE(client.WriteInt(intName, 1));
    ASSERT_TRUE(client.WriteStr("Other", "v", 192, 5));
    platform::TcpClient raw;
    raw.Connect("127.0.0.1", store.Port(), 10000);
    for (const std::string& line : {strPrefix + text, intLine}) {
      raw.SendLine(line);
      std::string reply;
      ASSERT_EQ(raw.ReadLine(reply, 10000), ReadStatus::Ok);
      EXPECT_EQ(reply, "ACK");
    }

    const TStoreClient_Variables vars = client.ReadAllVar();
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars[0].Name, intName);
    EXPECT_EQ(vars[0].Value, TStoreClient_Value(int64_t{-9000000000000000000}));
    EXPECT_EQ(vars[0].Quality, 65535);
    EXPECT_EQ(vars[1].Name, "Long.S");
    EXPECT_EQ(vars[1].Value, TStoreClient_Value(text));
    EXPECT_EQ(vars[1].Quality, 0);
    EXPECT_EQ(vars[2].Name, "Other");
    EXPECT_EQ(client.ReadStr("Long.S"), text);
    EXPECT_EQ(client.ReadInt(intName), -9000000000000000000);
  });
  EXPECT_TRUE(log.Take().empty());
}

// Multi-line texts reach the store and come back byte for byte, also from
// the table file after a restart; a value with CR LF is refused, logged and
// never reaches the store.
TEST(StoreClientRealStore, MultiLineTextsSurviveARestart) {
  testsupport::TempDir dir;
  LogLines log;
  auto store = std::make_unique<RealStore>(dir);
  const uint16_t port = store->Port();
  TStoreClient client("127.0.0.1", port, log.Callback());
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"LoneCR", "a\rb"},       {"LoneLF", "line1\nline2"}, {"CrAtEnd", "tail\r"},
      {"LfAtStart", "\nhead"},  {"LfCr", "x\n\ry"},        {"Breaks", "mid\r\ndle"},
  };
  RunClient([&] {
    for (const auto& [name, value] : texts) {
      // "Breaks" holds a CR LF pair.
      EXPECT_EQ(client.WriteStr(name, value, 192, 1), name != "Breaks") << name;
    }
    for (const auto& [name, value] : texts) {
      if (name == "Breaks") continue;
      EXPECT_EQ(client.ReadStr(name), value) << name;
    }
  });
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"TStoreClient.Write: Value contains CR LF; Variable=Breaks"}));

  store.reset();  // saves the table
  store = std::make_unique<RealStore>(dir, port);
  RunClient([&] {
    const TStoreClient_Variables all = client.ReadAllVar();
    ASSERT_EQ(all.size(), texts.size() - 1);  // nothing of "Breaks" arrived
    for (const TStoreClient_Variable& var : all) {
      const auto it = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == var.Name; });
      ASSERT_NE(it, texts.end()) << var.Name;
      EXPECT_EQ(var.Value, TStoreClient_Value(it->second)) << var.Name;
    }
  });
}

// The listing follows UTF-16 order: U+10000 (a surrogate pair) before U+E000.
TEST(StoreClientRealStore, ListingInUtf16Order) {
  testsupport::TempDir dir;
  RealStore store(dir);
  TStoreClient client("127.0.0.1", store.Port(), nullptr);
  const std::string pua = "N\xEE\x80\x80";                 // N + U+E000
  const std::string supplementary = "N\xF0\x90\x80\x80";  // N + U+10000
  RunClient([&] {
    EXPECT_TRUE(client.WriteInt(pua, 1));
    EXPECT_TRUE(client.WriteInt(supplementary, 2));
    EXPECT_TRUE(client.WriteInt("N", 3));
    const TStoreClient_Variables all = client.ReadAllVar();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].Name, "N");
    EXPECT_EQ(all[1].Name, supplementary);
    EXPECT_EQ(all[2].Name, pua);
  });
}

TEST(StoreClientRealStore, NextWriteAfterARestartSucceeds) {
  testsupport::TempDir dir;
  LogLines log;
  auto store = std::make_unique<RealStore>(dir);
  const uint16_t port = store->Port();
  TStoreClient client("127.0.0.1", port, log.Callback());
  RunClient([&] { EXPECT_TRUE(client.WriteInt("A", 1)); });

  store.reset();  // saves the table
  store = std::make_unique<RealStore>(dir, port);
  RunClient([&] {
    EXPECT_TRUE(client.WriteInt("B", 2));
    EXPECT_EQ(client.ReadInt("A"), 1);  // kept in the table file
    EXPECT_EQ(client.ReadInt("B"), 2);
  });
  // Two connections, nothing else logged.
  EXPECT_EQ(log.Take(true), (std::vector<std::string>{ConnectingLine(port),
                                                      "TStoreClient.CheckConnection: Connected!",
                                                      ConnectingLine(port),
                                                      "TStoreClient.CheckConnection: Connected!"}));
}

}  // namespace
