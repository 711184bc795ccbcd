// The OPC client facade the OPC modules and the tool's browse dialogs use:
// one client (TdOPCDAClient) that speaks OPC UA when its server name is an
// "opc.tcp://" address and OPC DA otherwise (not available on Linux), its
// groups, items, item lists, the address-space browser and the server list.
//
// Threads: the owner's thread (the worker) activates, deactivates, browses,
// adds groups and items and reads or writes. Data-change, server-shutdown,
// log and time-out events reach the main thread through Synchronize from the
// client's event thread, one at a time in the order they came; connect and
// disconnect run on the thread that activates or deactivates, or on the main
// thread when the client deactivates itself after a lost connection; the
// error event runs on the failing call's thread. Handlers are bound before
// the first activation and stay bound. Item fields are guarded so that the
// event thread may update them while the owner reads them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/opc/OpcBackend.h"
#include "platform/opc/OpcValue.h"

namespace platform::opc {

class TdOPCDAClient;
class TdOPCGroup;
class TOpcSimServer;

struct TdOPCLogMsg {
  int LogType = 0;
  std::string Msg;
  std::string Detail;
};

class TdOPCItem {
 public:
  TdOPCItem(TdOPCGroup* group, std::string itemId, uint32_t handle);
  TdOPCItem(const TdOPCItem& other);
  TdOPCItem& operator=(const TdOPCItem&) = delete;

  const std::string& ItemID() const { return FItemId; }
  // The identifier unless a name was set.
  std::string Name() const;
  void SetName(const std::string& name);
  const std::string& AccessPath() const { return FAccessPath; }
  TdOPCGroup* Group() const { return FGroup; }
  uint32_t Handle() const { return FHandle; }

  TOpcValue Value() const;
  std::string ValueStr() const { return Value().AsString(); }
  uint16_t Quality() const;
  SystemTime TimeStamp() const;
  // 0 when the last add, read or write succeeded.
  uint32_t Error() const;
  std::string ErrorText() const;
  // What the next synchronous write sends.
  TOpcValue WantedValue() const;
  void SetWantedValue(const TOpcValue& value);

  void Update(const TOpcItemState& state);
  void SetError(uint32_t error, const std::string& text);

 private:
  TdOPCGroup* FGroup;
  std::string FItemId;
  std::string FAccessPath;
  uint32_t FHandle;
  mutable std::mutex FMutex;
  std::string FName;
  TOpcValue FValue;
  TOpcValue FWanted;
  uint16_t FQuality = 0;
  int64_t FTimeMs = 0;
  uint32_t FError = 0;
  std::string FErrorText;
};

// A list of items (not owned) of one group, or copies of reported items.
class TdOPCItemList {
 public:
  TdOPCItemList() = default;
  TdOPCItemList(const TdOPCItemList&) = delete;
  TdOPCItemList& operator=(const TdOPCItemList&) = delete;

  void Add(TdOPCItem* item) { FItems.push_back(item); }
  size_t Count() const { return FItems.size(); }
  TdOPCItem* operator[](size_t i) const { return FItems.at(i); }
  std::vector<TdOPCItem*>::const_iterator begin() const { return FItems.begin(); }
  std::vector<TdOPCItem*>::const_iterator end() const { return FItems.end(); }
  // The item with exactly this identifier; otherwise a dummy item of no
  // group, so that a value set on it goes nowhere.
  TdOPCItem* Find(const std::string& itemId);
  // Raises EOpcError "<header>: <id> <error>; ..." when any item carries an
  // error.
  void CheckForErrors(const std::string& header) const;
  // Owned copies (the items of a data-change event).
  void Own(std::unique_ptr<TdOPCItem> item);

 private:
  std::vector<TdOPCItem*> FItems;
  std::vector<std::unique_ptr<TdOPCItem>> FOwned;
  std::unique_ptr<TdOPCItem> FDummy;
};

class TdOPCGroup {
 public:
  TdOPCGroup(TdOPCDAClient& client, std::string name);
  TdOPCGroup(const TdOPCGroup&) = delete;
  TdOPCGroup& operator=(const TdOPCGroup&) = delete;

  const std::string& Name() const { return FName; }
  // The pack's defaults: active, 1000 ms, no dead band.
  double UpdateRate = 1000;
  double DeadBand = 0;
  // Active while the client is active and the server keeps the group.
  bool IsActive() const;

  // Adds and subscribes an item; raises EOpcError when the server refuses it
  // (the item is not kept then).
  TdOPCItem* AddItem(const std::string& itemId);
  size_t ItemCount() const;
  TdOPCItem* Item(size_t i) const;
  // All items of the group in a new list.
  std::unique_ptr<TdOPCItemList> ItemList() const;

  // Reads the list's items from the device (not from a cache) and stores
  // value, quality, time stamp or error in each.
  void SyncRead(TdOPCItemList& items);
  // Sends every item's wanted value (empty when none was set) and stores the
  // per-item result.
  void SyncWrite(TdOPCItemList& items);

 private:
  friend class TdOPCDAClient;
  TdOPCDAClient& FClient;
  std::string FName;
  mutable std::mutex FMutex;  // the items and the handle
  std::vector<std::unique_ptr<TdOPCItem>> FItems;
  uint32_t FBackendHandle = 0;
  uint64_t FGeneration = 0;  // connection the handle belongs to
  std::atomic<bool> FLost{false};
};

struct TdOPCBrowseItem {
  std::string ItemName;
  std::string ItemPath;
  bool IsItem = false;
  std::string Position;
};

// The address-space browser: a position with a path of branches above it.
class TdOPCBrowser {
 public:
  explicit TdOPCBrowser(TdOPCDAClient& client) : FClient(client) {}
  // "readable": only items the user may read.
  std::vector<std::string> AccessRightsFilter;
  // Browses the current position into Items.
  void Browse();
  std::vector<TdOPCBrowseItem> Items;
  // Moves into a branch entry; false for an item or a branch already on the
  // current path (a reference cycle).
  bool MoveDown(const TdOPCBrowseItem& entry);
  // Back to the parent; false at the root.
  bool MoveUp();
  void MoveToRoot() { FPath.clear(); }

 private:
  TdOPCDAClient& FClient;
  std::vector<std::string> FPath;
};

// Lists OPC servers: OPC UA discovery endpoints, or OPC DA servers of a
// computer (not available on this platform).
class TdOPCServerBrowser {
 public:
  enum class TProtocol { COM, UA };
  TProtocol Protocol = TProtocol::UA;
  // `address`: the discovery URL for UA, the computer name for COM.
  std::vector<TOpcServerInfo> GetServers(const std::string& address) const;
};

class TdOPCDAClient : private TOpcBackendEvents {
 public:
  TdOPCDAClient();
  ~TdOPCDAClient() override;
  TdOPCDAClient(const TdOPCDAClient&) = delete;
  TdOPCDAClient& operator=(const TdOPCDAClient&) = delete;

  // Set while inactive.
  std::string ServerName;
  std::string ComputerName;
  // "ua-usermode" ("1": user name), "ua-user", "ua-pass".
  std::map<std::string, std::string> ConnectionParams;
  // Sends a password in clear text when the server's policy asks for none.
  bool AllowClearTextPassword = false;
  // Names the session: "urn:<host>:ZOMA:<module>" and "<module>_<instance>".
  std::string ModuleName = "Client";
  std::string InstanceName;
  // References per browse call; 0 lets the server choose.
  uint32_t BrowseMaxReferences = 0;
  // Diagnostic messages reach OnLog only above level 0.
  int LogLevel = 0;

  std::function<void(TdOPCDAClient*, TdOPCItemList&)> OnDataChange;
  std::function<void(TdOPCDAClient*)> OnTimeout;
  std::function<void(TdOPCDAClient*, const TdOPCLogMsg&)> OnLog;
  std::function<void(TdOPCDAClient*, const std::string&)> OnServerShutdown;
  std::function<void(TdOPCDAClient*, const std::string&, bool&)> OnError;
  std::function<void(TdOPCDAClient*)> OnConnect;
  std::function<void(TdOPCDAClient*)> OnDisconnect;

  bool Active() const { return FActive.load(); }
  // Activation connects (raising on failure, without a connect event) and
  // re-creates the groups that exist; deactivation closes the connection.
  void SetActive(bool active);

  TdOPCGroup* AddGroup(const std::string& name);
  // Frees the group and its items.
  void RemoveGroup(TdOPCGroup* group);
  size_t GroupCount() const;

  TdOPCBrowser& Browser() { return FBrowser; }

  // Tests only: this client talks to `server` whatever its server name.
  void UseSimulatedServer(std::shared_ptr<TOpcSimServer> server);

 private:
  friend class TdOPCGroup;
  friend class TdOPCBrowser;
  struct TEvent;
  class TEventThread;

  // Reports `message` through OnError; raises EOpcError unless the handler
  // cleared the flag. Returns normally only when suppressed.
  void Fail(const std::string& message);
  std::shared_ptr<TOpcBackend> Backend() const;
  uint64_t Generation() const { return FGeneration.load(); }
  void CreateBackendGroup(TdOPCGroup& group, TOpcBackend& backend, uint64_t generation);
  void Post(TEvent event);
  void Deliver(TEvent& event);
  void SelfDeactivate(uint64_t generation);

  void BackendDataChange(uint32_t group, std::vector<std::pair<uint32_t, TOpcItemState>> items) override;
  void BackendGroupLost(uint32_t group) override;
  void BackendLost(const std::string& reason, bool announcedShutdown) override;
  void BackendLog(const std::string& message, const std::string& detail) override;

  std::mutex FOpMutex;  // activation and deactivation by owner threads
  mutable std::mutex FStateMutex;
  std::shared_ptr<TOpcBackend> FBackend;
  std::shared_ptr<TOpcSimServer> FSimServer;
  std::atomic<bool> FActive{false};
  std::atomic<uint64_t> FGeneration{0};
  uint64_t FConnectingGeneration = 0;  // events of a backend carry it

  mutable std::mutex FGroupsMutex;
  std::vector<std::unique_ptr<TdOPCGroup>> FGroups;
  uint32_t FNextItemHandle = 1;

  TdOPCBrowser FBrowser{*this};
  std::unique_ptr<TEventThread> FEvents;
};

}  // namespace platform::opc
