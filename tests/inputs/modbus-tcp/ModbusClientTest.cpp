// The Modbus TCP client against scripted raw peers: the exact request frames
// (quantity cuts, address wrap, transaction identifiers), exception and
// mismatching replies, silence, replies in pieces, malformed frames, late and
// foreign replies, a peer that closes, a refused connection, the encoder
// guards and a stop during a wait.
#include "inputs/modbus-tcp/ModbusClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/inputs/modbus-tcp/ModbusRawPeer.h"

namespace {

using namespace std::chrono_literals;
using modbustest::Bytes;
using modbustest::Hex;
using modbustest::RawPeer;
using modbustest::ReplyTo;
using platform::TcpConnection;

// A port on which nothing listens.
uint16_t ClosedPort() {
  platform::TcpServer server([](TcpConnection&) {});
  server.Bind("127.0.0.1", 0);
  return server.BoundPort();
}

std::unique_ptr<TModBusClient> ClientFor(uint16_t APort) {
  auto client = std::make_unique<TModBusClient>();
  client->SetHost("127.0.0.1");
  client->SetPort(APort);
  client->SetTimeOut(5000);
  return client;
}

// The events of a client, as received.
struct Events {
  std::vector<std::string> Calls;
  void Attach(TModBusClient& AClient) {
    AClient.OnResponseError = [this](uint8_t AFunction, uint8_t ACode, const TModBusResponseBuffer& ABuffer) {
      Calls.push_back("error " + std::to_string(AFunction) + " " + std::to_string(ACode) + " frame fc " +
                      std::to_string(ABuffer.FunctionCode));
    };
    AClient.OnResponseMismatch = [this](uint8_t ARequest, uint8_t AResponse, const TModBusResponseBuffer& ABuffer) {
      Calls.push_back("mismatch " + std::to_string(ARequest) + " " + std::to_string(AResponse) + " frame fc " +
                      std::to_string(ABuffer.FunctionCode));
    };
  }
};

Bytes Repeat(size_t ACount, uint8_t AByte) { return Bytes(ACount, AByte); }

Bytes Concat(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Every operation's request frame on the wire, each on an unconnected client
// (so each opens its own connection and carries transaction identifier 1,
// low byte first), with the reply's decoding.
TEST(ModbusClientWire, RequestFramesAndDecoding) {
  struct Case {
    std::string Name;
    std::function<bool(TModBusClient&)> Run;
    std::string Request;  // hex of the whole frame
    Bytes ReplyPdu;
    std::function<void()> Check = nullptr;  // of the decoded values
  };
  std::vector<bool> coils;
  std::vector<uint16_t> registers;
  bool bit = false;
  uint16_t word = 0;
  const std::vector<Case> cases = {
      {"2001 coils are cut to 2000", [&](TModBusClient& c) { return c.ReadCoils(1, 2001, coils); },
       "01 00 00 00 00 06 FF 01 00 00 07 D0", Concat({1, 250}, Repeat(250, 0xFF)),
       [&] {
         ASSERT_EQ(coils.size(), 2001u);
         EXPECT_TRUE(coils[1999]);
         EXPECT_FALSE(coils[2000]);  // beyond what was asked on the wire
       }},
      {"discrete inputs", [&](TModBusClient& c) { return c.ReadInputBits(20, 3, coils); },
       "01 00 00 00 00 06 FF 02 00 13 00 03", {2, 1, 0x05},
       [&] { EXPECT_EQ(coils, (std::vector<bool>{true, false, true})); }},
      {"holding registers", [&](TModBusClient& c) { return c.ReadHoldingRegisters(11, 2, registers); },
       "01 00 00 00 00 06 FF 03 00 0A 00 02", {3, 4, 0x12, 0x34, 0x56, 0x78},
       [&] { EXPECT_EQ(registers, (std::vector<uint16_t>{0x1234, 0x5678})); }},
      {"126 input registers are cut to 125",
       [&](TModBusClient& c) { return c.ReadInputRegisters(1, 126, registers); },
       "01 00 00 00 00 06 FF 04 00 00 00 7D", Concat({4, 250}, Repeat(250, 0x01)),
       [&] {
         ASSERT_EQ(registers.size(), 126u);
         EXPECT_EQ(registers[124], 0x0101);
         EXPECT_EQ(registers[125], 0);
       }},
      {"register 0 with base 1 is address 65535",
       [&](TModBusClient& c) { return c.ReadHoldingRegister(0, word); }, "01 00 00 00 00 06 FF 03 FF FF 00 01",
       {3, 2, 0xFF, 0xFF}, [&] { EXPECT_EQ(word, 0xFFFF); }},
      {"one coil answered with a whole byte", [&](TModBusClient& c) { return c.ReadCoil(7, bit); },
       "01 00 00 00 00 06 FF 01 00 06 00 01", {1, 1, 0xFD}, [&] { EXPECT_TRUE(bit); }},
      {"write coil on", [&](TModBusClient& c) { return c.WriteCoil(6, true); },
       "01 00 00 00 00 06 FF 05 00 05 FF 00", {5, 0, 5, 0xFF, 0}},
      {"write coil off", [&](TModBusClient& c) { return c.WriteCoil(6, false); },
       "01 00 00 00 00 06 FF 05 00 05 00 00", {5, 0, 5, 0, 0}},
      {"write register", [&](TModBusClient& c) { return c.WriteRegister(3, 0xABCD); },
       "01 00 00 00 00 06 FF 06 00 02 AB CD", {6, 0, 2, 0xAB, 0xCD}},
      {"coils packed first coil lowest",
       [&](TModBusClient& c) { return c.WriteCoils(1, {true, false, true, true, false, false, false, false, true}); },
       "01 00 00 00 00 09 FF 0F 00 00 00 09 02 0D 01", {15, 0, 0, 0, 9}},
      {"2000 coils are cut to 1968 in 246 bytes",
       [&](TModBusClient& c) { return c.WriteCoils(1, std::vector<bool>(2000, true)); },
       Hex(Concat({1, 0, 0, 0, 0, 253, 255, 15, 0, 0, 0x07, 0xB0, 246}, Concat(Repeat(245, 0xFF), {0xFF}))),
       {15, 0, 0, 0x07, 0xB0}},
      {"121 registers are cut to 120 in 240 bytes",
       [&](TModBusClient& c) { return c.WriteRegisters(1, std::vector<uint16_t>(121, 0x0102)); },
       [] {
         Bytes frame = {1, 0, 0, 0, 0, 247, 255, 16, 0, 0, 0, 120, 240};
         for (int i = 0; i < 120; ++i) frame.insert(frame.end(), {1, 2});
         return Hex(frame);
       }(),
       {16, 0, 0, 0, 120}},
  };

  RawPeer peer([&](TcpConnection& AConnection, const Bytes& ARequest, int AIndex) {
    RawPeer::Send(AConnection, ReplyTo(ARequest, cases.at(static_cast<size_t>(AIndex)).ReplyPdu));
  });
  auto client = ClientFor(peer.Port());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_TRUE(cases[i].Run(*client));
    ASSERT_TRUE(peer.WaitForRequests(i + 1));
    EXPECT_EQ(Hex(peer.Requests()[i]), cases[i].Request);
    EXPECT_FALSE(client->Connected());
    if (cases[i].Check) cases[i].Check();
  }
  EXPECT_EQ(peer.Connections(), static_cast<int>(cases.size()));
}

// On a connection its caller opened the client counts the transaction
// identifiers up from 1, and a new Connect starts them again.
TEST(ModbusClientWire, KeptConnectionCountsTransactions) {
  RawPeer peer([](TcpConnection& AConnection, const Bytes& ARequest, int) {
    RawPeer::Send(AConnection, ReplyTo(ARequest, {3, 2, 0, 9}));
  });
  auto client = ClientFor(peer.Port());
  client->Connect();
  uint16_t value = 0;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(client->ReadHoldingRegister(1, value));
  EXPECT_EQ(client->LastTransactionID(), 3);
  EXPECT_TRUE(client->Connected());
  client->Connect();
  EXPECT_TRUE(client->ReadHoldingRegister(1, value));
  client->Disconnect();

  const std::vector<Bytes> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::vector<std::string> ids = {"01 00", "02 00", "03 00", "01 00"};
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Hex(Bytes(requests[i].begin(), requests[i].begin() + 2)), ids[i]);
  EXPECT_EQ(peer.Connections(), 2);
}

// Exception replies and replies with another function code return false
// through their event; without a matching reply the read returns false
// without an event.
TEST(ModbusClientReplies, ExceptionMismatchAndSilence) {
  struct Case {
    std::string Name;
    Bytes ReplyPdu;  // empty: no reply
    std::vector<std::string> Events;
  };
  const std::vector<Case> cases = {
      {"exception reply", {0x83, 2}, {"error 3 2 frame fc 131"}},
      {"other function", {4, 2, 0, 7}, {"mismatch 3 4 frame fc 4"}},
      {"exception of another function", {0x84, 1}, {"mismatch 3 132 frame fc 132"}},
      {"silence", {}, {}},
  };
  RawPeer peer([&](TcpConnection& AConnection, const Bytes& ARequest, int AIndex) {
    const Bytes& pdu = cases.at(static_cast<size_t>(AIndex)).ReplyPdu;
    if (!pdu.empty()) RawPeer::Send(AConnection, ReplyTo(ARequest, pdu));
  });
  auto client = ClientFor(peer.Port());
  client->SetTimeOut(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Events events;
    events.Attach(*client);
    std::vector<uint16_t> registers = {5, 5};
    EXPECT_FALSE(client->ReadHoldingRegisters(1, 2, registers));
    EXPECT_EQ(registers, (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(events.Calls, c.Events);
  }
  // Without handlers the same replies are quietly false.
  client->OnResponseError = nullptr;
  client->OnResponseMismatch = nullptr;
  RawPeer quiet([](TcpConnection& AConnection, const Bytes& ARequest, int) {
    RawPeer::Send(AConnection, ReplyTo(ARequest, {0x83, 2}));
  });
  client->SetPort(quiet.Port());
  uint16_t value = 1;
  EXPECT_FALSE(client->ReadHoldingRegister(1, value));
  EXPECT_EQ(value, 0);
}

// A reply that arrives in three pieces 50 ms apart is read whole.
TEST(ModbusClientReplies, ReplyInPieces) {
  RawPeer peer([](TcpConnection& AConnection, const Bytes& ARequest, int) {
    const Bytes reply = ReplyTo(ARequest, {3, 4, 0x12, 0x34, 0x56, 0x78});
    const std::vector<std::pair<size_t, size_t>> pieces = {{0, 3}, {3, 8}, {8, reply.size()}};
    for (const auto& [from, to] : pieces) {
      RawPeer::Send(AConnection, Bytes(reply.begin() + static_cast<long>(from), reply.begin() + static_cast<long>(to)));
      std::this_thread::sleep_for(50ms);
    }
  });
  auto client = ClientFor(peer.Port());
  uint32_t value = 0;
  EXPECT_TRUE(client->ReadDWord(1, value));
  EXPECT_EQ(value, 0x12345678u);
}

// Malformed replies and the decoder guards raise with a clear message; a
// frame that cannot be delimited also drops the connection.
TEST(ModbusClientReplies, MalformedRepliesRaise) {
  struct Case {
    std::string Name;
    std::function<Bytes(const Bytes&)> Reply;
    std::string Message;
    bool Drops;  // the connection is closed afterwards
  };
  const std::vector<Case> cases = {
      {"length field over 263",
       [](const Bytes& r) { return Bytes{r[0], r[1], 0, 0, 0x01, 0x2C, 255, 3, 2, 0, 1}; },
       "TModBusClient: reply length field 300 out of range (3 to 263)", true},
      {"length field under 3", [](const Bytes& r) { return Bytes{r[0], r[1], 0, 0, 0, 2, 255, 3, 2, 0, 1}; },
       "TModBusClient: reply length field 2 out of range (3 to 263)", true},
      {"frame cut short", [](const Bytes& r) { return Bytes{r[0], r[1], 0, 0, 0, 5, 255, 3}; },
       "TModBusClient: reply incomplete at the time-out (8 of 11 bytes)", true},
      {"header cut short", [](const Bytes& r) { return Bytes{r[0], r[1], 0}; },
       "TModBusClient: reply incomplete at the time-out (3 bytes of a header)", true},
      {"byte count beyond the frame", [](const Bytes& r) { return ReplyTo(r, {3, 4, 0, 1}); },
       "TModBusClient: reply byte count 4 larger than the 2 data bytes received", false},
      {"register byte count 1", [](const Bytes& r) { return ReplyTo(r, {3, 1, 0}); },
       "TModBusClient.GetRegistersFromBuffer: Data array length cannot be less then count", false},
      {"more registers than asked", [](const Bytes& r) { return ReplyTo(r, {3, 4, 0, 1, 0, 2}); },
       "TModBusClient.GetRegistersFromBuffer: Data array length cannot be less then count", false},
  };
  RawPeer peer([&](TcpConnection& AConnection, const Bytes& ARequest, int AIndex) {
    RawPeer::Send(AConnection, cases.at(static_cast<size_t>(AIndex)).Reply(ARequest));
  });
  auto client = ClientFor(peer.Port());
  client->SetTimeOut(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    client->Connect();
    uint16_t value = 0;
    try {
      client->ReadHoldingRegister(1, value);
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    EXPECT_EQ(client->Connected(), !c.Drops);
    client->Disconnect();
  }

  // A coil reply without data bytes fails the coil decoder's guard.
  RawPeer coils([](TcpConnection& AConnection, const Bytes& ARequest, int) {
    RawPeer::Send(AConnection, ReplyTo(ARequest, {1, 0}));
  });
  client->SetPort(coils.Port());
  bool bit = false;
  try {
    client->ReadCoil(1, bit);
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "GetCoilsFromBuffer: Data array length cannot be less then Count");
  }
}

// A late reply is never taken as the answer to a later request: whether it
// arrived before the next request (dropped) or after it (skipped by its
// transaction identifier), and a frame of another protocol is skipped too.
TEST(ModbusClientReplies, LateAndForeignRepliesAreNotTheAnswer) {
  std::mutex mutex;
  std::condition_variable changed;
  bool sendLate = false;
  bool lateSent = false;
  RawPeer peer([&](TcpConnection& AConnection, const Bytes& ARequest, int AIndex) {
    switch (AIndex) {
      case 0: {  // silent until the client has given up, then late
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return sendLate; });
        RawPeer::Send(AConnection, ReplyTo(ARequest, {3, 2, 0, 111}));
        lateSent = true;
        changed.notify_all();
        break;
      }
      case 1:
        RawPeer::Send(AConnection, ReplyTo(ARequest, {3, 2, 0, 222}));
        break;
      case 2: {  // the answer to request 2 first, then this one's
        Bytes earlier = ReplyTo(ARequest, {3, 2, 0, 111});
        earlier[0] = static_cast<uint8_t>(earlier[0] - 1);
        RawPeer::Send(AConnection, Concat(earlier, ReplyTo(ARequest, {3, 2, 0, 223})));
        break;
      }
      case 3: {  // another protocol identifier, then the answer
        Bytes foreign = ReplyTo(ARequest, {3, 2, 0, 111});
        foreign[3] = 1;
        RawPeer::Send(AConnection, Concat(foreign, ReplyTo(ARequest, {3, 2, 0, 224})));
        break;
      }
      default: {  // only a wrong transaction identifier
        Bytes wrong = ReplyTo(ARequest, {3, 2, 0, 111});
        wrong[1] = 0x7F;
        RawPeer::Send(AConnection, wrong);
      }
    }
  });
  auto client = ClientFor(peer.Port());
  client->SetTimeOut(100);
  client->Connect();
  uint16_t value = 0;
  EXPECT_FALSE(client->ReadHoldingRegister(1, value));
  {
    std::unique_lock<std::mutex> lock(mutex);
    sendLate = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return lateSent; }));
  }
  client->SetTimeOut(5000);
  EXPECT_TRUE(client->ReadHoldingRegister(1, value));
  EXPECT_EQ(value, 222);
  EXPECT_TRUE(client->ReadHoldingRegister(1, value));
  EXPECT_EQ(value, 223);
  EXPECT_TRUE(client->ReadHoldingRegister(1, value));
  EXPECT_EQ(value, 224);
  client->SetTimeOut(200);
  EXPECT_FALSE(client->ReadHoldingRegister(1, value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(client->Connected());
  EXPECT_EQ(peer.Connections(), 1);
}

// A peer that closes after the request: the platform's exception, and the
// client is disconnected, also when its caller had connected it; the next
// read opens a new connection.
TEST(ModbusClientTransport, PeerClosesAfterRequest) {
  RawPeer peer([](TcpConnection& AConnection, const Bytes& ARequest, int AIndex) {
    if (AIndex < 2) {
      AConnection.Close();
      return;
    }
    RawPeer::Send(AConnection, ReplyTo(ARequest, {3, 2, 0, 5}));
  });
  auto client = ClientFor(peer.Port());
  const std::string closed = "TModBusClient: connection closed by the device (127.0.0.1:" +
                             std::to_string(peer.Port()) + ")";
  uint16_t value = 0;
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    if (kept) client->Connect();
    try {
      client->ReadHoldingRegister(1, value);
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), closed);
    }
    EXPECT_FALSE(client->Connected());
  }
  EXPECT_TRUE(client->ReadHoldingRegister(1, value));
  EXPECT_EQ(value, 5);
  EXPECT_EQ(peer.Connections(), 3);
}

// A device that closed a kept connection while it was idle: the next
// operation raises, and the one after it connects anew.
TEST(ModbusClientTransport, IdleConnectionClosedByDevice) {
  RawPeer peer([](TcpConnection& AConnection, const Bytes& ARequest, int AIndex) {
    RawPeer::Send(AConnection, ReplyTo(ARequest, {3, 2, 0, 6}));
    if (AIndex == 0) AConnection.Close();
  });
  auto client = ClientFor(peer.Port());
  client->Connect();
  uint16_t value = 0;
  EXPECT_TRUE(client->ReadHoldingRegister(1, value));
  ASSERT_TRUE(peer.WaitForClosed(1));
  EXPECT_THROW(client->ReadHoldingRegister(1, value), platform::Exception);
  EXPECT_TRUE(client->ReadHoldingRegister(1, value));
  EXPECT_EQ(value, 6);
}

TEST(ModbusClientTransport, ConnectionRefused) {
  const uint16_t port = ClosedPort();
  auto client = ClientFor(port);
  client->SetConnectTimeOut(5000);
  uint16_t value = 7;
  try {
    client->ReadHoldingRegister(1, value);
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Connect to 127.0.0.1:" + std::to_string(port) + " failed: Connection refused");
  }
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(client->Connected());
}

// Empty block writes raise the encoder's guard before anything is sent and
// close the connection the call opened; an empty text sends nothing at all.
TEST(ModbusClientTransport, EmptyWrites) {
  RawPeer peer([](TcpConnection& AConnection, const Bytes& ARequest, int) {
    RawPeer::Send(AConnection, ReplyTo(ARequest, {3, 2, 0, 8}));
  });
  auto client = ClientFor(peer.Port());
  EXPECT_FALSE(client->WriteString(1, ""));

  struct Case {
    std::function<bool()> Run;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {[&] { return client->WriteRegisters(1, {}); },
       "TModBusClient.PutRegistersIntoBuffer: Data array length cannot be less then count"},
      {[&] { return client->WriteCoils(1, {}); },
       "TModBusClient.PutCoilsIntoBuffer: Data array length cannot be less then count"},
  };
  int closed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      c.Run();
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    EXPECT_FALSE(client->Connected());
    EXPECT_TRUE(peer.WaitForClosed(++closed));
  }
  EXPECT_TRUE(peer.Requests().empty());
  uint16_t value = 0;
  EXPECT_TRUE(client->ReadHoldingRegister(1, value));
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(peer.Requests()[0][7], 3);
  EXPECT_EQ(peer.Connections(), 3);  // none for the empty text
}

// A stop signalled from another thread ends a reply wait that would
// otherwise last a minute, and a connect while it stays signalled.
TEST(ModbusClientTransport, StopEndsWaits) {
  RawPeer peer([](TcpConnection&, const Bytes&, int) {});
  auto stop = std::make_shared<platform::StopSignal>();
  TModBusClient client(stop);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetTimeOut(60000);
  client.SetReadTimeout(10000);
  std::thread stopper([&] {
    if (peer.WaitForRequests(1)) stop->Signal();
  });
  uint16_t value = 0;
  try {
    client.ReadHoldingRegister(1, value);
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "TModBusClient: stopped (127.0.0.1:" + std::to_string(peer.Port()) + ")");
  }
  stopper.join();
  EXPECT_THROW(client.ReadHoldingRegister(1, value), platform::Exception);
  EXPECT_EQ(peer.Requests().size(), 1u);
}

}  // namespace
