// The Modbus TCP client against a real device served by libmodbus in this
// process (its own thread): every function round trip, checked from the
// other side with libmodbus's own client, the word orders of the typed
// values, an address beyond the device's tables, the address wrap of
// register 0, and a kept connection.
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inputs/modbus-tcp/ModbusClient.h"
#include "tests/support/devices/ModbusSampleDevice.h"

namespace {

using devices::TModbusSampleDevice;

// A device of its own for each test, our client for it, and libmodbus's
// client as the independent reader and writer.
class ModbusDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDevice = std::make_unique<TModbusSampleDevice>("127.0.0.1", 0);
    FDevice->Start();
    Client.SetHost("127.0.0.1");
    Client.SetPort(FDevice->Port());
    Client.SetTimeOut(5000);
    FPeer = modbus_new_tcp("127.0.0.1", FDevice->Port());
    ASSERT_NE(FPeer, nullptr);
    ASSERT_EQ(modbus_connect(FPeer), 0) << modbus_strerror(errno);
  }
  void TearDown() override {
    if (FPeer != nullptr) {
      modbus_close(FPeer);
      modbus_free(FPeer);
    }
    FDevice->Stop();
  }

  // Protocol addresses, as libmodbus takes them.
  std::vector<uint16_t> PeerRegisters(int AAddress, int ACount) {
    std::vector<uint16_t> values(static_cast<size_t>(ACount));
    EXPECT_EQ(modbus_read_registers(FPeer, AAddress, ACount, values.data()), ACount) << modbus_strerror(errno);
    return values;
  }
  std::vector<bool> PeerCoils(int AAddress, int ACount) {
    std::vector<uint8_t> bits(static_cast<size_t>(ACount));
    EXPECT_EQ(modbus_read_bits(FPeer, AAddress, ACount, bits.data()), ACount) << modbus_strerror(errno);
    return std::vector<bool>(bits.begin(), bits.end());
  }
  void PeerWrite(int AAddress, const std::vector<uint16_t>& AValues) {
    ASSERT_EQ(modbus_write_registers(FPeer, AAddress, static_cast<int>(AValues.size()), AValues.data()),
              static_cast<int>(AValues.size()))
        << modbus_strerror(errno);
  }

  TModBusClient Client;

 private:
  std::unique_ptr<TModbusSampleDevice> FDevice;
  modbus_t* FPeer = nullptr;
};

// Register numbers are addresses + 1 (the default base register).
TEST_F(ModbusDeviceTest, EveryFunctionRoundTrip) {
  // 5 and 1: a single coil.
  for (bool value : {true, false}) {
    EXPECT_TRUE(Client.WriteCoil(101, value));
    EXPECT_EQ(PeerCoils(100, 1), std::vector<bool>{value});
    bool read = !value;
    EXPECT_TRUE(Client.ReadCoil(101, read));
    EXPECT_EQ(read, value);
  }
  // 15 and 1: a block of coils that does not fill its last byte.
  std::vector<bool> coils;
  for (int i = 0; i < 21; ++i) coils.push_back(i % 4 == 1 || i == 20);
  EXPECT_TRUE(Client.WriteCoils(201, coils));
  EXPECT_EQ(PeerCoils(200, 21), coils);
  std::vector<bool> readCoils;
  EXPECT_TRUE(Client.ReadCoils(201, 21, readCoils));
  EXPECT_EQ(readCoils, coils);
  // 6 and 3: a single register.
  EXPECT_TRUE(Client.WriteRegister(301, 0xBEEF));
  EXPECT_EQ(PeerRegisters(300, 1), std::vector<uint16_t>{0xBEEF});
  uint16_t word = 0;
  EXPECT_TRUE(Client.ReadHoldingRegister(301, word));
  EXPECT_EQ(word, 0xBEEF);
  // 16 and 3: the largest blocks.
  std::vector<uint16_t> registers;
  for (uint16_t i = 0; i < 120; ++i) registers.push_back(static_cast<uint16_t>(0x8000 + i * 3));
  EXPECT_TRUE(Client.WriteRegisters(401, registers));
  EXPECT_EQ(PeerRegisters(400, 120), registers);
  std::vector<uint16_t> readRegisters;
  EXPECT_TRUE(Client.ReadHoldingRegisters(401, 120, readRegisters));
  EXPECT_EQ(readRegisters, registers);

  // 2 and 4, and a full block of coils: the device's fixed values.
  std::vector<bool> inputs;
  EXPECT_TRUE(Client.ReadInputBits(1001, 37, inputs));
  std::vector<uint16_t> inputRegisters;
  EXPECT_TRUE(Client.ReadInputRegisters(2001, 125, inputRegisters));
  std::vector<bool> manyCoils;
  EXPECT_TRUE(Client.ReadCoils(10001, 2000, manyCoils));
  ASSERT_EQ(inputs.size(), 37u);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(inputs[i], TModbusSampleDevice::DiscreteValue(1000 + i)) << i;
  ASSERT_EQ(inputRegisters.size(), 125u);
  for (int i = 0; i < 125; ++i) EXPECT_EQ(inputRegisters[i], TModbusSampleDevice::InputValue(2000 + i)) << i;
  ASSERT_EQ(manyCoils.size(), 2000u);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(manyCoils[i], TModbusSampleDevice::CoilValue(10000 + i)) << i;
  bool bit = false;
  EXPECT_TRUE(Client.ReadInputBit(1002, bit));  // address 1001: odd
  EXPECT_TRUE(bit);
  EXPECT_TRUE(Client.ReadInputRegister(3, word));
  EXPECT_EQ(word, 65533);
}

// The typed values' word orders, read from registers that libmodbus wrote
// and written for libmodbus to read.
TEST_F(ModbusDeviceTest, WordOrders) {
  struct Case {
    std::string Name;
    std::vector<uint16_t> Registers;
    std::function<void()> Read;
    std::function<bool()> Write;
  };
  const uint16_t regNo = 501;  // address 500
  const std::vector<Case> cases = {
      {"dword, high word first", {0x1234, 0x5678},
       [&] {
         uint32_t value = 0;
         EXPECT_TRUE(Client.ReadDWord(regNo, value));
         EXPECT_EQ(value, 0x12345678u);
       },
       [&] { return Client.WriteDWord(regNo, 0x12345678u); }},
      {"single, low word first", {0x0000, 0x3F80},
       [&] {
         float value = 0;
         EXPECT_TRUE(Client.ReadSingle(regNo, value));
         EXPECT_EQ(value, 1.0f);
       },
       [&] { return Client.WriteSingle(regNo, 1.0f); }},
      {"double, low word first", {0x0000, 0x0000, 0x0000, 0x3FF0},
       [&] {
         double value = 0;
         EXPECT_TRUE(Client.ReadDouble(regNo, value));
         EXPECT_EQ(value, 1.0);
       },
       [&] { return Client.WriteDouble(regNo, 1.0); }},
      {"text, high byte first", {0x4142, 0x4300},
       [&] { EXPECT_EQ(Client.ReadString(regNo, 3), "ABC"); },
       [&] { return Client.WriteString(regNo, "ABC"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PeerWrite(500, c.Registers);
    c.Read();
    PeerWrite(500, std::vector<uint16_t>(c.Registers.size(), 0xEEEE));
    EXPECT_TRUE(c.Write());
    EXPECT_EQ(PeerRegisters(500, static_cast<int>(c.Registers.size())), c.Registers);
  }
  // A zero byte inside the length is kept; text beyond 240 characters is cut.
  PeerWrite(600, {0x4100, 0x4200});
  EXPECT_EQ(Client.ReadString(601, 4), std::string("A\0B\0", 4));
  EXPECT_TRUE(Client.WriteString(701, std::string(250, 'x')));
  EXPECT_EQ(PeerRegisters(700, 121), [] {
    std::vector<uint16_t> expected(120, 0x7878);
    expected.push_back(TModbusSampleDevice::HoldingValue(820));
    return expected;
  }());
}

// An address beyond the tables: the device's exception code 2 reaches
// OnResponseError, and the read returns false with zeros.
TEST_F(ModbusDeviceTest, OutOfRangeGivesDeviceException) {
  std::vector<std::string> errors;
  Client.OnResponseError = [&](uint8_t AFunction, uint8_t ACode, const TModBusResponseBuffer& ABuffer) {
    errors.push_back(std::to_string(AFunction) + ":" + std::to_string(ACode) + ":" +
                     std::to_string(ABuffer.FunctionCode));
  };
  Client.SetBaseRegister(0);
  std::vector<uint16_t> registers;
  EXPECT_FALSE(Client.ReadHoldingRegisters(65535, 2, registers));
  EXPECT_EQ(registers, (std::vector<uint16_t>{0, 0}));
  std::vector<bool> coils;
  EXPECT_FALSE(Client.ReadCoils(65000, 600, coils));
  EXPECT_EQ(errors, (std::vector<std::string>{"3:2:131", "1:2:129"}));
}

// Register 0 with base register 1 is address 65535, in every table.
TEST_F(ModbusDeviceTest, RegisterZeroWrapsToTheLastAddress) {
  uint16_t word = 0;
  EXPECT_TRUE(Client.ReadHoldingRegister(0, word));
  EXPECT_EQ(word, TModbusSampleDevice::HoldingValue(65535));
  EXPECT_TRUE(Client.ReadInputRegister(0, word));
  EXPECT_EQ(word, TModbusSampleDevice::InputValue(65535));
  bool bit = false;
  EXPECT_TRUE(Client.ReadCoil(0, bit));
  EXPECT_EQ(bit, TModbusSampleDevice::CoilValue(65535));
  EXPECT_TRUE(Client.ReadInputBit(0, bit));
  EXPECT_EQ(bit, TModbusSampleDevice::DiscreteValue(65535));
  EXPECT_TRUE(Client.WriteRegister(0, 4321));
  EXPECT_EQ(PeerRegisters(65535, 1), std::vector<uint16_t>{4321});
}

// Many requests on one connection that the caller opened.
TEST_F(ModbusDeviceTest, KeptConnection) {
  Client.Connect();
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE(Client.WriteRegister(900, static_cast<uint16_t>(i)));
    uint16_t word = 0;
    EXPECT_TRUE(Client.ReadHoldingRegister(900, word));
    ASSERT_EQ(word, i);
  }
  EXPECT_EQ(Client.LastTransactionID(), 600);
  EXPECT_TRUE(Client.Connected());
}

}  // namespace
