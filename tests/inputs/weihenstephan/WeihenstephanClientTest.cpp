// The Weihenstephan client against the scripted device on 127.0.0.1: the
// request bytes, value and text replies whole and in segments, error
// responses, counts from the peer, time-outs, surplus and late bytes, closed
// connections, missing addresses and a stop from another thread, each with
// the exact log lines.
#include "inputs/weihenstephan/UnitWeihenstephanClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WeihenstephanDevice.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::WeihenstephanDevice;
using testsupport::WeihenstephanReply;
using Lines = std::vector<std::string>;

const std::string Check = "TWeihenstephanClient.CheckConnection: ";

// A client on 127.0.0.1 whose log lines are kept.
struct LoggedClient {
  explicit LoggedClient(uint16_t APort, std::string AHost = "127.0.0.1")
      : Client(std::move(AHost), APort, [this](const std::string& ALine) { Log.push_back(ALine); }) {}
  Lines Log;
  TWeihenstephanClient Client;
};

Lines ConnectLines(uint16_t APort) {
  return {Check + "Connecting; Port=" + std::to_string(APort) + "; Host=127.0.0.1", Check + "Connected!"};
}

Lines Concat(Lines AFirst, const Lines& ASecond) {
  AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
  return AFirst;
}

size_t CountStarting(const Lines& ALines, const std::string& APrefix) {
  size_t count = 0;
  for (const auto& l : ALines) count += l.starts_with(APrefix) ? 1 : 0;
  return count;
}

// The bytes of the requests, in order.
std::vector<std::vector<uint8_t>> RequestBytes(const WeihenstephanDevice& ADevice) {
  std::vector<std::vector<uint8_t>> all;
  for (const auto& r : ADevice.Requests()) all.emplace_back(r.Bytes.begin(), r.Bytes.end());
  return all;
}

TEST(WeihenstephanClientTest, RequestBytesOnTheWire) {
  WeihenstephanDevice device;
  device.Script(WeihenstephanReply::Value(1));
  device.Script(WeihenstephanReply::Text(u"x"));
  device.Script(WeihenstephanReply::Text(u"<c/>"));
  LoggedClient c(device.Port());
  uint32_t value = 0;
  std::string text;
  ASSERT_TRUE(c.Client.ReadTag(0x1234, value));
  ASSERT_TRUE(c.Client.ReadString(0xABCD, text));
  ASSERT_TRUE(c.Client.ReadConfig(text));
  EXPECT_EQ(RequestBytes(device), (std::vector<std::vector<uint8_t>>{{2, 0, 0x34, 0x12, 0, 0, 0, 0},
                                                                     {8, 0, 0xCD, 0xAB, 0, 0, 0, 0},
                                                                     {10, 0, 0, 0, 0, 0, 0, 0}}));
  // One connection serves every request.
  EXPECT_EQ(device.Connections(), 1u);
  EXPECT_EQ(CountStarting(c.Log, Check + "Connecting"), 1u);
}

enum class Read { Tag, String, Config };

struct ReplyCase {
  const char* Name;
  Read Op;
  WeihenstephanReply Reply;
  bool Result;
  uint32_t Value;
  std::string Text;
  Lines After;  // the log lines behind the connect lines
};

// One read each, on a fresh device and client; a failure drops the connection.
TEST(WeihenstephanClientTest, RepliesWholeSplitAndFaulty) {
  const std::string tag = "TWeihenstephanClient.ReadTag: ";
  const std::string str = "TWeihenstephanClient.ReadString: ";
  const std::string cfg = "TWeihenstephanClient.ReadConfig: ";
  const std::string closed = "Exception=Connection closed by the device";
  using R = WeihenstephanReply;
  const ReplyCase cases[] = {
      {"value", Read::Tag, R::Raw("\x00\x00\x00\x00\x78\x56\x34\x12"s), true, 0x12345678, "", {}},
      {"value in three segments", Read::Tag, R::Value(0x12345678).SplitAt({1, 5}, 30ms), true, 0x12345678, "", {}},
      {"text", Read::String,
       R::Raw("\x00\x00\x00\x00\x03\x00\x00\x00\x41\x00\x42\x00\x43\x00"s), true, 0, "ABC",
       {str + "Send cmd", str + "Good response; Data completed!", str + "ABC"}},
      {"text in segments", Read::String, R::Text(u"ABC").SplitAt({3, 8, 9, 13}, 30ms), true, 0, "ABC",
       {str + "Send cmd", str + "Good response; Data completed!", str + "ABC"}},
      {"empty text", Read::String, R::Text(u""), true, 0, "",
       {str + "Send cmd", str + "Good response; Data completed!", str}},
      {"characters beyond one code page", Read::String, R::Text(u"Gr\u00FC\u00DFe \u20AC \U0001F600"), true, 0,
       "Gr\u00FC\u00DFe \u20AC \U0001F600",
       {str + "Send cmd", str + "Good response; Data completed!", str + "Gr\u00FC\u00DFe \u20AC \U0001F600"}},
      {"configuration", Read::Config, R::Text(u"<a b=\"1\">\r\n</a>"), true, 0, "<a b=\"1\">\r\n</a>",
       {cfg + "Send cmd", cfg + "Good response; Data completed!", cfg + "<a b=\"1\">\r\n</a>"}},
      {"status 1 on a value", Read::Tag, R::Value(5, 1), false, 0, "",
       {tag + "Error response", tag + "Exception=Error"}},
      {"status 0x8000 on a text", Read::String, R::Raw(R::Header(0x8000, 1) + R::Characters(u"A")), false, 0, "",
       {str + "Send cmd", str + "Error response", str + "Exception=Error"}},
      {"count 0xFFFFFFFF", Read::String, R::Raw(R::Header(0, 0xFFFFFFFF) + R::Characters(u"AB")), false, 0, "",
       {str + "Send cmd", str + "Error response", str + "Exception=Error"}},
      {"count above the cap", Read::Config, R::Raw(R::Header(0, TWeihenstephanClient::MaxTextCharacters + 1)),
       false, 0, "", {cfg + "Send cmd", cfg + "Error response", cfg + "Exception=Error"}},
      {"fewer characters than announced", Read::String, R::Raw(R::Header(0, 3) + R::Characters(u"AB")), false, 0,
       "", {str + "Send cmd", str + "Read timeout", str + "Exception=Error"}},
      {"half a header", Read::Tag, R::Raw(R::Header(0, 7).substr(0, 5)), false, 0, "",
       {tag + "Read timeout", tag + "Exception=Error"}},
      {"closed before the reply", Read::Tag, R::Close(), false, 0, "", {tag + closed}},
      {"closed in the middle of a text", Read::String, R::Raw(R::Header(0, 3) + R::Characters(u"A")).ThenClose(),
       false, 0, "", {str + "Send cmd", str + closed}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WeihenstephanDevice device;
    device.Script(c.Reply);
    LoggedClient client(device.Port());
    uint32_t value = 99;
    std::string text = "stale";
    bool result = false;
    switch (c.Op) {
      case Read::Tag: result = client.Client.ReadTag(7, value); break;
      case Read::String: result = client.Client.ReadString(7, text); break;
      case Read::Config: result = client.Client.ReadConfig(text); break;
    }
    EXPECT_EQ(result, c.Result);
    if (c.Op == Read::Tag) {
      EXPECT_EQ(value, c.Value);
    } else {
      EXPECT_EQ(text, c.Text);
    }
    EXPECT_EQ(client.Log, Concat(ConnectLines(device.Port()), c.After));
    EXPECT_EQ(client.Client.Connected(), c.Result);
  }
}

// The largest text taken arrives whole; one character more is refused (in
// the table above) before anything is allocated for it.
TEST(WeihenstephanClientTest, TextAtTheCap) {
  WeihenstephanDevice device;
  std::u16string big(TWeihenstephanClient::MaxTextCharacters, u'x');
  big.back() = u'\u00E9';
  device.Script(WeihenstephanReply::Text(big));
  TWeihenstephanClient client("127.0.0.1", device.Port());
  std::string text;
  ASSERT_TRUE(client.ReadString(1, text));
  EXPECT_EQ(text.size(), TWeihenstephanClient::MaxTextCharacters + 1);  // "é" is two bytes
  EXPECT_EQ(text.substr(text.size() - 3), "x\u00E9");
}

// After an error response the connection is dropped; the next read
// connects again and succeeds.
TEST(WeihenstephanClientTest, ErrorResponseThenReconnect) {
  WeihenstephanDevice device;
  device.Script(WeihenstephanReply::Value(0, 1));
  device.Script(WeihenstephanReply::Value(42));
  LoggedClient c(device.Port());
  uint32_t value = 0;
  EXPECT_FALSE(c.Client.ReadTag(1, value));
  EXPECT_FALSE(c.Client.Connected());
  EXPECT_TRUE(c.Client.ReadTag(1, value));
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(c.Log, Concat(Concat(ConnectLines(device.Port()),
                                 {"TWeihenstephanClient.ReadTag: Error response",
                                  "TWeihenstephanClient.ReadTag: Exception=Error"}),
                          ConnectLines(device.Port())));
  EXPECT_EQ(device.Connections(), 2u);
}

// A reply that comes after the one-second window is lost with its
// connection and never read as the answer to the next request.
TEST(WeihenstephanClientTest, LateReplyNeverReachesTheNextRead) {
  WeihenstephanDevice device;
  device.Script(WeihenstephanReply::Value(0x11).After(1200ms));
  device.Script(WeihenstephanReply::Value(0x22));
  LoggedClient c(device.Port());
  uint32_t value = 0;
  EXPECT_FALSE(c.Client.ReadTag(1, value));
  EXPECT_EQ(value, 0u);
  // The late reply has gone out (on the dropped connection) before the next read.
  ASSERT_TRUE(device.WaitForReplies(1));
  EXPECT_TRUE(c.Client.ReadTag(2, value));
  EXPECT_EQ(value, 0x22u);
  EXPECT_EQ(c.Log, Concat(Concat(ConnectLines(device.Port()),
                                 {"TWeihenstephanClient.ReadTag: Read timeout",
                                  "TWeihenstephanClient.ReadTag: Exception=Error"}),
                          ConnectLines(device.Port())));
}

// Bytes beyond the announced reply, arriving with it or after it, are
// dropped; the next reply is read from its own first byte.
TEST(WeihenstephanClientTest, SurplusBytesAreDropped) {
  using R = WeihenstephanReply;
  struct Case {
    const char* Name;
    R First;
  };
  const Case cases[] = {
      {"value, same segment", R::Raw(R::Header(0, 0x11) + R::Header(0, 0x99))},
      {"value, later segment", R::Value(0x11).Then(R::Header(0, 0x99), 50ms)},
      {"text, same segment", R::Raw(R::Header(0, 1) + R::Characters(u"AB") + R::Header(0, 0x99))},
      {"text, later segment", R::Text(u"A").Then(R::Characters(u"B") + R::Header(0, 0x99), 50ms)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WeihenstephanDevice device;
    device.Script(c.First);
    device.Script(R::Value(0x22));
    TWeihenstephanClient client("127.0.0.1", device.Port());
    const bool text = std::string(c.Name).starts_with("text");
    uint32_t value = 0;
    std::string s;
    if (text) {
      ASSERT_TRUE(client.ReadString(1, s));
      EXPECT_EQ(s, "A");
    } else {
      ASSERT_TRUE(client.ReadTag(1, value));
      EXPECT_EQ(value, 0x11u);
    }
    ASSERT_TRUE(device.WaitForReplies(1));
    ASSERT_TRUE(client.ReadTag(2, value));
    EXPECT_EQ(value, 0x22u);
    EXPECT_EQ(device.Connections(), 1u);
  }
}

// A device that closes an idle connection: the next read notices before it
// sends and connects again, so no read is lost to it.
TEST(WeihenstephanClientTest, IdleConnectionClosedByTheDevice) {
  WeihenstephanDevice device;
  device.Script(WeihenstephanReply::Value(0x11).ThenClose());
  device.Script(WeihenstephanReply::Value(0x22));
  LoggedClient c(device.Port());
  uint32_t value = 0;
  ASSERT_TRUE(c.Client.ReadTag(1, value));
  ASSERT_TRUE(device.WaitUntil([&] { return !c.Client.Connected(); }));
  EXPECT_TRUE(c.Client.ReadTag(1, value));
  EXPECT_EQ(value, 0x22u);
  EXPECT_EQ(c.Log, Concat(ConnectLines(device.Port()), ConnectLines(device.Port())));
}

// Without host or port every read fails at once, silently, and connects
// nothing.
TEST(WeihenstephanClientTest, NoHostOrNoPort) {
  WeihenstephanDevice device;
  for (const auto& [host, port] : {std::pair<std::string, uint16_t>{"", device.Port()}, {"127.0.0.1", 0}}) {
    SCOPED_TRACE(host + ":" + std::to_string(port));
    LoggedClient c(port, host);
    uint32_t value = 1;
    std::string text = "x";
    EXPECT_FALSE(c.Client.ReadTag(1, value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(c.Client.ReadString(1, text));
    EXPECT_FALSE(c.Client.ReadConfig(text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(c.Client.Connected());
    EXPECT_EQ(c.Log, Lines{});
  }
  EXPECT_EQ(device.Connections(), 0u);
}

// A refused connect is logged and tried again by the next read; once the
// device is back, reads work.
TEST(WeihenstephanClientTest, RefusedConnectTriesAgain) {
  WeihenstephanDevice device;
  device.SetValue(3, 33);
  device.Stop();
  LoggedClient c(device.Port());
  uint32_t value = 0;
  EXPECT_FALSE(c.Client.ReadTag(3, value));
  EXPECT_FALSE(c.Client.ReadTag(3, value));
  const std::string connecting = ConnectLines(device.Port())[0];
  const std::string refused = Check + "Exception=Connect to 127.0.0.1:" + std::to_string(device.Port()) +
                              " failed: Connection refused";
  EXPECT_EQ(c.Log, (Lines{connecting, refused, connecting, refused}));
  device.Start();
  EXPECT_TRUE(c.Client.ReadTag(3, value));
  EXPECT_EQ(value, 33u);
}

// A stop from another thread ends the reply wait at once (no "Read timeout"
// after its second), and while it stays set no read connects.
TEST(WeihenstephanClientTest, StopEndsTheWait) {
  WeihenstephanDevice device;
  device.Script(WeihenstephanReply::Silent());
  auto stop = std::make_shared<platform::StopSignal>();
  LoggedClient c(device.Port());
  c.Client.SetStopSignal(stop);
  bool result = true;
  std::thread reader([&] {
    uint32_t value = 0;
    result = c.Client.ReadTag(1, value);
  });
  ASSERT_TRUE(device.WaitForRequests(1));
  stop->Signal();
  reader.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(c.Log, Concat(ConnectLines(device.Port()), {"TWeihenstephanClient.ReadTag: Exception=Stopped"}));

  c.Log.clear();
  std::string text;
  EXPECT_FALSE(c.Client.ReadConfig(text));
  EXPECT_EQ(c.Log, Lines{Check + "Exception=Stopped"});
  EXPECT_EQ(device.Connections(), 1u);
}

// With nothing scripted the device answers from its tables, as a sample
// device: unknown tags get status 1.
TEST(WeihenstephanClientTest, SampleDeviceTables) {
  WeihenstephanDevice device;
  device.SetValue(10, 0xCAFE);
  device.SetText(11, u"Filler 1");
  device.SetConfig(u"<WS/>");
  TWeihenstephanClient client("127.0.0.1", device.Port());
  uint32_t value = 0;
  std::string text;
  EXPECT_TRUE(client.ReadTag(10, value));
  EXPECT_EQ(value, 0xCAFEu);
  EXPECT_TRUE(client.ReadString(11, text));
  EXPECT_EQ(text, "Filler 1");
  EXPECT_TRUE(client.ReadConfig(text));
  EXPECT_EQ(text, "<WS/>");
  EXPECT_FALSE(client.ReadTag(12, value));
  EXPECT_FALSE(client.ReadString(10, text));
}

}  // namespace
