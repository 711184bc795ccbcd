// The OPC UA backend of the facade: node ids as item identifiers, groups as
// subscriptions, values mapped to the OLE variant types the modules expect,
// writes converted to the node's data type (read when the item is added),
// and the OPC DA stand-in that refuses with a clear error. Threads: as
// TOpcBackend; the UaClient's listener calls arrive on its reader thread and
// are passed on without blocking.
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "platform/opc/OpcBackend.h"
#include "platform/opc/UaClient.h"

namespace platform::opc {

namespace {

using namespace platform::opcua;

// Per browsed node: far more references than any real folder holds, and the
// pages a server may answer without one before we stop asking.
constexpr size_t MaxBrowseReferences = 1000000;
constexpr size_t MaxEmptyBrowsePages = 100;

// Maps the two failing severities first, so every status that is neither bad nor uncertain gives
// 192.
uint16_t Quality(uint32_t status) {
  if (IsBad(status)) return 0;
  if (IsUncertain(status)) return 64;
  return 192;
}

// The type tag selects which alternative of the scalar is read. Signed integers are held as
// int64_t, unsigned ones as uint64_t and both floating types as double, so std::get throws if tag
// and content disagree. The variant type passed along keeps the original width.
TOpcValue ScalarToValue(BuiltinType type, const Scalar& s) {
  switch (type) {
    case BuiltinType::Boolean: return TOpcValue::Bool(std::get<bool>(s));
    case BuiltinType::SByte: return TOpcValue::Int(std::get<int64_t>(s), VarType::ShortInt);
    case BuiltinType::Byte: return TOpcValue::UInt(std::get<uint64_t>(s), VarType::Byte);
    case BuiltinType::Int16: return TOpcValue::Int(std::get<int64_t>(s), VarType::Smallint);
    case BuiltinType::UInt16: return TOpcValue::UInt(std::get<uint64_t>(s), VarType::Word);
    case BuiltinType::Int32: return TOpcValue::Int(std::get<int64_t>(s), VarType::Integer);
    case BuiltinType::UInt32: return TOpcValue::UInt(std::get<uint64_t>(s), VarType::LongWord);
    case BuiltinType::Int64: return TOpcValue::Int(std::get<int64_t>(s), VarType::Int64);
    case BuiltinType::UInt64: return TOpcValue::UInt(std::get<uint64_t>(s), VarType::UInt64);
    case BuiltinType::Float: return TOpcValue::Real(std::get<double>(s), VarType::Single);
    case BuiltinType::Double: return TOpcValue::Real(std::get<double>(s), VarType::Double);
    case BuiltinType::String: return TOpcValue::Text(std::get<std::string>(s), VarType::UString);
    case BuiltinType::DateTime: return TOpcValue::DateOle(UnixMsToOleDate(DateTimeToUnixMs(std::get<int64_t>(s))));
    // Raw bytes are not printable text, so they are handed on in Base64.
    case BuiltinType::ByteString: return TOpcValue::Other(Base64Encode(std::get<std::string>(s)));
    case BuiltinType::XmlElement: return TOpcValue::Other(std::get<std::string>(s));
    case BuiltinType::LocalizedText: return TOpcValue::Other(std::get<LocalizedText>(s).Text);
    case BuiltinType::QualifiedName: return TOpcValue::Other(std::get<QualifiedName>(s).Name);
    case BuiltinType::NodeId: return TOpcValue::Other(FormatNodeId(std::get<NodeId>(s)));
    case BuiltinType::StatusCode: return TOpcValue::Other(StatusText(static_cast<uint32_t>(std::get<uint64_t>(s))));
    case BuiltinType::Guid: return TOpcValue::Other(FormatGuid(std::get<Guid>(s)));
    // A type without a mapping still gives a visible value: its type name.
    default: return TOpcValue::Other(BuiltinTypeName(type));
  }
}

TOpcValue VariantToValue(const Variant& v) {
  if (v.IsNull()) return TOpcValue();
  if (v.IsArray) {
    std::vector<TOpcValue> elements;
    for (const auto& e : v.Values) elements.push_back(ScalarToValue(v.Type, e));
    // The element type is taken from the first converted element; an empty array has none to ask
    // and is marked Unknown.
    const uint16_t elementType = elements.empty() ? VarType::Unknown : elements.front().VarType();
    return TOpcValue::ArrayOf(elementType, std::move(elements));
  }
  return ScalarToValue(v.Type, v.Values.front());
}

// A bad status fills Error as well as Quality, while an uncertain one lowers only the quality. The
// value is converted whenever one is present, whatever the status.
TOpcItemState StateOf(const DataValue& d) {
  TOpcItemState s;
  s.Quality = Quality(d.StatusCode);
  if (IsBad(d.StatusCode)) {
    s.Error = d.StatusCode;
    s.ErrorText = StatusText(d.StatusCode);
  }
  if (d.HasValue) s.Value = VariantToValue(d.Value);
  // The source's time is preferred, then the server's, then our own clock, so a state has a time
  // even when the server sent none.
  const int64_t ticks = d.SourceTimestamp != 0 ? d.SourceTimestamp : d.ServerTimestamp;
  s.TimeMs = ticks != 0 ? DateTimeToUnixMs(ticks) : DateTimeToUnixMs(DateTimeNow());
  return s;
}

// Refuses instead of truncating: 300 for a Byte node throws, where a plain cast would silently
// store 44. The original value is passed in just for the message.
template <class T>
T Checked(int64_t v, int64_t lo, int64_t hi, const TOpcValue& source) {
  if (v < lo || v > hi) {
    throw EConvertError("The value " + source.AsString() + " is out of range for the node's data type");
  }
  return static_cast<T>(v);
}

// The value converted to the node's built-in type (Null: sent as it is).
Variant ToVariant(const TOpcValue& value, BuiltinType target) {
  // An empty value becomes a null variant before the target type is looked at, so it passes for
  // any node.
  if (value.IsEmpty()) return Variant();
  // Null means the node's data type is unknown, so the value's own type decides. Whatever is not
  // Boolean, floating point or text goes out as Int64.
  if (target == BuiltinType::Null) {
    switch (value.VarType()) {
      case VarType::Boolean: target = BuiltinType::Boolean; break;
      case VarType::Single:
      case VarType::Double: target = BuiltinType::Double; break;
      case VarType::OleStr:
      case VarType::String:
      case VarType::UString: target = BuiltinType::String; break;
      default: target = BuiltinType::Int64; break;
    }
  }
  switch (target) {
    case BuiltinType::Boolean: return Variant::Of(target, value.AsBoolean());
    case BuiltinType::SByte: return Variant::Of(target, Checked<int64_t>(value.AsInt64(), -128, 127, value));
    case BuiltinType::Int16: return Variant::Of(target, Checked<int64_t>(value.AsInt64(), -32768, 32767, value));
    case BuiltinType::Int32:
      return Variant::Of(target, Checked<int64_t>(value.AsInt64(), INT32_MIN, INT32_MAX, value));
    case BuiltinType::Int64: return Variant::Of(target, value.AsInt64());
    // The range check runs on the signed value, so -1 is refused here rather than wrapping to a
    // large unsigned number.
    case BuiltinType::Byte: return Variant::Of(target, uint64_t{Checked<uint8_t>(value.AsInt64(), 0, 255, value)});
    case BuiltinType::UInt16:
      return Variant::Of(target, uint64_t{Checked<uint16_t>(value.AsInt64(), 0, 65535, value)});
    case BuiltinType::UInt32:
      return Variant::Of(target, uint64_t{Checked<uint32_t>(value.AsInt64(), 0, UINT32_MAX, value)});
    case BuiltinType::UInt64: return Variant::Of(target, value.AsUInt64());
    case BuiltinType::Float:
    case BuiltinType::Double: return Variant::Of(target, value.AsDouble());
    case BuiltinType::String: return Variant::Of(target, value.AsString());
    case BuiltinType::DateTime:
      // Numbers and text are not reinterpreted as a date, so the value must already carry the Date
      // type.
      if (value.VarType() != VarType::Date) throw EConvertError("Only a date converts to a DateTime node");
      return Variant::Of(target, DateTimeFromUnixMs(OleDateToUnixMs(value.AsDouble())));
    default:
      throw EConvertError(std::string("Writing values of type ") + BuiltinTypeName(target) + " is not supported");
  }
}

// Standard data types 1 to 25 in namespace 0 have the same number as their built-in type, so a
// cast is enough. Any type not recognised here gives Null, which makes ToVariant go by the value's
// own type.
BuiltinType BuiltinOfDataType(const NodeId& dataType) {
  if (dataType.Namespace == 0 && dataType.Type == IdType::Numeric) {
    if (dataType.Numeric >= 1 && dataType.Numeric <= 25) return static_cast<BuiltinType>(dataType.Numeric);
    if (dataType.Numeric == 29) return BuiltinType::Int32;  // enumerations
    if (dataType.Numeric == 290) return BuiltinType::Double;  // Duration
    if (dataType.Numeric == 294) return BuiltinType::DateTime;  // UtcTime
  }
  return BuiltinType::Null;
}

// Adapts one UaClient connection to the backend interface. Calls go down to FClient on the
// caller's thread; its listener calls come back up, are converted to item states and are forwarded
// to FEvents.
class UaBackend : public TOpcBackend, private UaClientListener {
 public:
  explicit UaBackend(TOpcBackendEvents& events) : FEvents(events), FClient(this) {}
  // The explicit close is needed because FClient is declared before FAborted, the mutex and the
  // caches, which are therefore destroyed first. Its threads must have ended by then, as the
  // listener methods read FAborted.
  ~UaBackend() override { FClient.Close(); }

  void Connect(const TOpcConnectParams& params) override {
    SessionOptions options;
    options.ApplicationUri = params.ApplicationUri;
    options.ApplicationName = params.ApplicationName;
    options.SessionName = params.SessionName;
    options.UserNameLogin = params.UserNameLogin;
    options.User = params.User;
    options.Password = params.Password;
    options.AllowClearTextPassword = params.AllowClearTextPassword;
    // Kept for later browses, where it is the number of references asked for per page.
    FBrowseMax = params.BrowseMaxReferences;
    try {
      FClient.Connect(params.ServerName, std::move(options));
    } catch (const EUaError& e) {
      // Callers of the facade's interface expect EOpcError, so the client's own error type is
      // translated and the server name added.
      throw EOpcError(std::string("OPC UA server '") + params.ServerName + "': " + e.what());
    }
  }

  void Disconnect() noexcept override { FClient.Close(); }
  void Abort() noexcept override {
    // Set before the client is aborted, so that an event arriving meanwhile is dropped by the
    // listener methods.
    FAborted = true;
    FClient.Abort();
  }

  std::vector<TOpcBrowseEntry> Browse(const std::string& position, bool readableOnly) override {
    // A position is a node id in text form, as given out in Position by an earlier browse; an
    // empty one starts at the fixed root node.
    const NodeId start = position.empty() ? NodeId(0, 85) : ParseNodeId(position);
    std::vector<ReferenceDescription> refs;
    size_t emptyPages = 0;
    auto results = FClient.Browse({start}, FBrowseMax, NodeClass::Object | NodeClass::Variable);
    for (;;) {
      const BrowseResult& r = results.at(0);
      if (IsBad(r.StatusCode)) throw EOpcError("Browsing " + FormatNodeId(start) + " failed: " + StatusText(r.StatusCode));
      // A server may hand out continuation points for ever; these bounds end
      // the browse long before memory or the module's pass suffer. Empty
      // pages count in total, not in a row: one reference now and then must
      // not reset them.
      std::string refused;
      // The subtraction cannot wrap, since refs never grows beyond the limit. With 999,990
      // references collected, a page of 10 is taken and a page of 11 is refused.
      if (r.References.size() > MaxBrowseReferences - refs.size()) {
        refused = "more than " + std::to_string(MaxBrowseReferences) + " references";
      } else if (r.References.empty() && !r.ContinuationPoint.empty() && ++emptyPages > MaxEmptyBrowsePages) {
        refused = "more than " + std::to_string(MaxEmptyBrowsePages) + " pages without a reference";
      }
      if (!refused.empty()) {
        // The server keeps state for an unfinished browse, so the point is released before the
        // error is raised.
        if (!r.ContinuationPoint.empty()) ReleaseContinuationPoint(r.ContinuationPoint);
        throw EOpcError("Browsing " + FormatNodeId(start) + " failed: " + refused);
      }
      refs.insert(refs.end(), r.References.begin(), r.References.end());
      if (r.ContinuationPoint.empty()) break;
      // r refers into results, so it must not be used after this assignment; the next pass binds
      // it again.
      results = FClient.BrowseNext({r.ContinuationPoint}, false);
    }
    std::vector<TOpcBrowseEntry> entries;
    std::vector<ReadValueId> access;
    for (const auto& ref : refs) {
      if (ref.Target.ServerIndex != 0) continue;  // on another server
      TOpcBrowseEntry e;
      // The namespace URI, if any, is resolved to an index here, so that the name can later be
      // parsed and used as an item id by itself.
      e.ItemName = FormatNodeId(ResolveNamespace(ref.Target));
      e.IsItem = ref.NodeClass == NodeClass::Variable;
      // Variables get a position too, as they can have children of their own.
      e.Position = e.ItemName;
      if (e.IsItem && readableOnly) access.push_back({ParseNodeId(e.ItemName), Attribute::UserAccessLevel});
      entries.push_back(std::move(e));
    }
    if (readableOnly && !access.empty()) {
      // Access levels are read in one call for all variables rather than one call per node.
      const auto levels = FClient.Read(access);
      size_t k = 0;
      std::vector<TOpcBrowseEntry> kept;
      for (auto& e : entries) {
        if (!e.IsItem) {
          kept.push_back(std::move(e));
          continue;
        }
        // The levels were requested in entry order for variables only, so k advances only on
        // those. For a folder followed by V1 and V2, level 0 belongs to V1 and level 1 to V2.
        const DataValue& d = levels.at(k++);
        // A variable is kept only if its access level arrived as a Byte with the lowest bit set; a
        // failed or missing attribute counts as not readable.
        const bool readable = !IsBad(d.StatusCode) && d.HasValue && d.Value.Type == BuiltinType::Byte &&
                              (std::get<uint64_t>(d.Value.Value()) & 0x01) != 0;
        if (readable) kept.push_back(std::move(e));
      }
      entries.swap(kept);
    }
    return entries;
  }

  // Frees what the server holds for a browse we give up; the browse fails
  // anyway, so whatever goes wrong here is of no further interest.
  void ReleaseContinuationPoint(const std::string& continuationPoint) noexcept {
    try {
      FClient.BrowseNext({continuationPoint}, true);
    } catch (...) {
    }
  }

  uint32_t CreateGroup(double updateRateMs) override { return FClient.CreateSubscription(updateRateMs); }

  void RemoveGroup(uint32_t group) noexcept override {
    try {
      if (FClient.Connected()) FClient.DeleteSubscription(group);
    } catch (...) {
      // A group on a connection that is gone needs no clean-up.
    }
  }

  // Reads the node's data type first, so an unknown node fails before anything is created on the
  // server. The type is remembered only once the monitored item exists, and Write uses it to
  // convert values.
  void AddItem(uint32_t group, const std::string& itemId, uint32_t clientHandle) override {
    const NodeId node = ParseNodeId(itemId);
    const DataValue type = FClient.Read({{node, Attribute::DataType}}).at(0);
    if (IsBad(type.StatusCode)) throw EOpcError("Item '" + itemId + "': " + StatusText(type.StatusCode));
    BuiltinType builtin = BuiltinType::Null;
    // A data type attribute of an unexpected kind is no error: builtin stays Null and writes go by
    // the value's own type.
    if (type.HasValue && type.Value.Type == BuiltinType::NodeId) builtin = BuiltinOfDataType(std::get<NodeId>(type.Value.Value()));
    const auto result = FClient.CreateMonitoredItems(group, {{node, clientHandle}}, 1000).at(0);
    if (IsBad(result.StatusCode)) throw EOpcError("Item '" + itemId + "': " + StatusText(result.StatusCode));
    std::lock_guard<std::mutex> lock(FMutex);
    FTypes[itemId] = builtin;
  }

  std::vector<TOpcItemState> Read(const std::vector<std::string>& itemIds) override {
    std::vector<ReadValueId> ids;
    std::vector<TOpcItemState> states(itemIds.size());
    // Position k in the request belongs to item index[k] of the caller. With three ids of which
    // the second does not parse, index is {0, 2} and the second state keeps its parse error.
    std::vector<size_t> index;
    for (size_t i = 0; i < itemIds.size(); ++i) {
      try {
        ids.push_back({ParseNodeId(itemIds[i]), Attribute::Value});
        index.push_back(i);
      } catch (const std::exception& e) {
        states[i].Error = opcua::Status::BadNodeIdInvalid;
        states[i].ErrorText = e.what();
      }
    }
    // The client returns one value per requested node, in order, and makes no call when the list
    // is empty.
    const auto values = FClient.Read(ids, 0, 3);
    for (size_t k = 0; k < values.size(); ++k) states[index[k]] = StateOf(values[k]);
    return states;
  }

  // Results line up with the input: an item that fails to parse or convert gets its own error and
  // the others are still written. An error of the connection or of the whole service is thrown
  // instead.
  std::vector<TOpcItemState> Write(const std::vector<std::pair<std::string, TOpcValue>>& values) override {
    std::vector<TOpcItemState> states(values.size());
    std::vector<WriteValue> writes;
    std::vector<size_t> index;
    for (size_t i = 0; i < values.size(); ++i) {
      try {
        BuiltinType target = BuiltinType::Null;
        {
          // The lock covers just the lookup, not the conversion or the network call. An item that
          // was never added has no entry, so its target stays Null.
          std::lock_guard<std::mutex> lock(FMutex);
          const auto it = FTypes.find(values[i].first);
          if (it != FTypes.end()) target = it->second;
        }
        writes.push_back({ParseNodeId(values[i].first), ToVariant(values[i].second, target)});
        index.push_back(i);
      } catch (const std::exception& e) {
        states[i].Error = opcua::Status::BadTypeMismatch;
        states[i].ErrorText = e.what();
      }
    }
    // Nothing survived conversion, so the per-item errors are already complete.
    if (writes.empty()) return states;
    const auto results = FClient.Write(writes);
    for (size_t k = 0; k < results.size(); ++k) {
      if (IsBad(results[k])) {
        states[index[k]].Error = results[k];
        states[index[k]].ErrorText = StatusText(results[k]);
      }
    }
    return states;
  }

 private:
  // Servers may name a namespace by URI instead of index. The index is the URI's position in the
  // server's table, so a URI found second in the list becomes namespace 1.
  NodeId ResolveNamespace(const ExpandedNodeId& target) {
    if (target.NamespaceUri.empty()) return target.Id;
    std::lock_guard<std::mutex> lock(FMutex);
    // The table is read at the first need and then kept. If the answer is not a string value the
    // cache stays empty, and the next call reads again.
    if (FNamespaces.empty()) {
      const DataValue d = FClient.Read({{NodeId(0, 2255), Attribute::Value}}).at(0);
      if (d.HasValue && d.Value.Type == BuiltinType::String) {
        for (const auto& s : d.Value.Values) FNamespaces.push_back(std::get<std::string>(s));
      }
    }
    NodeId id = target.Id;
    const auto it = std::find(FNamespaces.begin(), FNamespaces.end(), target.NamespaceUri);
    // The table comes from the server: an index past UInt16 names no namespace.
    if (it == FNamespaces.end() || it - FNamespaces.begin() > 0xFFFF) {
      throw EOpcError("Unknown namespace '" + target.NamespaceUri + "'");
    }
    id.Namespace = static_cast<uint16_t>(it - FNamespaces.begin());
    return id;
  }

  void OnDataChange(uint32_t subscriptionId, std::vector<MonitoredValue> values) override {
    // Checked before the conversion, so nothing is computed for an aborted connection.
    if (FAborted) return;
    std::vector<std::pair<uint32_t, TOpcItemState>> items;
    items.reserve(values.size());
    for (const auto& v : values) items.emplace_back(v.ClientHandle, StateOf(v.Value));
    FEvents.BackendDataChange(subscriptionId, std::move(items));
  }
  void OnSubscriptionLost(uint32_t subscriptionId, uint32_t) override {
    if (!FAborted) FEvents.BackendGroupLost(subscriptionId);
  }
  void OnConnectionLost(uint32_t, const std::string& reason, bool announced) override {
    if (!FAborted) FEvents.BackendLost(reason, announced);
  }
  void OnDiagnostic(const std::string& message, const std::string& detail) override {
    if (!FAborted) FEvents.BackendLog(message, detail);
  }

  TOpcBackendEvents& FEvents;
  UaClient FClient;
  std::atomic<bool> FAborted{false};
  uint32_t FBrowseMax = 0;
  // Held by value and reached from several threads, therefore the maps are touched only under this
  // lock.
  std::mutex FMutex;  // the caches below, used by the activating and event threads
  // Built-in type per item id, filled by AddItem. Null marks an added item whose data type has no
  // mapping.
  std::map<std::string, BuiltinType> FTypes;
  std::vector<std::string> FNamespaces;
};

// OPC DA is COM; a Linux build has none.
class DaBackend : public TOpcBackend {
 public:
  void Connect(const TOpcConnectParams& params) override {
    throw EOpcError(DaNotAvailableText(params.ServerName, params.ComputerName));
  }
  void Disconnect() noexcept override {}
  void Abort() noexcept override {}
  std::vector<TOpcBrowseEntry> Browse(const std::string&, bool) override { throw EOpcError(Text()); }
  uint32_t CreateGroup(double) override { throw EOpcError(Text()); }
  void RemoveGroup(uint32_t) noexcept override {}
  void AddItem(uint32_t, const std::string&, uint32_t) override { throw EOpcError(Text()); }
  std::vector<TOpcItemState> Read(const std::vector<std::string>&) override { throw EOpcError(Text()); }
  std::vector<TOpcItemState> Write(const std::vector<std::pair<std::string, TOpcValue>>&) override {
    throw EOpcError(Text());
  }

 private:
  static std::string Text() { return "OPC DA is not available on this platform (COM)"; }
};

}  // namespace

std::string DaNotAvailableText(const std::string& serverName, const std::string& host) {
  return "OPC DA is not available on this platform (COM): server '" + serverName + "' on '" + host + "'";
}

bool IsUaServerName(const std::string& serverName) {
  static const std::string scheme = "opc.tcp://";
  if (serverName.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(serverName[i])) != scheme[i]) return false;
  }
  return true;
}

std::unique_ptr<TOpcBackend> CreateBackend(const std::string& serverName, TOpcBackendEvents& events) {
  if (IsUaServerName(serverName)) return std::make_unique<UaBackend>(events);
  return std::make_unique<DaBackend>();
}

std::vector<TOpcServerInfo> ListUaServers(const std::string& discoveryUrl) {
  UaClient client;
  std::vector<ApplicationDescription> servers;
  try {
    // Discovery needs a secure channel but no session, so OpenChannel is used instead of Connect.
    client.OpenChannel(discoveryUrl);
    servers = client.FindServers(discoveryUrl);
  } catch (const EUaError& e) {
    throw EOpcError("OPC UA discovery '" + discoveryUrl + "': " + e.what());
  }
  client.Close();
  std::vector<TOpcServerInfo> rows;
  for (const auto& s : servers) {
    // A server with several discovery URLs gives one row for each that this client can use; URLs
    // with other schemes are left out.
    for (const auto& url : s.DiscoveryUrls) {
      if (IsUaServerName(url)) rows.push_back({url, s.ApplicationName.Text, ""});
    }
  }
  return rows;
}

}  // namespace platform::opc
