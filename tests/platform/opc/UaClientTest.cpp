// Our OPC UA client against the real node-opcua server: sessions, browse,
// read, write, subscriptions, channel renewal, lost connections, discovery.
#include "platform/opc/UaClient.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/platform/opc/OpcUaTestServer.h"
#include "tests/platform/opc/ScriptedUaServer.h"

namespace {

using namespace platform::opcua;
using namespace std::chrono_literals;

// Collects what the client reports from its own threads.
class Events : public UaClientListener {
 public:
  // Appends the values in arrival order under FMutex and wakes WaitUntil. The subscription id is
  // ignored, so changes of several subscriptions would share one list, told apart only by their
  // client handle.
  void OnDataChange(uint32_t, std::vector<MonitoredValue> values) override {
    std::lock_guard<std::mutex> lock(FMutex);
    for (auto& v : values) Changes.push_back(std::move(v));
    FChanged.notify_all();
  }
  void OnSubscriptionLost(uint32_t, uint32_t) override {}
  // Counts each loss but keeps the status, reason and announced flag of the latest one only, so
  // tests that look at these also check LostCount.
  void OnConnectionLost(uint32_t status, const std::string& reason, bool announced) override {
    std::lock_guard<std::mutex> lock(FMutex);
    ++LostCount;
    LostStatus = status;
    LostReason = reason;
    LostAnnounced = announced;
    FChanged.notify_all();
  }
  // Joins the two texts as "message (detail)", the form a test compares in full. Unlike the other
  // callbacks it wakes nobody: wait for a change or a loss, then look at Diagnostics.
  void OnDiagnostic(const std::string& message, const std::string& detail) override {
    std::lock_guard<std::mutex> lock(FMutex);
    Diagnostics.push_back(message + " (" + detail + ")");
  }

  // Evaluates `pred` with FMutex held, so a predicate reads the fields directly and must not lock
  // FMutex itself, which is not recursive. An event that came before the call counts too, because
  // the predicate is tested before the first wait. On timeout the result is the predicate's last
  // value.
  template <class Pred>
  bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return pred(); });
  }

  // Guards the fields below, which the client's threads write. It is public so that a test can
  // hold it while it looks at a container outside WaitUntil.
  std::mutex FMutex;
  std::condition_variable FChanged;
  // Never cleared: the first value of an item stays in front of later ones, so a test looks
  // through the whole list for the value it expects.
  std::vector<MonitoredValue> Changes;
  int LostCount = 0;
  uint32_t LostStatus = 0;
  std::string LostReason;
  bool LostAnnounced = false;
  std::vector<std::string> Diagnostics;
};

// Malformed text raises EConvertError from ParseNodeId, so a mistyped id ends the test instead of
// reading some other node.
NodeId Id(const std::string& text) { return ParseNodeId(text); }

// The position in `names` ties everything together: names[i] gives the node, values[i] its result,
// and the checks below use fixed indexes. A new type belongs at the end, or those indexes shift.
TEST(UaClient, AnonymousSessionReadsEveryType) {
  auto& server = opctest::SharedServer();
  UaClient client;
  client.Connect(server.Url(), {});
  const std::vector<std::string> names = {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64",
                                          "UInt64", "Float", "Double", "String", "DateTime", "ByteString",
                                          "LocalizedText", "Int32Array"};
  std::vector<ReadValueId> ids;
  // "Boolean" becomes the node id ns=1;s=Types.Boolean, so each name has to match a node of the
  // test server.
  for (const auto& n : names) ids.push_back({Id("ns=1;s=Types." + n), Attribute::Value});
  const auto values = client.Read(ids);
  // Fatal on a mismatch, since the loop and the fixed indexes below rely on one value per name.
  ASSERT_EQ(values.size(), names.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].StatusCode, 0u) << names[i];
    // An array reports the type of its elements, so Int32Array comes back as Int32; only IsArray
    // tells it from a scalar.
    EXPECT_EQ(BuiltinTypeName(values[i].Value.Type), names[i] == "Int32Array" ? std::string("Int32") : names[i]);
  }
  EXPECT_EQ(std::get<bool>(values[0].Value.Value()), true);
  // A decoded number is held in the widest type of its kind: signed integers as int64_t, unsigned
  // ones as uint64_t, Float and Double as double. A Byte of 200 is therefore fetched as uint64_t;
  // asking std::get for the wrong alternative throws.
  EXPECT_EQ(std::get<int64_t>(values[1].Value.Value()), -12);
  EXPECT_EQ(std::get<uint64_t>(values[2].Value.Value()), 200u);
  EXPECT_EQ(std::get<int64_t>(values[3].Value.Value()), -1234);
  EXPECT_EQ(std::get<uint64_t>(values[4].Value.Value()), 54321u);
  EXPECT_EQ(std::get<int64_t>(values[5].Value.Value()), -123456789);
  // 4000000000 lies above INT32_MAX (2147483647), so a decoder that went through a signed 32-bit
  // value would show up here.
  EXPECT_EQ(std::get<uint64_t>(values[6].Value.Value()), 4000000000u);
  EXPECT_EQ(std::get<int64_t>(values[7].Value.Value()), INT64_MAX);
  EXPECT_EQ(std::get<uint64_t>(values[8].Value.Value()), UINT64_MAX - 1);
  EXPECT_EQ(std::get<double>(values[9].Value.Value()), 1.5);
  EXPECT_EQ(std::get<double>(values[10].Value.Value()), -2.25e10);
  // Two- and three-byte UTF-8 sequences must arrive unchanged. The literal is split before "e"
  // because a hex escape takes every hex digit that follows, and \x9Fe would be one escape too
  // large for a char.
  EXPECT_EQ(std::get<std::string>(values[11].Value.Value()), "Gr\xC3\xBC\xC3\x9F" "e \xE6\xB8\xA9\xE5\xBA\xA6");
  // 2024-02-29 12:34:56.789 UTC, a leap day with a millisecond part, so both the calendar and the
  // fraction are checked.
  EXPECT_EQ(DateTimeToUnixMs(std::get<int64_t>(values[12].Value.Value())), 1709210096789);
  // The length 5 is needed because the data starts with a zero byte; built from the bare literal,
  // the expected string would be empty.
  EXPECT_EQ(std::get<std::string>(values[13].Value.Value()), std::string("\x00\x01\x02\xFE\xFF", 5));
  EXPECT_EQ(std::get<LocalizedText>(values[14].Value.Value()).Text, "Temperatur");
  EXPECT_EQ(std::get<LocalizedText>(values[14].Value.Value()).Locale, "de-DE");
  ASSERT_TRUE(values[15].Value.IsArray);
  ASSERT_EQ(values[15].Value.Values.size(), 3u);
  EXPECT_EQ(std::get<int64_t>(values[15].Value.Values[1]), -2);
  client.Close();
}

TEST(UaClient, UserNameLoginEncryptsThePasswordAndAWrongOneGetsTheServersStatus) {
  // A server of its own, since this one refuses anonymous logins, which the tests on the shared
  // server depend on.
  opctest::OpcUaTestServer server(opctest::ServerOptions{0, false, 0});
  SessionOptions options;
  options.UserNameLogin = true;
  options.User = opctest::TestUser;
  options.Password = opctest::TestPassword;
  UaClient client;
  client.Connect(server.Url(), options);
  EXPECT_TRUE(client.Connected());
  // A read needs an activated session, so this shows that the login went through and not just that
  // the channel opened.
  EXPECT_EQ(client.Read({{Id("ns=1;s=Write.ReadOnly"), Attribute::Value}}).at(0).StatusCode, 0u);
  client.Close();

  options.Password = "wrong";
  try {
    client.Connect(server.Url(), options);
    FAIL() << "a wrong password was accepted";
  } catch (const EUaError& e) {
    // The mask keeps the upper 16 bits, which name the status; the lower 16 carry extra
    // information bits that a server may set.
    EXPECT_EQ(e.StatusCode() & 0xFFFF0000u, Status::BadUserAccessDenied) << e.what();
    // The password must not appear in the error text, which may end up in a log. The check works
    // because the password used, "wrong", is not a word the message would otherwise contain.
    EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
  }
  EXPECT_FALSE(client.Connected());

  // Anonymous logins are off on this server.
  try {
    client.Connect(server.Url(), {});
    FAIL() << "anonymous login accepted";
  } catch (const EUaError& e) {
    EXPECT_EQ(e.StatusCode(), Status::BadIdentityTokenRejected) << e.what();
  }
}

// 250 nodes at no more than 100 per page make pages of 100, 100 and 50: one Browse and two
// BrowseNext calls, hence `calls` starts at 1 and ends at 3.
TEST(UaClient, BrowseFollowsContinuationPoints) {
  opctest::OpcUaTestServer server(opctest::ServerOptions{250, true, 0});
  UaClient client;
  client.Connect(server.Url(), {});
  std::vector<BrowseResult> results = client.Browse({Id("ns=1;s=Bulk")}, 100, 3);
  ASSERT_EQ(results.size(), 1u);
  std::vector<std::string> names;
  int calls = 1;
  for (;;) {
    ASSERT_EQ(results[0].StatusCode, 0u);
    EXPECT_LE(results[0].References.size(), 100u);
    for (const auto& r : results[0].References) names.push_back(FormatNodeId(r.Target.Id));
    // An empty continuation point marks the last page; a non-empty one is good for the next call
    // only, so `results` is replaced in each pass.
    if (results[0].ContinuationPoint.empty()) break;
    results = client.BrowseNext({results[0].ContinuationPoint}, false);
    ++calls;
  }
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(names.size(), 250u);
  EXPECT_EQ(names.front(), "ns=1;s=Bulk.V00000");
  EXPECT_EQ(names.back(), "ns=1;s=Bulk.V00249");
  // A read of more nodes than one call may carry is split.
  std::vector<ReadValueId> ids;
  // Three rounds over 250 names give 750 reads, with the same nodes repeated.
  for (int i = 0; i < 3; ++i) {
    for (const auto& n : names) ids.push_back({Id(n), Attribute::Value});
  }
  const auto values = client.Read(ids);
  ASSERT_EQ(values.size(), 750u);
  // Index 749 is 2 * 250 + 249, the last node of the third round (V00249), whose value is 249. It
  // is right only if the split calls are put back together in the order asked.
  EXPECT_EQ(std::get<double>(values[749].Value.Value()), 249.0);
}

// One call with four items: a good write, a read-only node, an Int32 for a Double node, and an
// unknown node. Each result stands at its item's index, and a refused item neither throws nor
// keeps the others from being written.
TEST(UaClient, WritesReportPerItemStatus) {
  auto& server = opctest::SharedServer();
  UaClient client;
  client.Connect(server.Url(), {});
  const auto results = client.Write({{Id("ns=1;s=Write.Int32"), Variant::Of(BuiltinType::Int32, int64_t{77})},
                                     {Id("ns=1;s=Write.ReadOnly"), Variant::Of(BuiltinType::Int32, int64_t{1})},
                                     {Id("ns=1;s=Write.Double"), Variant::Of(BuiltinType::Int32, int64_t{1})},
                                     {Id("ns=1;s=Nope"), Variant::Of(BuiltinType::Int32, int64_t{1})}});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1] & 0xFFFF0000u, Status::BadNotWritable) << StatusText(results[1]);
  EXPECT_EQ(results[2] & 0xFFFF0000u, Status::BadTypeMismatch) << StatusText(results[2]);
  EXPECT_EQ(results[3] & 0xFFFF0000u, Status::BadNodeIdUnknown) << StatusText(results[3]);
  // Reads the value back, since a Good status alone would not show that 77 reached the node.
  EXPECT_EQ(std::get<int64_t>(client.Read({{Id("ns=1;s=Write.Int32"), Attribute::Value}}).at(0).Value.Value()), 77);
}

TEST(UaClient, DataChangesArriveAfterAValueChange) {
  auto& server = opctest::SharedServer();
  Events events;
  UaClient client(&events);
  client.Connect(server.Url(), {});
  const uint32_t sub = client.CreateSubscription(100);
  // The handles 7 and 8 are the test's own choice and come back with each change. The unknown node
  // gets its own error status while the first item is still created.
  const auto created = client.CreateMonitoredItems(sub, {{Id("ns=1;s=Write.Double"), 7}, {Id("ns=1;s=Nope"), 8}}, 50);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].StatusCode, 0u);
  EXPECT_EQ(created[1].StatusCode & 0xFFFF0000u, Status::BadNodeIdUnknown);
  // Waiting for the first value before the command keeps the two apart: 12.5 then has to arrive as
  // a change and not as the item's starting value.
  ASSERT_TRUE(events.WaitUntil([&] { return !events.Changes.empty(); }));  // the initial value
  server.Command("set ns=1;s=Write.Double 12.5");
  ASSERT_TRUE(events.WaitUntil([&] {
    for (const auto& c : events.Changes) {
      // HasValue is tested before std::get, because a data value may carry only a status, and its
      // variant would then hold no double.
      if (c.ClientHandle == 7 && c.Value.HasValue && std::get<double>(c.Value.Value.Value()) == 12.5) return true;
    }
    return false;
  }));
  client.DeleteSubscription(sub);
  client.Close();
  // An orderly Close must not be reported as a lost connection.
  EXPECT_EQ(events.LostCount, 0);
}

// The server grants a short token lifetime, so several renewals fit into the 20 seconds allowed.
// Reads go on all the while, about every 100 ms, so that requests fall before, between and after
// renewals and each must succeed.
TEST(UaClient, RenewsTheChannelBeforeItsTokenExpires) {
  opctest::OpcUaTestServer server(opctest::ServerOptions{0, true, 1500});
  Events events;
  UaClient client(&events);
  client.Connect(server.Url(), {});
  const uint32_t channel = client.ChannelId();
  const uint32_t token = client.TokenId();
  EXPECT_LT(client.RevisedLifetimeMs(), 10000u);  // the server's short lifetime, not our hour
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (client.RenewCount() < 3 && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(client.Read({{Id("i=2259"), Attribute::Value}}).at(0).StatusCode, 0u);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(client.RenewCount(), 3u);
  // A renewal keeps the channel and replaces its token: same channel id, different token id.
  EXPECT_EQ(client.ChannelId(), channel);
  EXPECT_NE(client.TokenId(), token);
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(events.LostCount, 0);
}

// Uses its own server because it kills the process. The same client object then goes through loss,
// a refused call and a second Connect, without being built anew.
TEST(UaClient, KilledServerIsReportedAndANewConnectionWorksAfterRestart) {
  opctest::OpcUaTestServer server;
  Events events;
  UaClient client(&events);
  client.Connect(server.Url(), {});
  server.Kill();
  ASSERT_TRUE(events.WaitUntil([&] { return events.LostCount > 0; }));
  EXPECT_FALSE(events.LostAnnounced);
  EXPECT_FALSE(client.Connected());
  // With the connection gone a call must fail with an exception instead of waiting for an answer.
  EXPECT_THROW(client.Read({{Id("i=2259"), Attribute::Value}}), EUaError);
  server.Restart();
  client.Connect(server.Url(), {});
  EXPECT_EQ(client.Read({{Id("i=2259"), Attribute::Value}}).at(0).StatusCode, 0u);
  // Still one loss: neither the failed read nor the new connection adds a report.
  EXPECT_EQ(events.LostCount, 1);
}

// Connects with default options, so the announcement has to reach the listener without the test
// asking for a watch.
TEST(UaClient, AnnouncedShutdownIsReportedWithItsReason) {
  opctest::OpcUaTestServer server;
  Events events;
  UaClient client(&events);
  client.Connect(server.Url(), {});
  server.Command("shutdown 3000 Maintenance window");
  ASSERT_TRUE(events.WaitUntil([&] { return events.LostCount > 0; }));
  EXPECT_TRUE(events.LostAnnounced);
  EXPECT_EQ(events.LostReason, "Maintenance window");
}

// Discovery calls need only the secure channel, so OpenChannel takes the place of Connect and no
// session is created.
TEST(UaClient, FindServersOnAChannelWithoutSession) {
  auto& server = opctest::SharedServer();
  UaClient client;
  client.OpenChannel(server.Url());
  const auto servers = client.FindServers(server.Url());
  ASSERT_FALSE(servers.empty());
  EXPECT_EQ(servers[0].ApplicationName.Text, "ZOMA test server");
  ASSERT_FALSE(servers[0].DiscoveryUrls.empty());
  EXPECT_TRUE(servers[0].DiscoveryUrls[0].starts_with("opc.tcp://"));
  const auto endpoints = client.GetEndpoints(server.Url());
  bool userNameEncrypted = false;
  for (const auto& e : endpoints) {
    for (const auto& p : e.UserIdentityTokens) {
      // Token type 1 is a user name login. A token policy without a URI of its own takes the
      // endpoint's, so a None endpoint still counts when its token names an encrypting policy; an
      // empty algorithm means the password would go unencrypted.
      if (p.TokenType == 1 && !TokenAlgorithmForPolicy(p.SecurityPolicyUri.empty() ? e.SecurityPolicyUri
                                                                                    : p.SecurityPolicyUri)
                                  .empty()) {
        userNameEncrypted = true;
      }
    }
  }
  EXPECT_TRUE(userNameEncrypted);
}

TEST(UaClient, UnreachableServerAndBadUrlRaise) {
  UaClient client;
  // A refused TCP connection is only expected to raise the general platform::Exception, while the
  // wrong URL scheme below must raise EUaError.
  EXPECT_THROW(client.Connect("opc.tcp://127.0.0.1:1", {}), platform::Exception);
  EXPECT_THROW(client.Connect("http://127.0.0.1:4840", {}), EUaError);
  EXPECT_FALSE(client.Connected());
}

// ------------------------------------------------- a server that misbehaves

using opctest::ScriptedUaServer;
constexpr uint32_t IdRead = 631, IdReadResponse = 634, IdPublish = 826;

// The bytes of a whole DataValue, mask included, ready to be placed in a read or publish response.
std::string Encoded(const DataValue& d) {
  UaWriter w;
  w.DataValueValue(d);
  return w.Data();
}

// Sets HasValue together with the value, as DataValue keeps the two apart and a value without the
// flag does not count as present.
DataValue Holding(Variant v) {
  DataValue d;
  d.HasValue = true;
  d.Value = std::move(v);
  return d;
}

// A read response of the given encoded data values.
std::string ReadResponse(const std::vector<std::string>& values) {
  UaWriter w;
  // The values go in as raw bytes behind a correct header and count, so a malformed value sits in
  // an otherwise well-formed response.
  w.Bytes(ScriptedUaServer::ResponseHead(IdReadResponse));
  w.ArrayLength(static_cast<int32_t>(values.size()));
  for (const auto& v : values) w.Bytes(v);
  // Length -1 is a null array: no diagnostic infos follow the results.
  w.ArrayLength(-1);
  return w.Data();
}

// A one-node Read that the scripted server answers with `response`.
struct ReadResult {
  // Stays 0 when no request came; otherwise a test can use it to send more chunks for a request
  // already answered.
  uint32_t RequestId = 0;
  // The status of the EUaError that Read raised; 0 when it returned normally.
  uint32_t Status = 0;
  std::vector<DataValue> Values;
};

class UaClientHostileServer : public ::testing::Test {
 protected:
  // Without the watch the client has no subscription of its own; with it, Publish requests queue
  // up at the server for the test to answer.
  void Connect(bool watchServerState) {
    SessionOptions options;
    options.WatchServerState = watchServerState;
    Client.Connect(Server.Url(), options);
  }

  // Client.Read blocks until its answer comes, so it runs on a second thread while this one takes
  // the request and sends `response`. Only EUaError is caught there; another exception would end
  // the process.
  ReadResult Read(const std::string& response) {
    ReadResult result;
    std::thread call([&] {
      try {
        result.Values = Client.Read({{NodeId(0, 2258)}});
      } catch (const EUaError& e) {
        result.Status = e.StatusCode();
      }
    });
    ScriptedUaServer::Request request;
    if (Server.Take(request, IdRead, 5000)) {
      result.RequestId = request.RequestId;
      Server.Send(request.RequestId, response);
    } else {
      ADD_FAILURE() << "no read request";
      // Closing the connection makes the pending read fail; without that the join below could wait
      // for an answer nobody sends.
      Server.Drop();
    }
    // `result` is written by both threads, so it may be returned only after the join.
    call.join();
    return result;
  }

  // The order matters: members are destroyed in reverse, so the client goes first, while the
  // listener it reports to and the server it talks to still exist.
  ScriptedUaServer Server;
  Events Seen;
  UaClient Client{&Seen};
};

// The first answer is a DataValue of mask 01 (value only) with a variant of type byte 86: array
// bit 80 plus type 6, Int32, and a count of 0. Code that took the first element as the state would
// find none.
TEST_F(UaClientHostileServer, EmptyServerStateArrayLeavesTheWatchWorking) {
  Connect(true);
  ScriptedUaServer::Request first, second, third;
  // The client keeps two Publish requests open. Both are taken up front: the first carries the
  // empty array, the second is kept for the real shutdown.
  ASSERT_TRUE(Server.Take(first, IdPublish, 5000));
  ASSERT_TRUE(Server.Take(second, IdPublish, 5000));
  // The server state (handle 1) as an Int32 array without elements.
  Server.Send(first.RequestId, ScriptedUaServer::PublishResponse(ScriptedUaServer::SubscriptionId, 1,
                                                                 {{1, std::string("\x01\x86\x00\x00\x00\x00", 6)}}));
  // A new publish request shows the answer was taken.
  ASSERT_TRUE(Server.Take(third, IdPublish, 5000));
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(Seen.LostCount, 0);
  // The watch still sees a real shutdown, with its reason.
  Server.Send(second.RequestId,
              ScriptedUaServer::PublishResponse(
                  ScriptedUaServer::SubscriptionId, 2,
                  {{2, Encoded(Holding(Variant::Of(BuiltinType::LocalizedText, LocalizedText{"", "Maintenance"})))},
                   {1, Encoded(Holding(Variant::Of(BuiltinType::Int32, int64_t{4})))}}));
  // That notification holds the reason (handle 2) ahead of the state (handle 1, value 4,
  // Shutdown), so both are known from one message when the loss is reported.
  ASSERT_TRUE(Seen.WaitUntil([&] { return Seen.LostCount > 0; }));
  EXPECT_TRUE(Seen.LostAnnounced);
  EXPECT_EQ(Seen.LostReason, "Maintenance");
}

// One refused message shows in three places: the pending read gets BadDecodingError, the listener
// gets the loss with the same status, and one diagnostic names the cause.
TEST_F(UaClientHostileServer, NestedZeroSizeArraysEndTheConnectionAndTheClientReconnects) {
  Connect(false);
  // 1.8 KB that held 900,000 elements (94 MB) before they were counted.
  EXPECT_EQ(Read(ReadResponse({ScriptedUaServer::NestedNullArrays(300, 3000)})).Status, Status::BadDecodingError);
  ASSERT_TRUE(Seen.WaitUntil([&] { return Seen.LostCount > 0; }));
  EXPECT_EQ(Seen.LostStatus, Status::BadDecodingError);
  EXPECT_FALSE(Seen.LostAnnounced);
  EXPECT_FALSE(Client.Connected());
  {
    // The block ends the lock before Connect below: the callbacks take the same mutex, and a
    // client thread reporting something would otherwise be stuck.
    std::lock_guard<std::mutex> lock(Seen.FMutex);
    ASSERT_EQ(Seen.Diagnostics.size(), 1u);
    EXPECT_EQ(Seen.Diagnostics[0],
              "Message from the server refused (Malformed message: decodes to more than 128 bytes per message byte)");
  }
  // The module's next pass connects again, as after any lost connection.
  Connect(false);
  // The fixture's server has counted from zero in this test: one connection refused the message,
  // the second is the new one.
  EXPECT_EQ(Server.Connections(), 2);
  const ReadResult read = Read(ReadResponse({Encoded(Holding(Variant::Of(BuiltinType::Int32, int64_t{42})))}));
  ASSERT_EQ(read.Values.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(read.Values[0].Value.Value()), 42);
  EXPECT_EQ(Seen.LostCount, 1);
}

TEST_F(UaClientHostileServer, ChunksOfRequestsNotPendingAreDropped) {
  Connect(false);
  const std::string one = ReadResponse({Encoded(Holding(Variant::Of(BuiltinType::Int32, int64_t{1})))});
  // An ordinary read whose id is used again below, when nothing waits for it any more.
  const uint32_t answered = Read(one).RequestId;
  // More than one response may hold (16 MB), for an id never used and for
  // one already answered: both were kept until the limit ended the
  // connection.
  const std::string chunk(60000, 'x');
  // Each id gets 300 open chunks and a final one: 301 * 60,000 = 18,060,000 bytes, above 16 MB
  // (16,777,216).
  for (uint32_t id : {0x7000000u, answered}) {
    for (int i = 0; i < 300; ++i) Server.Send(id, chunk, 0, 'C');
    Server.Send(id, chunk, 0, 'F');
  }
  // The answer to this read follows the flood on the same TCP stream, so the client must have gone
  // through all of those chunks to reach it. Its success shows they were skipped without harm to
  // the connection.
  const ReadResult read = Read(one);
  EXPECT_EQ(read.Status, 0u);
  EXPECT_EQ(read.Values.size(), 1u);
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(Seen.LostCount, 0);
}

}  // namespace

