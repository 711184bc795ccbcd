// OPC item values: construction, conversions and the value text.
#include "platform/opc/OpcValue.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/Exception.h"

namespace platform::opc {

namespace {

// 1899-12-30 to 1970-01-01 in days.
constexpr double OleEpochOffsetDays = 25569.0;

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3". Two doubles that
// differ only beyond that share one text, so the text can't always restore the exact value.
std::string RealText(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// Builds its message with AsString, which calls none of the As... conversions that end here, so a
// failure can't recurse.
[[noreturn]] void CannotConvert(const TOpcValue& v, const char* to) {
  throw EConvertError("Cannot convert the value '" + v.AsString() + "' (type " + std::to_string(v.VarType()) +
                      ") to " + to);
}

}  // namespace

// Noon on 1970-01-01 is 43200000 ms, half a day, and gives 25569.5.
double UnixMsToOleDate(int64_t unixMs) { return static_cast<double>(unixMs) / 86400000.0 + OleEpochOffsetDays; }

// Rounds rather than truncates, because a day fraction is seldom exact in binary and truncation
// could lose a millisecond.
int64_t OleDateToUnixMs(double days) { return std::llround((days - OleEpochOffsetDays) * 86400000.0); }

TOpcValue TOpcValue::Bool(bool v) {
  TOpcValue r;
  r.FType = VarType::Boolean;
  r.FData = v;
  return r;
}

// The type is only a tag: the payload stays an int64_t and is not checked against the tag's range.
// Equality compares the tag too, so 5 as Smallint differs from 5 as Integer.
TOpcValue TOpcValue::Int(int64_t v, uint16_t type) {
  TOpcValue r;
  r.FType = type;
  r.FData = v;
  return r;
}

TOpcValue TOpcValue::UInt(uint64_t v, uint16_t type) {
  TOpcValue r;
  r.FType = type;
  r.FData = v;
  return r;
}

TOpcValue TOpcValue::Real(double v, uint16_t type) {
  TOpcValue r;
  r.FType = type;
  r.FData = v;
  return r;
}

TOpcValue TOpcValue::Text(std::string v, uint16_t type) {
  TOpcValue r;
  r.FType = type;
  r.FData = std::move(v);
  return r;
}

// AsString takes a double from any value tagged Date, so that tag must always come with a Real
// payload.
TOpcValue TOpcValue::DateOle(double days) { return Real(days, VarType::Date); }

// Stored like a text, but the Unknown tag keeps AsInt64 and AsDouble from parsing it: "12" raises
// here and converts as UString.
TOpcValue TOpcValue::Other(std::string text, uint16_t type) { return Text(std::move(text), type); }

// Integer elements give the tag 0x2003. An array of dates is therefore not equal to Date and takes
// the array path in AsString.
TOpcValue TOpcValue::ArrayOf(uint16_t elementType, std::vector<TOpcValue> elements) {
  TOpcValue r;
  r.FType = static_cast<uint16_t>(VarType::Array | elementType);
  r.FData = std::move(elements);
  return r;
}

// A value that is no array yields a shared empty vector, so callers can loop without checking.
// Otherwise the reference points into this value and lives no longer than it.
const std::vector<TOpcValue>& TOpcValue::Elements() const {
  static const std::vector<TOpcValue> none;
  const auto* p = std::get_if<std::vector<TOpcValue>>(&FData);
  return p != nullptr ? *p : none;
}

int64_t TOpcValue::AsInt64() const {
  // True is -1, as in OLE automation.
  if (const auto* b = std::get_if<bool>(&FData)) return *b ? -1 : 0;
  if (const auto* i = std::get_if<int64_t>(&FData)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&FData)) {
    if (*u > static_cast<uint64_t>(INT64_MAX)) CannotConvert(*this, "a 64-bit integer");
    return static_cast<int64_t>(*u);
  }
  if (const auto* d = std::get_if<double>(&FData)) {
    // The bound lies just below 2^63, beyond which llround has no defined result. Dates are
    // refused although they are stored as doubles.
    if (FType == VarType::Date || !std::isfinite(*d) || std::fabs(*d) >= 9.2e18) CannotConvert(*this, "an integer");
    return std::llround(*d);
  }
  if (const auto* s = std::get_if<std::string>(&FData)) {
    if (FType == VarType::OleStr || FType == VarType::String || FType == VarType::UString) {
      // strtoll reports overflow only through errno and never clears it, so an old error would
      // reject a good number.
      errno = 0;
      char* end = nullptr;
      const long long v = std::strtoll(s->c_str(), &end, 10);
      // "12x" stops at the x and is refused. The empty text needs its own test, since there the
      // end pointer already stands on the terminator.
      if (!s->empty() && end != nullptr && *end == '\0' && errno == 0) return v;
    }
  }
  CannotConvert(*this, "an integer");
}

uint64_t TOpcValue::AsUInt64() const {
  // Returned directly because AsInt64 refuses values above INT64_MAX.
  if (const auto* u = std::get_if<uint64_t>(&FData)) return *u;
  const int64_t v = AsInt64();
  if (v < 0) CannotConvert(*this, "an unsigned integer");
  return static_cast<uint64_t>(v);
}

double TOpcValue::AsDouble() const {
  if (const auto* d = std::get_if<double>(&FData)) return *d;
  if (const auto* i = std::get_if<int64_t>(&FData)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<uint64_t>(&FData)) return static_cast<double>(*u);
  if (const auto* b = std::get_if<bool>(&FData)) return *b ? -1.0 : 0.0;
  if (const auto* s = std::get_if<std::string>(&FData)) {
    if (FType == VarType::OleStr || FType == VarType::String || FType == VarType::UString) {
      char* end = nullptr;
      const double v = std::strtod(s->c_str(), &end);
      if (!s->empty() && end != nullptr && *end == '\0') return v;
    }
  }
  CannotConvert(*this, "a floating-point number");
}

bool TOpcValue::AsBoolean() const {
  if (const auto* b = std::get_if<bool>(&FData)) return *b;
  if (const auto* s = std::get_if<std::string>(&FData)) {
    if (*s == "True" || *s == "true" || *s == "1" || *s == "-1") return true;
    if (*s == "False" || *s == "false" || *s == "0") return false;
    CannotConvert(*this, "a Boolean");
  }
  // AsDouble would raise for these as well; testing here makes the message name a Boolean.
  if (IsEmpty() || IsArray()) CannotConvert(*this, "a Boolean");
  return AsDouble() != 0.0;
}

std::string TOpcValue::AsString() const {
  if (FType == VarType::Date) {
    const int64_t ms = OleDateToUnixMs(std::get<double>(FData));
    // Rounds down, also before 1970: -1 ms gives second -1, and the milliseconds below become 999,
    // so the text ends in 23:59:59.999.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(((ms % 1000) + 1000) % 1000));
    return text;
  }
  return std::visit(
      [this](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return RealText(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          std::string text = "[";
          // Nested arrays recurse through AsString. Texts are not quoted, so an element containing
          // ", " looks like two.
          for (size_t i = 0; i < v.size(); ++i) text += (i > 0 ? ", " : "") + v[i].AsString();
          (void)this;
          return text + "]";
        }
      },
      FData);
}

}  // namespace platform::opc
