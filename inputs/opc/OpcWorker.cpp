// The OPC workers' client, group and connection handlers. The handlers run
// on the threads the client delivers them on (see the header) and only log
// and set ReInit.
#include "inputs/opc/OpcWorker.h"

#include <exception>
#include <utility>

using platform::opc::TdOPCDAClient;
using platform::opc::TdOPCItemList;
using platform::opc::TdOPCLogMsg;

namespace {

// Browse results come in parts of this many references, so that a large
// folder never arrives as one huge message.
constexpr uint32_t BrowseReferencesPerCall = 1000;

}  // namespace

void ReadOpcServerConfig(const platform::IniFile& AIni, TOpcServerConfig& AConfig) {
  AConfig.Name = AIni.ReadString("Connection", "Name", "");
  AConfig.Host = AIni.ReadString("Connection", "Host", "");
  AConfig.ClassID = AIni.ReadString("Connection", "ClassID", "");
}

TOpcWorkerThread::TOpcWorkerThread(const TWorkerTraits& ATraits, std::string AInstanceName,
                                   TLogHandler* ALogHandler, std::string AModuleName)
    : TWorkerThread(ATraits, std::move(AInstanceName), ALogHandler), FModuleName(std::move(AModuleName)) {}

TOpcWorkerThread::~TOpcWorkerThread() {
  // The thread uses the client; it must end before the client goes.
  try {
    // Destructors are noexcept by default, so an exception from Stop that left this one would
    // terminate the program.
    Stop();
  } catch (...) {
  }
}

std::unique_ptr<TdOPCDAClient> TOpcWorkerThread::CreateOpcClient() { return std::make_unique<TdOPCDAClient>(); }

// Creates the client and wires its events, but does not connect: setting ReInit leaves that to the
// first pass. The handlers capture this, so the client must not outlive the worker.
void TOpcWorkerThread::ThreadStart() {
  OpcConnection = CreateOpcClient();
  OpcConnection->ModuleName = FModuleName;
  OpcConnection->InstanceName = InstanceName;
  OpcConnection->BrowseMaxReferences = BrowseReferencesPerCall;
  OpcConnection->OnDataChange = [this](TdOPCDAClient* ASender, TdOPCItemList& AItemList) {
    OnDataChange(ASender, AItemList);
  };
  OpcConnection->OnTimeout = [this](TdOPCDAClient* ASender) { OnTimeout(ASender); };
  OpcConnection->OnLog = [this](TdOPCDAClient* ASender, const TdOPCLogMsg& ALogMsg) { OnLog(ASender, ALogMsg); };
  OpcConnection->OnServerShutdown = [this](TdOPCDAClient* ASender, const std::string& AReason) {
    OnServerShutdown(ASender, AReason);
  };
  // ARaiseException is passed on by reference, so the answer OnError gives reaches the client.
  OpcConnection->OnError = [this](TdOPCDAClient* ASender, const std::string& AErrorstring, bool& ARaiseException) {
    OnError(ASender, AErrorstring, ARaiseException);
  };
  OpcConnection->OnConnect = [this](TdOPCDAClient* ASender) { OnConnect(ASender); };
  OpcConnection->OnDisconnect = [this](TdOPCDAClient* ASender) { OnDisconnect(ASender); };
  OpcGroup = nullptr;
  ReInit = true;
}

// Only deactivates: the client object and the OpcGroup pointer stay, and the group is removed
// later by FreeGroup.
void TOpcWorkerThread::DropConnection() {
  if (OpcConnection) OpcConnection->SetActive(false);
}

bool TOpcWorkerThread::ClientConnected() { return OpcConnection && OpcConnection->Active(); }

// The pointer is cleared before RemoveGroup, so that if the removal throws, a later call does not
// try the same group again. With a group set, OpcConnection must still exist.
void TOpcWorkerThread::FreeGroup() {
  if (OpcGroup == nullptr) return;
  platform::opc::TdOPCGroup* group = OpcGroup;
  OpcGroup = nullptr;
  OpcConnection->RemoveGroup(group);
}

// Overwrites OpcGroup, so an existing group has to go through FreeGroup first.
void TOpcWorkerThread::CreateGroup() { OpcGroup = OpcConnection->AddGroup("group0"); }

// Takes effect through the re-initialisation it requests; nothing is connected here.
void TOpcWorkerThread::UseServer(const TOpcServerConfig& AServer) {
  OpcConnection->ComputerName = AServer.Host;
  OpcConnection->ServerName = AServer.Name;
  ReInit = true;
}

// Tells whether the pass may use the group. An inactive connection or group is logged and sets
// ReInit, so the next pass rebuilds both.
bool TOpcWorkerThread::ReadyForWork(bool AGroupRequired) {
  if (!OpcConnection->Active()) {
    LogExecute("]: Connection is not active");
    ReInit = true;
    return false;
  }
  // With AGroupRequired false a missing group is a normal state: no log entry and no
  // re-initialisation. With true it falls through to the next test and counts as a fault.
  if (OpcGroup == nullptr && !AGroupRequired) return false;
  if (OpcGroup == nullptr || !OpcGroup->IsActive()) {
    LogExecute("]: Group is not active");
    ReInit = true;
    return false;
  }
  return true;
}

// Runs every step even if an earlier one fails, then rethrows the first failure. The group goes
// before the client because FreeGroup calls into it. A repeated call finds no client and returns.
void TOpcWorkerThread::FreeClient() {
  if (!OpcConnection) return;
  std::exception_ptr failure;
  try {
    OpcConnection->SetActive(false);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    FreeGroup();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // Reached after a failure too, so the client is gone by the time the caller sees the exception.
  OpcConnection.reset();
  if (failure) std::rethrow_exception(failure);
}

void TOpcWorkerThread::OnTimeout(TdOPCDAClient*) { Log(Label("OnTimeout") + "]"); }

void TOpcWorkerThread::OnLog(TdOPCDAClient*, const TdOPCLogMsg& ALogMsg) {
  Log(Label("OnLog") + "]: " + ALogMsg.Msg + " (" + ALogMsg.Detail + ")");
}

// Does no cleanup itself, as the worker thread may be using the client; the flag makes its next
// pass rebuild the subscription.
void TOpcWorkerThread::OnServerShutdown(TdOPCDAClient*, const std::string& AReason) {
  ReInit = true;
  Log(Label("OnServerShutdown") + "]: " + AReason);
}

// Answering false means the error is only logged here. ReInit is left alone, so an error by itself
// does not cause a new browse.
void TOpcWorkerThread::OnError(TdOPCDAClient*, const std::string& AErrorstring, bool& ARaiseException) {
  ARaiseException = false;
  Log(Label("OnError") + "]: " + AErrorstring);
}

void TOpcWorkerThread::OnConnect(TdOPCDAClient*) { Log(Label("OnConnect") + "]: Connected to server"); }

void TOpcWorkerThread::OnDisconnect(TdOPCDAClient*) {
  ReInit = true;
  Log(Label("OnDisconnect") + "]: Disconnected from server");
}
