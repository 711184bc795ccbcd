// The store's line protocol, shared by the store client and the store server:
// building request and reply lines, classifying received lines, and framing a
// received byte stream into lines ending in CR LF. Everything here is pure;
// the free functions may be called from any thread, a TLineFramer object
// serves one connection (one thread) at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace storeprotocol {

// Most bytes a receiver accepts before the CR LF of one line.
inline constexpr std::size_t MaxLineLength = 16384;
// Most bytes a client accepts in a reply line. A listing line can be longer
// than the set request that stored its variable: the store fills in an empty
// quality ("0") or time stamp (the current time) and converts a value to the
// variable's kind ("9e18" into an integer gives 19 digits), at most 38 bytes
// more in all. The store lists no longer line: it refuses a set, and skips a
// table file line, whose listing line would be longer.
inline constexpr std::size_t MaxReplyLineLength = MaxLineLength + 64;
inline constexpr uint16_t DefaultPort = 24488;
inline constexpr std::string_view DefaultHost = "127.0.0.1";
inline constexpr std::string_view LineEnd = "\r\n";

// Request words (case-sensitive).
inline constexpr std::string_view WordSet = "SET";
inline constexpr std::string_view WordGet = "GET";
inline constexpr std::string_view WordGetAll = "GETALL";
inline constexpr std::string_view WordDel = "DEL";
// Reply words; ACK, ERR, DONE and UNKNOWN are whole reply lines on their own.
inline constexpr std::string_view WordAck = "ACK";
inline constexpr std::string_view WordErr = "ERR";
inline constexpr std::string_view WordVar = "VAR";
inline constexpr std::string_view WordDone = "DONE";
inline constexpr std::string_view WordUnknown = "UNKNOWN";

// ---- Outgoing lines --------------------------------------------------------

// The line as it may go on the wire: every non-ASCII character becomes one
// "?", and the CR of every CR LF pair becomes "?" too, so that no text (a
// string value, say) can end the line early and smuggle in a second request
// or reply. Lone CR and lone LF stay. Idempotent.
std::string ToWireLine(std::string_view ALine);
// ToWireLine(ALine) followed by CR LF: the bytes to send.
std::string Frame(std::string_view ALine);

// Request lines without CR LF, already in wire form. Names travel as Base64
// of their UTF-8 bytes; the value is the last field and may contain ":".
std::string BuildSet(std::string_view AVarName, std::string_view AKind, uint16_t AQuality,
                     int64_t ATimeStamp, std::string_view AValue);
std::string BuildGet(std::string_view AVarName);
std::string BuildGetAll();
std::string BuildDel(std::string_view AVarName);

// "VAR" reply to a get: kind, quality, time stamp, value; no name.
std::string BuildVar(std::string_view AKind, uint16_t AQuality, int64_t ATimeStamp,
                     std::string_view AValue);
// "VAR" line of a get-all listing: name (Base64), kind, quality, time stamp, value.
std::string BuildVarWithName(std::string_view AVarName, std::string_view AKind,
                             uint16_t AQuality, int64_t ATimeStamp, std::string_view AValue);

// Appends one framed "VAR" line of a get-all listing (CR LF included) to
// AOut, the name given already as Base64. The same bytes as
// Frame(BuildVarWithName(...)), without the temporary strings: a listing
// has one line per variable.
void AppendVarWithNameLine(std::string& AOut, std::string_view ANameBase64, std::string_view AKind,
                           uint16_t AQuality, int64_t ATimeStamp, std::string_view AValue);
// The most bytes AppendVarWithNameLine appends before CR LF for these fields
// and a value of AValueLength bytes (folding can only make it shorter).
std::size_t VarWithNameLineLength(std::size_t ANameBase64Length, std::string_view AKind, uint16_t AQuality,
                                  int64_t ATimeStamp, std::size_t AValueLength);

// ---- Received requests -----------------------------------------------------

enum class TRequestType {
  Empty,    // an empty line: ignored, no reply
  GetAll,
  Get,
  Set,
  Del,
  Unknown,  // answered with "UNKNOWN"
};

// A classified request line. Unused fields stay empty. Quality, time stamp
// and kind are the texts as received: the store upper-cases the kind and
// parses the numbers itself (an empty quality or time stamp has a meaning).
struct TRequest {
  TRequestType Type = TRequestType::Unknown;
  std::string NameField;  // the name field as received (Base64), for log lines
  std::string Name;       // Decode64(NameField)
  std::string Kind;
  std::string Quality;
  std::string TimeStamp;
  std::string Value;      // fields 6 and on, joined with ":"
};

// Never throws on any input. The line is split at every ":": exactly
// "GETALL"; "GET" with exactly one more field; "SET" with at least five more;
// "DEL" with at least one more (extra fields ignored); anything else Unknown.
TRequest ParseRequest(std::string_view ALine);

// ---- Received replies ------------------------------------------------------

enum class TReplyType { Empty, Ack, Err, Var, Done, Unknown, Other };

// The text before the first ":", or the whole line when it has none.
std::string_view FirstWord(std::string_view ALine);
// By the first word only: "ACK:x" is Ack here; a caller that needs the exact
// line compares the line itself.
TReplyType ClassifyReply(std::string_view ALine);

// A parsed "VAR" reply; texts as received, numbers left to the caller.
struct TVarReply {
  std::string Name;  // decoded; get-all form only
  std::string Kind;
  std::string Quality;
  std::string TimeStamp;
  std::string Value;
};

// Get form ("VAR", kind, quality, time stamp, value...). Nothing when the
// first word is not "VAR" or the line has fewer than three fields; a missing
// time stamp or value field reads as empty (an empty time stamp then fails
// the caller's number conversion).
std::optional<TVarReply> ParseVarReply(std::string_view ALine);
// Get-all form ("VAR", name, kind, quality, time stamp, value...). Nothing
// when the first word is not "VAR" or the line has fewer than six fields.
std::optional<TVarReply> ParseVarWithNameReply(std::string_view ALine);

// ---- Framing ---------------------------------------------------------------

// Cuts a received byte stream into lines. A line is complete only at CR LF;
// lone CR or LF are ordinary bytes, and a CR LF split across two chunks
// works. Bytes above 127 are read as "?". More than AMaxLineLength bytes
// before a CR LF puts the framer into a failed state for good (the
// connection is to be dropped); lines completed before that are still
// handed out first.
class TLineFramer {
 public:
  explicit TLineFramer(std::size_t AMaxLineLength = MaxLineLength)
      : FMaxLineLength(AMaxLineLength) {}

  // Adds received bytes; ignored once failed. Call NextLine until it
  // returns false after each Append, so the buffer stays bounded.
  void Append(std::string_view ABytes);
  // The next complete line without its CR LF (possibly empty); false when no
  // complete line is buffered or the framer has failed.
  bool NextLine(std::string& ALine);
  bool Failed() const { return FFailed; }
  // Bytes received but not yet handed out as lines.
  std::size_t Buffered() const { return FBuffer.size() - FHead; }
  void Reset();

 private:
  std::size_t FMaxLineLength;
  std::string FBuffer;
  std::size_t FHead = 0;  // start of the first line not yet handed out
  std::size_t FScan = 0;  // where the search for CR LF goes on
  bool FFailed = false;
};

}  // namespace storeprotocol
