// Feeds arbitrary bytes to the store's request handling as one connection
// would receive them: cut into lines as the connection reads them, each line
// served through the table without a socket. Every reply must be well-formed
// protocol, and the table must hold exactly what was acknowledged.
#include <charconv>
#include <cstddef>
#include <exception>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/StoreProtocol.h"
#include "common/UnitProject.h"
#include "common/UnitTools.h"
#include "platform/Text.h"
#include "store/UnitServerTCP.h"
#include "tests/fuzz/StoreFixture.h"

namespace {

namespace sp = storeprotocol;

TMain& Table() { return fuzzstore::Store("store-request-fuzz"); }

// The table's own server, fed request lines without a socket.
TServerTCP& Server() { return *Table().ServerTCP(); }

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// Reply bytes: 7-bit, ending in CR LF; returns the lines without CR LF.
std::vector<std::string> ReplyLines(const std::string& AReply) {
  Check(AReply.size() >= 2 && AReply.ends_with(sp::LineEnd));
  for (const char c : AReply) Check(static_cast<unsigned char>(c) <= 127);
  std::vector<std::string> lines;
  sp::TLineFramer framer(SIZE_MAX);
  framer.Append(AReply);
  std::string line;
  while (framer.NextLine(line)) lines.push_back(line);
  Check(framer.Buffered() == 0);
  return lines;
}

// A decimal with an optional sign, as the store reads numbers.
std::optional<int64_t> Int64(std::string_view AText) {
  if (AText.starts_with('+')) AText.remove_prefix(1);
  if (AText.starts_with('+')) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (error != std::errc() || end != AText.data() + AText.size()) return std::nullopt;
  return value;
}

// A float text that a reader takes back as the same text.
bool FloatReadsBack(const std::string& AText) {
  try {
    return FloatToStrDot(StrToFloatDot(AText)) == AText;
  } catch (const std::exception&) {
    return false;
  }
}

// A single-line reply to GET: "VAR" with four fields more, or "ERR".
std::string Get(const std::string& AName) {
  std::string reply;
  Server().HandleLine(sp::BuildGet(AName), reply);
  const std::vector<std::string> lines = ReplyLines(reply);
  Check(lines.size() == 1);
  return lines[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TServerTCP& server = Server();
  fuzzstore::ClearTable(Table());
  // Name -> value of a string variable created by the set, or nothing.
  std::map<std::string, std::optional<std::string>> model;

  sp::TLineFramer framer;
  framer.Append(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string line;
  std::string reply;
  while (framer.NextLine(line)) {
    reply.clear();
    server.HandleLine(line, reply);
    const sp::TRequest request = sp::ParseRequest(line);
    if (request.Type == sp::TRequestType::Empty) {
      Check(reply.empty());
      continue;
    }
    const std::vector<std::string> lines = ReplyLines(reply);
    switch (request.Type) {
      case sp::TRequestType::GetAll:
        // Every listed line must fit what the store's readers accept, or one
        // variable would hide all the others.
        for (const std::string& listed : lines) Check(listed.size() <= sp::MaxReplyLineLength);
        Check(lines.size() == 1 ? lines[0] == sp::WordDone || lines[0] == sp::WordErr
                                : lines.back() == sp::WordDone);
        for (size_t i = 0; i + 1 < lines.size(); ++i) Check(sp::ParseVarWithNameReply(lines[i]).has_value());
        break;
      case sp::TRequestType::Get:
        Check(lines.size() == 1 && (lines[0] == sp::WordErr || sp::ParseVarReply(lines[0]).has_value()));
        Check((lines[0] != sp::WordErr) == (model.count(request.Name) > 0));
        break;
      case sp::TRequestType::Set: {
        Check(lines.size() == 1 && (lines[0] == sp::WordAck || lines[0] == sp::WordErr));
        if (lines[0] != sp::WordAck) break;
        // A variable keeps the kind it was created with; a string set on a
        // string variable is stored as sent.
        const bool text = platform::UpperAscii(request.Kind) == "S";
        const auto known = model.find(request.Name);
        const bool textVariable = known == model.end() ? text : known->second.has_value();
        model[request.Name] = text && textVariable ? std::optional<std::string>(request.Value) : std::nullopt;
        // An acknowledged set reads back, a string as it was sent.
        const std::string got = Get(request.Name);
        Check(got != sp::WordErr);
        const sp::TVarReply var = *sp::ParseVarReply(got);
        if (const auto& value = model[request.Name]) Check(var.Value == *value);
        // The value in its kind's form, the time stamp as sent.
        Check(var.Kind == "I" || var.Kind == "F" || var.Kind == "S" || var.Kind == "B");
        if (var.Kind == "I") Check(Int64(var.Value).has_value());
        if (var.Kind == "B") Check(var.Value == "-1" || var.Value == "0");
        if (var.Kind == "F") Check(FloatReadsBack(var.Value));
        if (!request.TimeStamp.empty()) Check(Int64(var.TimeStamp) == Int64(request.TimeStamp));
        break;
      }
      case sp::TRequestType::Del:
        Check(lines.size() == 1 && lines[0] == sp::WordAck);
        model.erase(request.Name);
        break;
      case sp::TRequestType::Unknown:
      case sp::TRequestType::Empty:
        Check(lines.size() == 1 && lines[0] == sp::WordUnknown);
        break;
    }
  }

  // The listing holds exactly the acknowledged names, in the table's order.
  reply.clear();
  server.HandleLine(sp::BuildGetAll(), reply);
  const std::vector<std::string> lines = ReplyLines(reply);
  Check(lines.back() == sp::WordDone && lines.size() == model.size() + 1);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto var = sp::ParseVarWithNameReply(lines[i]);
    Check(var && model.count(var->Name) == 1);
    if (i > 0) {
      Check(TVariableStore::CompareNames(sp::ParseVarWithNameReply(lines[i - 1])->Name, var->Name) < 0);
    }
  }
  return 0;
}
