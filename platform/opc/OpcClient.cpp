// The OPC client facade: activation, groups and items, synchronous reads and
// writes, the browser, and the event thread that hands backend events to the
// main thread with Synchronize. Locks: FOpMutex serialises activations of
// owner threads; FStateMutex guards the backend pointer; FGroupsMutex the
// group list; each item its own fields. No lock is held while a handler runs.
#include "platform/opc/OpcClient.h"

#include <unistd.h>

#include <algorithm>

#include "platform/opc/SimServer.h"
#include "platform/opc/UaClient.h"

namespace platform::opc {

// ------------------------------------------------------------------ items

TdOPCItem::TdOPCItem(TdOPCGroup* group, std::string itemId, uint32_t handle)
    : FGroup(group), FItemId(std::move(itemId)), FHandle(handle) {}

// The copy gets a mutex of its own and takes the changing fields under the other item's lock, so
// value, quality and time belong together. Deliver hands such copies to handlers; later updates to
// the original do not reach them.
TdOPCItem::TdOPCItem(const TdOPCItem& other)
    : FGroup(other.FGroup), FItemId(other.FItemId), FAccessPath(other.FAccessPath), FHandle(other.FHandle) {
  std::lock_guard<std::mutex> lock(other.FMutex);
  FName = other.FName;
  FValue = other.FValue;
  FWanted = other.FWanted;
  FQuality = other.FQuality;
  FTimeMs = other.FTimeMs;
  FError = other.FError;
  FErrorText = other.FErrorText;
}

std::string TdOPCItem::Name() const {
  std::lock_guard<std::mutex> lock(FMutex);
  // An item without a name answers to its item id, so setting an empty name brings the id back.
  return FName.empty() ? FItemId : FName;
}

void TdOPCItem::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(FMutex);
  FName = name;
}

TOpcValue TdOPCItem::Value() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FValue;
}

uint16_t TdOPCItem::Quality() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FQuality;
}

SystemTime TdOPCItem::TimeStamp() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return SystemTime(std::chrono::milliseconds(FTimeMs));
}

uint32_t TdOPCItem::Error() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FError;
}

std::string TdOPCItem::ErrorText() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FErrorText;
}

TOpcValue TdOPCItem::WantedValue() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FWanted;
}

void TdOPCItem::SetWantedValue(const TOpcValue& value) {
  std::lock_guard<std::mutex> lock(FMutex);
  FWanted = value;
}

// A failed state replaces error, text and quality but keeps the last good value and its time.
// After 5 at time 1000, a state with a non-zero error still leaves 5 and 1000, now with the failed
// state's quality.
void TdOPCItem::Update(const TOpcItemState& state) {
  std::lock_guard<std::mutex> lock(FMutex);
  FError = state.Error;
  FErrorText = state.ErrorText;
  FQuality = state.Quality;
  if (state.Error == 0) {
    FValue = state.Value;
    FTimeMs = state.TimeMs;
  }
}

// Leaves value, quality and time as they are; CreateBackendGroup passes 0 and an empty text to
// clear an earlier error.
void TdOPCItem::SetError(uint32_t error, const std::string& text) {
  std::lock_guard<std::mutex> lock(FMutex);
  FError = error;
  FErrorText = text;
}

TdOPCItem* TdOPCItemList::Find(const std::string& itemId) {
  for (TdOPCItem* item : FItems) {
    if (item->ItemID() == itemId) return item;
  }
  // An unknown id yields a placeholder without a group instead of null, so the caller can use the
  // result unchecked. The list owns it and replaces it at the next miss, which ends the life of
  // the previous placeholder.
  FDummy = std::make_unique<TdOPCItem>(nullptr, itemId, 0);
  return FDummy.get();
}

// Gathers all failures before raising, so one exception names each failed item: with header "Read"
// and two failures the text is "Read: A: text; B: text".
void TdOPCItemList::CheckForErrors(const std::string& header) const {
  std::string failed;
  for (const TdOPCItem* item : FItems) {
    if (item->Error() == 0) continue;
    if (!failed.empty()) failed += "; ";
    failed += item->ItemID() + ": " + item->ErrorText();
  }
  if (!failed.empty()) throw EOpcError(header + ": " + failed);
}

void TdOPCItemList::Own(std::unique_ptr<TdOPCItem> item) {
  // The raw pointer must be taken first, since the move below leaves `item` empty. FOwned then
  // keeps the object alive for the pointer in FItems.
  FItems.push_back(item.get());
  FOwned.push_back(std::move(item));
}

// ----------------------------------------------------------------- groups

TdOPCGroup::TdOPCGroup(TdOPCDAClient& client, std::string name) : FClient(client), FName(std::move(name)) {}

bool TdOPCGroup::IsActive() const {
  std::lock_guard<std::mutex> lock(FMutex);
  // A backend handle counts only for the connection that issued it. If the group was set up in
  // generation 5, a disconnect makes the client's generation 6 and a reconnect 7, so the group
  // stays inactive until CreateBackendGroup records 7.
  return FClient.Active() && FBackendHandle != 0 && FGeneration == FClient.Generation() && !FLost;
}

TdOPCItem* TdOPCGroup::AddItem(const std::string& itemId) {
  uint32_t handle;
  {
    std::lock_guard<std::mutex> lock(FClient.FGroupsMutex);
    // The counter belongs to the client, so items of different groups draw their handles from one
    // sequence.
    handle = FClient.FNextItemHandle++;
  }
  auto owned = std::make_unique<TdOPCItem>(this, itemId, handle);
  TdOPCItem* item = owned.get();
  const auto backend = FClient.Backend();
  uint32_t groupHandle;
  {
    // Listed before the server is asked: its first value may be delivered
    // before the add returns, and must find its item.
    std::lock_guard<std::mutex> lock(FMutex);
    // A handle from an earlier connection is turned into 0, which the check below treats as not
    // connected.
    groupHandle = FGeneration == FClient.Generation() ? FBackendHandle : 0;
    FItems.push_back(std::move(owned));
  }
  try {
    if (!FClient.Active() || !backend || groupHandle == 0) {
      // Fail normally throws, and the catch below then drops the item. When OnError suppresses the
      // exception, the item stays in the group marked as not connected, and the next activation
      // subscribes it.
      FClient.Fail("Cannot add the item '" + itemId + "': the client is not connected");
      item->SetError(opcua::Status::BadNotConnected, "not connected");
    } else {
      backend->AddItem(groupHandle, itemId, handle);
    }
  } catch (...) {
    // A refused item is not kept.
    std::lock_guard<std::mutex> lock(FMutex);
    // Searches by pointer because the lock was released during the server call and the item's
    // position may have changed.
    std::erase_if(FItems, [&](const auto& i) { return i.get() == item; });
    throw;
  }
  return item;
}

size_t TdOPCGroup::ItemCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FItems.size();
}

TdOPCItem* TdOPCGroup::Item(size_t i) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FItems.at(i).get();
}

std::unique_ptr<TdOPCItemList> TdOPCGroup::ItemList() const {
  auto list = std::make_unique<TdOPCItemList>();
  std::lock_guard<std::mutex> lock(FMutex);
  // The list borrows these pointers while the group keeps ownership, so they must not be used
  // after the group is removed.
  for (const auto& item : FItems) list->Add(item.get());
  return list;
}

void TdOPCGroup::SyncRead(TdOPCItemList& items) {
  // The shared pointer keeps the backend object alive through the read even if another thread
  // deactivates the client meanwhile.
  const auto backend = FClient.Backend();
  if (!FClient.Active() || !backend) {
    FClient.Fail("Synchronous read of group '" + FName + "': the client is not connected");
    for (TdOPCItem* item : items) item->SetError(opcua::Status::BadNotConnected, "not connected");
    return;
  }
  std::vector<std::string> ids;
  for (const TdOPCItem* item : items) ids.push_back(item->ItemID());
  if (ids.empty()) return;
  const auto states = backend->Read(ids);
  // Results are matched to items by position; if the backend returns fewer states than ids, the
  // remaining items stay unchanged.
  for (size_t i = 0; i < states.size() && i < items.Count(); ++i) items[i]->Update(states[i]);
}

void TdOPCGroup::SyncWrite(TdOPCItemList& items) {
  const auto backend = FClient.Backend();
  if (!FClient.Active() || !backend) {
    FClient.Fail("Synchronous write of group '" + FName + "': the client is not connected");
    for (TdOPCItem* item : items) item->SetError(opcua::Status::BadNotConnected, "not connected");
    return;
  }
  std::vector<std::pair<std::string, TOpcValue>> values;
  for (const TdOPCItem* item : items) values.emplace_back(item->ItemID(), item->WantedValue());
  if (values.empty()) return;
  const auto states = backend->Write(values);
  // Only the outcome is stored. The item's value still shows what was last read or reported, not
  // the value just written.
  for (size_t i = 0; i < states.size() && i < items.Count(); ++i) items[i]->SetError(states[i].Error, states[i].ErrorText);
}

// ---------------------------------------------------------------- browser

void TdOPCBrowser::Browse() {
  // Cleared before any check, so a failed browse leaves an empty list and not the entries of the
  // previous position.
  Items.clear();
  const auto backend = FClient.Backend();
  if (!FClient.Active() || !backend) {
    FClient.Fail("Browse: the client is not connected");
    return;
  }
  const bool readable =
      std::find(AccessRightsFilter.begin(), AccessRightsFilter.end(), "readable") != AccessRightsFilter.end();
  for (auto& e : backend->Browse(FPath.empty() ? "" : FPath.back(), readable)) {
    Items.push_back({e.ItemName, e.ItemPath, e.IsItem, e.Position});
  }
}

bool TdOPCBrowser::MoveDown(const TdOPCBrowseItem& entry) {
  if (entry.IsItem || entry.Position.empty()) return false;
  // Refuses a position already on the path, so a server whose nodes refer back to each other
  // cannot lead the walk round in circles: with path A, B an entry leading to A returns false.
  if (std::find(FPath.begin(), FPath.end(), entry.Position) != FPath.end()) return false;
  FPath.push_back(entry.Position);
  return true;
}

bool TdOPCBrowser::MoveUp() {
  if (FPath.empty()) return false;
  // Changes the path only; Items keeps the old entries until Browse is called again.
  FPath.pop_back();
  return true;
}

std::vector<TOpcServerInfo> TdOPCServerBrowser::GetServers(const std::string& address) const {
  if (Protocol == TProtocol::COM) {
    throw EOpcError("OPC DA is not available on this platform (COM): cannot list the servers on '" + address + "'");
  }
  return ListUaServers(address);
}

// ----------------------------------------------------------------- events

struct TdOPCDAClient::TEvent {
  enum class TKind { DataChange, GroupLost, Lost, Log } Kind = TKind::Log;
  // Stamped by TdOPCDAClient::Post and compared in Deliver, so that events of an ended connection
  // can be told apart.
  uint64_t Generation = 0;
  uint32_t Group = 0;
  std::vector<std::pair<uint32_t, TOpcItemState>> Items;
  std::string Text;
  std::string Detail;
  bool Announced = false;
};

// Takes events off the backend's threads and runs them one at a time, in order of arrival, on the
// main thread. Backend threads thus wait only for the short queue lock, not for a handler.
class TdOPCDAClient::TEventThread : public Thread {
 public:
  explicit TEventThread(TdOPCDAClient& client) : FClient(client) {}
  // The thread has to end here, while this class's queue and virtual methods still exist; the base
  // destructor would be too late. On the main thread WaitFor keeps serving the queue, so a
  // delivery blocked in Synchronize can finish.
  ~TEventThread() override {
    Terminate();
    WaitFor();
  }
  void Post(TEvent event) {
    std::lock_guard<std::mutex> lock(FMutex);
    FQueue.push_back(std::move(event));
    FWake.notify_one();
  }

 protected:
  void Execute() override {
    for (;;) {
      TEvent event;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FWake.wait(lock, [&] { return Terminated() || !FQueue.empty(); });
        // Termination wins over waiting events: what is still queued is dropped.
        if (Terminated()) return;
        event = std::move(FQueue.front());
        FQueue.pop_front();
      }
      try {
        // The queue lock is already released, so backends can go on posting while a handler runs.
        // Capturing `event` by reference works because Synchronize blocks until the call has run.
        Synchronize([&] { FClient.Deliver(event); });
      } catch (...) {
        // A handler's failure must not end event delivery.
      }
    }
  }
  // Terminate notifies only the base class's own condition variable, while Execute waits on this
  // one. Taking the mutex keeps the notification from falling between Execute's check of the flag
  // and its wait.
  void TerminateRequested() noexcept override {
    std::lock_guard<std::mutex> lock(FMutex);
    FWake.notify_all();
  }

 private:
  TdOPCDAClient& FClient;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<TEvent> FQueue;
};

// ----------------------------------------------------------------- client

TdOPCDAClient::TdOPCDAClient() = default;

TdOPCDAClient::~TdOPCDAClient() {
  try {
    SetActive(false);
  } catch (...) {
  }
  // The event thread goes before the groups its deliveries look at.
  FEvents.reset();
  std::shared_ptr<TOpcBackend> backend;
  {
    std::lock_guard<std::mutex> lock(FStateMutex);
    backend.swap(FBackend);
  }
  if (backend) backend->Disconnect();
}

void TdOPCDAClient::UseSimulatedServer(std::shared_ptr<TOpcSimServer> server) { FSimServer = std::move(server); }

// Returns a shared pointer, so a caller can finish its call on the backend after another thread
// has taken it out of the client.
std::shared_ptr<TOpcBackend> TdOPCDAClient::Backend() const {
  std::lock_guard<std::mutex> lock(FStateMutex);
  return FBackend;
}

// `raise` starts as true and the OnError handler may clear it. Fail then returns normally, so
// callers must handle the failure themselves after the call, as SyncRead does by marking its
// items.
void TdOPCDAClient::Fail(const std::string& message) {
  bool raise = true;
  if (OnError) OnError(this, message, raise);
  if (raise) throw EOpcError(message);
}

void TdOPCDAClient::SetActive(bool active) {
  std::unique_lock<std::mutex> op(FOpMutex);
  if (!active) {
    std::shared_ptr<TOpcBackend> backend;
    bool wasActive;
    {
      std::lock_guard<std::mutex> lock(FStateMutex);
      // The exchange tells whether this call ended the connection, so OnDisconnect is not raised
      // again after SelfDeactivate. The backend which that left behind is still taken and
      // disconnected below.
      wasActive = FActive.exchange(false);
      if (wasActive) ++FGeneration;
      backend.swap(FBackend);
    }
    // Joins the backend's threads, which may take a while, so FStateMutex is free by now and
    // Backend() does not block on it.
    if (backend) backend->Disconnect();
    // Released before the handler runs, because FOpMutex is not recursive and a handler may call
    // SetActive itself.
    op.unlock();
    if (wasActive && OnDisconnect) OnDisconnect(this);
    return;
  }
  if (FActive) return;
  // What a self-deactivation left behind is joined here, on the owner's thread.
  std::shared_ptr<TOpcBackend> stale;
  {
    std::lock_guard<std::mutex> lock(FStateMutex);
    stale.swap(FBackend);
  }
  if (stale) stale->Disconnect();
  stale.reset();
  // Must exist before Connect, since Post drops events while there is no event thread. It is kept
  // for later activations.
  if (!FEvents) {
    FEvents = std::make_unique<TEventThread>(*this);
    FEvents->Start();
  }

  std::shared_ptr<TOpcBackend> backend =
      FSimServer ? std::shared_ptr<TOpcBackend>(FSimServer->CreateBackend(*this)) : CreateBackend(ServerName, *this);
  TOpcConnectParams params;
  params.ServerName = ServerName;
  params.ComputerName = ComputerName;
  const auto param = [&](const char* key) {
    const auto it = ConnectionParams.find(key);
    return it == ConnectionParams.end() ? std::string() : it->second;
  };
  params.UserNameLogin = param("ua-usermode") == "1";
  params.User = param("ua-user");
  params.Password = param("ua-pass");
  params.AllowClearTextPassword = AllowClearTextPassword;
  // The initialiser fills the rest with zeros and gethostname is offered only 255 of the 256
  // bytes, so even a truncated name ends in a zero.
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  params.ApplicationUri = std::string("urn:") + host + ":ZOMA:" + ModuleName;
  params.ApplicationName = "ZOMA " + ModuleName;
  params.SessionName = InstanceName.empty() ? ModuleName : ModuleName + "_" + InstanceName;
  params.BrowseMaxReferences = BrowseMaxReferences;
  try {
    backend->Connect(params);
  } catch (...) {
    // The rethrow skips the wipe below, so the failure path needs its own.
    opcua::Wipe(params.Password);
    throw;
  }
  opcua::Wipe(params.Password);
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(FStateMutex);
    // Published only after Connect succeeded, so a failed attempt leaves the client inactive.
    // Events posted during Connect carry the earlier generation, and Deliver drops them unless
    // they are log messages.
    generation = ++FGeneration;
    FBackend = backend;
    FActive = true;
  }
  // Positions on the browser's path came from the previous connection.
  FBrowser.MoveToRoot();
  std::vector<TdOPCGroup*> groups;
  {
    std::lock_guard<std::mutex> lock(FGroupsMutex);
    // Pointers are collected first so that FGroupsMutex is not held during the server calls below;
    // Deliver needs it on the main thread.
    for (auto& g : FGroups) groups.push_back(g.get());
  }
  for (TdOPCGroup* g : groups) {
    try {
      CreateBackendGroup(*g, *backend, generation);
    } catch (const std::exception&) {
      // The group stays inactive; the worker's next pass notices it.
    }
  }
  op.unlock();
  if (OnConnect) OnConnect(this);
}

// Sets up an existing group on a new connection. Items keep their objects and client handles, so
// pointers held by callers survive a reconnect. Unlike in TdOPCGroup::AddItem, a refused item
// stays in the group and carries the error.
void TdOPCDAClient::CreateBackendGroup(TdOPCGroup& group, TOpcBackend& backend, uint64_t generation) {
  const uint32_t handle = backend.CreateGroup(group.UpdateRate);
  std::vector<TdOPCItem*> items;
  {
    std::lock_guard<std::mutex> lock(group.FMutex);
    // Handle and generation are stored before items are added, because Deliver finds the group by
    // both and first values may arrive early.
    group.FBackendHandle = handle;
    group.FGeneration = generation;
    group.FLost = false;
    for (auto& i : group.FItems) items.push_back(i.get());
  }
  for (TdOPCItem* item : items) {
    try {
      backend.AddItem(handle, item->ItemID(), item->Handle());
      item->SetError(0, "");
    } catch (const std::exception& e) {
      item->SetError(opcua::Status::BadNodeIdUnknown, e.what());
    }
  }
}

TdOPCGroup* TdOPCDAClient::AddGroup(const std::string& name) {
  auto group = std::make_unique<TdOPCGroup>(*this, name);
  TdOPCGroup* raw = group.get();
  {
    std::lock_guard<std::mutex> lock(FGroupsMutex);
    FGroups.push_back(std::move(group));
  }
  const auto backend = Backend();
  // Without a connection the group is only listed; the next activation creates it on the server.
  if (Active() && backend) {
    try {
      CreateBackendGroup(*raw, *backend, Generation());
    } catch (...) {
      RemoveGroup(raw);
      throw;
    }
  }
  return raw;
}

void TdOPCDAClient::RemoveGroup(TdOPCGroup* group) {
  if (group == nullptr) return;
  std::unique_ptr<TdOPCGroup> owned;
  {
    std::lock_guard<std::mutex> lock(FGroupsMutex);
    // Compares pointers without dereferencing `group`, so one that is not in the list is ignored.
    // Once found, the group leaves the list first, where Deliver can no longer reach it, and is
    // destroyed with its items on return.
    const auto it = std::find_if(FGroups.begin(), FGroups.end(), [&](const auto& g) { return g.get() == group; });
    if (it == FGroups.end()) return;
    owned = std::move(*it);
    FGroups.erase(it);
  }
  const auto backend = Backend();
  uint32_t handle;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(owned->FMutex);
    handle = owned->FBackendHandle;
    generation = owned->FGeneration;
  }
  // The server is told only when the handle belongs to the present connection; after a reconnect
  // the same number could denote another group.
  if (backend && Active() && handle != 0 && generation == Generation()) backend->RemoveGroup(handle);
}

size_t TdOPCDAClient::GroupCount() const {
  std::lock_guard<std::mutex> lock(FGroupsMutex);
  return FGroups.size();
}

void TdOPCDAClient::Post(TEvent event) {
  // Stamped on arrival, not on delivery, so an event that waits in the queue across a reconnect is
  // recognised as old.
  event.Generation = Generation();
  if (FEvents) FEvents->Post(std::move(event));
}

void TdOPCDAClient::BackendDataChange(uint32_t group, std::vector<std::pair<uint32_t, TOpcItemState>> items) {
  TEvent e;
  e.Kind = TEvent::TKind::DataChange;
  e.Group = group;
  e.Items = std::move(items);
  Post(std::move(e));
}

void TdOPCDAClient::BackendGroupLost(uint32_t group) {
  TEvent e;
  e.Kind = TEvent::TKind::GroupLost;
  e.Group = group;
  Post(std::move(e));
}

// The loss passes through the same queue as the values, so data reported before it is delivered
// first.
void TdOPCDAClient::BackendLost(const std::string& reason, bool announcedShutdown) {
  TEvent e;
  e.Kind = TEvent::TKind::Lost;
  e.Text = reason;
  e.Announced = announcedShutdown;
  Post(std::move(e));
}

void TdOPCDAClient::BackendLog(const std::string& message, const std::string& detail) {
  TEvent e;
  e.Kind = TEvent::TKind::Log;
  e.Text = message;
  e.Detail = detail;
  Post(std::move(e));
}

// Main thread.
void TdOPCDAClient::Deliver(TEvent& event) {
  // Handled ahead of the generation check, so messages from a failed connection attempt or an
  // ended connection still reach OnLog.
  if (event.Kind == TEvent::TKind::Log) {
    if (LogLevel > 0 && OnLog) OnLog(this, TdOPCLogMsg{0, event.Text, event.Detail});
    return;
  }
  if (event.Generation != Generation() || !Active()) return;  // from a connection that is gone
  if (event.Kind == TEvent::TKind::Lost) {
    if (event.Announced && OnServerShutdown) OnServerShutdown(this, event.Text);
    // Passes the event's generation: if the shutdown handler has already disconnected or
    // reconnected the client, SelfDeactivate does nothing.
    SelfDeactivate(event.Generation);
    return;
  }
  TdOPCItemList list;
  {
    std::lock_guard<std::mutex> lock(FGroupsMutex);
    for (auto& g : FGroups) {
      std::lock_guard<std::mutex> groupLock(g->FMutex);
      if (g->FBackendHandle != event.Group || g->FGeneration != event.Generation) continue;
      if (event.Kind == TEvent::TKind::GroupLost) {
        // Makes IsActive false for this group; the connection, the group and its items remain.
        g->FLost = true;
        return;
      }
      for (const auto& [handle, state] : event.Items) {
        for (auto& item : g->FItems) {
          if (item->Handle() != handle) continue;
          item->Update(state);
          // Copied right after each update, so a handle reported twice in one event gives two
          // entries, each with its own state. The copies also let the handler run after the locks
          // are released.
          list.Own(std::make_unique<TdOPCItem>(*item));
        }
      }
    }
  }
  if (list.Count() > 0 && OnDataChange) OnDataChange(this, list);
}

// Main thread: the client ends a lost connection itself; the owner's next
// activation or the destructor joins the backend's threads.
void TdOPCDAClient::SelfDeactivate(uint64_t generation) {
  std::shared_ptr<TOpcBackend> backend;
  {
    std::lock_guard<std::mutex> lock(FStateMutex);
    // Checked under the lock that SetActive uses for its own change, so when both end the same
    // connection only one of them raises OnDisconnect.
    if (generation != FGeneration || !FActive) return;
    FActive = false;
    ++FGeneration;
    // Copied, not swapped out: FBackend must keep the aborted backend so that the next SetActive
    // can disconnect it.
    backend = FBackend;
  }
  if (backend) backend->Abort();
  if (OnDisconnect) OnDisconnect(this);
}

}  // namespace platform::opc
