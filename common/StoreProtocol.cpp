// The store's line protocol: line building, classification and framing.
// Pure functions; a TLineFramer belongs to one connection's thread.
#include "common/StoreProtocol.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/UnitTools.h"
#include "platform/Text.h"

namespace storeprotocol {

namespace {

std::vector<std::string> SplitFields(std::string_view ALine) {
  return SplitToStrings(ALine, ':', -1);
}

// The value is the last field and may itself contain ":".
std::string JoinFrom(const std::vector<std::string>& AFields, std::size_t AFirst) {
  // The separator goes in by position, not by whether the result is still empty, so leading empty
  // fields keep their colons: the fields "" and "x" give ":x". With AFirst past the last field the
  // result is empty.
  std::string result;
  for (std::size_t i = AFirst; i < AFields.size(); ++i) {
    if (i > AFirst) result += ':';
    result += AFields[i];
  }
  return result;
}

std::string FieldOrEmpty(const std::vector<std::string>& AFields, std::size_t AIndex) {
  return AIndex < AFields.size() ? AFields[AIndex] : std::string();
}

std::string NumberFields(std::string_view AKind, uint16_t AQuality, int64_t ATimeStamp,
                         std::string_view AValue) {
  std::string line(AKind);
  line += ':';
  line += std::to_string(AQuality);
  line += ':';
  line += std::to_string(ATimeStamp);
  line += ':';
  line += AValue;
  return line;
}

}  // namespace

std::string ToWireLine(std::string_view ALine) {
  // Folding comes first; the loop then changes bytes in place and keeps the length. Of CR CR LF
  // only the second CR is replaced, as only that one stands before the LF.
  std::string line = platform::FoldToAscii(ALine);
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == '\r' && line[i + 1] == '\n') line[i] = '?';
  }
  return line;
}

std::string Frame(std::string_view ALine) {
  // CR LF is added after the conversion, which would otherwise turn its CR into "?".
  std::string bytes = ToWireLine(ALine);
  bytes += LineEnd;
  return bytes;
}

std::string BuildSet(std::string_view AVarName, std::string_view AKind, uint16_t AQuality,
                     int64_t ATimeStamp, std::string_view AValue) {
  // The name "a" with kind "K", quality 1, time stamp 0 and value "1:2" gives
  // "SET:YQ==:K:1:0:1:2". Base64 keeps colons in a name from shifting the fields; AKind gets no
  // such encoding and must hold no ":".
  return ToWireLine(std::string(WordSet) + ":" + Encode64(AVarName) + ":" +
                    NumberFields(AKind, AQuality, ATimeStamp, AValue));
}

std::string BuildGet(std::string_view AVarName) {
  return ToWireLine(std::string(WordGet) + ":" + Encode64(AVarName));
}

std::string BuildGetAll() { return std::string(WordGetAll); }

std::string BuildDel(std::string_view AVarName) {
  return ToWireLine(std::string(WordDel) + ":" + Encode64(AVarName));
}

std::string BuildVar(std::string_view AKind, uint16_t AQuality, int64_t ATimeStamp,
                     std::string_view AValue) {
  return ToWireLine(std::string(WordVar) + ":" +
                    NumberFields(AKind, AQuality, ATimeStamp, AValue));
}

std::string BuildVarWithName(std::string_view AVarName, std::string_view AKind,
                             uint16_t AQuality, int64_t ATimeStamp, std::string_view AValue) {
  // Starts with the same word as the BuildVar line, so a receiver must know from its own request
  // which of the two forms to parse.
  return ToWireLine(std::string(WordVar) + ":" + Encode64(AVarName) + ":" +
                    NumberFields(AKind, AQuality, ATimeStamp, AValue));
}

namespace {

template <typename T>
void AppendNumber(std::string& AOut, T AValue) {
  // The longest number, the smallest int64_t, takes 20 characters with its sign, so the conversion
  // always fits and its error code needs no check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue);
  AOut.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// True when the text goes on the wire unchanged: 7-bit ASCII without CR LF.
bool IsWireSafe(std::string_view AText) {
  // Collects the bits of all bytes, so one comparison after the loop tells whether a byte had its
  // top bit set. Empty text passes.
  unsigned char high = 0;
  for (const char c : AText) high |= static_cast<unsigned char>(c);
  return high < 0x80 && AText.find(LineEnd) == std::string_view::npos;
}

}  // namespace

void AppendVarWithNameLine(std::string& AOut, std::string_view ANameBase64, std::string_view AKind,
                           uint16_t AQuality, int64_t ATimeStamp, std::string_view AValue) {
  AOut += WordVar;
  AOut += ':';
  AOut += ANameBase64;
  AOut += ':';
  // Kept as an offset because appending may move the string's memory; AOut may also hold earlier
  // lines, which must stay untouched.
  const std::size_t kindStart = AOut.size();
  AOut += AKind;
  AOut += ':';
  AppendNumber(AOut, AQuality);
  AOut += ':';
  AppendNumber(AOut, ATimeStamp);
  AOut += ':';
  // Name, numbers and separators are ASCII already; only the kind and the
  // value may need folding, and folding the line's tail alone gives the same
  // bytes as folding the whole line.
  const std::string_view kind = std::string_view(AOut).substr(kindStart, AKind.size());
  // Kind and value can be checked apart: the colons and numbers between them rule out a CR LF pair
  // across the two. The view of the kind points into AOut and must not be used after the next
  // append.
  if (IsWireSafe(AValue) && IsWireSafe(kind)) {
    AOut += AValue;
  } else {
    std::string tail = AOut.substr(kindStart);
    tail += AValue;
    AOut.resize(kindStart);
    AOut += ToWireLine(tail);
  }
  AOut += LineEnd;
}

std::size_t VarWithNameLineLength(std::size_t ANameBase64Length, std::string_view AKind, uint16_t AQuality,
                                  int64_t ATimeStamp, std::size_t AValueLength) {
  // Scratch space only: the numbers are written here just to count their characters, a minus sign
  // included. A 4-byte name, kind "K", quality 0, time stamp 0 and a 3-byte value give 3 + 5 + 4 +
  // 1 + 1 + 1 + 3 = 18.
  char buffer[24];
  const auto digits = [&](auto ANumber) {
    return static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, ANumber).ptr - buffer);
  };
  // "VAR" and five separators.
  return WordVar.size() + 5 + ANameBase64Length + AKind.size() + digits(AQuality) + digits(ATimeStamp) +
         AValueLength;
}

TRequest ParseRequest(std::string_view ALine) {
  TRequest request;
  if (ALine.empty()) {
    request.Type = TRequestType::Empty;
    return request;
  }
  const std::vector<std::string> fields = SplitFields(ALine);
  const std::string& word = fields[0];
  const std::size_t count = fields.size();

  if (count == 1 && word == WordGetAll) {
    request.Type = TRequestType::GetAll;
  } else if (count == 2 && word == WordGet) {
    request.Type = TRequestType::Get;
  } else if (count >= 6 && word == WordSet) {
    // Six fields are needed even for an empty value, whose colon must be there: "SET:YQ==:K:0:0"
    // has five and is Unknown.
    request.Type = TRequestType::Set;
    request.Kind = fields[2];
    request.Quality = fields[3];
    request.TimeStamp = fields[4];
    request.Value = JoinFrom(fields, 5);
  } else if (count >= 2 && word == WordDel) {
    request.Type = TRequestType::Del;
  } else {
    // Returns before the name is read, so an unknown request carries no fields at all.
    request.Type = TRequestType::Unknown;
    return request;
  }
  if (count >= 2) {
    request.NameField = fields[1];
    request.Name = Decode64(request.NameField);
  }
  return request;
}

std::string_view FirstWord(std::string_view ALine) {
  // Without a colon, find gives npos and substr takes the whole line. The result points into the
  // caller's text and is valid only as long as that is.
  return ALine.substr(0, ALine.find(':'));
}

TReplyType ClassifyReply(std::string_view ALine) {
  if (ALine.empty()) return TReplyType::Empty;
  const std::string_view word = FirstWord(ALine);
  if (word == WordAck) return TReplyType::Ack;
  if (word == WordErr) return TReplyType::Err;
  if (word == WordVar) return TReplyType::Var;
  if (word == WordDone) return TReplyType::Done;
  if (word == WordUnknown) return TReplyType::Unknown;
  return TReplyType::Other;
}

std::optional<TVarReply> ParseVarReply(std::string_view ALine) {
  const std::vector<std::string> fields = SplitFields(ALine);
  if (fields.size() < 3 || fields[0] != WordVar) return std::nullopt;
  TVarReply reply;
  reply.Kind = fields[1];
  reply.Quality = fields[2];
  // "VAR:K:0" passes the check above with three fields; time stamp and value then read as empty.
  reply.TimeStamp = FieldOrEmpty(fields, 3);
  reply.Value = JoinFrom(fields, 4);
  return reply;
}

std::optional<TVarReply> ParseVarWithNameReply(std::string_view ALine) {
  const std::vector<std::string> fields = SplitFields(ALine);
  if (fields.size() < 6 || fields[0] != WordVar) return std::nullopt;
  TVarReply reply;
  reply.Name = Decode64(fields[1]);
  reply.Kind = fields[2];
  reply.Quality = fields[3];
  reply.TimeStamp = fields[4];
  reply.Value = JoinFrom(fields, 5);
  return reply;
}

void TLineFramer::Append(std::string_view ABytes) {
  if (FFailed) return;
  // Drop what was handed out already, so the buffer holds at most one
  // unfinished line besides the new bytes.
  if (FHead > 0) {
    // FScan never lies before FHead, so both can shift by the same amount without wrapping below
    // zero.
    FBuffer.erase(0, FHead);
    FScan -= FHead;
    FHead = 0;
  }
  const std::size_t start = FBuffer.size();
  FBuffer.append(ABytes);
  // Converts only the new bytes, one by one: a two-byte UTF-8 character becomes two "?" here,
  // while ToWireLine makes it one.
  std::transform(FBuffer.begin() + static_cast<std::ptrdiff_t>(start), FBuffer.end(),
                 FBuffer.begin() + static_cast<std::ptrdiff_t>(start),
                 [](char c) { return static_cast<unsigned char>(c) > 127 ? '?' : c; });
}

bool TLineFramer::NextLine(std::string& ALine) {
  if (FFailed) return false;
  const std::size_t end = FBuffer.find(LineEnd, std::max(FHead, FScan));
  if (end == std::string::npos) {
    // A CR at the very end may still get its LF with the next chunk.
    const std::size_t size = FBuffer.size();
    // Steps back one byte so that a CR at the end is searched again: after "AB" CR the scan
    // resumes at 2 and finds the pair once LF arrives.
    FScan = size > FHead ? size - 1 : FHead;
    std::size_t pending = size - FHead;
    if (pending > 0 && FBuffer.back() == '\r') --pending;
    // Fails without waiting for a CR LF, so an endless line cannot grow the buffer. With a limit
    // of 4, "ABCD" CR may still become a valid line, but "ABCDE" fails.
    if (pending > FMaxLineLength) FFailed = true;
    return false;
  }
  // Catches an overlong line whose CR LF is already in the buffer, which the check above never
  // sees.
  if (end - FHead > FMaxLineLength) {
    FFailed = true;
    return false;
  }
  ALine.assign(FBuffer, FHead, end - FHead);
  FHead = end + LineEnd.size();
  FScan = FHead;
  return true;
}

// Also drops a half-received line, which would otherwise become the start of the next stream's
// first line. The length limit stays.
void TLineFramer::Reset() {
  FBuffer.clear();
  FHead = 0;
  FScan = 0;
  FFailed = false;
}

}  // namespace storeprotocol
