// The store's main object: settings, table operations with their kind
// conversions, and the table file. Table operations run on the main thread
// while the server runs; the constructor and destructor run on the host's
// thread and touch the table only while no server is running.
#include "store/UnitMain.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/StoreProtocol.h"
#include "common/UnitProject.h"
#include "common/UnitTools.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/TcpClient.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

using TValue = decltype(TMain_VarData::Value);

constexpr const char* SettingsFileName = "ZOMA_Store.INI";
constexpr const char* TableFileNameText = "ZOMA_Store.DAT";
// Starts a table file line that carries escapes. A plain line starting with
// ":" belongs to the empty name and then has a kind letter, never "E".
constexpr std::string_view EscapedLineMarker = ":E:";
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

const char* KindLetter(TMain_VarKind AKind) {
  switch (AKind) {
    case TMain_VarKind::vkInteger: return "I";
    case TMain_VarKind::vkFloat: return "F";
    case TMain_VarKind::vkString: return "S";
    case TMain_VarKind::vkBit: return "B";
  }
  return "?";
}

bool KindFromLetter(std::string_view ALetter, TMain_VarKind& AKind) {
  if (ALetter == "I") {
    AKind = TMain_VarKind::vkInteger;
  } else if (ALetter == "F") {
    AKind = TMain_VarKind::vkFloat;
  } else if (ALetter == "S") {
    AKind = TMain_VarKind::vkString;
  } else if (ALetter == "B") {
    AKind = TMain_VarKind::vkBit;
  } else {
    return false;
  }
  return true;
}

[[noreturn]] void RaiseNotInteger(std::string_view AText) {
  throw platform::EConvertError("'" + std::string(AText) + "' is not a valid integer value");
}

// Optional sign and decimal digits, nothing else, within the range of T.
template <typename T>
T ParseDecimal(std::string_view AText) {
  std::string_view digits = AText;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') RaiseNotInteger(AText);
  // from_chars takes the minus sign but not a plus.
  const char* first = negative ? digits.data() - 1 : digits.data();
  const char* last = digits.data() + digits.size();
  T value = 0;
  const auto result = std::from_chars(first, last, value, 10);
  if (result.ec != std::errc() || result.ptr != last) RaiseNotInteger(AText);
  return value;
}

int64_t ParseInt64(std::string_view AText) { return ParseDecimal<int64_t>(AText); }

// A number (non-zero is true) or "True"/"False" in any letter case.
bool ParseBool(std::string_view AText) {
  try {
    return StrToFloatDot(AText) != 0;  // not-a-number counts as true
  } catch (const platform::EConvertError&) {
  }
  if (platform::SameTextAscii(AText, "True")) return true;
  if (platform::SameTextAscii(AText, "False")) return false;
  throw platform::EConvertError("'" + std::string(AText) + "' is not a valid boolean value");
}

// Truncates toward zero; not-a-number and values outside the 64-bit range
// are conversion errors rather than an arbitrary integer.
int64_t FloatToInt64(double AValue) {
  if (!(AValue >= -9223372036854775808.0 && AValue < 9223372036854775808.0)) {
    throw platform::EConvertError("'" + FloatToStrDot(AValue) + "' is out of the integer range");
  }
  return static_cast<int64_t>(AValue);
}

// Signed 32-bit, of which the low 16 bits are kept; empty means 0.
uint16_t ParseQuality(std::string_view AText) {
  if (AText.empty()) return 0;
  return static_cast<uint16_t>(static_cast<uint32_t>(ParseDecimal<int32_t>(AText)));
}

// Empty means now.
int64_t ParseTimeStamp(std::string_view AText) {
  if (AText.empty()) return GetUnixTime();
  return ParseInt64(AText);
}

TValue ParseValue(TMain_VarKind AKind, const std::string& AText) {
  switch (AKind) {
    case TMain_VarKind::vkInteger: return TValue(std::in_place_index<0>, ParseInt64(AText));
    case TMain_VarKind::vkFloat: return TValue(std::in_place_index<1>, StrToFloatDot(AText));
    case TMain_VarKind::vkString: return TValue(std::in_place_index<2>, AText);
    case TMain_VarKind::vkBit: return TValue(std::in_place_index<3>, ParseBool(AText));
  }
  throw platform::EConvertError("unknown kind");
}

// The value as the kind AKind holds it; raises EConvertError when it does
// not convert.
TValue ConvertValue(TValue&& AValue, TMain_VarKind AKind) {
  if (static_cast<size_t>(AKind) == AValue.index()) return std::move(AValue);
  switch (AKind) {
    case TMain_VarKind::vkInteger:
      if (auto* f = std::get_if<double>(&AValue)) return TValue(std::in_place_index<0>, FloatToInt64(*f));
      if (auto* s = std::get_if<std::string>(&AValue)) return TValue(std::in_place_index<0>, ParseInt64(*s));
      return TValue(std::in_place_index<0>, int64_t{std::get<bool>(AValue) ? 1 : 0});
    case TMain_VarKind::vkFloat:
      if (auto* i = std::get_if<int64_t>(&AValue)) return TValue(std::in_place_index<1>, static_cast<double>(*i));
      if (auto* s = std::get_if<std::string>(&AValue)) return TValue(std::in_place_index<1>, StrToFloatDot(*s));
      return TValue(std::in_place_index<1>, std::get<bool>(AValue) ? 1.0 : 0.0);
    case TMain_VarKind::vkString:
      if (auto* i = std::get_if<int64_t>(&AValue)) return TValue(std::in_place_index<2>, std::to_string(*i));
      if (auto* f = std::get_if<double>(&AValue)) return TValue(std::in_place_index<2>, FloatToStrDot(*f));
      return TValue(std::in_place_index<2>, std::string(std::get<bool>(AValue) ? "-1" : "0"));
    case TMain_VarKind::vkBit:
      if (auto* i = std::get_if<int64_t>(&AValue)) return TValue(std::in_place_index<3>, *i != 0);
      if (auto* f = std::get_if<double>(&AValue)) return TValue(std::in_place_index<3>, *f != 0);
      return TValue(std::in_place_index<3>, ParseBool(std::get<std::string>(AValue)));
  }
  throw platform::EConvertError("unknown kind");
}

std::string ValueTextOf(TMain_VarKind AKind, const TValue& AValue) {
  switch (AKind) {
    case TMain_VarKind::vkInteger: return std::to_string(std::get<int64_t>(AValue));
    case TMain_VarKind::vkFloat: return FloatToStrDot(std::get<double>(AValue));
    case TMain_VarKind::vkString: return std::get<std::string>(AValue);
    case TMain_VarKind::vkBit: return std::get<bool>(AValue) ? "-1" : "0";
  }
  return std::string();
}

std::string ValueText(const TMain_VarData& AVar) { return ValueTextOf(AVar.Kind, AVar.Value); }

// No value text of the other kinds is longer: a 64-bit integer, a float
// text, a bit.
constexpr size_t LongestNumberText = 24;

// Whether the variable's get-all line stays within what readers accept: one
// line longer than that would make every listing fail. Counted with the
// longest time stamp, because loading the table file gives every variable
// the current time: a variable once accepted is never skipped at a restart.
bool FitsListing(std::string_view ANameBase64, TMain_VarKind AKind, const TValue& AValue, uint16_t AQuality) {
  const auto length = [&](size_t AValueLength) {
    return storeprotocol::VarWithNameLineLength(ANameBase64.size(), KindLetter(AKind), AQuality,
                                                std::numeric_limits<int64_t>::min(), AValueLength);
  };
  if (const auto* text = std::get_if<std::string>(&AValue)) {
    return length(text->size()) <= storeprotocol::MaxReplyLineLength;
  }
  // Numbers are short; their text is formed only when the name is long.
  if (length(LongestNumberText) <= storeprotocol::MaxReplyLineLength) return true;
  return length(ValueTextOf(AKind, AValue).size()) <= storeprotocol::MaxReplyLineLength;
}

// Fills kind, value, quality and time stamp of AResult; raises on failure.
void FillResult(const TMain_VarData& AVar, TVarGetResult& AResult) {
  AResult.Kind = KindLetter(AVar.Kind);
  AResult.Value = ValueText(AVar);
  AResult.Quality = AVar.Quality;
  AResult.TimeStamp = AVar.TimeStamp;
  AResult.Result = true;
}

// ---- table file lines ----

// Bytes of the UTF-8 sequence starting at AText[i], or 0 when none starts there.
size_t Utf8SequenceAt(std::string_view AText, size_t i) {
  const auto lead = static_cast<unsigned char>(AText[i]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0x80) {
    return 0;
  }
  if (i + length > AText.size() || !platform::IsValidUtf8(AText.substr(i, length))) return 0;
  return length;
}

// A text that a plain line cannot carry: a line break splits the line, and a
// byte that is no UTF-8 would make the reader take the whole file as
// Windows-1252. (A name starting with a byte-order mark is escaped too, see
// AppendFileLine: on the first line it would be taken for the file's own.)
bool NeedsEscape(std::string_view AText) {
  return AText.find_first_of("\r\n") != std::string_view::npos || !platform::IsValidUtf8(AText);
}

// Backslash, CR and LF as \\, \r and \n; a byte that starts no UTF-8
// sequence as \xHH, and with AColon a ":" as \x3A (the name is a field the
// loader splits at ":"). The result holds no line break and is valid UTF-8.
std::string EscapeField(std::string_view AText, bool AColon) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(AText.size() + 8);
  for (size_t i = 0; i < AText.size();) {
    const char c = AText[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == ':' && AColon) {
      out += "\\x3A";
    } else {
      const size_t length = Utf8SequenceAt(AText, i);
      if (length == 0) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += Hex[byte >> 4];
        out += Hex[byte & 15];
        ++i;
        continue;
      }
      out.append(AText.substr(i, length));
      i += length;
      continue;
    }
    ++i;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of EscapeField; false for an unknown or cut escape.
bool UnescapeField(std::string_view AText, std::string& AOut) {
  AOut.clear();
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '\\') {
      AOut += AText[i];
      continue;
    }
    if (++i == AText.size()) return false;
    switch (AText[i]) {
      case '\\': AOut += '\\'; break;
      case 'r': AOut += '\r'; break;
      case 'n': AOut += '\n'; break;
      case 'x': {
        if (i + 2 >= AText.size()) return false;
        const int high = HexDigit(AText[i + 1]);
        const int low = HexDigit(AText[i + 2]);
        if (high < 0 || low < 0) return false;
        AOut += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// The five fields of one table file line.
struct TFileLine {
  std::string Name;
  std::string Kind;
  std::string Quality;
  std::string TimeStamp;
  std::string Value;
};

// False for a line that is to be skipped (fewer than five fields, a broken
// escape).
bool ParseFileLine(std::string_view ALine, TFileLine& AOut) {
  const bool escaped = ALine.starts_with(EscapedLineMarker);
  if (escaped) ALine.remove_prefix(EscapedLineMarker.size());
  std::vector<std::string> fields = SplitToStrings(ALine, ':', 5);
  if (fields.size() < 5) return false;
  AOut.Kind = std::move(fields[1]);
  AOut.Quality = std::move(fields[2]);
  AOut.TimeStamp = std::move(fields[3]);
  if (!escaped) {
    AOut.Name = std::move(fields[0]);
    AOut.Value = std::move(fields[4]);
    return true;
  }
  return UnescapeField(fields[0], AOut.Name) && UnescapeField(fields[4], AOut.Value);
}

void AppendFileLine(std::string& AContent, const std::string& AName, const char* AKind,
                    uint16_t AQuality, int64_t ATimeStamp, const std::string& AValue) {
  // The store refuses ":" in names it is sent, but an escaped line may load
  // one; plainly written, the next start would split the name there.
  const bool escaped = NeedsEscape(AName) || NeedsEscape(AValue) || AName.starts_with(Utf8Bom) ||
                       AName.find(':') != std::string::npos;
  if (escaped) {
    AContent += EscapedLineMarker;
    AContent += EscapeField(AName, true);
  } else {
    AContent += AName;
  }
  AContent += ':';
  AContent += AKind;
  AContent += ':';
  AContent += std::to_string(AQuality);
  AContent += ':';
  AContent += std::to_string(ATimeStamp);
  AContent += ':';
  AContent += escaped ? EscapeField(AValue, false) : AValue;
  AContent += "\r\n";
}

// Calls AVisit for each line; CR LF, LF and a lone CR each end a line.
template <typename Visit>
void ForEachLine(std::string_view AText, Visit AVisit) {
  size_t start = 0;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '\r' && AText[i] != '\n') continue;
    AVisit(AText.substr(start, i - start));
    if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < AText.size()) AVisit(AText.substr(start));
}

}  // namespace

// ---- lifetime ----

TMain::TMain(TLogHandler* ALogHandler, std::function<void()> ARequestEnd, std::string AStoreDir,
             std::shared_ptr<platform::StopSignal> AStop)
    : LogHandler(ALogHandler),
      FRequestEnd(std::move(ARequestEnd)),
      FStoreDir(AStoreDir.empty() ? GetProgramDir() : std::move(AStoreDir)) {
  Meldung("TMain.Create");
  const fs::path settingsFile = FStoreDir / SettingsFileName;
  Meldung("TMain.Create: Configuration=" + settingsFile.string());
  // Settings another account could change are not taken: the start fails
  // with the reason, as for a table that cannot be read.
  const platform::IniFile ini = [&] {
    try {
      return platform::ReadSettingsIni(settingsFile);
    } catch (const std::exception& e) {
      Meldung(std::string("TMain.Create: Configuration exception=") + e.what());
      throw;
    }
  }();
  Config.TCP.IP = ini.ReadString("TCP", "IP", Config.TCP.IP);
  Config.TCP.Port = ini.ReadInteger("TCP", "Port", Config.TCP.Port);
  Config.Variables.Save = ini.ReadBool("Variables", "Save", Config.Variables.Save);
  Meldung("TMain.Create: Config.TCP.IP=" + Config.TCP.IP);
  Meldung("TMain.Create: Config.TCP.Port=" + std::to_string(Config.TCP.Port));
  Meldung(std::string("TMain.Create: Config.Variables.Save=") + (Config.Variables.Save ? "-1" : "0"));
  Meldung("TMain.Create: Configuration done!");

  // A store killed during its save left its temporary table file behind,
  // hidden and as large as the table.
  for (const fs::path& stale : platform::RemoveStaleTemporaries(TableFileName())) {
    Meldung("TMain.Create: Removed stale temporary file=" + stale.string());
  }

  Meldung("TMain.Create: Init variable store");
  VariableStore = std::make_unique<TVariableStore>();
  try {
    if (Config.Variables.Save) {
      LoadVarlist();
    } else {
      DeleteTableFile();
    }
  } catch (...) {
    FreeVariables();
    throw;
  }
  Meldung("TMain.Create: Init variable store done!");

  Meldung("TMain.Create: Init TCP Server");
  try {
    FServerTCP = std::make_unique<TServerTCP>(
        [this](const std::string& ALine) { Meldung(ALine); },
        [this](const std::string& AVarName, const std::string& AKind, const std::string& AQuality,
               const std::string& ATimestamp, const std::string& AValue) {
          return SetVar(AVarName, AKind, AQuality, ATimestamp, AValue);
        },
        [this](const std::string& AVarName) { return GetVar(AVarName); },
        [this](TVarListingCursor& ACursor, size_t AMaxBytes, std::string& AReply) {
          return GetAllVarPiece(ACursor, AMaxBytes, AReply);
        },
        [this](const std::string& AVarName) { DelVar(AVarName); }, Config.TCP.IP, Config.TCP.Port, AStop);
  } catch (const std::exception& e) {
    Meldung(std::string("TMain.Create: Init TCP Server exception=") + e.what());
    // A stop request is no failure of the start: the host stops as asked.
    if (FRequestEnd && !(AStop && AStop->Signalled())) FRequestEnd();
    return;
  }
  Meldung("TMain.Create: Init TCP Server done!");
}

TMain::~TMain() {
  try {
    Shutdown();
  } catch (...) {
    // Logged by Shutdown; a host that must report it calls Shutdown itself.
  }
}

void TMain::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  try {
    Meldung("TMain.Destroy");
  } catch (...) {
  }
  // A store whose server never started has served nothing: its table is
  // the file's content minus the lines the loader skipped and with fresh
  // time stamps, so writing it back could only lose data.
  const bool served = FServerTCP != nullptr;
  // No request reaches the table after this.
  FServerTCP.reset();
  if (!served) {
    FreeVariables();
    return;
  }
  if (!Config.Variables.Save) {
    DeleteTableFile();
    FreeVariables();
    return;
  }
  try {
    SaveVarlist();
  } catch (const std::exception& e) {
    try {
      Meldung(std::string("TMain.Destroy: SaveVarlist exception=") + e.what());
    } catch (...) {
    }
    FreeVariables();
    throw;
  }
  FreeVariables();
}

uint16_t TMain::BoundPort() const { return FServerTCP ? FServerTCP->BoundPort() : 0; }

fs::path TMain::TableFileName() const { return FStoreDir / TableFileNameText; }

void TMain::DeleteTableFile() noexcept {
  std::error_code ec;
  fs::remove(TableFileName(), ec);  // a file that cannot go is left as it is
}

void TMain::FreeVariables() noexcept {
  if (!VariableStore) return;
  for (const TVariableStore_Item& item : VariableStore->Items()) {
    delete static_cast<TMain_VarData*>(item.Data);
  }
  VariableStore->Clear();
}

void TMain::Meldung(const std::string& ALine) {
  if (LogHandler) LogHandler->WriteLine(ALine);
}

// ---- table operations ----

TVarSetResult TMain::SetVar(const std::string& AVarName, const std::string& AKind,
                            const std::string& AQuality, const std::string& ATimestamp,
                            const std::string& AValue) {
  TVarSetResult result;
  TMain_VarKind kind = TMain_VarKind::vkInteger;
  if (!KindFromLetter(AKind, kind)) {
    Meldung("TMain.SetVar: Unknown type=" + AKind);
    return result;
  }
  if (AVarName.find(':') != std::string::npos) {
    Meldung("TMain.SetVar: Variable name error; Variable=" + AVarName);
    return result;
  }
  TValue value;
  try {
    value = ParseValue(kind, AValue);
  } catch (const std::exception& e) {
    Meldung(std::string("TMain.SetVar: Convert exception=") + e.what());
    return result;
  }

  // Everything is parsed and converted before anything is stored, so a
  // failing request leaves the variable exactly as it was.
  if (auto* var = static_cast<TMain_VarData*>(VariableStore->GetItem(AVarName))) {
    try {
      TValue converted = ConvertValue(std::move(value), var->Kind);
      const int64_t timeStamp = ParseTimeStamp(ATimestamp);
      const uint16_t quality = ParseQuality(AQuality);
      if (!FitsListing(var->NameBase64, var->Kind, converted, quality)) {
        Meldung("TMain.SetVar: Line too long; Variable=" + AVarName);
        return result;
      }
      var->Value = std::move(converted);
      var->TimeStamp = timeStamp;
      var->Quality = quality;
    } catch (const std::exception& e) {
      Meldung(std::string("TMain.SetVar: Write exception=") + e.what() + "; Variable=" + AVarName);
      return result;
    }
    result.Result = true;
    return result;
  }

  auto var = std::make_unique<TMain_VarData>();
  try {
    var->TimeStamp = ParseTimeStamp(ATimestamp);
    var->Quality = ParseQuality(AQuality);
  } catch (const std::exception& e) {
    Meldung(std::string("TMain.SetVar: Add exception=") + e.what() + "; Variable=" + AVarName);
    return result;
  }
  var->Kind = kind;
  var->Value = std::move(value);
  var->NameBase64 = Encode64(AVarName);
  if (!FitsListing(var->NameBase64, kind, var->Value, var->Quality)) {
    Meldung("TMain.SetVar: Line too long; Variable=" + AVarName);
    return result;
  }
  if (!VariableStore->AddItem(AVarName, var.get())) {
    Meldung("TMain.SetVar: Add variable error; Variable=" + AVarName);
    return result;
  }
  var.release();  // the index holds it now
  Meldung("TMain.SetVar: Add variable; Variable=" + AVarName);
  result.Result = true;
  return result;
}

TVarGetResult TMain::GetVar(const std::string& AVarName) {
  TVarGetResult result;
  result.Name = AVarName;
  if (AVarName.find(':') != std::string::npos) return result;
  const auto* var = static_cast<const TMain_VarData*>(VariableStore->GetItem(AVarName));
  if (!var) {
    Meldung("TMain.GetVar: Unknown variable; Variable=" + AVarName);
    return result;
  }
  try {
    FillResult(*var, result);
  } catch (const std::exception& e) {
    result.Result = false;
    Meldung(std::string("TMain.GetVar: Read exception=") + e.what() + "; Variable=" + AVarName);
  }
  return result;
}

TVarGetAllResult TMain::GetAllVar() {
  // The index's own order, walked once: the same as looking up every name of
  // the sorted name list, without the copies and searches.
  TVarGetAllResult all;
  all.Result = true;
  VariableStore->SortItems();
  all.Variables.resize(VariableStore->Count());
  size_t i = 0;
  for (const TVariableStore_Item& item : VariableStore->Items()) {
    TVarGetResult& result = all.Variables[i++];
    result.Name = item.Name;
    try {
      FillResult(*static_cast<const TMain_VarData*>(item.Data), result);
    } catch (const std::exception& e) {
      result.Result = false;
      all.Result = false;
      Meldung(std::string("TMain.GetVar: Read exception=") + e.what() + "; Variable=" + item.Name);
    }
  }
  return all;
}

bool TMain::GetAllVarPiece(TVarListingCursor& ACursor, size_t AMaxBytes, std::string& AReply) {
  size_t first = 0;
  if (ACursor.Started) {
    first = VariableStore->FirstAfter(ACursor.LastName);
  } else {
    VariableStore->SortItems();
  }
  const std::vector<TVariableStore_Item>& items = VariableStore->Items();
  // Saturated: the largest sizes mean "to the end", not a wrapped few bytes.
  const size_t limit = AMaxBytes > SIZE_MAX - AReply.size() ? SIZE_MAX : AReply.size() + AMaxBytes;
  // About 40 bytes per line besides name and value; 16-byte names and values
  // are typical.
  AReply.reserve(std::min(limit, AReply.size() + (items.size() - first) * 96));
  std::string value;
  bool ok = true;
  size_t i = first;
  // The first line whatever the size, so that every piece moves on.
  for (; i < items.size() && (i == first || AReply.size() < limit); ++i) {
    const TVariableStore_Item& item = items[i];
    // Every record is an allocation of its own: fetch records and then their
    // texts a few lines ahead, so the walk does not wait on memory each time.
    if (i + 16 < items.size()) __builtin_prefetch(items[i + 16].Data);
    if (i + 8 < items.size()) {
      const auto* ahead = static_cast<const TMain_VarData*>(items[i + 8].Data);
      __builtin_prefetch(ahead->NameBase64.data());
      if (const auto* text = std::get_if<std::string>(&ahead->Value)) __builtin_prefetch(text->data());
    }
    const auto& var = *static_cast<const TMain_VarData*>(item.Data);
    try {
      const std::string* text = &value;
      if (var.Kind == TMain_VarKind::vkString) {
        text = &std::get<std::string>(var.Value);  // no copy for the common kind
      } else {
        value = ValueText(var);
      }
      storeprotocol::AppendVarWithNameLine(AReply, var.NameBase64, KindLetter(var.Kind), var.Quality,
                                           var.TimeStamp, *text);
    } catch (const std::exception& e) {
      Meldung(std::string("TMain.GetVar: Read exception=") + e.what() + "; Variable=" + item.Name);
      ok = false;
    }
  }
  ACursor.Started = true;
  if (i > first) ACursor.LastName = items[i - 1].Name;
  ACursor.Done = i == items.size();
  return ok;
}

void TMain::DelVar(const std::string& AVarName) {
  delete static_cast<TMain_VarData*>(VariableStore->DelItem(AVarName));
}

// ---- table file ----

void TMain::LoadVarlist() {
  const fs::path file = TableFileName();
  std::error_code ec;
  const bool exists = fs::exists(file, ec);
  // A file we cannot even look at is not "not found": the stop would then
  // replace it with whatever this run holds.
  if (ec) throw platform::Exception("Cannot read file \"" + file.string() + "\": " + ec.message());
  if (!exists) {
    Meldung("TMain.LoadVarlist: File not found");
    return;
  }
  Meldung("TMain.LoadVarlist");
  // A table another account could change is not loaded, and since the start
  // fails, never overwritten either.
  std::optional<std::string> bytes;
  try {
    bytes = platform::ReadSettingsFile(file);
    if (!bytes) throw platform::Exception("Cannot read file \"" + file.string() + "\"");
  } catch (const std::exception& e) {
    Meldung(std::string("TMain.LoadVarlist: Exception=") + e.what());
    throw;
  }
  const std::string text = platform::DecodeText(*bytes);
  const int64_t now = GetUnixTime();
  TFileLine line;
  ForEachLine(text, [&](std::string_view ALine) {
    if (!ParseFileLine(ALine, line)) return;
    Meldung("TMain.LoadVarlist: Variable=" + line.Name + " Type=" + line.Kind + " Value=" + line.Value);
    uint16_t quality = 0;
    try {
      quality = ParseQuality(line.Quality);
    } catch (const platform::EConvertError&) {
      quality = 0;
    }
    if (VariableStore->GetItem(line.Name)) return;  // the first line of a name wins
    TMain_VarKind kind = TMain_VarKind::vkBit;  // any other kind text reads as a bit
    KindFromLetter(line.Kind, kind);
    auto var = std::make_unique<TMain_VarData>();
    try {
      var->Value = ParseValue(kind, line.Value);
    } catch (const std::exception&) {
      return;
    }
    var->Kind = kind;
    var->Quality = quality;
    var->TimeStamp = now;
    var->NameBase64 = Encode64(line.Name);
    // Only a hand-made line can be this long; listed, it would fail every
    // listing.
    if (!FitsListing(var->NameBase64, kind, var->Value, quality)) {
      Meldung("TMain.LoadVarlist: Line too long; Variable=" + line.Name);
      return;
    }
    if (VariableStore->AddItem(line.Name, var.get())) var.release();
  });
}

void TMain::SaveVarlist() {
  Meldung("TMain.SaveVarlist");
  VariableStore->SortItems();
  std::string content;
  for (const TVariableStore_Item& item : VariableStore->Items()) {
    const auto& var = *static_cast<const TMain_VarData*>(item.Data);
    const std::string value = ValueText(var);
    const char* kind = KindLetter(var.Kind);
    Meldung("TMain.SaveVarlist: Variable=" + item.Name + " Type=" + kind + " Value=" + value);
    AppendFileLine(content, item.Name, kind, var.Quality, var.TimeStamp, value);
  }
  // Temporary file and rename: a crash leaves the old table or the new one.
  platform::WriteFileAtomic(TableFileName(), content);
}
