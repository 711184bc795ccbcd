// The store client: the one way a program reaches the variable store. It
// speaks the store's line protocol over one TCP connection that it opens with
// the first request and keeps until a failure. Writes and ReadVar answer
// true or false, Delete only logs, the typed reads raise on failure.
//
// Threading: every public call is serialised by the client's own mutex, so
// one client may be shared by two threads (an OPC input's data-change handler
// on the main thread and its worker). Log lines of a call are handed to the
// callback only after the mutex is released, so the callback may itself use
// the client; it runs on the calling thread, concurrently when two threads
// share the client. The stop signal (SetStopSignal) may be signalled from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Clock.h"
#include "platform/TcpClient.h"

// The log callback; receives one finished line.
using TStoreClient_ProcMeldung = std::function<void(const std::string& Line)>;

// A store value as read: null (unknown kind or nothing read), integer ("I"),
// float ("F"), text ("S") or bit ("B").
using TStoreClient_Value = std::variant<std::monostate, int64_t, double, std::string, bool>;

struct TStoreClient_Variable {
  std::string Name;
  TStoreClient_Value Value;
  uint16_t Quality = 0;
  int64_t TimeStamp = 0;
};

using TStoreClient_Variables = std::vector<TStoreClient_Variable>;

class TStoreClient {
 public:
  // Milliseconds in which the reply to a request (or the next line of a
  // listing) must arrive. When it ends without one, the connection is closed,
  // so that a late reply can never be taken as the answer to a later request.
  static constexpr int ReadTimeOut = 1000;
  // Kept for reference: reads here block on the socket for the rest of the
  // reply window instead of polling in slices of this length.
  static constexpr int ReadSingleTimeout = 10;
  // Milliseconds one connection attempt may take.
  static constexpr int ConnectTimeout = 5000;
  // Milliseconds after a failed connect in which requests fail at once, as
  // when the store is not reachable, without a new attempt: a client that
  // writes as fast as it can would otherwise spin on connection attempts
  // during an outage and flood its log with their failures. Short, so that a
  // restarted store is seen within the same pass. A connection that the
  // store closes before its first reply (a store at its connection cap)
  // counts as a failed connect.
  static constexpr int ConnectHoldOffMs = 250;
  // Quality of the short write forms: good.
  static constexpr uint16_t DefaultQuality = 192;

  // Keeps host, port and callback (which may be empty); connects nothing.
  TStoreClient(std::string AHost, uint16_t APort, TStoreClient_ProcMeldung AProcMeldung = nullptr);
  ~TStoreClient();  // closes the connection; no call may be running
  TStoreClient(const TStoreClient&) = delete;
  TStoreClient& operator=(const TStoreClient&) = delete;

  // A signal that ends every wait of this client (connect, send, reply)
  // promptly once signalled from any thread; while it stays signalled every
  // request fails at once without connecting. A stopping worker signals it so
  // that it is not held up by a connect of up to ConnectTimeout. Set it
  // before the client is shared; empty removes it.
  void SetStopSignal(std::shared_ptr<platform::StopSignal> AStop);

  // True when a connection exists and neither failed nor was closed by the
  // store (checked without waiting).
  bool Connected();
  // True when a usable connection exists afterwards: an open one is reused,
  // one the store has closed is replaced, otherwise a new one is opened.
  // False at once for an empty host or port 0, and within ConnectHoldOffMs
  // of a failed connect.
  bool CheckConnection();

  // Sets a variable; true only on the reply "ACK". A value that holds the
  // pair CR LF (it would end the line), a kind with CR, LF or ":", or a line
  // longer than the protocol's 16384 bytes is refused before anything is
  // sent (false, logged). Lone CR and lone LF in a value go as they are.
  bool Write(const std::string& VarName, const std::string& Kind, const std::string& Value,
             uint16_t Quality, int64_t TimeStamp);
  bool WriteInt(const std::string& VarName, int64_t ValueI, uint16_t Quality, int64_t TimeStamp);
  bool WriteFloat(const std::string& VarName, double ValueD, uint16_t Quality, int64_t TimeStamp);
  bool WriteStr(const std::string& VarName, const std::string& ValueS, uint16_t Quality,
                int64_t TimeStamp);
  bool WriteBit(const std::string& VarName, bool ValueB, uint16_t Quality, int64_t TimeStamp);
  // The same with quality 192 and the current Unix time.
  bool WriteInt(const std::string& VarName, int64_t ValueI);
  bool WriteFloat(const std::string& VarName, double ValueD);
  bool WriteStr(const std::string& VarName, const std::string& ValueS);
  bool WriteBit(const std::string& VarName, bool ValueB);

  // Why Write would refuse these texts before sending anything ("Value
  // contains CR LF", "Invalid kind", "Line too long"); empty when it would
  // send them. For callers without a log callback that must still report a
  // value that was not written.
  static std::string WriteRefusal(const std::string& VarName, const std::string& Kind,
                                  const std::string& Value, uint16_t Quality, int64_t TimeStamp);

  // Deletes a variable; failures are only logged.
  void Delete(const std::string& VarName);

  // Reads a variable; false (value null) when it cannot be read. Never raises.
  bool ReadVar(const std::string& VarName, TStoreClient_Value& AValue, uint16_t& Quality,
               int64_t& TimeStamp);
  bool ReadVar(const std::string& VarName, TStoreClient_Value& AValue);
  // Every variable in the store's order; empty on any failure.
  TStoreClient_Variables ReadAllVar();

  // Typed reads: raise platform::Exception "ReadInt error" (and so on) when
  // the variable cannot be read, platform::EConvertError when its value does
  // not convert to the type asked for.
  int64_t ReadInt(const std::string& VarName, uint16_t& Quality, int64_t& TimeStamp);
  double ReadFloat(const std::string& VarName, uint16_t& Quality, int64_t& TimeStamp);
  std::string ReadStr(const std::string& VarName, uint16_t& Quality, int64_t& TimeStamp);
  bool ReadBit(const std::string& VarName, uint16_t& Quality, int64_t& TimeStamp);
  int64_t ReadInt(const std::string& VarName);
  double ReadFloat(const std::string& VarName);
  std::string ReadStr(const std::string& VarName);
  bool ReadBit(const std::string& VarName);

  // Hands Line to the callback, if there is one.
  void Log(const std::string& Line);

  // The next reply line whose first word is one of Waitfor, within
  // ReadTimeOut; other lines are logged and skipped. Empty when none came
  // (the connection is closed then).
  std::string ReadUntil(const std::vector<std::string>& Waitfor);

 private:
  // Log lines of one call, emitted after the mutex is released.
  class TPendingLog;

  // Runs AFn(log) under the mutex, then hands the collected lines to the
  // callback after the mutex is released.
  template <class F>
  auto Locked(F&& AFn);
  bool DoCheckConnection(TPendingLog& ALog);
  void DropStaleLines(TPendingLog& ALog);
  std::string DoReadUntil(std::span<const std::string_view> AWaitfor, TPendingLog& ALog);
  // Sends ALine and CR LF in one send. On failure drops the connection and
  // returns false with the reason in AError.
  bool SendRequest(std::string ALine, std::string& AError);
  bool DoReadVar(const std::string& VarName, TStoreClient_Value& AValue, uint16_t& Quality,
                 int64_t& TimeStamp, TPendingLog& ALog);
  void DropConnection() noexcept;
  // A connection that broke before its first reply reached no working store.
  void DropBrokenConnection() noexcept;
  void StartHoldOff();
  bool HoldingOff();
  void Emit(const TPendingLog& ALog) noexcept;

  const std::string FConfigHost;
  const uint16_t FConfigPort;
  const TStoreClient_ProcMeldung FProcMeldung;

  // Guards everything below.
  std::mutex FMutex;
  std::unique_ptr<platform::TcpClient> FTCPClient;  // null while not connected
  std::shared_ptr<platform::StopSignal> FStop;
  // Whether the connection has delivered a reply line.
  bool FAnswered = false;
  // A failed connect at FFailedAt holds off new attempts.
  bool FHoldOff = false;
  platform::SystemTime FFailedAt{};
};
