// The server lists behind the tool's two browse dialogs: the OPC DA servers
// of a computer (COM, which does not exist on Linux: the OPC client layer
// raises its "not available on this platform" error) and the servers an
// OPC UA discovery endpoint knows (FindServers through the OPC client layer,
// one row per "opc.tcp://" discovery URL with its application name). The
// dialogs take a TOpcServerLister, so tests can hand them a fake. Calls
// block until the peer answered or timed out; main thread in the tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace configtool {

struct TOpcServerRow {
  std::string Name;     // DA: program identifier; UA: endpoint URL
  std::string Caption;  // DA: description; UA: application name
  std::string ClassID;  // DA only
};

class TOpcServerLister {
 public:
  virtual ~TOpcServerLister() = default;
  // The OPC DA servers of AHost (empty: this computer), in the order the
  // enumeration returns them. Raises platform::Exception with a message for
  // the user.
  virtual std::vector<TOpcServerRow> DaServers(const std::string& AHost) = 0;
  // The servers registered at ADiscoveryUrl. Raises platform::Exception with
  // a message for the user.
  virtual std::vector<TOpcServerRow> UaServers(const std::string& ADiscoveryUrl) = 0;
};

// The OPC client layer's server browser.
class TOpcClientServerLister : public TOpcServerLister {
 public:
  std::vector<TOpcServerRow> DaServers(const std::string& AHost) override;
  std::vector<TOpcServerRow> UaServers(const std::string& ADiscoveryUrl) override;
};

// The tool's one lister (a TOpcClientServerLister unless a test replaced it
// with SetOpcServerLister; pass nullptr to restore it).
TOpcServerLister& OpcServerLister();
void SetOpcServerLister(TOpcServerLister* ALister);

// "opc.tcp://" + AHost + ":" + the port APort names. Raises
// platform::EConvertError before any connection when APort is not a number
// from 1 to 65535 (CheckedPort's words).
std::string UaDiscoveryUrl(std::string_view AHost, std::string_view APort);

}  // namespace configtool
