// An OPC worker for in-process tests: its client talks to the simulated
// server SimServer (when set), and the connection events it receives are
// recorded with the thread they arrived on, before the worker's own handler
// runs. Built on the stepped worker of the module tests, so each pass runs
// when the test asks for it; SimWorkerTest is the fixture around one such
// worker. The test's thread is the main thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "platform/opc/OpcClient.h"
#include "platform/opc/SimServer.h"
#include "tests/inputs/mysql/WorkerHarness.h"
#include "tests/inputs/opc/OpcTestTree.h"

namespace opcworkertest {

// The server the next workers' clients talk to; null: the real backends.
inline std::shared_ptr<platform::opc::TOpcSimServer> SimServer;

template <class TWorker>
class SimWorker : public TWorker {
 public:
  using TWorker::TWorker;

  // "<event> main" or "<event> worker", in the order the events came.
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FEvents;
  }

 protected:
  std::unique_ptr<platform::opc::TdOPCDAClient> CreateOpcClient() override {
    auto client = TWorker::CreateOpcClient();
    if (SimServer) client->UseSimulatedServer(SimServer);
    return client;
  }

  void ThreadStart() override {
    TWorker::ThreadStart();
    using platform::opc::TdOPCDAClient;
    auto& client = *this->OpcConnection;
    client.OnServerShutdown = [this, bound = client.OnServerShutdown](TdOPCDAClient* ASender,
                                                                     const std::string& AReason) {
      Record("shutdown");
      bound(ASender, AReason);
    };
    client.OnConnect = [this, bound = client.OnConnect](TdOPCDAClient* ASender) {
      Record("connect");
      bound(ASender);
    };
    client.OnDisconnect = [this, bound = client.OnDisconnect](TdOPCDAClient* ASender) {
      Record("disconnect");
      bound(ASender);
    };
    client.OnDataChange = [this, bound = client.OnDataChange](TdOPCDAClient* ASender,
                                                              platform::opc::TdOPCItemList& AItems) {
      Record("datachange");
      bound(ASender, AItems);
    };
  }

 private:
  void Record(const std::string& AEvent) {
    std::lock_guard<std::mutex> lock(FMutex);
    FEvents.push_back(AEvent + (platform::IsMainThread() ? " main" : " worker"));
  }

  mutable std::mutex FMutex;
  std::vector<std::string> FEvents;
};

// One OPC module's installation tree with the store, a fresh simulated server
// and the module's worker (instance "A") started by the test, pass by pass.
template <class TThread>
class SimWorkerTest : public ::testing::Test {
 protected:
  using Worker = mariadbtest::SteppedWorker<SimWorker<TThread>>;

  // AModule: the module's name, which is its folder's name as well.
  explicit SimWorkerTest(const std::string& AModule)
      : FTree(AModule, AModule), FSim(std::make_shared<platform::opc::TOpcSimServer>()) {
    SimServer = FSim;
  }
  ~SimWorkerTest() override {
    FWorker.reset();
    SimServer.reset();
  }

  // Starts the worker; its first pass has run on return.
  Worker& Start() {
    FWorker = std::make_unique<Worker>("A", FLog.Handler(), FTree.KindDir());
    FWorker->Begin();
    return *FWorker;
  }
  // Runs one pass and returns its lines.
  std::vector<std::string> Pass() {
    const size_t mark = FLog.Size();
    FWorker->RunPass();
    return FLog.Since(mark);
  }

  mariadbtest::CapturedLog FLog;
  opctest::OpcTree FTree;
  std::shared_ptr<platform::opc::TOpcSimServer> FSim;
  std::unique_ptr<Worker> FWorker;
};

}  // namespace opcworkertest
