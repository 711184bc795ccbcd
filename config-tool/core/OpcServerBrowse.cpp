/*
 * Lists OPC servers by running a fresh browser object for each request, set to COM or UA, and
 * copying its results into the tool's own row type. Callers reach the lister through one access
 * function, which prefers a replacement when one is set.
 */
#include "config-tool/core/OpcServerBrowse.h"

#include "config-tool/core/EntryNumbers.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/opc/OpcClient.h"

namespace configtool {

namespace {

std::vector<TOpcServerRow> Rows(const std::vector<platform::opc::TOpcServerInfo>& AServers) {
  std::vector<TOpcServerRow> rows;
  rows.reserve(AServers.size());
  for (const auto& server : AServers) rows.push_back({server.Name, server.Caption, server.ClassID});
  return rows;
}

std::vector<TOpcServerRow> List(platform::opc::TdOPCServerBrowser::TProtocol AProtocol, const std::string& AAddress) {
  platform::opc::TdOPCServerBrowser browser;
  browser.Protocol = AProtocol;
  return Rows(browser.GetServers(AAddress));
}

// Not owned: whoever sets a lister must keep it alive until it is replaced or reset to nullptr.
TOpcServerLister* ListerOverride = nullptr;

}  // namespace

std::vector<TOpcServerRow> TOpcClientServerLister::DaServers(const std::string& AHost) {
  return List(platform::opc::TdOPCServerBrowser::TProtocol::COM, AHost);
}

std::vector<TOpcServerRow> TOpcClientServerLister::UaServers(const std::string& ADiscoveryUrl) {
  return List(platform::opc::TdOPCServerBrowser::TProtocol::UA, ADiscoveryUrl);
}

TOpcServerLister& OpcServerLister() {
  static TOpcClientServerLister lister;
  if (ListerOverride != nullptr) return *ListerOverride;
  return lister;
}

void SetOpcServerLister(TOpcServerLister* ALister) { ListerOverride = ALister; }

std::string UaDiscoveryUrl(std::string_view AHost, std::string_view APort) {
  return "opc.tcp://" + std::string(AHost) + ":" + std::to_string(CheckedPort(APort));
}

}  // namespace configtool
