// The OPC UA client: UA TCP framing and chunks, the secure channel (policy
// None), the session services and the publish loop. See UaClient.h for the
// threads; FSendMutex orders outgoing chunks, FMutex guards the pending
// requests and the publish state, and no lock is held while a listener runs.
#include "platform/opc/UaClient.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::opcua {

namespace {

using Clock = std::chrono::steady_clock;

// Binary encoding ids of the services (request, response).
constexpr uint32_t IdServiceFault = 397;
constexpr uint32_t IdOpenSecureChannelRequest = 446, IdOpenSecureChannelResponse = 449;
constexpr uint32_t IdCloseSecureChannelRequest = 452;
constexpr uint32_t IdFindServersRequest = 422, IdFindServersResponse = 425;
constexpr uint32_t IdGetEndpointsRequest = 428, IdGetEndpointsResponse = 431;
constexpr uint32_t IdCreateSessionRequest = 461, IdCreateSessionResponse = 464;
constexpr uint32_t IdActivateSessionRequest = 467, IdActivateSessionResponse = 470;
constexpr uint32_t IdCloseSessionRequest = 473, IdCloseSessionResponse = 476;
constexpr uint32_t IdBrowseRequest = 527, IdBrowseResponse = 530;
constexpr uint32_t IdBrowseNextRequest = 533, IdBrowseNextResponse = 536;
constexpr uint32_t IdReadRequest = 631, IdReadResponse = 634;
constexpr uint32_t IdWriteRequest = 673, IdWriteResponse = 676;
constexpr uint32_t IdCreateMonitoredItemsRequest = 751, IdCreateMonitoredItemsResponse = 754;
constexpr uint32_t IdCreateSubscriptionRequest = 787, IdCreateSubscriptionResponse = 790;
constexpr uint32_t IdPublishRequest = 826, IdPublishResponse = 829;
constexpr uint32_t IdDeleteSubscriptionsRequest = 847, IdDeleteSubscriptionsResponse = 850;
constexpr uint32_t IdAnonymousIdentityToken = 321;
constexpr uint32_t IdUserNameIdentityToken = 324;
constexpr uint32_t IdDataChangeNotification = 811;
constexpr uint32_t IdStatusChangeNotification = 820;

// The server's state and shutdown reason, watched for an announced shutdown.
constexpr uint32_t NodeServerState = 2259;
constexpr uint32_t NodeShutdownReason = 2993;
// Our own client handles; the server returns them with each value, which is how the two watched
// nodes are told apart.
constexpr uint32_t WatchHandleState = 1;
constexpr uint32_t WatchHandleReason = 2;
constexpr int64_t ServerStateShutdown = 4;

// After this number SendMessage continues with 1, and NextSequenceOk accepts the matching jump
// from the server.
constexpr uint32_t SequenceWrapLimit = 4294966271u;
constexpr uint32_t HierarchicalReferences = 33;

const char* const AlgorithmOaepSha1 = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
const char* const AlgorithmOaepSha256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";
const char* const AlgorithmRsa15 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";

// The socket as our own sender sees it: only the descriptor, never the
// stream's buffer, so that the reader thread owns the stream alone.
class UaSocket : public TcpClient {
 public:
  using TcpClient::TcpClient;
  int Handle() const { return Fd(); }
};

// Sends the whole buffer or throws; there is no partial success. The deadline covers all of the
// data, not each piece, and a signalled stop ends the wait for a full socket.
void SendAll(int fd, const std::string& data, StopSignal& stop, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_DONTWAIT makes a full socket return at once so that the wait happens in poll, where the
    // stop signal is watched too. MSG_NOSIGNAL turns a closed peer into an error instead of
    // SIGPIPE.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // Interrupted by a signal before anything was sent, so the same piece is tried again.
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw EUaError(Status::BadConnectionClosed, std::string("Send failed: ") + std::strerror(errno));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw EUaError(Status::BadTimeout, "Send timed out");
    // Wakes when the socket takes data again or when the connection is stopped, whichever comes
    // first.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop.Fd(), POLLIN, 0}};
    const int r = ::poll(fds, 2, static_cast<int>(left));
    if (r < 0 && errno != EINTR) throw EUaError(Status::BadConnectionClosed, "Send failed: poll");
    if (stop.Signalled()) throw EUaError(Status::BadConnectionClosed, "Send stopped: the connection is closed");
  }
}

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  // The result is checked because a nonce must not silently consist of the zeros the string was
  // filled with.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw EUaError(Status::BadInternalError, "No random bytes from OpenSSL");
  }
  return bytes;
}

void WriteApplicationDescription(UaWriter& w, const std::string& uri, const std::string& name) {
  w.String(uri);
  w.NullString();  // ProductUri
  w.LocalizedTextValue({"", name});
  w.I32(1);  // Client
  w.NullString();
  w.NullString();
  // Length -1 encodes a null array: a client has no discovery URLs to give.
  w.ArrayLength(-1);
}

ApplicationDescription ReadApplicationDescription(UaReader& r) {
  ApplicationDescription a;
  a.ApplicationUri = r.String();
  a.ProductUri = r.String();
  a.ApplicationName = r.LocalizedTextValue();
  a.ApplicationType = r.U32();
  a.GatewayServerUri = r.String();
  a.DiscoveryProfileUri = r.String();
  const int32_t n = r.ArrayLength(4);
  for (int32_t i = 0; i < n; ++i) a.DiscoveryUrls.push_back(r.String());
  return a;
}

EndpointDescription ReadEndpointDescription(UaReader& r) {
  EndpointDescription e;
  e.EndpointUrl = r.String();
  e.Server = ReadApplicationDescription(r);
  e.ServerCertificate = r.String();
  e.SecurityMode = r.U32();
  e.SecurityPolicyUri = r.String();
  const int32_t n = r.ArrayLength(20);
  for (int32_t i = 0; i < n; ++i) {
    UserTokenPolicy p;
    p.PolicyId = r.String();
    p.TokenType = r.U32();
    p.IssuedTokenType = r.String();
    p.IssuerEndpointUrl = r.String();
    p.SecurityPolicyUri = r.String();
    e.UserIdentityTokens.push_back(std::move(p));
  }
  e.TransportProfileUri = r.String();
  e.SecurityLevel = r.U8();
  return e;
}

std::vector<EndpointDescription> ReadEndpoints(UaReader& r) {
  std::vector<EndpointDescription> endpoints;
  const int32_t n = r.ArrayLength(30);
  for (int32_t i = 0; i < n; ++i) endpoints.push_back(ReadEndpointDescription(r));
  return endpoints;
}

// The contents are not used, but the bytes must be consumed so that the reader stands at the next
// field.
void SkipDiagnosticInfos(UaReader& r) {
  const int32_t n = r.ArrayLength(1);
  for (int32_t i = 0; i < n; ++i) r.SkipDiagnosticInfo();
}

std::vector<uint32_t> ReadStatusCodes(UaReader& r) {
  std::vector<uint32_t> codes;
  const int32_t n = r.ArrayLength(4);
  for (int32_t i = 0; i < n; ++i) codes.push_back(r.U32());
  return codes;
}

// Reads a response header; returns the service result.
uint32_t ReadResponseHeader(UaReader& r) {
  r.I64();  // Timestamp
  r.U32();  // RequestHandle
  const uint32_t result = r.U32();
  // Diagnostics, the string table and the additional header have variable length. They are read
  // through in order to leave the reader at the first field of the service's own response.
  r.SkipDiagnosticInfo();
  const int32_t strings = r.ArrayLength(4);
  for (int32_t i = 0; i < strings; ++i) r.String();
  r.ExtensionObjectValue();
  return result;
}

std::vector<BrowseResult> ReadBrowseResults(UaReader& r, size_t expected) {
  std::vector<BrowseResult> results;
  const int32_t n = r.ArrayLength(8);
  // Callers match results to nodes by position, so a different count cannot be used. Fail raises
  // the error here, before any result is read.
  if (static_cast<size_t>(n) != expected) UaReader::Fail("browse result count differs from the request");
  for (int32_t i = 0; i < n; ++i) {
    BrowseResult b;
    b.StatusCode = r.U32();
    b.ContinuationPoint = r.String();
    const int32_t refs = r.ArrayLength(10);
    b.References.reserve(static_cast<size_t>(refs));
    for (int32_t k = 0; k < refs; ++k) {
      ReferenceDescription d;
      d.ReferenceTypeId = r.NodeIdValue();
      d.IsForward = r.Boolean();
      d.Target = r.ExpandedNodeIdValue();
      d.BrowseName = r.QualifiedNameValue();
      d.DisplayName = r.LocalizedTextValue();
      d.NodeClass = r.U32();
      d.TypeDefinition = r.ExpandedNodeIdValue();
      b.References.push_back(std::move(d));
    }
    results.push_back(std::move(b));
  }
  SkipDiagnosticInfos(r);
  return results;
}

// The scalar a data value holds when it is one of `type`; null for an
// array, an empty value or another type: the server decides what it sends.
template <class T>
const T* ScalarOf(const DataValue& d, BuiltinType type) {
  const Variant& v = d.Value;
  if (!d.HasValue || v.Type != type || v.IsArray || v.Values.size() != 1) return nullptr;
  return std::get_if<T>(&v.Values.front());
}

// A token is renewed at 75 % of the lifetime the server granted (which
// may be any UInt32: the product must not wrap to a short delay).
std::chrono::milliseconds RenewDelay(uint32_t lifetimeMs) {
  // The multiplication is done in 64 bits: 4294967295 times 3 does not fit 32. A lifetime of
  // 3,600,000 ms gives 2,700,000 ms, and a lifetime of 0 is raised to 1000 and gives 750 ms, so
  // the keeper does not spin.
  return std::chrono::milliseconds(uint64_t{std::max<uint32_t>(lifetimeMs, 1000)} * 3 / 4);
}

// Accepts the direct successor or a jump from within 1024 of the wrap limit to a number below
// 1024. So 4294966271 followed by 1 passes, while 500 followed by 502 is refused.
bool NextSequenceOk(uint32_t last, uint32_t next) {
  if (next == last + 1) return true;
  // Wrapped past the limit to a small number.
  return next < 1024 && last > SequenceWrapLimit - 1024;
}

}  // namespace

EndpointAddress ParseEndpointUrl(const std::string& url) {
  static const std::string scheme = "opc.tcp://";
  auto bad = [&]() { return EUaError(Status::BadTcpEndpointUrlInvalid, "Invalid endpoint URL '" + url + "'"); };
  // Less or equal, because the scheme alone names no host.
  if (url.size() <= scheme.size()) throw bad();
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) throw bad();
  }
  EndpointAddress a;
  std::string rest = url.substr(scheme.size());
  // The path is cut off first, so colons or brackets in it cannot be taken for a port or a
  // bracketed host.
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    a.Path = rest.substr(slash);
    rest.resize(slash);
  }
  std::string portText;
  // Brackets hold a host that itself contains colons, so the port separator is looked for only
  // after the closing bracket.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    // Position 1 means the brackets are empty.
    if (close == std::string::npos || close == 1) throw bad();
    a.Host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw bad();
      portText = after.substr(1);
      if (portText.empty()) throw bad();
    }
  } else {
    const size_t colon = rest.find(':');
    // Without a colon find returns npos, and substr then takes the whole rest as the host.
    a.Host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) throw bad();
    }
  }
  if (a.Host.empty()) throw bad();
  // White space or an "@" in the host would point to a mistyped address or embedded login data,
  // neither of which is supported.
  for (char c : a.Host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '@') throw bad();
  }
  if (!portText.empty()) {
    // Five digits at most keeps the sum far within 32 bits: the largest input is 99999, which the
    // range check below then rejects.
    if (portText.size() > 5) throw bad();
    uint32_t port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') throw bad();
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) throw bad();
    a.Port = static_cast<uint16_t>(port);
  }
  return a;
}

// OPENSSL_cleanse is used because an ordinary memset on memory about to be dropped may be
// optimised away. It covers the string's current contents, so it has to run before the string is
// moved from or reassigned.
void Wipe(std::string& secret) noexcept {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// Maps a policy, given as full URI or short name, to the algorithm for the user's password. An
// empty result means no encryption, and ActivateSession then needs AllowClearTextPassword. An
// unknown policy throws rather than falling back to clear text.
std::string TokenAlgorithmForPolicy(const std::string& policyUri) {
  static const std::string prefix = "http://opcfoundation.org/UA/SecurityPolicy#";
  if (policyUri.empty() || policyUri == SecurityPolicyNone) return "";
  const std::string name = policyUri.starts_with(prefix) ? policyUri.substr(prefix.size()) : policyUri;
  if (name == "Basic256Sha256" || name == "Basic256" || name == "Aes128_Sha256_RsaOaep") return AlgorithmOaepSha1;
  if (name == "Aes256_Sha256_RsaPss") return AlgorithmOaepSha256;
  if (name == "Basic128Rsa15") return AlgorithmRsa15;
  throw EUaError(Status::BadSecurityChecksFailed, "Unknown security policy '" + policyUri + "' for the user token");
}

// Encrypts the length-prefixed password and server nonce with the certificate's RSA key, block by
// block, and returns the blocks joined. Including the nonce ties the result to this session's
// handshake.
std::string EncryptSecret(const std::string& certificateDer, const std::string& algorithmUri,
                          const std::string& password, const std::string& serverNonce) {
  const auto* der = reinterpret_cast<const unsigned char*>(certificateDer.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &der, static_cast<long>(certificateDer.size())),
                                                   &X509_free);
  if (!cert) throw EUaError(Status::BadCertificateInvalid, "The server certificate cannot be read");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(cert.get()), &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    throw EUaError(Status::BadCertificateInvalid, "The server certificate has no RSA key");
  }
  int padding = RSA_PKCS1_OAEP_PADDING;
  // Bytes the padding takes from each block. OAEP needs two hash lengths plus 2: 42 with SHA-1 (20
  // bytes) and 66 with SHA-256 (32 bytes); PKCS #1 v1.5 needs 11.
  size_t overhead = 42;
  const EVP_MD* oaepHash = EVP_sha1();
  if (algorithmUri == AlgorithmOaepSha256) {
    oaepHash = EVP_sha256();
    overhead = 66;
  } else if (algorithmUri == AlgorithmRsa15) {
    padding = RSA_PKCS1_PADDING;
    overhead = 11;
  } else if (algorithmUri != AlgorithmOaepSha1) {
    throw EUaError(Status::BadSecurityChecksFailed, "Unknown token encryption '" + algorithmUri + "'");
  }
  const size_t keyBytes = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  // Must come before the subtraction, which would wrap for a small key and give a huge block size.
  if (keyBytes <= overhead) throw EUaError(Status::BadCertificateInvalid, "The server key is too small");
  // A 2048-bit key has 256 bytes, so a block carries 214 bytes with OAEP SHA-1, 190 with SHA-256
  // and 245 with PKCS #1 v1.5.
  const size_t block = keyBytes - overhead;

  std::string plain;
  const uint32_t length = static_cast<uint32_t>(password.size() + serverNonce.size());
  // The length goes first, low byte first, and counts password and nonce but not itself. A 10-byte
  // password with a 32-byte nonce gives 42, stored as 2A 00 00 00.
  for (int i = 0; i < 4; ++i) plain.push_back(static_cast<char>(static_cast<uint8_t>(length >> (8 * i))));
  plain += password;
  plain += serverNonce;

  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  &EVP_PKEY_CTX_free);
  std::string out;
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1;
  if (ok && padding == RSA_PKCS1_OAEP_PADDING) {
    // The same hash is set for OAEP and for its mask function, so that both follow the chosen
    // algorithm.
    ok = EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), oaepHash) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), oaepHash) == 1;
  }
  // Each block encrypts to the full key size. With a 2048-bit key and OAEP SHA-1, 236 plain bytes
  // are split into 214 and 22 and give 512 bytes. The loop stops at the first failing block.
  for (size_t pos = 0; ok && pos < plain.size(); pos += block) {
    const size_t n = std::min(block, plain.size() - pos);
    size_t outLen = keyBytes;
    std::string chunk(keyBytes, '\0');
    ok = EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(chunk.data()), &outLen,
                          reinterpret_cast<const unsigned char*>(plain.data() + pos), n) == 1;
    out.append(chunk.data(), outLen);
  }
  // Wiped before the result is checked, so the failure path does not leave the plain password
  // behind in this buffer.
  Wipe(plain);
  if (!ok) throw EUaError(Status::BadSecurityChecksFailed, "Encrypting the password failed");
  return out;
}

// ------------------------------------------------------------- the client

struct UaClient::Pending {
  // One request awaiting its answer. The waiting caller and the FPending map share it, so it
  // outlives its removal from the map. Fields that carry the outcome are written under FMutex.
  uint32_t RequestId = 0;
  // Nobody waits for a publish request: its answer is processed by the thread that received it,
  // not handed to a caller.
  bool Publish = false;
  // Set together with the outcome; WaitFor sleeps until it is true.
  bool Done = false;
  std::string Body;
  uint32_t Status = 0;
  std::string Error;
};

// Runs one function on a thread of its own. Destroying the worker waits for that function to
// return, so whatever ends its loop must have been signalled before.
class UaClient::Worker : public Thread {
 public:
  explicit Worker(std::function<void()> fn) : FFn(std::move(fn)) {}
  ~Worker() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override { FFn(); }

 private:
  std::function<void()> FFn;
};

UaClient::UaClient(UaClientListener* listener) : FListener(listener) {}

template <class Parse>
auto UaClient::Decode(const std::string& body, Parse parse) {
  try {
    UaReader r(body);
    return parse(r);
  } catch (const EUaError& e) {
    // An answer that cannot be decoded means we no longer agree with the server on the format, so
    // the connection is ended as well. Other errors go to the caller alone.
    if (e.StatusCode() == Status::BadDecodingError) Refused(e);
    throw;
  }
}

UaClient::~UaClient() { Close(); }

void UaClient::Connect(const std::string& url, SessionOptions options) {
  // options is this call's own object, and the guard wipes its password string on return and on
  // any throw alike.
  struct WipeOnExit {
    std::string& S;
    ~WipeOnExit() { Wipe(S); }
  } wipe{options.Password};
  Close();
  FRequestTimeoutMs = options.RequestTimeoutMs;
  FRequestedLifetime = options.ChannelLifetimeMs;
  // The steps build on each other: channel, then session, then the watch subscription. If one
  // fails, Close takes down whatever the earlier ones set up before the error goes on to the
  // caller.
  try {
    OpenChannel(url, options.ConnectTimeoutMs);
    CreateSession(options);
    if (options.WatchServerState) WatchServerState();
  } catch (...) {
    Close();
    throw;
  }
}

// Sets up everything below the session. Handshake answers are read directly from the stream, so
// the reader thread is started last; two readers would take each other's bytes.
void UaClient::OpenChannel(const std::string& url, int connectTimeoutMs) {
  Close();
  const EndpointAddress address = ParseEndpointUrl(url);
  FUrl = url;
  // A fresh signal is needed for each connection, since the previous one was signalled when its
  // connection ended. The socket shares it, so signalling also ends a blocked read.
  FStop = std::make_shared<StopSignal>();
  FStream = std::make_unique<UaSocket>(FStop);
  // Close has left both flags set; without the reset Register would refuse requests and Lost would
  // ignore the next failure.
  FBroken = false;
  FLostReported = false;
  FSequenceNumber = 0;
  FLastReceivedSequence = 0;
  FStream->Connect(address.Host, address.Port, connectTimeoutMs);
  Hello(address);
  OpenSecureChannelSync();
  FConnected = true;
  StartThreads();
}

// One whole transport message, read while the connection is set up (before
// the receive thread runs): its type and its body after the 8-byte header.
void UaClient::ReadMessageSync(const char* AAnswerTo, std::string& AType, std::vector<uint8_t>& ABody) {
  std::vector<uint8_t> header;
  const ReadStatus s = FStream->ReadBytes(header, 8, static_cast<int>(FRequestTimeoutMs));
  if (s != ReadStatus::Ok) {
    throw EUaError(Status::BadCommunicationError,
                   std::string("No answer to ") + AAnswerTo + ": " + ReadStatusText(s));
  }
  UaReader hr(header.data(), header.size());
  AType = hr.Bytes(3);
  hr.U8();
  const uint32_t size = hr.U32();
  // The size counts the 8 header bytes, so a smaller one is impossible, and the upper bound is the
  // buffer size announced in Hello. Checking it here limits what the next read allocates.
  if (size < 8 || size > OurBufferSize) {
    throw EUaError(Status::BadTcpMessageTooLarge, std::string("Bad answer to ") + AAnswerTo);
  }
  if (FStream->ReadBytes(ABody, size - 8, static_cast<int>(FRequestTimeoutMs)) != ReadStatus::Ok) {
    throw EUaError(Status::BadCommunicationError, std::string("Incomplete answer to ") + AAnswerTo);
  }
}

// Exchanges buffer and message limits with the server. These must be known before the first
// SendMessage, which cuts requests into chunks by them.
void UaClient::Hello(const EndpointAddress&) {
  UaWriter w;
  w.Bytes("HELF");
  w.U32(0);
  w.U32(0);  // protocol version
  w.U32(OurBufferSize);
  w.U32(OurBufferSize);
  w.U32(OurMaxMessageSize);
  w.U32(0);  // any chunk count
  w.String(FUrl);
  // The size field at offset 4 follows the 3-byte type and the chunk byte. It was written as 0 and
  // is filled in once the total is known.
  w.PatchU32(4, static_cast<uint32_t>(w.Size()));
  SendAll(static_cast<UaSocket&>(*FStream).Handle(), w.Data(), *FStop, FRequestTimeoutMs);

  std::string type;
  std::vector<uint8_t> body;
  ReadMessageSync("Hello", type, body);
  UaReader r(body.data(), body.size());
  if (type == "ERR") {
    const uint32_t status = r.U32();
    const std::string reason = r.String();
    throw EUaError(status, "The server refused the connection: " + StatusText(status) + " " + reason);
  }
  if (type != "ACK") throw EUaError(Status::BadTcpMessageTypeInvalid, "Unexpected answer to Hello: " + type);
  r.U32();  // protocol version
  const uint32_t receive = r.U32();
  r.U32();  // their send buffer: ours bounds what they may send
  FPeerMaxMessage = r.U32();
  FPeerMaxChunks = r.U32();
  // This lower bound also keeps the subtraction in SendMessage from wrapping: the chunk overhead
  // is far below 8192 bytes.
  if (receive < 8192) throw EUaError(Status::BadTcpMessageTooLarge, "The server's receive buffer is too small");
  // Our chunks are kept within both sides' limits; a server offering more than our own buffer size
  // gains nothing.
  FPeerReceiveBuffer = std::min(receive, OurBufferSize);
}

// Opens the first channel synchronously, with the caller's thread reading the answer. Later
// renewals go through KeeperLoop and the reader thread instead.
void UaClient::OpenSecureChannelSync() {
  UaWriter body;
  body.NodeIdValue(NodeId(0, IdOpenSecureChannelRequest));
  RequestHeader(body, FRequestTimeoutMs);
  body.U32(0);  // client protocol version
  body.U32(0);  // Issue
  body.U32(1);  // security mode None
  body.NullString();
  body.U32(FRequestedLifetime);
  const uint32_t requestId = FNextRequestId++;
  SendMessage("OPN", requestId, body.Data());

  std::string type;
  std::vector<uint8_t> raw;
  ReadMessageSync("OpenSecureChannel", type, raw);
  UaReader r(raw.data(), raw.size());
  if (type == "ERR") {
    const uint32_t status = r.U32();
    throw EUaError(status, "OpenSecureChannel failed: " + StatusText(status) + " " + r.String());
  }
  if (type != "OPN") throw EUaError(Status::BadTcpMessageTypeInvalid, "Unexpected answer to OpenSecureChannel");
  const uint32_t channelId = r.U32();
  const std::string policy = r.String();
  r.String();  // sender certificate
  r.String();  // receiver thumbprint
  if (policy != SecurityPolicyNone) throw EUaError(Status::BadSecurityChecksFailed, "The channel is not of policy None");
  // The server's first sequence number is taken as it comes; HandleMessage checks every later one
  // against it.
  FLastReceivedSequence = r.U32();
  // A single request is outstanding at this point, so any other id is a protocol error.
  if (r.U32() != requestId) UaReader::Fail("OpenSecureChannel answers another request");
  const NodeId typeId = r.NodeIdValue();
  if (typeId == NodeId(0, IdServiceFault)) {
    const uint32_t status = ReadResponseHeader(r);
    throw EUaError(status, "OpenSecureChannel failed: " + StatusText(status));
  }
  if (typeId != NodeId(0, IdOpenSecureChannelResponse)) UaReader::Fail("unexpected OpenSecureChannel response");
  const uint32_t result = ReadResponseHeader(r);
  if (IsBad(result)) throw EUaError(result, "OpenSecureChannel failed: " + StatusText(result));
  r.U32();  // server protocol version
  const uint32_t tokenChannel = r.U32();
  const uint32_t tokenId = r.U32();
  r.I64();
  const uint32_t lifetime = r.U32();
  r.String();  // server nonce
  // The id appears in the message header and again in the token. They must agree, and 0 is not a
  // valid channel.
  if (tokenChannel != channelId || channelId == 0) UaReader::Fail("secure channel ids differ");
  FChannelId = channelId;
  FTokenId = tokenId;
  FRevisedLifetime = lifetime;
  // FRenewAt is shared with the keeper, so it is set under the lock even though that thread has
  // not started yet.
  std::lock_guard<std::mutex> lock(FMutex);
  FRenewAt = Clock::now() + RenewDelay(lifetime);
}

// The reader is started first: the keeper's renewal relies on it to receive the answer.
void UaClient::StartThreads() {
  FReader = std::make_unique<Worker>([this] { ReaderLoop(); });
  FReader->Start();
  FKeeper = std::make_unique<Worker>([this] { KeeperLoop(); });
  FKeeper->Start();
}

void UaClient::RequestHeader(UaWriter& w, uint32_t timeoutHintMs) {
  {
    // Takes FMutex, so no caller may hold it. The token is an empty node id until CreateSession
    // stores the one from the server.
    std::lock_guard<std::mutex> lock(FMutex);
    w.NodeIdValue(FAuthToken);
  }
  w.I64(DateTimeNow());
  w.U32(FNextHandle++);
  w.U32(0);  // no diagnostics
  w.NullString();
  w.U32(timeoutHintMs);
  w.NodeIdValue(NodeId());  // no additional header
  w.U8(0);
}

// Cuts a body into chunks that fit the server's buffer, numbers them and sends them as one block.
// Type "OPN" carries the policy header, the other types carry the token id.
void UaClient::SendMessage(const char* type, uint32_t requestId, const std::string& body) {
  const bool asymmetric = std::strcmp(type, "OPN") == 0;
  std::string securityHeader;
  {
    UaWriter h;
    if (asymmetric) {
      h.String(SecurityPolicyNone);
      h.NullString();
      h.NullString();
    } else {
      h.U32(FTokenId.load());
    }
    securityHeader = h.Data();
  }
  // 12 bytes of message header with the channel id, the security header, then 8 bytes for sequence
  // number and request id. For "MSG" the token id takes 4, which makes 24.
  const size_t overhead = 12 + securityHeader.size() + 8;
  const size_t maxBody = FPeerReceiveBuffer - overhead;
  // Rounds up. With an 8192-byte buffer a "MSG" chunk holds 8168 bytes, so a 20,000-byte body
  // needs three: 8168, 8168 and 3664. An empty body still needs one chunk to carry the headers.
  const size_t chunks = body.empty() ? 1 : (body.size() + maxBody - 1) / maxBody;
  if (asymmetric && chunks > 1) throw EUaError(Status::BadEncodingLimitsExceeded, "OpenSecureChannel too large");
  // Both limits are tested before a sequence number is used or a byte is sent. That is why Call
  // can report an oversized request and keep the connection. A limit of 0 means the server set
  // none.
  if (FPeerMaxMessage != 0 && body.size() > FPeerMaxMessage) {
    throw EUaError(Status::BadRequestTooLarge, "The request exceeds the server's message size");
  }
  if (FPeerMaxChunks != 0 && chunks > FPeerMaxChunks) {
    throw EUaError(Status::BadRequestTooLarge, "The request exceeds the server's chunk count");
  }
  // Held from numbering through sending, so chunks reach the wire in the order of their sequence
  // numbers and those of two requests do not mix.
  std::lock_guard<std::mutex> lock(FSendMutex);
  std::string wire;
  for (size_t i = 0; i < chunks; ++i) {
    const size_t pos = i * maxBody;
    const size_t n = std::min(maxBody, body.size() - std::min(pos, body.size()));
    UaWriter w;
    w.Bytes(std::string_view(type, 3));
    // "F" marks the final chunk, "C" one that is followed by more.
    w.U8(i + 1 == chunks ? 'F' : 'C');
    w.U32(0);
    w.U32(FChannelId.load());
    w.Bytes(securityHeader);
    // Counts per chunk, not per message, and restarts at 1 after the wrap limit.
    FSequenceNumber = FSequenceNumber >= SequenceWrapLimit ? 1 : FSequenceNumber + 1;
    w.U32(FSequenceNumber);
    w.U32(requestId);
    w.Bytes(std::string_view(body).substr(std::min(pos, body.size()), n));
    w.PatchU32(4, static_cast<uint32_t>(w.Size()));
    wire += w.Data();
  }
  // If this fails, part of a chunk may already be out and the stream cannot be continued. Callers
  // therefore treat such an error as the end of the connection, unless they are closing it anyway.
  SendAll(static_cast<UaSocket&>(*FStream).Handle(), wire, *FStop, static_cast<int>(FRequestTimeoutMs) + 5000);
}

// Must run before the request is sent, or a fast answer would find no entry and be dropped.
std::shared_ptr<UaClient::Pending> UaClient::Register(uint32_t requestId, bool publish) {
  auto pending = std::make_shared<Pending>();
  pending->RequestId = requestId;
  pending->Publish = publish;
  std::lock_guard<std::mutex> lock(FMutex);
  // FBroken is raised before FailAll takes this lock. So either the flag is seen here and the
  // request fails at once, or the entry is in the map in time for FailAll; no request is left
  // waiting for its timeout.
  if (FBroken) {
    pending->Done = true;
    pending->Status = Status::BadNotConnected;
    pending->Error = "The connection to the server is closed";
  } else {
    FPending[requestId] = pending;
  }
  return pending;
}

// Sleeps until Complete, an aborted response or FailAll marks the request done. A timeout is not
// treated as a single lost answer: it ends the whole connection.
std::string UaClient::WaitFor(const std::shared_ptr<Pending>& pending, uint32_t timeoutMs, const char* service) {
  std::unique_lock<std::mutex> lock(FMutex);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!FResponse.wait_until(lock, deadline, [&] { return pending->Done; })) {
    // With the entry gone, an answer arriving after all is discarded by the reader.
    FPending.erase(pending->RequestId);
    // Lost takes FMutex again through FailAll, so the lock has to be released first.
    lock.unlock();
    const std::string reason = std::string(service) + " timed out";
    Lost(Status::BadRequestTimeout, reason, false);
    throw EUaError(Status::BadRequestTimeout, reason);
  }
  if (pending->Status != 0) throw EUaError(pending->Status, std::string(service) + " failed: " + pending->Error);
  return std::move(pending->Body);
}

// One request and its answer, start to end: header, registration, sending, waiting and checking.
// It returns the response without type id and header, so callers parse from the service's first
// field.
std::string UaClient::Call(uint32_t requestTypeId, uint32_t responseTypeId, const std::string& requestBody,
                           uint32_t timeoutHintMs, const char* service) {
  if (!FConnected || !FStream) throw EUaError(Status::BadNotConnected, std::string(service) + " failed: not connected");
  UaWriter w;
  w.NodeIdValue(NodeId(0, requestTypeId));
  RequestHeader(w, timeoutHintMs);
  w.Bytes(requestBody);
  const uint32_t requestId = FNextRequestId++;
  auto pending = Register(requestId, false);
  try {
    // A request that Register has already failed is not sent; WaitFor then turns it into the
    // exception.
    if (!pending->Done) SendMessage("MSG", requestId, w.Data());
  } catch (const EUaError& e) {
    {
      // Nobody will wait for this request any more, so its entry must not stay in the map.
      std::lock_guard<std::mutex> lock(FMutex);
      FPending.erase(requestId);
    }
    // An oversized request leaves the connection usable.
    if (e.StatusCode() == Status::BadRequestTooLarge || e.StatusCode() == Status::BadEncodingLimitsExceeded) throw;
    Lost(e.StatusCode(), e.what(), false);
    throw;
  }
  // The server is told the shorter time, and the extra 5 seconds leave room for its own timeout
  // answer to arrive.
  std::string body = WaitFor(pending, timeoutHintMs + 5000, service);
  size_t fieldsAt = 0;
  const auto [fault, result] = Decode(body, [&](UaReader& r) {
    const NodeId typeId = r.NodeIdValue();
    const bool isFault = typeId == NodeId(0, IdServiceFault);
    if (!isFault && typeId != NodeId(0, responseTypeId)) {
      UaReader::Fail(std::string(service) + " answered with type " + FormatNodeId(typeId));
    }
    const uint32_t status = ReadResponseHeader(r);
    // Remembers where the header ends, as the reader exists only inside this call.
    fieldsAt = r.Position();
    return std::make_pair(isFault, status);
  });
  if (fault || IsBad(result)) {
    // A fault whose header says 0 would look like success, so it is given an error code.
    const uint32_t status = fault && result == 0 ? Status::BadUnexpectedError : result;
    // The server reports that it is going down, which is passed on as an announced loss rather
    // than a failure of this one call.
    if (status == Status::BadShutdown || status == Status::BadServerHalted) Lost(status, StatusText(status), true);
    throw EUaError(status, std::string(service) + " failed: " + StatusText(status));
  }
  return body.substr(fieldsAt);
}

// ------------------------------------------------------------- receiving

// A message we cannot take ends the connection like a broken socket (the
// module reconnects as after any lost connection); the diagnostic says which.
void UaClient::Refused(const std::exception& e) {
  const auto* ua = dynamic_cast<const EUaError*>(&e);
  // The diagnostic has to come before Lost, which sets FBroken and would suppress it.
  if (FListener != nullptr && !FBroken && !FClosing) FListener->OnDiagnostic("Message from the server refused", e.what());
  Lost(ua != nullptr ? ua->StatusCode() : Status::BadUnexpectedError, e.what(), false);
}

// The sole reader of the stream once the channel is open. It takes a chunk header, then its body,
// and hands both to HandleMessage until it is stopped or the connection fails.
void UaClient::ReaderLoop() {
  std::vector<uint8_t> header;
  std::vector<uint8_t> body;
  while (!FStop->Signalled()) {
    header.clear();
    ReadStatus s = FStream->ReadBytes(header, 8, -1);
    // Stopped means this side ended the connection, so there is nothing to report.
    if (s == ReadStatus::Stopped) return;
    if (s != ReadStatus::Ok) {
      Lost(Status::BadConnectionClosed, s == ReadStatus::Closed ? "The server closed the connection"
                                                                : "The connection broke: " + FStream->LastError(),
           false);
      return;
    }
    UaReader hr(header.data(), header.size());
    const std::string type = hr.Bytes(3);
    const char chunkType = static_cast<char>(hr.U8());
    const uint32_t size = hr.U32();
    // The size comes from the server and decides how much is read next, hence the bound, which is
    // the one announced in Hello.
    if (size < 8 || size > OurBufferSize) {
      Lost(Status::BadTcpMessageTooLarge, "The server sent a chunk of " + std::to_string(size) + " bytes", false);
      return;
    }
    body.clear();
    s = FStream->ReadBytes(body, size - 8, -1);
    if (s == ReadStatus::Stopped) return;
    if (s != ReadStatus::Ok) {
      Lost(Status::BadConnectionClosed, "The server closed the connection", false);
      return;
    }
    try {
      // Anything thrown here, by parsing or by a listener, ends the loop through Refused. By then
      // the locks taken inside have been released, which matters because Lost needs FMutex.
      HandleMessage(type, chunkType, std::string(body.begin(), body.end()));
    } catch (const std::exception& e) {
      Refused(e);
      return;
    }
  }
}

// Checks the channel and sequence of one chunk, collects chunks by request id and passes the whole
// body to Complete. Runs on the reader thread.
void UaClient::HandleMessage(const std::string& type, char chunkType, const std::string& body) {
  UaReader r(body);
  if (type == "ERR") {
    const uint32_t status = r.U32();
    const std::string reason = r.String();
    // These two codes mean the server is stopping on purpose, so the listener is told it was
    // announced.
    const bool announced = status == Status::BadShutdown || status == Status::BadServerHalted;
    Lost(status, reason.empty() ? StatusText(status) : reason, announced);
    return;
  }
  if (type != "MSG" && type != "OPN") UaReader::Fail("unexpected message type " + type);
  if (chunkType != 'F' && chunkType != 'C' && chunkType != 'A') UaReader::Fail("unknown chunk type");
  if (r.U32() != FChannelId.load()) UaReader::Fail("message for another secure channel");
  if (type == "OPN") {
    if (r.String() != SecurityPolicyNone) UaReader::Fail("renewed channel with another policy");
    r.String();
    r.String();
  } else {
    r.U32();  // token id: the old one stays valid for a while after a renewal
  }
  const uint32_t sequence = r.U32();
  const uint32_t requestId = r.U32();
  // Checked before the chunk is sorted, so that dropped and aborted chunks keep the count in step
  // as well.
  if (!NextSequenceOk(FLastReceivedSequence, sequence)) UaReader::Fail("sequence number out of order");
  FLastReceivedSequence = sequence;
  std::string part = body.substr(r.Position());

  std::string whole;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Forgets what was collected for this request. The byte total has to shrink before the entry
    // goes, or the shared limit would fill up with data no longer held.
    const auto dropPartial = [&] {
      if (auto it = FPartial.find(requestId); it != FPartial.end()) {
        FPartialBytes -= it->second.size();
        FPartial.erase(it);
        FPartialChunks.erase(requestId);
      }
    };
    // The server gave up on this response halfway. The parts so far are useless, and the chunk
    // holds a status and a reason instead of data.
    if (chunkType == 'A') {
      dropPartial();
      UaReader ar(part);
      const uint32_t status = ar.U32();
      const std::string reason = ar.String();
      auto it = FPending.find(requestId);
      if (it == FPending.end()) return;
      auto pending = it->second;
      FPending.erase(it);
      pending->Done = true;
      // WaitFor takes 0 for success, so an abort without a code is given one.
      pending->Status = status == 0 ? Status::BadUnexpectedError : status;
      pending->Error = "the server aborted the response: " + StatusText(status) + " " + reason;
      if (pending->Publish && FPublishOutstanding > 0) --FPublishOutstanding;
      FResponse.notify_all();
      return;
    }
    // Chunks of a request nobody waits for (timed out, answered, never
    // sent) are dropped, so that only our own requests can hold memory.
    if (FPending.find(requestId) == FPending.end()) {
      dropPartial();
      return;
    }
    std::string& partial = FPartial[requestId];
    size_t& count = FPartialChunks[requestId];
    // Three limits: the size of one message, its number of chunks, and the bytes held for all
    // unfinished messages together. The chunk count is needed too, since empty chunks add no
    // bytes.
    if (partial.size() + part.size() > OurMaxMessageSize || ++count > OurMaxChunkCount ||
        FPartialBytes + part.size() > OurMaxBufferedBytes) {
      throw EUaError(Status::BadTcpMessageTooLarge, "The server's response exceeds the message limits");
    }
    partial += part;
    FPartialBytes += part.size();
    if (chunkType == 'C') return;
    // Must precede the move, after which the size of partial is no longer defined.
    FPartialBytes -= partial.size();
    whole = std::move(partial);
    FPartial.erase(requestId);
    FPartialChunks.erase(requestId);
  }
  // Called after the lock is released: Complete takes FMutex itself and may run listeners.
  Complete(requestId, std::move(whole), 0, "");
}

// Delivers a whole response. An ordinary one wakes its caller; a publish response is handled here
// on the reader thread, outside the lock, because it may call the listener.
void UaClient::Complete(uint32_t requestId, std::string body, uint32_t status, const std::string& error) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FPending.find(requestId);
    // The lookup is repeated because the lock was released in between, and a timeout or FailAll
    // may have removed the entry.
    if (it == FPending.end()) return;  // timed out meanwhile
    pending = it->second;
    FPending.erase(it);
    if (pending->Publish) {
      // Lowered before the response is handled, so that PumpPublish sees the free place. The test
      // for 0 covers a FailAll that has already reset the counter.
      if (FPublishOutstanding > 0) --FPublishOutstanding;
    } else {
      pending->Done = true;
      pending->Body = std::move(body);
      pending->Status = status;
      pending->Error = error;
      FResponse.notify_all();
      return;
    }
  }
  HandlePublishResponse(body, status);
}

// Handles the answer to one publish request: service errors first, then the notifications, their
// acknowledgement and the next request. Values of the watch subscription stay inside the client;
// others go to the listener.
void UaClient::HandlePublishResponse(const std::string& body, uint32_t status) {
  if (status != 0) return;
  UaReader r(body);
  const NodeId typeId = r.NodeIdValue();
  const bool fault = typeId == NodeId(0, IdServiceFault);
  if (!fault && typeId != NodeId(0, IdPublishResponse)) UaReader::Fail("unexpected publish response");
  const uint32_t result = ReadResponseHeader(r);
  if (fault || IsBad(result)) {
    if (result == Status::BadTooManyPublishRequests) {
      std::lock_guard<std::mutex> lock(FMutex);
      // The server allows fewer requests than we keep open, so the target drops to what is still
      // outstanding. With a target of 2 and one refused, 1 remains and becomes the target.
      FPublishTarget = std::max<uint32_t>(1, FPublishOutstanding);
      return;
    }
    if (result == Status::BadNoSubscription) {
      std::vector<uint32_t> gone;
      {
        std::lock_guard<std::mutex> lock(FMutex);
        // Emptying the list stops PumpPublish, which would otherwise keep asking for subscriptions
        // the server does not have. The copy allows the listener to be called without the lock.
        gone.swap(FSubscriptions);
      }
      for (uint32_t id : gone) {
        if (FListener != nullptr && !FClosing && id != FWatchSubscription) FListener->OnSubscriptionLost(id, result);
      }
      return;
    }
    if (result == Status::BadShutdown || result == Status::BadServerHalted) {
      Lost(result, StatusText(result), true);
      return;
    }
    if (result == Status::BadSessionClosed || result == Status::BadSessionIdInvalid ||
        result == Status::BadSecureChannelClosed) {
      // Without session or channel no further publish can succeed, so the connection is given up.
      Lost(result, "Publish failed: " + StatusText(result), false);
      return;
    }
    PumpPublish();  // BadTimeout and the like: ask again
    return;
  }
  const uint32_t subscriptionId = r.U32();
  const int32_t available = r.ArrayLength(4);
  // Skipped to reach the notification message; the client does not ask for repeated messages.
  for (int32_t i = 0; i < available; ++i) r.U32();
  r.Boolean();  // more notifications: the next publish fetches them
  const uint32_t sequence = r.U32();
  r.I64();
  const int32_t notifications = r.ArrayLength(6);
  std::vector<MonitoredValue> values;
  bool subscriptionGone = false;
  uint32_t goneStatus = 0;
  for (int32_t i = 0; i < notifications; ++i) {
    const ExtensionObject e = r.ExtensionObjectValue();
    // Other encodings cannot be read by the binary reader. The object was consumed whole, so the
    // next notification is still found.
    if (e.Encoding != 1) continue;
    UaReader nr(e.Body);
    if (e.TypeId == NodeId(0, IdDataChangeNotification)) {
      const int32_t n = nr.ArrayLength(5);
      for (int32_t k = 0; k < n; ++k) {
        MonitoredValue v;
        v.ClientHandle = nr.U32();
        v.Value = nr.DataValueValue();
        values.push_back(std::move(v));
      }
      SkipDiagnosticInfos(nr);
    } else if (e.TypeId == NodeId(0, IdStatusChangeNotification)) {
      goneStatus = nr.U32();
      subscriptionGone = true;
    }
  }
  bool watch = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // The acknowledgement waits in FAcks for the next publish request. A keep-alive carries no
    // notifications, so there is nothing to acknowledge.
    if (notifications > 0) FAcks.emplace_back(subscriptionId, sequence);
    // The second test matters while no watch exists: its id is then 0, which must not match a
    // subscription numbered 0.
    watch = subscriptionId == FWatchSubscription && FWatchSubscription != 0;
    if (subscriptionGone) std::erase(FSubscriptions, subscriptionId);
  }
  if (watch) {
    bool shutdown = false;
    std::string reason;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // Reasons are taken in a pass of their own before the state is looked at, so a shutdown is
      // reported with its reason whatever the order of the two values. A reason from an earlier
      // notification is kept as well.
      for (const auto& v : values) {
        if (v.ClientHandle != WatchHandleReason) continue;
        if (const auto* text = ScalarOf<LocalizedText>(v.Value, BuiltinType::LocalizedText)) FShutdownReason = text->Text;
      }
      for (const auto& v : values) {
        if (v.ClientHandle != WatchHandleState) continue;
        const auto* state = ScalarOf<int64_t>(v.Value, BuiltinType::Int32);
        if (state != nullptr && *state == ServerStateShutdown) shutdown = true;
      }
      reason = FShutdownReason;
    }
    if (shutdown) {
      Lost(Status::BadShutdown, reason, true);
      return;
    }
  } else if (FListener != nullptr && !FBroken && !FClosing) {
    // Values go first, so the listener gets the last data of a subscription before hearing that it
    // is gone.
    if (!values.empty()) FListener->OnDataChange(subscriptionId, std::move(values));
    if (subscriptionGone) FListener->OnSubscriptionLost(subscriptionId, goneStatus);
  }
  // Replaces the request just answered and carries the acknowledgement added above.
  PumpPublish();
}

// Keeps publish requests open up to FPublishTarget while a subscription exists. With a target of 2
// and none open, two passes send one each and the third returns. Called after creating a
// subscription and after handling a response, so on different threads.
void UaClient::PumpPublish() {
  for (;;) {
    std::string request;
    uint32_t requestId = 0;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // Check and count are made under one lock, so two threads pumping at once cannot exceed the
      // target.
      if (FBroken || FSubscriptions.empty() || FPublishOutstanding >= FPublishTarget) return;
      UaWriter fields;
      fields.ArrayLength(static_cast<int32_t>(FAcks.size()));
      for (const auto& [sub, seq] : FAcks) {
        fields.U32(sub);
        fields.U32(seq);
      }
      // The acknowledgements now belong to this request; leaving them would send them twice.
      FAcks.clear();
      request = fields.Data();
      requestId = FNextRequestId++;
      auto pending = std::make_shared<Pending>();
      pending->RequestId = requestId;
      pending->Publish = true;
      // Entered before sending, so that the reader knows the request when its answer arrives.
      FPending[requestId] = pending;
      ++FPublishOutstanding;
    }
    UaWriter w;
    w.NodeIdValue(NodeId(0, IdPublishRequest));
    // A publish waits for notifications as long as the server likes.
    RequestHeader(w, 0);
    w.Bytes(request);
    try {
      // Sent without FMutex: RequestHeader above needs it, and a slow send would hold up the
      // reader.
      SendMessage("MSG", requestId, w.Data());
    } catch (const EUaError& e) {
      Lost(e.StatusCode(), e.what(), false);
      return;
    }
  }
}

// Ends all waiting requests with the same error and wakes both their callers and the keeper.
// Callers must set FBroken first, so that no new request is registered afterwards.
void UaClient::FailAll(uint32_t status, const std::string& reason) {
  std::lock_guard<std::mutex> lock(FMutex);
  for (auto& [id, pending] : FPending) {
    pending->Done = true;
    pending->Status = status;
    pending->Error = reason;
  }
  FPending.clear();
  FPublishOutstanding = 0;
  FResponse.notify_all();
  FKeeperWake.notify_all();
}

// The common end for failures found by the reader, the keeper or a calling thread. It signals and
// reports but does not wait for the threads, so it can run on one of them; Close does the waiting.
void UaClient::Lost(uint32_t status, const std::string& reason, bool announced) {
  // Several threads often notice the same failure. The first one here reports it, the rest return,
  // until OpenChannel resets the flag.
  if (FLostReported.exchange(true)) return;
  const bool wasBroken = FBroken.exchange(true);
  if (FStop) FStop->Signal();
  // A status of 0 would make the waiting callers take the failure for success, so it is replaced.
  FailAll(status == 0 ? Status::BadConnectionClosed : status, reason);
  if (!wasBroken && FListener != nullptr && !FClosing) FListener->OnConnectionLost(status, reason, announced);
}

// Ends the connection without an event and without waiting for the threads. Raising FLostReported
// first makes the Lost calls that follow from it return at once.
void UaClient::Abort() noexcept {
  FLostReported = true;  // no event for an end we asked for
  FBroken = true;
  if (FStop) FStop->Signal();
  try {
    FailAll(Status::BadConnectionClosed, "The connection to the server is closed");
  } catch (...) {
  }
}

// ------------------------------------------------------------- the keeper

void UaClient::KeeperLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FMutex);
      // Wakes at the renewal time or when FailAll notifies. The condition is tested again on each
      // wake-up, so a spurious one does no harm.
      FKeeperWake.wait_until(lock, FRenewAt, [&] { return FBroken.load() || Clock::now() >= FRenewAt; });
      if (FBroken) return;
    }
    try {
      UaWriter body;
      body.NodeIdValue(NodeId(0, IdOpenSecureChannelRequest));
      RequestHeader(body, FRequestTimeoutMs);
      body.U32(0);
      body.U32(1);  // Renew
      body.U32(1);
      body.NullString();
      body.U32(FRequestedLifetime);
      const uint32_t requestId = FNextRequestId++;
      auto pending = Register(requestId, false);
      // The connection broke between the wait and here; whoever broke it has reported it.
      if (pending->Done) return;
      SendMessage("OPN", requestId, body.Data());
      // The reader thread receives the answer and passes it through Complete, which is why this
      // loop can wait like any other caller.
      const std::string response = WaitFor(pending, FRequestTimeoutMs + 5000, "OpenSecureChannel (renew)");
      UaReader r(response);
      const NodeId typeId = r.NodeIdValue();
      const bool fault = typeId == NodeId(0, IdServiceFault);
      if (!fault && typeId != NodeId(0, IdOpenSecureChannelResponse)) UaReader::Fail("unexpected renew response");
      const uint32_t result = ReadResponseHeader(r);
      if (fault || IsBad(result)) throw EUaError(result, "Renewing the secure channel failed: " + StatusText(result));
      r.U32();
      const uint32_t channelId = r.U32();
      const uint32_t tokenId = r.U32();
      r.I64();
      const uint32_t lifetime = r.U32();
      r.String();
      // A renewal replaces the token of the same channel, so a different channel id is an error.
      if (channelId != FChannelId.load()) UaReader::Fail("renewed token for another channel");
      {
        // Messages sent from now on carry the new token.
        std::lock_guard<std::mutex> sendLock(FSendMutex);
        FTokenId = tokenId;
      }
      FRevisedLifetime = lifetime;
      {
        std::lock_guard<std::mutex> lock(FMutex);
        // Counted from the arrival of the answer and with the lifetime just granted, which may
        // differ from the previous one.
        FRenewAt = Clock::now() + RenewDelay(lifetime);
      }
      ++FRenewCount;
      if (FListener != nullptr && !FBroken) {
        FListener->OnDiagnostic("Secure channel renewed", "token " + std::to_string(tokenId) + ", lifetime " +
                                                              std::to_string(lifetime) + " ms");
      }
    } catch (const EUaError& e) {
      // Without a valid token the server would soon refuse messages, so a failed renewal ends the
      // connection instead of being tried again.
      Lost(e.StatusCode(), e.what(), false);
      return;
    } catch (const std::exception& e) {
      Lost(Status::BadUnexpectedError, e.what(), false);
      return;
    }
  }
}

// ------------------------------------------------------------- services

void UaClient::CreateSession(const SessionOptions& options) {
  UaWriter w;
  WriteApplicationDescription(w, options.ApplicationUri, options.ApplicationName);
  w.NullString();  // server URI
  w.String(FUrl);
  w.String(options.SessionName);
  // A fresh nonce for each session.
  w.String(RandomBytes(32));
  w.NullString();  // no client certificate
  w.Double(options.SessionTimeoutMs);
  w.U32(0);
  const std::string body = Call(IdCreateSessionRequest, IdCreateSessionResponse, w.Data(), FRequestTimeoutMs,
                                "CreateSession");
  UaReader r(body);
  r.NodeIdValue();  // session id
  const NodeId token = r.NodeIdValue();
  r.Double();
  // Needed by ActivateSession, which encrypts it together with the password.
  FServerNonce = r.String();
  const std::string certificate = r.String();
  std::vector<EndpointDescription> endpoints = ReadEndpoints(r);
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Stored before the next call, as RequestHeader has to send it with ActivateSession and
    // everything after.
    FAuthToken = token;
  }
  // Some servers leave the list out of this answer, so it is asked for separately; the login needs
  // it to choose a token policy.
  if (endpoints.empty()) endpoints = GetEndpoints(FUrl);
  ActivateSession(options, endpoints, certificate);
  // Set only after activation, as Close uses it to decide whether there is a session to end.
  FSessionActive = true;
}

// Picks an endpoint and a login policy from the server's list, builds the identity token and
// activates the session. The token body is the policy id, followed for a user name by user,
// password and algorithm.
void UaClient::ActivateSession(const SessionOptions& options, const std::vector<EndpointDescription>& endpoints,
                               const std::string& serverCertificate) {
  const EndpointDescription* endpoint = nullptr;
  for (const auto& e : endpoints) {
    // The channel is of policy None, so the endpoint must match it. An empty transport profile is
    // accepted as binary.
    if (e.SecurityMode == 1 && e.SecurityPolicyUri == SecurityPolicyNone &&
        (e.TransportProfileUri.empty() || e.TransportProfileUri == TransportProfileBinary)) {
      endpoint = &e;
      break;
    }
  }
  if (endpoint == nullptr) {
    throw EUaError(Status::BadSecurityChecksFailed,
                   "The server at " + FUrl + " offers no endpoint with security mode None");
  }
  const uint32_t wantedType = options.UserNameLogin ? 1 : 0;
  const UserTokenPolicy* policy = nullptr;
  // Prefer an encrypting policy over Basic128Rsa15 for user names.
  for (const auto& p : endpoint->UserIdentityTokens) {
    if (p.TokenType != wantedType) continue;
    if (policy == nullptr) {
      policy = &p;
      continue;
    }
    const std::string& current = policy->SecurityPolicyUri.empty() ? endpoint->SecurityPolicyUri : policy->SecurityPolicyUri;
    // The first policy of the wanted kind stays, unless it resolves to Basic128Rsa15; then the
    // next one of that kind takes its place.
    if (current.ends_with("#Basic128Rsa15")) policy = &p;
  }
  if (policy == nullptr) {
    throw EUaError(Status::BadIdentityTokenRejected, options.UserNameLogin
                                                         ? "The server does not accept user names on its None endpoint"
                                                         : "The server does not accept anonymous logins");
  }
  ExtensionObject token;
  token.Encoding = 1;
  UaWriter t;
  t.String(policy->PolicyId);
  if (options.UserNameLogin) {
    token.TypeId = NodeId(0, IdUserNameIdentityToken);
    // A policy without its own security policy takes over that of the endpoint.
    const std::string& policyUri =
        policy->SecurityPolicyUri.empty() ? endpoint->SecurityPolicyUri : policy->SecurityPolicyUri;
    const std::string algorithm = TokenAlgorithmForPolicy(policyUri);
    t.String(options.User);
    // No algorithm means the password would travel readable, as the channel does not encrypt
    // either. That requires the explicit option.
    if (algorithm.empty()) {
      if (!options.AllowClearTextPassword) {
        throw EUaError(Status::BadSecurityChecksFailed,
                       "The server asks for the password in clear text; refused (AllowClearTextPassword is off)");
      }
      t.String(options.Password);
      t.NullString();
    } else {
      // The endpoint's certificate is preferred; the one from CreateSession fills in when the
      // endpoint has none.
      const std::string& certificate =
          !endpoint->ServerCertificate.empty() ? endpoint->ServerCertificate : serverCertificate;
      std::string secret = EncryptSecret(certificate, algorithm, options.Password, FServerNonce);
      t.String(secret);
      Wipe(secret);
      t.String(algorithm);
    }
  } else {
    token.TypeId = NodeId(0, IdAnonymousIdentityToken);
  }
  token.Body = std::move(t.Data());
  UaWriter w;
  w.NullString();  // client signature: algorithm
  w.NullString();  // and signature
  w.ArrayLength(0);
  w.ArrayLength(0);
  w.ExtensionObjectValue(token);
  Wipe(token.Body);
  w.NullString();
  w.NullString();
  std::string request = std::move(w.Data());
  std::string body;
  try {
    body = Call(IdActivateSessionRequest, IdActivateSessionResponse, request, FRequestTimeoutMs, "ActivateSession");
  } catch (...) {
    // The request contains the token, so this buffer is wiped on failure as well as on success.
    Wipe(request);
    throw;
  }
  Wipe(request);
  UaReader r(body);
  // Each activation returns a new nonce, which replaces the one just used.
  FServerNonce = r.String();
}

// Uses a subscription of its own to learn of a shutdown before the connection drops.
void UaClient::WatchServerState() {
  const uint32_t id = CreateSubscription(1000, 60, 10);
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Recorded before the items are created. Values can arrive as soon as they exist, and without
    // the id they would be passed to the listener as ordinary data.
    FWatchSubscription = id;
  }
  CreateMonitoredItems(id, {{NodeId(0, NodeShutdownReason), WatchHandleReason}, {NodeId(0, NodeServerState), WatchHandleState}},
                       500);
}

// Ends the connection in order: tell the server, stop the threads, close the socket, reset the
// state. It also works when nothing is open, which is why Connect, OpenChannel and the destructor
// can call it freely.
void UaClient::Close() noexcept {
  // Suppresses the listener events that ending the connection would otherwise cause.
  FClosing = true;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // With no subscriptions left PumpPublish returns, so no new publish goes out during the close.
    FSubscriptions.clear();
  }
  // Saying goodbye makes sense only on a working connection, and the reader must still run to
  // receive the answer to CloseSession.
  if (FReader && FConnected && !FBroken) {
    try {
      if (FSessionActive) {
        UaWriter w;
        w.Boolean(true);
        // A short time is used so that an unresponsive server does not hold up the close for long.
        // Failures are ignored, since the connection ends either way.
        Call(IdCloseSessionRequest, IdCloseSessionResponse, w.Data(), 2000, "CloseSession");
      }
    } catch (...) {
    }
    try {
      UaWriter w;
      w.NodeIdValue(NodeId(0, IdCloseSecureChannelRequest));
      RequestHeader(w, 2000);
      SendMessage("CLO", FNextRequestId++, w.Data());
    } catch (...) {
    }
  }
  // Signals both loops to end. It must precede the resets below, which wait for the threads.
  Abort();
  FReader.reset();
  FKeeper.reset();
  // Closed after the reader has ended, so the stream is not taken away during a read.
  if (FStream) FStream->Close();
  FConnected = false;
  FSessionActive = false;
  // The threads are gone, and the client is put back to its initial state so that it can connect
  // again. The cleared token matters most: the next CreateSession must not send the old one.
  std::lock_guard<std::mutex> lock(FMutex);
  FAuthToken = NodeId();
  FSubscriptions.clear();
  FAcks.clear();
  FPartial.clear();
  FPartialChunks.clear();
  FPartialBytes = 0;
  FWatchSubscription = 0;
  FPublishTarget = 2;
  FShutdownReason.clear();
  FClosing = false;
}

// Works on an open channel without a session. The two empty arrays set no filter for locales or
// servers.
std::vector<ApplicationDescription> UaClient::FindServers(const std::string& endpointUrl) {
  UaWriter w;
  w.String(endpointUrl);
  w.ArrayLength(0);
  w.ArrayLength(0);
  const std::string body = Call(IdFindServersRequest, IdFindServersResponse, w.Data(), FRequestTimeoutMs, "FindServers");
  return Decode(body, [](UaReader& r) {
    std::vector<ApplicationDescription> servers;
    const int32_t n = r.ArrayLength(20);
    for (int32_t i = 0; i < n; ++i) servers.push_back(ReadApplicationDescription(r));
    return servers;
  });
}

std::vector<EndpointDescription> UaClient::GetEndpoints(const std::string& endpointUrl) {
  UaWriter w;
  w.String(endpointUrl);
  w.ArrayLength(0);
  w.ArrayLength(0);
  const std::string body =
      Call(IdGetEndpointsRequest, IdGetEndpointsResponse, w.Data(), FRequestTimeoutMs, "GetEndpoints");
  return Decode(body, [](UaReader& r) { return ReadEndpoints(r); });
}

// Returns one result per node in request order. A result with a continuation point is incomplete
// and has to be continued or released through BrowseNext.
std::vector<BrowseResult> UaClient::Browse(const std::vector<NodeId>& nodes, uint32_t maxReferences,
                                           uint32_t nodeClassMask) {
  UaWriter w;
  w.NodeIdValue(NodeId());  // no view
  w.I64(0);
  w.U32(0);
  w.U32(maxReferences);
  w.ArrayLength(static_cast<int32_t>(nodes.size()));
  for (const auto& node : nodes) {
    w.NodeIdValue(node);
    w.U32(0);  // forward
    // Follows this reference type and, through the flag below, its subtypes.
    w.NodeIdValue(NodeId(0, HierarchicalReferences));
    w.Boolean(true);
    w.U32(nodeClassMask);
    w.U32(63);
  }
  const std::string body = Call(IdBrowseRequest, IdBrowseResponse, w.Data(), FRequestTimeoutMs, "Browse");
  return Decode(body, [&](UaReader& r) { return ReadBrowseResults(r, nodes.size()); });
}

// With release set the server frees the points instead of returning more references; otherwise
// each point gives the next page of its browse.
std::vector<BrowseResult> UaClient::BrowseNext(const std::vector<std::string>& continuationPoints, bool release) {
  UaWriter w;
  w.Boolean(release);
  w.ArrayLength(static_cast<int32_t>(continuationPoints.size()));
  for (const auto& c : continuationPoints) w.String(c);
  const std::string body = Call(IdBrowseNextRequest, IdBrowseNextResponse, w.Data(), FRequestTimeoutMs, "BrowseNext");
  return Decode(body, [&](UaReader& r) { return ReadBrowseResults(r, continuationPoints.size()); });
}

// Splits long lists into several calls and joins the values in request order. An empty list makes
// no call. If one call fails the exception discards the values read so far.
std::vector<DataValue> UaClient::Read(const std::vector<ReadValueId>& nodes, double maxAge, uint32_t timestamps) {
  std::vector<DataValue> values;
  values.reserve(nodes.size());
  for (size_t start = 0; start < nodes.size(); start += MaxNodesPerRead) {
    const size_t count = std::min(MaxNodesPerRead, nodes.size() - start);
    UaWriter w;
    w.Double(maxAge);
    w.U32(timestamps);
    w.ArrayLength(static_cast<int32_t>(count));
    for (size_t i = start; i < start + count; ++i) {
      w.NodeIdValue(nodes[i].Node);
      w.U32(nodes[i].AttributeId);
      w.NullString();
      w.U16(0);
      w.NullString();
    }
    const std::string body = Call(IdReadRequest, IdReadResponse, w.Data(), FRequestTimeoutMs, "Read");
    Decode(body, [&](UaReader& r) {
      const int32_t n = r.ArrayLength(1);
      // Callers match values to nodes by position, so a missing value would shift all later ones.
      if (static_cast<size_t>(n) != count) UaReader::Fail("read result count differs from the request");
      for (int32_t i = 0; i < n; ++i) values.push_back(r.DataValueValue());
    });
  }
  return values;
}

// Returns one status per value in request order; a refused value is a status and not an exception.
// If a later batch fails as a whole, the earlier ones have already been written.
std::vector<uint32_t> UaClient::Write(const std::vector<WriteValue>& values) {
  std::vector<uint32_t> results;
  for (size_t start = 0; start < values.size(); start += MaxNodesPerRead) {
    const size_t count = std::min(MaxNodesPerRead, values.size() - start);
    UaWriter w;
    w.ArrayLength(static_cast<int32_t>(count));
    for (size_t i = start; i < start + count; ++i) {
      w.NodeIdValue(values[i].Node);
      w.U32(Attribute::Value);
      w.NullString();
      DataValue dv;
      // The value is sent without a status or time stamps.
      dv.HasValue = true;
      dv.Value = values[i].Value;
      w.DataValueValue(dv);
    }
    const std::string body = Call(IdWriteRequest, IdWriteResponse, w.Data(), FRequestTimeoutMs, "Write");
    const std::vector<uint32_t> part = Decode(body, [&](UaReader& r) {
      std::vector<uint32_t> codes = ReadStatusCodes(r);
      if (codes.size() != count) UaReader::Fail("write result count differs from the request");
      return codes;
    });
    results.insert(results.end(), part.begin(), part.end());
  }
  return results;
}

// The two counts are multiples of the publishing interval. For the watch, 1000 ms with 60 and 10
// asks for a lifetime of 60 seconds and a keep-alive every 10 seconds. The server may revise them.
uint32_t UaClient::CreateSubscription(double publishingIntervalMs, uint32_t lifetimeCount, uint32_t keepAliveCount) {
  UaWriter w;
  w.Double(publishingIntervalMs);
  w.U32(lifetimeCount);
  w.U32(keepAliveCount);
  w.U32(0);
  w.Boolean(true);
  w.U8(0);
  const std::string body = Call(IdCreateSubscriptionRequest, IdCreateSubscriptionResponse, w.Data(), FRequestTimeoutMs,
                                "CreateSubscription");
  const uint32_t id = Decode(body, [](UaReader& r) { return r.U32(); });
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // PumpPublish sends nothing while this list is empty, so the id is entered before it is
    // called.
    FSubscriptions.push_back(id);
  }
  PumpPublish();
  return id;
}

void UaClient::DeleteSubscription(uint32_t subscriptionId) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Removed before the request, so that no further publish is sent on its behalf when it was the
    // last one.
    std::erase(FSubscriptions, subscriptionId);
  }
  UaWriter w;
  w.ArrayLength(1);
  w.U32(subscriptionId);
  Call(IdDeleteSubscriptionsRequest, IdDeleteSubscriptionsResponse, w.Data(), FRequestTimeoutMs, "DeleteSubscriptions");
}

// Creates items in batches and returns one result per node in order. A node the server refuses
// shows in its own status code, which the caller has to check.
std::vector<MonitoredItemResult> UaClient::CreateMonitoredItems(
    uint32_t subscriptionId, const std::vector<std::pair<NodeId, uint32_t>>& nodesAndHandles, double samplingIntervalMs) {
  std::vector<MonitoredItemResult> results;
  for (size_t start = 0; start < nodesAndHandles.size(); start += MaxNodesPerRead) {
    const size_t count = std::min(MaxNodesPerRead, nodesAndHandles.size() - start);
    UaWriter w;
    w.U32(subscriptionId);
    w.U32(2);  // both time stamps
    w.ArrayLength(static_cast<int32_t>(count));
    for (size_t i = start; i < start + count; ++i) {
      w.NodeIdValue(nodesAndHandles[i].first);
      w.U32(Attribute::Value);
      w.NullString();
      w.U16(0);
      w.NullString();
      w.U32(2);  // reporting
      // The client handle chosen by the caller; data changes carry it back instead of the node id.
      w.U32(nodesAndHandles[i].second);
      w.Double(samplingIntervalMs);
      w.NodeIdValue(NodeId());  // no filter
      w.U8(0);
      // A queue of one entry with the oldest discarded: between two publishes the latest value is
      // what counts.
      w.U32(1);
      w.Boolean(true);
    }
    const std::string body = Call(IdCreateMonitoredItemsRequest, IdCreateMonitoredItemsResponse, w.Data(),
                                  FRequestTimeoutMs, "CreateMonitoredItems");
    Decode(body, [&](UaReader& r) {
      const int32_t n = r.ArrayLength(20);
      if (static_cast<size_t>(n) != count) UaReader::Fail("monitored item result count differs from the request");
      for (int32_t i = 0; i < n; ++i) {
        MonitoredItemResult m;
        m.StatusCode = r.U32();
        m.MonitoredItemId = r.U32();
        // The revised sampling interval, queue size and filter result are not used, but must be
        // read to reach the next item.
        r.Double();
        r.U32();
        r.ExtensionObjectValue();
        results.push_back(m);
      }
    });
  }
  return results;
}

}  // namespace platform::opcua
