// The data view's reader against the real store: the results of its cycles,
// deletions, a store that stops and comes back,
// and a stop in the middle of a cycle. Plus the texts a row and the status
// line show.
#include "config-tool/core/DataViewThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/StoreProtocol.h"
#include "common/UnitTools.h"
#include "platform/TcpClient.h"
#include "tests/config-tool/StoreThread.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using configtool::TFrmDataViewThread;

// Collects the cycles' results.
class Results {
 public:
  configtool::TFrmDataViewThread_Status Callback() {
    return [this](bool AConnected, TStoreClient_Variables AVariables) {
      std::lock_guard<std::mutex> lock(FMutex);
      FConnected = AConnected;
      FVariables = std::move(AVariables);
      ++FCycles;
      FChanged.notify_all();
    };
  }

  // Waits for a result that fulfils `APred`; false after 10 s.
  template <class P>
  bool WaitFor(P APred) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, 10s, [&] { return FCycles > 0 && APred(FConnected, FVariables); });
  }

  int Cycles() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FCycles;
  }

  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(FMutex);
    std::vector<std::string> names;
    for (const auto& variable : FVariables) names.push_back(variable.Name);
    return names;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FConnected = false;
  TStoreClient_Variables FVariables;
  int FCycles = 0;
};

auto ConnectedWith(size_t ACount) {
  return [ACount](bool AConnected, const TStoreClient_Variables& AVariables) {
    return AConnected && AVariables.size() == ACount;
  };
}

TEST(DataViewThreadTest, FollowsTheStore) {
  testsupport::TempDir dir;
  tooltest::TStoreThread store(dir.Path());
  ASSERT_NE(store.Port(), 0);
  Results results;
  auto reader = std::make_unique<TFrmDataViewThread>("127.0.0.1", store.Port(), results.Callback(), 20ms);
  reader->Start();
  // Connected from the first cycle on, also with an empty store.
  ASSERT_TRUE(results.WaitFor(ConnectedWith(0)));

  TStoreClient client("127.0.0.1", store.Port());
  ASSERT_TRUE(client.WriteInt("b", 7, 192, 1700000000));
  ASSERT_TRUE(client.WriteStr("s", "a:b:c", 0, 1));
  ASSERT_TRUE(client.WriteFloat("c", 1.5));
  ASSERT_TRUE(results.WaitFor(ConnectedWith(3)));
  EXPECT_EQ(results.Names(), (std::vector<std::string>{"b", "c", "s"}));

  // Deleted elsewhere: gone at the next cycle.
  client.Delete("b");
  ASSERT_TRUE(results.WaitFor(ConnectedWith(2)));
  // Deleted through the reader.
  reader->SetDelVar("s");
  ASSERT_TRUE(results.WaitFor(ConnectedWith(1)));
  EXPECT_EQ(results.Names(), (std::vector<std::string>{"c"}));

  // The store stops: not connected; it comes back on its port: connected,
  // with its saved table.
  const uint16_t port = store.Port();
  store.Stop();
  ASSERT_TRUE(results.WaitFor([](bool AConnected, const TStoreClient_Variables& AVariables) {
    return !AConnected && AVariables.empty();
  }));
  ASSERT_EQ(store.Start(port), port);
  ASSERT_TRUE(results.WaitFor(ConnectedWith(1)));
  reader.reset();
}

// A set of the longest line the store reads, with empty quality and time
// stamp fields, is listed with longer numbers than it was sent with; the
// reader still gets the whole listing.
TEST(DataViewThreadTest, LongestSetHidesNoOtherVariable) {
  testsupport::TempDir dir;
  tooltest::TStoreThread store(dir.Path());
  ASSERT_NE(store.Port(), 0);
  TStoreClient client("127.0.0.1", store.Port());
  ASSERT_TRUE(client.WriteInt("other", 7));
  const std::string prefix = "SET:" + Encode64("long") + ":S:::";
  platform::TcpClient raw;
  raw.Connect("127.0.0.1", store.Port(), 10000);
  raw.SendLine(prefix + std::string(storeprotocol::MaxLineLength - prefix.size(), 'x'));
  std::string reply;
  ASSERT_EQ(raw.ReadLine(reply, 10000), platform::ReadStatus::Ok);
  ASSERT_EQ(reply, "ACK");

  Results results;
  TFrmDataViewThread reader("127.0.0.1", store.Port(), results.Callback(), 20ms);
  reader.Start();
  ASSERT_TRUE(results.WaitFor(ConnectedWith(2)));
  EXPECT_EQ(results.Names(), (std::vector<std::string>{"long", "other"}));
}

TEST(DataViewThreadTest, StopsAtOnceInTheMiddleOfACycle) {
  tooltest::TSilentStore silent;
  Results results;
  auto reader = std::make_unique<TFrmDataViewThread>("127.0.0.1", silent.Port(), results.Callback(), 20ms);
  reader->Start();
  std::this_thread::sleep_for(100ms);  // well inside the first read
  const auto start = std::chrono::steady_clock::now();
  reader.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(results.Cycles(), 0);
}

TEST(DataViewTextTest, RowsAndStatusLine) {
  using configtool::DataViewValueText;
  EXPECT_EQ(DataViewValueText(int64_t{-9000000000}), "-9000000000");
  EXPECT_EQ(DataViewValueText(1.5), "1.5");
  EXPECT_EQ(DataViewValueText(1.5, ','), "1,5");
  EXPECT_EQ(DataViewValueText(0.1 + 0.2), "0.3");
  EXPECT_EQ(DataViewValueText(true), "True");
  EXPECT_EQ(DataViewValueText(false), "False");
  EXPECT_EQ(DataViewValueText(std::string("a:b:c")), "a:b:c");
  EXPECT_EQ(DataViewValueText(std::monostate{}), "");
  EXPECT_EQ(configtool::DataViewTimeText(0), "1970-01-01 00:00:00");
  EXPECT_EQ(configtool::DataViewTimeText(1700000000), "2023-11-14 22:13:20");

  const platform::SystemTime now = std::chrono::system_clock::from_time_t(1700000000);
  EXPECT_EQ(configtool::DataViewStatusText(true, 3, now),
            "Connected | Last updated: " + platform::FormatLocalTimestamp(now) + " | Variables count: 3");
  EXPECT_EQ(configtool::DataViewStatusText(false, 0, now), "Not connected!");

  const configtool::TDataViewColumns columns = configtool::DataViewColumns(0, 1000);
  EXPECT_EQ(columns.Name, 0);
  EXPECT_EQ(columns.Quality, 500);
  EXPECT_EQ(columns.Value, 600);
  EXPECT_EQ(columns.TimeStamp, 800);
}

}  // namespace
