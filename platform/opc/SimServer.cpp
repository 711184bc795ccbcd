// The simulated OPC server and its backend. Events go to the facade from the
// thread that triggers them (the test's), under the server's mutex; the
// facade only queues them.
#include "platform/opc/SimServer.h"

#include <algorithm>
#include <chrono>

namespace platform::opc {

// Implements the backend interface against the shared in-memory state of TOpcSimServer. Connect
// registers the object in the server's FBackends list, and that entry is what makes it connected:
// the operations that need a connection first look for it. Test calls on the server change items
// or walk the list, and each listed backend turns an item change into one event per group holding
// the item. The list holds plain pointers, so a backend must leave it before it is destroyed,
// while its shared pointer keeps the server alive as long as the backend exists.
class SimBackend : public TOpcBackend {
 public:
  SimBackend(std::shared_ptr<TOpcSimServer> server, TOpcBackendEvents& events)
      : FServer(std::move(server)), FEvents(events) {}
  ~SimBackend() override { Detach(); }

  void Connect(const TOpcConnectParams&) override {
    std::lock_guard<std::mutex> lock(FServer->FMutex);
    if (!FServer->FConnectError.empty()) throw EOpcError(FServer->FConnectError);
    FServer->FBackends.push_back(this);
  }
  void Disconnect() noexcept override { Detach(); }
  void Abort() noexcept override { Detach(); }

  std::vector<TOpcBrowseEntry> Browse(const std::string& position, bool readableOnly) override {
    Check();
    std::lock_guard<std::mutex> lock(FServer->FMutex);
    std::vector<TOpcBrowseEntry> entries;
    // The trailing dot keeps a position from matching a longer sibling name: "Channel1" becomes
    // "Channel1." and so does not match "Channel10.X".
    const std::string prefix = position.empty() ? "" : position + ".";
    for (const auto& id : FServer->FOrder) {
      if (!id.starts_with(prefix)) continue;
      const std::string rest = id.substr(prefix.size());
      const size_t dot = rest.find('.');
      TOpcBrowseEntry e;
      // With items "A.B.T1", "A.B.T2" and "A.C", browsing "A" gives the rests "B.T1", "B.T2" and
      // "C". The first yields branch B with position "A.B", the second is dropped as already seen,
      // and the third is an item.
      if (dot == std::string::npos) {
        // Filtering touches leaves only, so a branch is listed even when nothing below it is
        // readable.
        if (readableOnly && !FServer->FItems.at(id).Readable) continue;
        e.ItemName = rest;
        e.ItemPath = position;
        e.IsItem = true;
        e.Position = id;
      } else {
        e.ItemName = rest.substr(0, dot);
        e.Position = prefix + e.ItemName;
        // Only branches are compared, because an item and a branch may share the same full name
        // and both must then be listed.
        const bool seen = std::any_of(entries.begin(), entries.end(),
                                      [&](const TOpcBrowseEntry& x) { return !x.IsItem && x.Position == e.Position; });
        if (seen) continue;
      }
      entries.push_back(std::move(e));
    }
    return entries;
  }

  uint32_t CreateGroup(double) override {
    Check();
    std::lock_guard<std::mutex> lock(FServer->FMutex);
    // The increment comes first, so group ids start at 1, and the index operator creates the empty
    // group.
    FGroups[++FNextGroup];
    return FNextGroup;
  }
  void RemoveGroup(uint32_t group) noexcept override {
    std::lock_guard<std::mutex> lock(FServer->FMutex);
    FGroups.erase(group);
  }
  void AddItem(uint32_t group, const std::string& itemId, uint32_t clientHandle) override {
    Check();
    std::lock_guard<std::mutex> lock(FServer->FMutex);
    const auto it = FServer->FItems.find(itemId);
    if (it == FServer->FItems.end()) throw EOpcError("Item '" + itemId + "' is unknown");
    if (!it->second.AddError.empty()) throw EOpcError(it->second.AddError);
    FGroups[group].emplace_back(itemId, clientHandle);
  }
  std::vector<TOpcItemState> Read(const std::vector<std::string>& itemIds) override {
    Check();
    std::lock_guard<std::mutex> lock(FServer->FMutex);
    std::vector<TOpcItemState> states;
    for (const auto& id : itemIds) states.push_back(StateOf(id));
    return states;
  }
  std::vector<TOpcItemState> Write(const std::vector<std::pair<std::string, TOpcValue>>& values) override {
    Check();
    std::lock_guard<std::mutex> lock(FServer->FMutex);
    std::vector<TOpcItemState> states(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const auto it = FServer->FItems.find(values[i].first);
      if (it == FServer->FItems.end()) {
        states[i].Error = 1;
        states[i].ErrorText = "unknown item";
      } else if (!it->second.WriteError.empty()) {
        states[i].Error = 1;
        states[i].ErrorText = it->second.WriteError;
      } else if (values[i].second.IsEmpty()) {
        states[i].Error = 1;
        states[i].ErrorText = "no value";
      } else {
        // Both fields change: Written records the client's write for the test, Value is what later
        // reads return. No data-change event is sent from here.
        it->second.Written = values[i].second;
        it->second.Value = values[i].second;
      }
    }
    return states;
  }

  // Under the server's mutex.
  TOpcItemState StateOf(const std::string& id) const {
    TOpcItemState s;
    const auto it = FServer->FItems.find(id);
    s.TimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    if (it == FServer->FItems.end() || !it->second.ReadError.empty()) {
      s.Error = 1;
      s.ErrorText = it == FServer->FItems.end() ? "unknown item" : it->second.ReadError;
      return s;
    }
    s.Value = it->second.Value;
    s.Quality = 192;
    return s;
  }
  // Runs under the server's mutex, which SetValue holds. An item added twice to a group under
  // different handles yields two entries in one event, and groups without the item get no event.
  void Changed(const std::string& id) {
    for (const auto& [group, items] : FGroups) {
      std::vector<std::pair<uint32_t, TOpcItemState>> changes;
      for (const auto& [itemId, handle] : items) {
        if (itemId == id) changes.emplace_back(handle, StateOf(id));
      }
      if (!changes.empty()) FEvents.BackendDataChange(group, std::move(changes));
    }
  }

  std::shared_ptr<TOpcSimServer> FServer;
  TOpcBackendEvents& FEvents;

 private:
  // Takes and releases the mutex itself, so callers must run it before locking: std::mutex is not
  // recursive.
  void Check() {
    std::lock_guard<std::mutex> lock(FServer->FMutex);
    if (std::find(FServer->FBackends.begin(), FServer->FBackends.end(), this) == FServer->FBackends.end()) {
      throw EOpcError("The simulated server is not connected");
    }
  }
  // Erasing an absent pointer does nothing, so Disconnect, Abort and the destructor may follow
  // each other in any order.
  void Detach() noexcept {
    std::lock_guard<std::mutex> lock(FServer->FMutex);
    std::erase(FServer->FBackends, this);
  }

  std::map<uint32_t, std::vector<std::pair<std::string, uint32_t>>> FGroups;
  uint32_t FNextGroup = 0;
};

void TOpcSimServer::AddItem(const std::string& itemId, const TOpcValue& value, bool readable) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Adding an existing id again replaces its value and readable flag but keeps its browse position
  // and configured errors.
  if (!FItems.count(itemId)) FOrder.push_back(itemId);
  FItems[itemId].Value = value;
  FItems[itemId].Readable = readable;
}

void TOpcSimServer::SetValue(const std::string& itemId, const TOpcValue& value) {
  std::lock_guard<std::mutex> lock(FMutex);
  // An id that was not added makes at() throw std::out_of_range; the error setters and the getters
  // behave the same.
  FItems.at(itemId).Value = value;
  for (SimBackend* b : FBackends) b->Changed(itemId);
}

void TOpcSimServer::SetAddError(const std::string& itemId, const std::string& text) {
  std::lock_guard<std::mutex> lock(FMutex);
  FItems.at(itemId).AddError = text;
}

void TOpcSimServer::SetReadError(const std::string& itemId, const std::string& text) {
  std::lock_guard<std::mutex> lock(FMutex);
  FItems.at(itemId).ReadError = text;
}

void TOpcSimServer::SetWriteError(const std::string& itemId, const std::string& text) {
  std::lock_guard<std::mutex> lock(FMutex);
  FItems.at(itemId).WriteError = text;
}

void TOpcSimServer::SetConnectError(const std::string& text) {
  std::lock_guard<std::mutex> lock(FMutex);
  FConnectError = text;
}

void TOpcSimServer::Shutdown(const std::string& reason) {
  std::lock_guard<std::mutex> lock(FMutex);
  // The event runs with the mutex held, so a handler that calls back into the server or a backend
  // would block. Clearing the list afterwards makes later operations fail in Check.
  for (SimBackend* b : FBackends) b->FEvents.BackendLost(reason, true);
  FBackends.clear();
}

void TOpcSimServer::LoseConnections() {
  std::lock_guard<std::mutex> lock(FMutex);
  for (SimBackend* b : FBackends) b->FEvents.BackendLost("Connection lost", false);
  FBackends.clear();
}

TOpcValue TOpcSimServer::Value(const std::string& itemId) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FItems.at(itemId).Value;
}

TOpcValue TOpcSimServer::Written(const std::string& itemId) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FItems.at(itemId).Written;
}

size_t TOpcSimServer::Connections() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FBackends.size();
}

std::unique_ptr<TOpcBackend> TOpcSimServer::CreateBackend(TOpcBackendEvents& events) {
  // shared_from_this requires that the server itself is owned by a shared_ptr.
  return std::make_unique<SimBackend>(shared_from_this(), events);
}

}  // namespace platform::opc
