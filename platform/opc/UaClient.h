// An OPC UA client over UA TCP with the secure channel in security mode None:
// HEL/ACK, OPN (issue, and renew at 75 % of the token lifetime), chunked MSG,
// CLO; sessions with an anonymous or user-name login (the password encrypted
// with the server certificate as the token policy asks); Browse, BrowseNext,
// Read, Write, subscriptions with Publish, FindServers.
//
// Threads: the caller's thread runs Connect and the service calls (several
// threads may call services at once; each waits for its own response). A
// reader thread receives every message and a keeper thread renews the
// channel. Listener callbacks run on the reader thread (or on the thread that
// noticed a lost connection) and must not block: the facade only queues them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/TcpClient.h"
#include "platform/Thread.h"
#include "platform/opc/UaCodec.h"

namespace platform::opcua {

// "opc.tcp://host[:port][/path]"; an IPv6 literal in brackets. Raises
// EUaError (BadTcpEndpointUrlInvalid) on anything else.
struct EndpointAddress {
  std::string Host;
  uint16_t Port = 4840;
  std::string Path;
};
EndpointAddress ParseEndpointUrl(const std::string& url);

inline constexpr const char* SecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr const char* TransportProfileBinary =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// Attribute ids, node classes and well-known nodes the client uses.
namespace Attribute {
inline constexpr uint32_t NodeClass = 2;
inline constexpr uint32_t BrowseName = 3;
inline constexpr uint32_t DisplayName = 4;
inline constexpr uint32_t Value = 13;
inline constexpr uint32_t DataType = 14;
inline constexpr uint32_t AccessLevel = 17;
inline constexpr uint32_t UserAccessLevel = 18;
}  // namespace Attribute

namespace NodeClass {
inline constexpr uint32_t Object = 1;
inline constexpr uint32_t Variable = 2;
}  // namespace NodeClass

struct ApplicationDescription {
  std::string ApplicationUri;
  std::string ProductUri;
  LocalizedText ApplicationName;
  uint32_t ApplicationType = 0;
  std::string GatewayServerUri;
  std::string DiscoveryProfileUri;
  std::vector<std::string> DiscoveryUrls;
};

struct UserTokenPolicy {
  std::string PolicyId;
  uint32_t TokenType = 0;  // 0 anonymous, 1 user name, 2 certificate, 3 issued
  std::string IssuedTokenType;
  std::string IssuerEndpointUrl;
  std::string SecurityPolicyUri;
};

struct EndpointDescription {
  std::string EndpointUrl;
  ApplicationDescription Server;
  std::string ServerCertificate;  // DER
  uint32_t SecurityMode = 0;      // 1 None, 2 Sign, 3 SignAndEncrypt
  std::string SecurityPolicyUri;
  std::vector<UserTokenPolicy> UserIdentityTokens;
  std::string TransportProfileUri;
  uint8_t SecurityLevel = 0;
};

struct ReferenceDescription {
  NodeId ReferenceTypeId;
  bool IsForward = true;
  ExpandedNodeId Target;
  QualifiedName BrowseName;
  LocalizedText DisplayName;
  uint32_t NodeClass = 0;
  ExpandedNodeId TypeDefinition;
};

struct BrowseResult {
  uint32_t StatusCode = 0;
  std::string ContinuationPoint;
  std::vector<ReferenceDescription> References;
};

struct ReadValueId {
  NodeId Node;
  uint32_t AttributeId = Attribute::Value;
};

struct WriteValue {
  NodeId Node;
  Variant Value;
};

struct MonitoredItemResult {
  uint32_t StatusCode = 0;
  uint32_t MonitoredItemId = 0;
};

struct MonitoredValue {
  uint32_t ClientHandle = 0;
  DataValue Value;
};

// How the session logs in and what it is called.
struct SessionOptions {
  std::string ApplicationUri = "urn:localhost:ZOMA:Client";
  std::string ApplicationName = "ZOMA";
  std::string SessionName = "ZOMA";
  bool UserNameLogin = false;
  std::string User;
  // Wiped by the client after use.
  std::string Password;
  // Sends the password unencrypted when the token policy asks for none.
  bool AllowClearTextPassword = false;
  int ConnectTimeoutMs = 5000;
  uint32_t RequestTimeoutMs = 10000;   // the time-out hint; locally + 5 s
  uint32_t ChannelLifetimeMs = 3600000;
  double SessionTimeoutMs = 60000;
  // Watches the server's state so that an announced shutdown is reported.
  bool WatchServerState = true;
};

// Events from the client's own threads. None may block.
class UaClientListener {
 public:
  virtual ~UaClientListener() = default;
  virtual void OnDataChange(uint32_t subscriptionId, std::vector<MonitoredValue> values) = 0;
  // A subscription the server reports gone (StatusChange or BadNoSubscription).
  virtual void OnSubscriptionLost(uint32_t subscriptionId, uint32_t status) = 0;
  // Once per connection: the socket broke, a request timed out, the channel
  // could not be renewed or the server shut down. `announced` tells a
  // shutdown the server announced; `reason` is its reason or what failed.
  virtual void OnConnectionLost(uint32_t status, const std::string& reason, bool announced) = 0;
  // Diagnostic lines (channel renewals and the like).
  virtual void OnDiagnostic(const std::string& message, const std::string& detail) = 0;
};

class UaClient {
 public:
  // Operation limits we respect on our side.
  static constexpr size_t MaxNodesPerRead = 500;
  static constexpr uint32_t OurBufferSize = 65536;
  static constexpr uint32_t OurMaxMessageSize = 16 * 1024 * 1024;
  static constexpr uint32_t OurMaxChunkCount = 4096;
  // All partial responses together: two of the largest may interleave.
  static constexpr size_t OurMaxBufferedBytes = 2 * size_t{OurMaxMessageSize};

  explicit UaClient(UaClientListener* listener = nullptr);
  ~UaClient();
  UaClient(const UaClient&) = delete;
  UaClient& operator=(const UaClient&) = delete;

  // Connects to `url`, opens the channel, creates and activates a session.
  // Raises EUaError (or platform::Exception for the socket) on failure and
  // leaves the client closed.
  void Connect(const std::string& url, SessionOptions options);
  // A channel without a session, for FindServers and GetEndpoints.
  void OpenChannel(const std::string& url, int connectTimeoutMs = 5000);
  // Orderly end: CloseSession (with its subscriptions), CLO, threads joined.
  // Must not run on the reader or keeper thread.
  void Close() noexcept;
  // Any thread, never blocks: ends the connection; calls waiting fail and no
  // further listener events come. Close() still joins the threads later.
  void Abort() noexcept;
  bool Connected() const { return FConnected.load() && !FBroken.load(); }

  std::vector<ApplicationDescription> FindServers(const std::string& endpointUrl);
  std::vector<EndpointDescription> GetEndpoints(const std::string& endpointUrl);
  std::vector<BrowseResult> Browse(const std::vector<NodeId>& nodes, uint32_t maxReferences, uint32_t nodeClassMask);
  std::vector<BrowseResult> BrowseNext(const std::vector<std::string>& continuationPoints, bool release);
  // Split into calls of at most MaxNodesPerRead. Timestamps: 0 source,
  // 1 server, 2 both, 3 neither.
  std::vector<DataValue> Read(const std::vector<ReadValueId>& nodes, double maxAge = 0, uint32_t timestamps = 3);
  std::vector<uint32_t> Write(const std::vector<WriteValue>& values);
  // Creates a subscription and keeps Publish requests outstanding for it.
  uint32_t CreateSubscription(double publishingIntervalMs, uint32_t lifetimeCount = 60, uint32_t keepAliveCount = 10);
  void DeleteSubscription(uint32_t subscriptionId);
  std::vector<MonitoredItemResult> CreateMonitoredItems(uint32_t subscriptionId,
                                                        const std::vector<std::pair<NodeId, uint32_t>>& nodesAndHandles,
                                                        double samplingIntervalMs);

  // For tests and diagnostics.
  uint32_t ChannelId() const { return FChannelId.load(); }
  uint32_t TokenId() const { return FTokenId.load(); }
  uint32_t RenewCount() const { return FRenewCount.load(); }
  uint32_t RevisedLifetimeMs() const { return FRevisedLifetime.load(); }
  const std::string& ServerNonce() const { return FServerNonce; }
  std::string EndpointUrlText() const { return FUrl; }

 private:
  struct Pending;
  class Worker;

  void Hello(const EndpointAddress& address);
  void OpenSecureChannelSync();
  void ReadMessageSync(const char* AAnswerTo, std::string& AType, std::vector<uint8_t>& ABody);
  void StartThreads();
  void CreateSession(const SessionOptions& options);
  void ActivateSession(const SessionOptions& options, const std::vector<EndpointDescription>& endpoints,
                       const std::string& serverCertificate);
  void WatchServerState();

  // Encodes a request header into `w` (authentication token, handle, hint).
  void RequestHeader(UaWriter& w, uint32_t timeoutHintMs);
  // Sends one service request and waits for its response body (after the
  // response type id has been checked and the response header read).
  std::string Call(uint32_t requestTypeId, uint32_t responseTypeId, const std::string& requestBody,
                   uint32_t timeoutHintMs, const char* service);
  // Sends a message in chunks; returns nothing, raises on a broken socket.
  void SendMessage(const char* type, uint32_t requestId, const std::string& body);
  std::shared_ptr<Pending> Register(uint32_t requestId, bool publish);
  std::string WaitFor(const std::shared_ptr<Pending>& pending, uint32_t timeoutMs, const char* service);

  // Runs `parse` over a response body on the caller's thread; a malformed
  // body ends the connection as one on the reader thread does, then raises.
  template <class Parse>
  auto Decode(const std::string& body, Parse parse);
  void Refused(const std::exception& e);

  void ReaderLoop();
  void KeeperLoop();
  void HandleMessage(const std::string& type, char chunkType, const std::string& body);
  void Complete(uint32_t requestId, std::string body, uint32_t status, const std::string& error);
  void HandlePublishResponse(const std::string& body, uint32_t status);
  void PumpPublish();
  void FailAll(uint32_t status, const std::string& reason);
  void Lost(uint32_t status, const std::string& reason, bool announced);

  UaClientListener* FListener;
  std::string FUrl;
  std::shared_ptr<StopSignal> FStop;
  std::unique_ptr<TcpClient> FStream;

  // Limits the server sent in its ACK.
  uint32_t FPeerReceiveBuffer = 8192;
  uint32_t FPeerMaxMessage = 0;
  uint32_t FPeerMaxChunks = 0;

  std::atomic<uint32_t> FChannelId{0};
  std::atomic<uint32_t> FTokenId{0};
  std::atomic<uint32_t> FRevisedLifetime{0};
  std::atomic<uint32_t> FRenewCount{0};
  uint32_t FRequestedLifetime = 3600000;
  uint32_t FRequestTimeoutMs = 10000;

  // Sending: sequence numbers and chunk order.
  std::mutex FSendMutex;
  uint32_t FSequenceNumber = 0;
  std::atomic<uint32_t> FNextRequestId{1};
  std::atomic<uint32_t> FNextHandle{1};

  // Pending requests, publish state and the session token.
  std::mutex FMutex;
  std::condition_variable FResponse;
  std::map<uint32_t, std::shared_ptr<Pending>> FPending;
  std::map<uint32_t, std::string> FPartial;  // chunks received so far per request
  std::map<uint32_t, size_t> FPartialChunks;
  size_t FPartialBytes = 0;  // the sizes in FPartial together
  NodeId FAuthToken;
  std::vector<std::pair<uint32_t, uint32_t>> FAcks;  // subscription, sequence
  std::vector<uint32_t> FSubscriptions;
  uint32_t FPublishOutstanding = 0;
  uint32_t FPublishTarget = 2;
  uint32_t FWatchSubscription = 0;
  std::string FShutdownReason;
  uint32_t FLastReceivedSequence = 0;
  std::chrono::steady_clock::time_point FRenewAt;
  std::condition_variable FKeeperWake;

  std::string FServerNonce;
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FBroken{false};
  std::atomic<bool> FLostReported{false};
  // Set while Close runs: the session's end is ours, not an event.
  std::atomic<bool> FClosing{false};
  std::atomic<bool> FSessionActive{false};
  std::unique_ptr<Worker> FReader;
  std::unique_ptr<Worker> FKeeper;
};

// The password token: UInt32 length of password and nonce, the password,
// the nonce; encrypted block by block with the certificate's public key.
// `algorithmUri` selects the padding (OAEP-SHA1, OAEP-SHA256, PKCS#1 v1.5).
// Raises EUaError when the certificate or key is unusable.
std::string EncryptSecret(const std::string& certificateDer, const std::string& algorithmUri,
                          const std::string& password, const std::string& serverNonce);
// The token encryption algorithm URI for a security policy URI; empty for
// None or an empty policy. Raises for a policy we do not know.
std::string TokenAlgorithmForPolicy(const std::string& policyUri);
// Overwrites the bytes of `secret` before it is released.
void Wipe(std::string& secret) noexcept;

}  // namespace platform::opcua
