// The worker skeleton in process: the pass logic under a fake tick counter
// (waits advance it at once), with a stand-in store on 127.0.0.1 that
// acknowledges every request and records which variables were set at which
// fake time. GoogleTest runs the tests on the main thread, which serves the
// workers' log lines.
#include "common/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/UnitTools.h"
#include "platform/Exception.h"
#include "platform/TcpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/testmodule/TestModule.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Events of one run from several threads, in the order they happened.
class EventLog {
 public:
  void Add(std::string AEvent) {
    std::lock_guard<std::mutex> lock(FMutex);
    FEvents.push_back(std::move(AEvent));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FMutex);
    FEvents.clear();
  }
  std::vector<std::string> All() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FEvents;
  }
  // Events that start with APrefix, without it.
  std::vector<std::string> With(const std::string& APrefix) const {
    std::vector<std::string> result;
    for (const auto& e : All()) {
      if (e.rfind(APrefix, 0) == 0) result.push_back(e.substr(APrefix.size()));
    }
    return result;
  }

 private:
  mutable std::mutex FMutex;
  std::vector<std::string> FEvents;
};

// A stand-in store: records "set <name> <stamp>" for every SET and answers
// "ACK", or, when silent, records the line and never answers.
class RecordingStore {
 public:
  RecordingStore(EventLog& AEvents, std::function<std::string()> AStamp, bool ASilent = false)
      : FServer([this](platform::TcpConnection& c) { Serve(c); }),
        FEvents(AEvents),
        FStamp(std::move(AStamp)),
        FSilent(ASilent) {
    FServer.Bind("127.0.0.1", 0);
    FServer.Start();
  }
  ~RecordingStore() { FServer.Stop(); }
  uint16_t Port() const { return FServer.BoundPort(); }

 private:
  void Serve(platform::TcpConnection& AConnection) {
    std::string line;
    while (!AConnection.Stopping()) {
      const auto status = AConnection.ReadLine(line, 50);
      if (status == platform::ReadStatus::Timeout) continue;
      if (status != platform::ReadStatus::Ok) return;
      const auto fields = SplitToStrings(line, ':', 3);
      if (fields.size() < 2 || fields[0] != "SET") continue;
      FEvents.Add("set " + Decode64(fields[1]) + " " + FStamp());
      if (!FSilent) AConnection.SendLine("ACK");
    }
  }

  platform::TcpServer FServer;
  EventLog& FEvents;
  std::function<std::string()> FStamp;
  bool FSilent;
};

// The test worker under a fake tick counter. Each wait advances the counter
// by its length at once; the worker terminates itself once ARunMS fake
// milliseconds have passed. Loads and work steps are recorded with the fake
// time elapsed since the start.
class FakeClockWorker : public TTestModuleThread {
 public:
  FakeClockWorker(TLogHandler* ALog, EventLog& AEvents, uint32_t AStartTick, uint32_t ARunMS,
                  const TWorkerTraits& ATraits = ThreadTraits)
      : TTestModuleThread("A", ALog, ATraits), FEvents(AEvents), FStartTick(AStartTick), FRunMS(ARunMS) {}
  ~FakeClockWorker() override { Stop(); }

  // Runs on the worker thread before each wait with the elapsed fake time.
  std::function<void(uint32_t)> OnWait;
  std::string Elapsed() const { return std::to_string(FElapsed.load()); }

 protected:
  uint32_t GetTickCount() override { return FStartTick + FElapsed.load(); }
  bool WaitTicks(uint32_t AMilliseconds) override {
    if (OnWait) OnWait(FElapsed.load());
    FElapsed.fetch_add(AMilliseconds);
    if (FElapsed.load() >= FRunMS) Terminate();
    return Terminated();
  }
  bool LoadConfig(TTestModuleThreadConfig& AConfigNew) override {
    FEvents.Add("load " + Elapsed());
    return TTestModuleThread::LoadConfig(AConfigNew);
  }
  void DoWork() override {
    FEvents.Add("work " + Elapsed() + " " + Config.Value);
    TTestModuleThread::DoWork();
  }
  void FreeClient() override {
    std::lock_guard<std::mutex> lock(StoreClientMutex);
    FEvents.Add(StoreClient ? "free client, store client alive" : "free client, store client gone");
  }

 private:
  EventLog& FEvents;
  const uint32_t FStartTick;
  const uint32_t FRunMS;
  std::atomic<uint32_t> FElapsed{0};
};

class WorkerPassTest : public ::testing::Test {
 protected:
  WorkerPassTest() {
    FLog.FilesCount = 0;
    FLog.OnLine = [this](const std::string& ALine) {
      std::lock_guard<std::mutex> lock(FLinesMutex);
      FLines.push_back(ALine);
    };
  }

  fs::path ProgramDir() const { return FTree.Path() / "TestModule"; }

  void WriteStoreIni(const std::string& AConnect) const { FTree.Write("Store/ZOMA_Store.INI", AConnect); }
  void UseStore(uint16_t APort) const {
    WriteStoreIni("[Connect]\r\nIP=127.0.0.1\r\nPort=" + std::to_string(APort) + "\r\n");
  }

  // Each write gets its own modification time, FSeconds apart from the last.
  void WriteConfig(const std::string& ABody) {
    const auto file = FTree.Write("TestModule/Instances/A/Config.INI", "[Test]\r\n" + ABody);
    FMTime += 1s;
    fs::last_write_time(file, FMTime);
  }

  std::unique_ptr<FakeClockWorker> MakeWorker(uint32_t AStartTick, uint32_t ARunMS,
                                              const TWorkerTraits& ATraits = TTestModuleThread::ThreadTraits) {
    auto worker = std::make_unique<FakeClockWorker>(&FLog, FEvents, AStartTick, ARunMS, ATraits);
    worker->ProgramDir = ProgramDir();
    return worker;
  }

  // Starts the worker and serves its log lines until it is done.
  static void RunToEnd(TWorkerThread& AWorker) {
    AWorker.Start();
    while (!AWorker.Done.load()) platform::CheckSynchronize(10ms);
    AWorker.WaitFor();
  }

  // For the next case of a table.
  void Reset() {
    FEvents.Clear();
    std::lock_guard<std::mutex> lock(FLinesMutex);
    FLines.clear();
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(FLinesMutex);
    return FLines;
  }
  std::vector<std::string> LinesContaining(const std::string& AText) {
    std::vector<std::string> result;
    for (const auto& l : Lines()) {
      if (l.find(AText) != std::string::npos) result.push_back(l);
    }
    return result;
  }

  testsupport::TempDir FTree;
  TLogHandler FLog;
  std::mutex FLinesMutex;
  std::vector<std::string> FLines;
  EventLog FEvents;
  fs::file_time_type FMTime = fs::file_time_type::clock::now() - 1h;
};

using Times = std::vector<std::string>;

// The interval wait writes the status whenever more than 1000 ms have passed
// and ends exactly at the interval, also when the tick counter wraps during
// it; an interval of 0 still waits one 10 ms slice; the first wait step
// always writes the status, even right after the counter started.
TEST_F(WorkerPassTest, IntervalWaitAndStatusWrites) {
  struct Case {
    const char* Name;
    uint32_t StartTick;
    const char* Interval;
    uint32_t RunMS;
    Times Works;
    Times Heartbeats;
  };
  const Case cases[] = {
      {"wrap during the wait", 0xFFFFFFFFu - 1500, "5000", 5001, {"0 default", "5000 default"},
       {"0", "1001", "2002", "3003", "4004"}},
      {"interval 0, counter just started", 0, "0", 35,
       {"0 default", "10 default", "20 default", "30 default"}, {"0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    auto worker = MakeWorker(c.StartTick, c.RunMS);
    RecordingStore store(FEvents, [&] { return worker->Elapsed(); });
    UseStore(store.Port());
    WriteConfig(std::string("IntervalMS=") + c.Interval + "\r\n");
    RunToEnd(*worker);
    EXPECT_EQ(FEvents.With("work "), c.Works);
    EXPECT_EQ(FEvents.With("set Status.Test.Module.A.HEARTBEAT "), c.Heartbeats);
    EXPECT_EQ(FEvents.With("set Status.Test.Module.A.CONNECTED ").size(), c.Heartbeats.size());
    EXPECT_EQ(FEvents.With("load "), Times{"0"});
  }
}

// A loaded configuration's time is read at most every 2000 ms; a change is
// taken over at the first pass after that.
TEST_F(WorkerPassTest, ChangedConfigIsReloadedAtTheNextCheck) {
  auto worker = MakeWorker(1000, 2401);
  RecordingStore store(FEvents, [&] { return worker->Elapsed(); });
  UseStore(store.Port());
  WriteConfig("IntervalMS=300\r\nValue=first\r\n");
  bool changed = false;
  worker->OnWait = [&](uint32_t AElapsed) {
    if (AElapsed >= 700 && !changed) {
      changed = true;
      WriteConfig("IntervalMS=300\r\nValue=second\r\n");
    }
  };
  RunToEnd(*worker);
  EXPECT_EQ(FEvents.With("load "), (Times{"0", "2100"}));
  EXPECT_EQ(FEvents.With("work "),
            (Times{"0 first", "300 first", "600 first", "900 first", "1200 first", "1500 first",
                   "1800 first", "2100 second", "2400 second"}));
  EXPECT_EQ(LinesContaining("]: Configuration changed or init").size(), 2u);
}

// Without Config.INI the defaults are loaded in every pass.
TEST_F(WorkerPassTest, MissingConfigLoadsDefaultsInEveryPass) {
  auto worker = MakeWorker(0, 2001);
  RecordingStore store(FEvents, [&] { return worker->Elapsed(); });
  UseStore(store.Port());
  RunToEnd(*worker);
  EXPECT_EQ(FEvents.With("load "), (Times{"0", "1000", "2000"}));
  EXPECT_EQ(FEvents.With("work "), (Times{"0 default", "1000 default", "2000 default"}));
  EXPECT_EQ(LinesContaining("]: Configuration changed or init").size(), 3u);
}

// A reload that raises or declines keeps the old configuration and the old
// file time, so it is tried again at every check until the file is fixed.
TEST_F(WorkerPassTest, FailedOrDeclinedReloadKeepsTheOldConfig) {
  struct Case {
    const char* Flag;
    size_t ExceptionLines;
  };
  for (const Case& c : {Case{"Fail", 2}, Case{"Decline", 0}}) {
    SCOPED_TRACE(c.Flag);
    Reset();
    auto worker = MakeWorker(0, 7501);
    RecordingStore store(FEvents, [&] { return worker->Elapsed(); });
    UseStore(store.Port());
    WriteConfig("IntervalMS=500\r\nValue=first\r\n");
    int step = 0;
    worker->OnWait = [&](uint32_t AElapsed) {
      if (step == 0 && AElapsed >= 500) {
        step = 1;
        WriteConfig(std::string("IntervalMS=100\r\nValue=bad\r\n") + c.Flag + "=1\r\n");
      } else if (step == 1 && AElapsed >= 5200) {
        step = 2;
        WriteConfig("IntervalMS=500\r\nValue=third\r\n");
      }
    };
    RunToEnd(*worker);
    EXPECT_EQ(FEvents.With("load "), (Times{"0", "2500", "5000", "7500"}));
    const auto works = FEvents.With("work ");
    ASSERT_EQ(works.size(), 16u);  // every 500 ms: the bad interval never applied
    for (size_t i = 0; i + 1 < works.size(); ++i) {
      EXPECT_EQ(works[i], std::to_string(i * 500) + " first");
    }
    EXPECT_EQ(works.back(), "7500 third");
    EXPECT_EQ(LinesContaining("TTestModuleThread.Execute[A]: Exception.2=Test load failure").size(),
              c.ExceptionLines);
  }
}

// While no configuration is loaded: the class's wait text, "Sleep=500ms",
// and status writes only for the classes marked for it.
TEST_F(WorkerPassTest, WaitingForAConfigurationFollowsTheClassRow) {
  struct Case {
    TWorkerClass Class;
    const char* WaitLine;
    Times Heartbeats;
    Times Connected;
  };
  const Case cases[] = {
      {TWorkerClass::InputModbusTcp, "TInputModbusTcpThread.Execute[A]: Waiting for Init",
       {"Status.Input.ModbusTcp.A.HEARTBEAT 500", "Status.Input.ModbusTcp.A.HEARTBEAT 2000"}, {}},
      {TWorkerClass::TargetMySql, "TTargetMySqlThread.Execute[A]: Wait for init",
       {"Status.Target.MySQL.A.HEARTBEAT 500", "Status.Target.MySQL.A.HEARTBEAT 2000"},
       {"Status.Target.MySQL.A.CONNECTED 500", "Status.Target.MySQL.A.CONNECTED 2000"}},
      {TWorkerClass::Script, "TScriptThread.Execute[A]: Wait for init", {}, {}},
      {TWorkerClass::InputOpcUa, "TInputOpcUaThread.Execute[A]: Wait for init", {}, {}},
  };
  for (const Case& c : cases) {
    const TWorkerTraits& traits = WorkerTraits(c.Class);
    SCOPED_TRACE(std::string(traits.ClassName));
    Reset();
    auto worker = MakeWorker(0, 2001, traits);
    RecordingStore store(FEvents, [&] { return worker->Elapsed(); });
    UseStore(store.Port());
    WriteConfig("Decline=1\r\n");
    RunToEnd(*worker);
    EXPECT_EQ(FEvents.With("load ").size(), 5u);  // every pass: nothing loaded yet
    EXPECT_TRUE(FEvents.With("work ").empty());
    EXPECT_EQ(LinesContaining(c.WaitLine).size(), 5u);
    EXPECT_EQ(LinesContaining(std::string(traits.ClassName) + ".Execute[A]: Sleep=500ms").size(), 5u);
    Times heartbeats, connected;
    for (const auto& e : FEvents.With("set ")) {
      if (e.find(".HEARTBEAT ") != std::string::npos) heartbeats.push_back(e);
      if (e.find(".CONNECTED ") != std::string::npos) connected.push_back(e);
    }
    EXPECT_EQ(heartbeats, c.Heartbeats);
    EXPECT_EQ(connected, c.Connected);
  }
}

// The lines of a worker's life, the store address as read from
// "../Store/ZOMA_Store.INI" (port: low 16 bits), and the clean-up order.
TEST_F(WorkerPassTest, LifeLinesStoreAddressAndCleanUpOrder) {
  struct Case {
    const char* Name;
    std::string StoreIni;  // empty: no file
    std::string Server;
    TWorkerClass Class;
    const char* FreeEvent;
  };
  const Case cases[] = {
      {"no ZOMA_Store.INI", "", "127.0.0.1:24488", TWorkerClass::InputOpc,
       "free client, store client alive"},
      {"highest port", "[Connect]\r\nIP=127.0.0.1\r\nPort=65535\r\n", "127.0.0.1:65535",
       TWorkerClass::TargetMySql, "free client, store client gone"},
      {"other address", "[TCP]\r\nPort=1\r\n[Connect]\r\nIP=\r\nPort=7\r\n", ":7",
       TWorkerClass::InputOpcUa, "free client, store client alive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(FTree.Path() / "Store" / "ZOMA_Store.INI");
    if (!c.StoreIni.empty()) WriteStoreIni(c.StoreIni);
    Reset();
    const TWorkerTraits& traits = WorkerTraits(c.Class);
    const std::string label = std::string(traits.ClassName);
    {
      auto worker = MakeWorker(0, 1, traits);
      RunToEnd(*worker);
      EXPECT_TRUE(worker->Done.load());
      TWorkerHandle handle(worker.release());
    }
    const std::vector<std::string> expected = {
        label + ".Create[A]",
        label + ".Execute[A]: Init",
        label + ".Execute[A]: Init store; Store server=" + c.Server,
        label + ".Execute[A]: Entering thread loop",
        label + ".Execute[A]: Configuration changed or init",
        label + ".Execute[A]: Load Value=default",
        label + ".Execute[A]: Work Value=default",
        label + ".Execute[A]: Sleep=1000ms",
        label + ".Destroy[A]",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(FEvents.With("free client"), Times{std::string(c.FreeEvent).substr(11)});
  }
}

// A store port outside 1 to 65535 is a configuration error the worker
// reports and ends with; it never connects to the port modulo 65536.
TEST_F(WorkerPassTest, StorePortOutsideTheRangeEndsTheWorkerWithItsReason) {
  const fs::path ini = (ProgramDir() / ".." / "Store").lexically_normal() / "ZOMA_Store.INI";
  for (const char* port : {"0", "-1", "65536", "70000", "99999999999"}) {
    SCOPED_TRACE(port);
    WriteStoreIni(std::string("[Connect]\r\nIP=127.0.0.1\r\nPort=") + port + "\r\n");
    Reset();
    auto worker = MakeWorker(0, 1);
    RunToEnd(*worker);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "TTestModuleThread.Create[A]",
                           "TTestModuleThread.Execute[A]: Init",
                           std::string("TTestModuleThread.Execute[A]: Exception.1=Port ") + port +
                               " in section \"Connect\" of " + ini.string() + " is outside 1 to 65535",
                       }));
  }
}

// Exceptions that escape a hook never leave the host waiting: one from the
// start ends the worker after its clean-up with Done set; one from the work
// step is logged and the passes go on.
class ThrowingWorker : public FakeClockWorker {
 public:
  ThrowingWorker(TLogHandler* ALog, EventLog& AEvents, bool AInStart)
      : FakeClockWorker(ALog, AEvents, 0, 2001), FInStart(AInStart) {}

 protected:
  void ThreadStart() override {
    if (FInStart) throw platform::Exception("start broke");
  }
  void DoWork() override { throw platform::Exception("work broke"); }

 private:
  const bool FInStart;
};

TEST_F(WorkerPassTest, EscapingExceptionsAreLoggedAndDoneIsSet) {
  for (bool inStart : {true, false}) {
    SCOPED_TRACE(inStart ? "start" : "work");
    Reset();
    WriteStoreIni("[Connect]\r\nIP=\r\n");
    ThrowingWorker worker(&FLog, FEvents, inStart);
    worker.ProgramDir = ProgramDir();
    RunToEnd(worker);
    EXPECT_TRUE(worker.Done.load());
    EXPECT_EQ(FEvents.With("free client"), Times{", store client gone"});
    if (inStart) {
      EXPECT_EQ(LinesContaining("TTestModuleThread.Execute[A]: Exception.1=start broke").size(), 1u);
      EXPECT_TRUE(LinesContaining("]: Entering thread loop").empty());
    } else {
      EXPECT_EQ(LinesContaining("TTestModuleThread.Execute[A]: Exception.3=work broke").size(), 3u);
    }
  }
}

// A stop while the worker waits for the store's reply: the stop hook runs on
// the stopping thread and ends the wait, instead of the reply window.
class StopHookWorker : public TTestModuleThread {
 public:
  explicit StopHookWorker(TLogHandler* ALog) : TTestModuleThread("A", ALog) {}
  ~StopHookWorker() override { Stop(); }
  std::atomic<std::thread::id> StopThread{};

 protected:
  void StopRequested() noexcept override { StopThread.store(std::this_thread::get_id()); }
};

TEST_F(WorkerPassTest, StopEndsAWaitForTheStore) {
  RecordingStore store(FEvents, [] { return std::string(); }, true);
  UseStore(store.Port());
  WriteConfig("IntervalMS=60000\r\n");
  StopHookWorker worker(&FLog);
  worker.ProgramDir = ProgramDir();
  worker.Start();
  // The work step's write now waits for a reply that never comes.
  while (FEvents.With("set Test.Module.A.Value").empty()) platform::CheckSynchronize(10ms);
  const auto start = std::chrono::steady_clock::now();
  worker.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(worker.Done.load());
  EXPECT_EQ(worker.StopThread.load(), std::this_thread::get_id());
  // The client's own reply window would have ended it after this long.
  EXPECT_LT(took, std::chrono::milliseconds(TStoreClient::ReadTimeOut));
}

}  // namespace
