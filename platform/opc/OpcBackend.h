// What the OPC client facade needs of a protocol: connect, browse, groups of
// subscribed items, synchronous reads and writes, server lists. Backends: OPC
// UA (our binary-protocol client), OPC DA (COM: not available on Linux, a
// Windows build would add a real one here) and a simulated server for tests.
// A backend serves one activating thread plus the facade's event thread;
// Abort may come from any thread. Events go to TOpcBackendEvents from the
// backend's own threads and must not block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/opc/OpcValue.h"

namespace platform::opc {

// A failure of the OPC layer (connection, browse, item, read or write).
class EOpcError : public platform::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOpcError"; }
};

struct TOpcConnectParams {
  std::string ServerName;    // "opc.tcp://..." for OPC UA, else a DA program id
  std::string ComputerName;  // DA only
  bool UserNameLogin = false;
  std::string User;
  std::string Password;
  bool AllowClearTextPassword = false;
  std::string ApplicationUri;
  std::string ApplicationName;
  std::string SessionName;
  uint32_t BrowseMaxReferences = 0;  // per call; 0: the server's choice
};

struct TOpcBrowseEntry {
  std::string ItemName;  // the item identifier (the node id text for UA)
  std::string ItemPath;
  bool IsItem = false;
  std::string Position;  // what MoveDown hands back to Browse
};

// One value as read or reported; Error 0 means good.
struct TOpcItemState {
  TOpcValue Value;
  uint16_t Quality = 0;  // 192 good, 0 bad, 64 uncertain (DA qualities)
  int64_t TimeMs = 0;    // Unix milliseconds of the source time stamp
  uint32_t Error = 0;
  std::string ErrorText;
};

struct TOpcServerInfo {
  std::string Name;     // DA program id, or the UA endpoint URL
  std::string Caption;  // description / application name
  std::string ClassID;  // DA only
};

class TOpcBackendEvents {
 public:
  virtual ~TOpcBackendEvents() = default;
  virtual void BackendDataChange(uint32_t group, std::vector<std::pair<uint32_t, TOpcItemState>> items) = 0;
  virtual void BackendGroupLost(uint32_t group) = 0;
  virtual void BackendLost(const std::string& reason, bool announcedShutdown) = 0;
  virtual void BackendLog(const std::string& message, const std::string& detail) = 0;
};

class TOpcBackend {
 public:
  virtual ~TOpcBackend() = default;
  // Raises EOpcError (or platform::Exception) when the server is not reached
  // or refuses the login.
  virtual void Connect(const TOpcConnectParams& params) = 0;
  // Orderly end on the owner's thread; joins the backend's threads.
  virtual void Disconnect() noexcept = 0;
  // Any thread, never blocks; no events afterwards.
  virtual void Abort() noexcept = 0;
  // Entries below `position` ("" is the root), items filtered to readable
  // ones when asked.
  virtual std::vector<TOpcBrowseEntry> Browse(const std::string& position, bool readableOnly) = 0;
  virtual uint32_t CreateGroup(double updateRateMs) = 0;
  virtual void RemoveGroup(uint32_t group) noexcept = 0;
  // Subscribes `itemId` in `group` under `clientHandle`; raises when the
  // server refuses the item.
  virtual void AddItem(uint32_t group, const std::string& itemId, uint32_t clientHandle) = 0;
  virtual std::vector<TOpcItemState> Read(const std::vector<std::string>& itemIds) = 0;
  // One result per value: Error 0 or the item's failure.
  virtual std::vector<TOpcItemState> Write(const std::vector<std::pair<std::string, TOpcValue>>& values) = 0;
};

// The OPC DA error text: "OPC DA is not available on this platform (COM):
// server '<name>' on '<host>'".
std::string DaNotAvailableText(const std::string& serverName, const std::string& host);

// The backend for a server name: OPC UA for an "opc.tcp://" address (any
// case), OPC DA otherwise.
std::unique_ptr<TOpcBackend> CreateBackend(const std::string& serverName, TOpcBackendEvents& events);
bool IsUaServerName(const std::string& serverName);

// The servers a discovery endpoint ("opc.tcp://host:port") knows, one row
// per opc.tcp discovery URL; DA: raises the "not available" error.
std::vector<TOpcServerInfo> ListUaServers(const std::string& discoveryUrl);

}  // namespace platform::opc
