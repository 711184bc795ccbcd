// A simulated OPC server for tests only (a client uses it through
// TdOPCDAClient::UseSimulatedServer, never through a server name), so that
// the DA-only paths of the modules can be driven deterministically: an
// address space of dotted item identifiers ("Channel1.Device1.Temp" lies in
// branch "Channel1.Device1"), typed values, per-item add, read and write
// errors, and data-change, shutdown and connection-loss triggers. Any thread;
// one mutex guards the server's state.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/opc/OpcBackend.h"

namespace platform::opc {

class TOpcSimServer : public std::enable_shared_from_this<TOpcSimServer> {
 public:
  // Items in the order added; browse lists branches and items in that order.
  void AddItem(const std::string& itemId, const TOpcValue& value, bool readable = true);
  // Changes a value and reports it to every group that holds the item.
  void SetValue(const std::string& itemId, const TOpcValue& value);
  // Raises at AddItem, or gives the item this error on reads or writes;
  // an empty text clears it.
  void SetAddError(const std::string& itemId, const std::string& text);
  void SetReadError(const std::string& itemId, const std::string& text);
  void SetWriteError(const std::string& itemId, const std::string& text);
  // Connecting raises with this text while it is not empty.
  void SetConnectError(const std::string& text);
  // Every connection: an announced shutdown, or a connection lost silently.
  void Shutdown(const std::string& reason);
  void LoseConnections();

  TOpcValue Value(const std::string& itemId) const;
  // What was written last (empty when nothing was).
  TOpcValue Written(const std::string& itemId) const;
  size_t Connections() const;

  // For the simulated backend.
  std::unique_ptr<TOpcBackend> CreateBackend(TOpcBackendEvents& events);

 private:
  friend class SimBackend;
  struct Item {
    TOpcValue Value;
    bool Readable = true;
    std::string AddError, ReadError, WriteError;
    TOpcValue Written;
  };
  mutable std::mutex FMutex;
  std::vector<std::string> FOrder;
  std::map<std::string, Item> FItems;
  std::string FConnectError;
  std::vector<class SimBackend*> FBackends;
};

}  // namespace platform::opc
