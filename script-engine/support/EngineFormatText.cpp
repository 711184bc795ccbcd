// Format directives, numeric pictures, edit masks and date reading. Numbers
// go through one decimal form (the value's 15 significant digits) so that
// every routine rounds the same way FloatToStr shows the value.
#include "script-engine/support/EngineFormatText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"

namespace {

// value = 0.Digits * 10^Point: Digits holds no trailing zeros; empty for 0.
struct TDecimal {
  // Also set for negative zero, so code that writes a minus first checks that Digits is not empty.
  bool Negative = false;
  std::string Digits;
  int Point = 0;
};

// Splits a value into sign, digits and point: 1234.5 becomes digits "12345" with Point 4. The
// digits of infinity and NaN stay empty, so callers that can meet them must handle them first.
TDecimal ToDecimal(double Value) {
  TDecimal d;
  d.Negative = std::signbit(Value);
  if (Value == 0 || !std::isfinite(Value)) return d;
  char buffer[64];
  // 14 decimals after the leading digit make 15 significant digits. Later rounding works on these,
  // not on the binary value, so 1.005 rounds to 1.01 at two decimals.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(Value), std::chars_format::scientific, 14);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') d.Digits += c;
  }
  int exponent = 0;
  std::string_view exponentText = text.substr(e + 1);
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  // Scientific form has one digit before the point and this form has none, hence the extra 1.
  d.Point = exponent + 1;
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

// Keeps the first Keep digits, rounding half away from zero.
void RoundAt(TDecimal& D, int Keep) {
  // There is nothing to cut; DigitAt supplies zeros for places past the end.
  if (Keep >= static_cast<int>(D.Digits.size())) return;
  // The cut lies at least one place above the first digit, so the value is less than half a unit
  // there and becomes zero.
  if (Keep < 0) {
    D.Digits.clear();
    return;
  }
  // Keep may be 0 here: 0.005 at two decimals has digits "5" and Point -2, and rounds up to digits
  // "1" with Point -1, which is 0.01.
  const bool up = D.Digits[static_cast<size_t>(Keep)] >= '5';
  D.Digits.resize(static_cast<size_t>(Keep));
  if (up) {
    int i = Keep - 1;
    while (i >= 0 && D.Digits[static_cast<size_t>(i)] == '9') {
      D.Digits[static_cast<size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++D.Digits[static_cast<size_t>(i)];
    } else {
      // All kept digits were nines, so the number gains a place: 9.99 cut to two digits becomes
      // digits "1" with Point 2, which is 10.
      D.Digits.insert(D.Digits.begin(), '1');
      ++D.Point;
    }
  }
  while (!D.Digits.empty() && D.Digits.back() == '0') D.Digits.pop_back();
  if (D.Digits.empty()) D.Point = 0;
}

// Places outside the stored digits read as zero, both the stripped ones at the end and, for a
// negative index, those between the point and the first digit.
char DigitAt(const TDecimal& D, int Index) {
  return Index >= 0 && Index < static_cast<int>(D.Digits.size()) ? D.Digits[static_cast<size_t>(Index)] : '0';
}

// Integer digits of a rounded decimal ("" for a value below 1).
std::u16string IntegerDigits(const TDecimal& D) {
  std::u16string out;
  // Point may exceed the number of digits; 1200 has digits "12" and Point 4, and DigitAt fills in
  // the two zeros.
  for (int i = 0; i < D.Point; ++i) out += static_cast<char16_t>(DigitAt(D, i));
  return out;
}

std::u16string GroupThousands(std::u16string_view Digits, char16_t Separator) {
  std::u16string out;
  for (size_t i = 0; i < Digits.size(); ++i) {
    // A separator goes where a multiple of three digits remains, never in front: "1234567" gets it
    // before index 1 and index 4.
    if (i > 0 && (Digits.size() - i) % 3 == 0) out += Separator;
    out += Digits[i];
  }
  return out;
}

std::u16string FixedText(double Value, int Decimals, bool Thousands, const TfsFormatSettings& S) {
  if (!std::isfinite(Value)) return fsFloatToStr(Value, 15, S.DecimalSeparator);
  TDecimal d = ToDecimal(Value);
  // Keep counts from the first significant digit, so Point turns a number of decimals into a
  // number of digits.
  RoundAt(d, d.Point + Decimals);
  std::u16string integer = IntegerDigits(d);
  if (integer.empty()) integer = u"0";
  // A value that rounds to zero loses its minus: -0.001 at two decimals gives "0.00".
  std::u16string out = d.Negative && !d.Digits.empty() ? u"-" : u"";
  out += Thousands ? GroupThousands(integer, S.ThousandSeparator) : integer;
  if (Decimals > 0) {
    out += S.DecimalSeparator;
    // Point can be negative, as for 0.01 with Point -1: index -1 reads "0" and index 0 reads "1".
    for (int i = 0; i < Decimals; ++i) out += static_cast<char16_t>(DigitAt(d, d.Point + i));
  }
  return out;
}

// Writes one digit before the separator, Precision digits in all, and an exponent with a sign and
// at least three digits: 1234.5 at precision 3 gives "1.23E+003".
std::u16string ScientificText(double Value, int Precision, const TfsFormatSettings& S) {
  if (!std::isfinite(Value)) return fsFloatToStr(Value, 15, S.DecimalSeparator);
  TDecimal d = ToDecimal(Value);
  RoundAt(d, Precision);
  std::u16string out = d.Negative && !d.Digits.empty() ? u"-" : u"";
  out += static_cast<char16_t>(DigitAt(d, 0));
  if (Precision > 1) {
    out += S.DecimalSeparator;
    for (int i = 1; i < Precision; ++i) out += static_cast<char16_t>(DigitAt(d, i));
  }
  // Read after rounding, since a carry moves Point. Zero has no digits and gets exponent 0.
  const int exponent = d.Digits.empty() ? 0 : d.Point - 1;
  out += exponent < 0 ? u"E-" : u"E+";
  const std::u16string digits = fsIntToStr(exponent < 0 ? -exponent : exponent);
  out.append(digits.size() < 3 ? 3 - digits.size() : 0, u'0');
  out += digits;
  return out;
}

std::u16string HexText(uint64_t Value, int MinDigits) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  // Runs at least once, so that 0 gives "0" and not an empty text.
  do {
    out.insert(out.begin(), kHex[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  // A negative MinDigits, meaning no precision was given, adds nothing.
  if (static_cast<int>(out.size()) < MinDigits) out.insert(0, static_cast<size_t>(MinDigits) - out.size(), u'0');
  return out;
}

// ---- Format ----

class TFormatter {
 public:
  // Keeps views and a reference, not copies, so the format, the arguments and the settings must
  // outlive the formatter.
  TFormatter(std::u16string_view Fmt, std::span<const Variant> Args, const TfsFormatSettings& S)
      : FFmt(Fmt), FArgs(Args), FSettings(S) {}

  std::u16string Run() {
    std::u16string out;
    size_t i = 0;
    while (i < FFmt.size()) {
      const char16_t c = FFmt[i++];
      if (c != u'%') {
        out += c;
        continue;
      }
      // A lone "%" at the end is an error rather than text.
      if (i >= FFmt.size()) throw Invalid();
      if (FFmt[i] == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      Directive(i, out);
    }
    return out;
  }

 private:
  EfsConvertError Invalid() const {
    return EfsConvertError(fsFormat(u"Format '%s' invalid or incompatible with argument", {FFmt}));
  }
  EfsConvertError Missing() const { return EfsConvertError(fsFormat(u"No argument for format '%s'", {FFmt})); }

  // Hands out arguments in order and is shared by values and "*", so a width or precision given by
  // "*" takes its argument before the value does.
  const Variant& NextArg() {
    if (FNext >= FArgs.size()) throw Missing();
    return FArgs[FNext++];
  }

  static bool IsIntegerArg(const Variant& V) { return V.IsOrdinal() || V.IsEmpty() || V.IsNull() || OtherKind(V); }
  // Kinds the argument list has no entry for count as the integer 0.
  static bool OtherKind(const Variant& V) {
    return !V.IsOrdinal() && !V.IsFloat() && !V.IsDate() && !V.IsText() && !V.IsBoolean() && !V.IsEmpty() &&
           !V.IsNull();
  }
  // Empty, null and the other accepted kinds have no integer value and read as 0.
  static int64_t IntegerOf(const Variant& V) { return V.IsOrdinal() ? V.AsInt64() : 0; }

  // A number or "*" (the next argument); -1 when there is neither.
  int ReadNumber(size_t& I) {
    if (I < FFmt.size() && FFmt[I] == u'*') {
      ++I;
      const Variant& arg = NextArg();
      if (!IsIntegerArg(arg) || IntegerOf(arg) > kMaxWidth) throw Invalid();
      // Negative arguments all become -1, which Directive treats as no number given.
      return static_cast<int>(std::max<int64_t>(IntegerOf(arg), -1));
    }
    if (I >= FFmt.size() || FFmt[I] < u'0' || FFmt[I] > u'9') return -1;
    int64_t value = 0;
    while (I < FFmt.size() && FFmt[I] >= u'0' && FFmt[I] <= u'9') {
      value = value * 10 + (FFmt[I] - u'0');
      // Checked at each digit, so value stays far below the limit of its type however long the
      // number is.
      if (value > kMaxWidth) throw Invalid();
      ++I;
    }
    return static_cast<int>(value);
  }

  void Directive(size_t& I, std::u16string& Out) {
    int number = ReadNumber(I);
    if (I < FFmt.size() && FFmt[I] == u':') {
      ++I;
      if (number < 0) number = 0;
      // Later directives go on from here: after "%1:s" a plain "%s" takes argument 2. The range is
      // checked in NextArg.
      FNext = static_cast<size_t>(number);
      number = -1;
    }
    bool left = false;
    // The minus must come before the width, so it is looked for only while no width has been read.
    if (number < 0 && I < FFmt.size() && FFmt[I] == u'-') {
      left = true;
      ++I;
    }
    const int width = number >= 0 ? number : ReadNumber(I);
    int precision = -1;
    if (I < FFmt.size() && FFmt[I] == u'.') {
      ++I;
      // A point without a number means precision 0, unlike no point at all, which leaves -1 and
      // lets Convert choose its default.
      precision = std::max(ReadNumber(I), 0);
    }
    if (I >= FFmt.size()) throw Invalid();
    const char16_t type = fsUpCaseChar(FFmt[I++]);
    std::u16string text = Convert(type, precision);
    // Width only pads; a longer text is never cut.
    if (width > static_cast<int>(text.size())) {
      const size_t pad = static_cast<size_t>(width) - text.size();
      if (left) {
        text.append(pad, u' ');
      } else {
        text.insert(0, pad, u' ');
      }
    }
    Out += text;
  }

  std::u16string Convert(char16_t Type, int Precision) {
    switch (Type) {
      case u'D':
      case u'U':
      case u'X':
      case u'P': {
        const Variant& arg = NextArg();
        if (!IsIntegerArg(arg)) throw Invalid();
        const int64_t value = IntegerOf(arg);
        // Values not held as 64-bit are cut to 32 bits for the unsigned and hexadecimal forms, so
        // that -1 gives "FFFFFFFF" and not sixteen digits.
        const bool wide = arg.VarType() == varInt64;
        if (Type == u'P') return HexText(static_cast<uint32_t>(value), 8);
        if (Type == u'X') {
          return HexText(wide ? static_cast<uint64_t>(value) : static_cast<uint32_t>(value), Precision);
        }
        uint64_t magnitude = 0;
        bool negative = false;
        if (Type == u'U') {
          magnitude = wide ? static_cast<uint64_t>(value) : static_cast<uint32_t>(value);
        } else {
          negative = value < 0;
          // Negated as unsigned, because the lowest int64_t has no positive counterpart and
          // negating it as signed would overflow.
          magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        }
        std::u16string digits;
        do {
          digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
          magnitude /= 10;
        } while (magnitude != 0);
        // Precision is a minimum number of digits, without the sign: "%.3d" with -5 gives "-005".
        if (static_cast<int>(digits.size()) < Precision) {
          digits.insert(0, static_cast<size_t>(Precision) - digits.size(), u'0');
        }
        return negative ? u"-" + digits : digits;
      }
      case u'E':
      case u'F':
      case u'G':
      case u'N':
      case u'M': {
        const Variant& arg = NextArg();
        // Integers are not converted here: a whole-number argument for a floating directive is an
        // error.
        if (!arg.IsFloat() && !arg.IsDate()) throw Invalid();
        const double value = arg.AsDouble();
        // Digits beyond the 15 that ToDecimal keeps are written as zeros.
        if (Type == u'E') return ScientificText(value, std::clamp(Precision < 0 ? 15 : Precision, 1, 18), FSettings);
        if (Type == u'G') {
          return fsFloatToStr(value, std::clamp(Precision < 0 ? 15 : Precision, 1, 17), FSettings.DecimalSeparator);
        }
        const int decimals = std::clamp(Precision < 0 ? 2 : Precision, 0, 18);
        return FixedText(value, decimals, Type != u'F', FSettings);
      }
      case u'S': {
        const Variant& arg = NextArg();
        if (!arg.IsText()) throw Invalid();
        std::u16string_view text = arg.TextView();
        // For text the precision is a maximum length, counted in UTF-16 units.
        if (Precision >= 0 && static_cast<size_t>(Precision) < text.size()) text = text.substr(0, Precision);
        return std::u16string(text);
      }
      default:
        throw Invalid();
    }
  }

  // Widths and precisions beyond this are a script error, not a request
  // for a gigabyte of blanks.
  static constexpr int64_t kMaxWidth = 65535;

  std::u16string_view FFmt;
  std::span<const Variant> FArgs;
  const TfsFormatSettings& FSettings;
  // Index of the argument the next directive takes; an explicit index sets it anew.
  size_t FNext = 0;
};

// ---- FormatFloat ----

struct TPicture {
  // The section itself, since ApplyPicture walks it again to place the digits. It is a view into
  // the caller's format.
  std::u16string_view Text;
  int IntPlaces = 0;      // digit placeholders before the point
  int MinInt = 0;         // of these, from the first "0" on
  int MinDecimals = 0;    // "0" placeholders after the point (up to the last "0")
  int MaxDecimals = 0;    // all placeholders after the point
  bool Thousands = false;
  bool Scientific = false;
  int ExponentDigits = 0;
};

// Quoted text in a picture: the index after the closing quote.
size_t SkipQuoted(std::u16string_view F, size_t I) {
  // An opening quote without a partner makes the rest of the picture quoted text.
  const size_t close = F.find(F[I], I + 1);
  return close == std::u16string_view::npos ? F.size() : close + 1;
}

bool IsExponentAt(std::u16string_view F, size_t I) {
  // An "E" counts as an exponent only with a sign behind it; otherwise it is plain text.
  return (F[I] == u'E' || F[I] == u'e') && I + 1 < F.size() && (F[I + 1] == u'+' || F[I + 1] == u'-');
}

// First of two passes: it counts the placeholders, because the rounding and the first digit's
// place must be known before anything is written. "#,##0.00" gives IntPlaces 4, MinInt 1, two
// decimals for both limits, and Thousands. ApplyPicture must read the characters by the same
// rules.
TPicture AnalysePicture(std::u16string_view F) {
  TPicture p;
  p.Text = F;
  bool afterPoint = false;
  bool seenZero = false;
  for (size_t i = 0; i < F.size();) {
    const char16_t c = F[i];
    if (c == u'\'' || c == u'"') {
      i = SkipQuoted(F, i);
      continue;
    }
    if (IsExponentAt(F, i)) {
      if (!p.Scientific) {
        p.Scientific = true;
        size_t j = i + 2;
        while (j < F.size() && F[j] == u'0') ++j;
        p.ExponentDigits = std::min<int>(static_cast<int>(j - i - 2), 4);
        i = j;
        continue;
      }
    }
    if (p.Scientific) {
      // Placeholders after the exponent are not counted; ApplyPicture copies them as text.
      ++i;
      continue;
    }
    if (c == u'0' || c == u'#') {
      if (afterPoint) {
        ++p.MaxDecimals;
        // An optional place before a "0" becomes required: "0.#0" has MinDecimals 2.
        if (c == u'0') p.MinDecimals = p.MaxDecimals;
      } else {
        ++p.IntPlaces;
        if (c == u'0') seenZero = true;
        // Once a "0" is met, each later integer placeholder counts, "#" included, so "0##" shows
        // at least three digits.
        if (seenZero) ++p.MinInt;
      }
    } else if (c == u'.' && !afterPoint) {
      afterPoint = true;
    } else if (c == u',' && !afterPoint) {
      p.Thousands = true;
    }
    ++i;
  }
  return p;
}

// Rounds the value to the picture's places, prepares the integer and fraction digits, then walks
// the picture and fills them in. Magnitude is the absolute value; Minus says whether a sign is
// wanted.
std::u16string ApplyPicture(const TPicture& P, double Magnitude, bool Minus, const TfsFormatSettings& S) {
  TDecimal d = ToDecimal(Magnitude);
  std::u16string integer;
  std::u16string fraction;
  int exponent = 0;
  if (P.Scientific) {
    const int intPlaces = std::max(P.IntPlaces, 1);
    RoundAt(d, intPlaces + P.MaxDecimals);
    if (!d.Digits.empty()) {
      // Moves the point so that the integer placeholders are filled and the rest goes to the
      // exponent: 12345 in "0.00E+00" keeps digits "123", exponent 5 - 1 = 4, and gives
      // "1.23E+04".
      exponent = d.Point - intPlaces;
      d.Point = intPlaces;
    }
  } else {
    RoundAt(d, d.Point + P.MaxDecimals);
  }
  integer = IntegerDigits(d);
  // Fills up to the required places, so 12 in "0000" becomes "0012". A value below 1 has no
  // integer digits, and "#.00" then starts with the separator.
  if (static_cast<int>(integer.size()) < P.MinInt) integer.insert(0, static_cast<size_t>(P.MinInt) - integer.size(), u'0');
  for (int i = 0; i < P.MaxDecimals; ++i) fraction += static_cast<char16_t>(DigitAt(d, d.Point + i));
  while (static_cast<int>(fraction.size()) > P.MinDecimals && fraction.back() == u'0') fraction.pop_back();

  std::u16string out;
  // The sign goes before the whole picture, in front of any leading text, and is left out when the
  // value rounded to zero.
  if (Minus && !d.Digits.empty()) out += u'-';
  const std::u16string_view F = P.Text;
  const int digits = static_cast<int>(integer.size());
  int intPlace = 0;    // integer placeholders met so far
  int nextDigit = 0;   // next integer digit to write
  int fracPlace = 0;
  bool afterPoint = false;
  bool exponentDone = false;
  auto emitDigit = [&](int Index) {
    out += integer[static_cast<size_t>(Index)];
    // Grouping counts the digits still to come, so it does not depend on where the picture has its
    // commas.
    const int remaining = digits - Index - 1;
    if (P.Thousands && remaining > 0 && remaining % 3 == 0) out += S.ThousandSeparator;
  };
  for (size_t i = 0; i < F.size();) {
    const char16_t c = F[i];
    if (c == u'\'' || c == u'"') {
      const size_t close = F.find(c, i + 1);
      const size_t stop = close == std::u16string_view::npos ? F.size() : close;
      out += F.substr(i + 1, stop - i - 1);
      i = stop == F.size() ? stop : stop + 1;
      continue;
    }
    if (P.Scientific && !exponentDone && IsExponentAt(F, i)) {
      exponentDone = true;
      out += F[i];
      // "E+" writes a sign in both cases, "E-" only for a negative exponent.
      if (exponent < 0 || F[i + 1] == u'+') out += exponent < 0 ? u'-' : u'+';
      std::u16string e = fsIntToStr(exponent < 0 ? -exponent : exponent);
      if (static_cast<int>(e.size()) < P.ExponentDigits) e.insert(0, static_cast<size_t>(P.ExponentDigits) - e.size(), u'0');
      out += e;
      i += 2;
      while (i < F.size() && F[i] == u'0') ++i;
      continue;
    }
    if ((c == u'0' || c == u'#') && !exponentDone) {
      if (afterPoint) {
        // Optional places whose zeros were dropped write nothing.
        if (fracPlace < static_cast<int>(fraction.size())) out += fraction[static_cast<size_t>(fracPlace)];
        ++fracPlace;
      } else {
        // The first placeholder takes the digits the picture has no room for.
        const int placesLeft = P.IntPlaces - intPlace;
        if (intPlace == 0) {
          while (digits - nextDigit > placesLeft) emitDigit(nextDigit++);
        }
        // A placeholder writes a digit only once as many digits as places remain, which aligns the
        // number to the right: in "000-0000" the value 5551234 gives "555-1234", and in "####" the
        // value 12 leaves the first two places empty.
        if (digits - nextDigit == placesLeft) emitDigit(nextDigit++);
        ++intPlace;
      }
      ++i;
      continue;
    }
    if (c == u'.' && !afterPoint && !exponentDone) {
      afterPoint = true;
      // Digits of a picture without integer placeholders go before the point.
      while (nextDigit < digits) emitDigit(nextDigit++);
      // The separator disappears with the last decimal: 5 in "0.##" gives "5".
      if (!fraction.empty()) out += S.DecimalSeparator;
      ++i;
      continue;
    }
    if (c == u',' && !afterPoint && !exponentDone) {
      // A comma before the point only switches grouping on and is not copied.
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  while (nextDigit < digits) emitDigit(nextDigit++);
  return out;
}

// Sections split at ";" outside quotes.
std::vector<std::u16string_view> SplitSections(std::u16string_view F) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < F.size();) {
    if (F[i] == u'\'' || F[i] == u'"') {
      // Steps over quoted text whole, so a ";" inside it does not split.
      i = SkipQuoted(F, i);
      continue;
    }
    if (F[i] == u';') {
      out.push_back(F.substr(start, i - start));
      start = i + 1;
      // The third section takes all the rest, including further ";" characters.
      if (out.size() == 2) break;
    }
    ++i;
  }
  // Runs for an empty format too, so there is at least one section to index.
  out.push_back(F.substr(start));
  return out;
}

// ---- edit masks ----

struct TMaskPos {
  bool Literal = true;
  char16_t Char = u' ';
  int CaseMode = 0;  // 1 upper, -1 lower
};

}  // namespace

std::u16string fsFormatVariants(std::u16string_view Fmt, std::span<const Variant> Args,
                                const TfsFormatSettings& Settings) {
  return TFormatter(Fmt, Args, Settings).Run();
}

std::u16string fsFormatFloat(std::u16string_view Format, double Value, const TfsFormatSettings& Settings) {
  const std::vector<std::u16string_view> sections = SplitSections(Format);
  // Infinity and NaN have no digits to place in a picture.
  if (!std::isfinite(Value) || Format.empty()) return fsFloatToStr(Value, 15, Settings.DecimalSeparator);
  std::u16string_view section = sections[0];
  bool minus = Value < 0;
  // Only an exact zero selects the third section; a small value that rounds to zero keeps the
  // section of its sign. An empty second or third section falls back to the first.
  if (Value == 0 && sections.size() > 2 && !sections[2].empty()) {
    section = sections[2];
  } else if (Value < 0 && sections.size() > 1 && !sections[1].empty()) {
    section = sections[1];
    // The section for negative values brings its own sign, such as brackets: -5 in "0;(0)" gives
    // "(5)".
    minus = false;
  }
  if (section.empty()) return fsFloatToStr(Value, 15, Settings.DecimalSeparator);
  const TPicture picture = AnalysePicture(section);
  // Large values switch to the general form instead of a long row of digits; a picture with an
  // exponent has no such limit.
  if (!picture.Scientific && std::fabs(Value) >= 1e18) return fsFloatToStr(Value, 15, Settings.DecimalSeparator);
  return ApplyPicture(picture, std::fabs(Value), minus, Settings);
}

std::u16string fsFormatMaskText(std::u16string_view EditMask, std::u16string_view Value,
                                const TfsFormatSettings& Settings) {
  // Fields: the mask, the save-literals flag, the blank character. A ";"
  // escaped by "\" belongs to the mask.
  size_t maskEnd = EditMask.size();
  for (size_t i = 0; i < EditMask.size(); ++i) {
    if (EditMask[i] == u'\\') {
      // Skips the escaped character, so that an escaped ";" does not end the mask.
      ++i;
    } else if (EditMask[i] == u';') {
      maskEnd = i;
      break;
    }
  }
  const std::u16string_view mask = EditMask.substr(0, maskEnd);
  // Literals count as part of Value unless the second field starts with "0"; a mask without that
  // field saves them.
  const bool saveLiterals = maskEnd + 1 >= EditMask.size() || EditMask[maskEnd + 1] != u'0';

  // The mask is first turned into one entry per output character, so that the two ways of filling
  // it below share the same parsing.
  std::vector<TMaskPos> positions;
  bool rightAlign = false;
  int caseMode = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    const char16_t c = mask[i];
    switch (c) {
      case u'!':
        rightAlign = true;
        continue;
      case u'>':
        caseMode = 1;
        continue;
      case u'<':
        // "<>" ends case conversion, so it has to be recognised before a single "<", which starts
        // lower case.
        if (i + 1 < mask.size() && mask[i + 1] == u'>') {
          caseMode = 0;
          ++i;
        } else {
          caseMode = -1;
        }
        continue;
      case u'\\':
        // The next character is taken literally even if it is a mask character; a backslash at the
        // very end is ignored.
        if (i + 1 < mask.size()) positions.push_back(TMaskPos{true, mask[++i], 0});
        continue;
      case u'L':
      case u'l':
      case u'A':
      case u'a':
      case u'C':
      case u'c':
      case u'0':
      case u'9':
      case u'#':
        // Each slot keeps the case mode in force at its place, so a mask can change case midway.
        positions.push_back(TMaskPos{false, c, caseMode});
        continue;
      case u':':
        positions.push_back(TMaskPos{true, Settings.TimeSeparator, 0});
        continue;
      case u'/':
        positions.push_back(TMaskPos{true, Settings.DateSeparator, 0});
        continue;
      case u'_':
        positions.push_back(TMaskPos{true, u' ', 0});
        continue;
      default:
        positions.push_back(TMaskPos{true, c, 0});
        continue;
    }
  }

  auto cased = [](char16_t C, int Mode) { return Mode > 0 ? fsUpCaseChar(C) : Mode < 0 ? fsLowCaseChar(C) : C; };
  std::u16string out;
  if (saveLiterals) {
    for (size_t i = 0; i < positions.size(); ++i) {
      const TMaskPos& p = positions[i];
      if (p.Literal) {
        out += p.Char;
      } else {
        // Value already holds the literals, so it is read at the same index as the output; its own
        // characters at literal places are passed over for the mask's. A short Value leaves
        // blanks.
        out += i < Value.size() ? cased(Value[i], p.CaseMode) : u' ';
      }
    }
    return out;
  }
  const size_t slots = static_cast<size_t>(
      std::count_if(positions.begin(), positions.end(), [](const TMaskPos& p) { return !p.Literal; }));
  // Right-aligned data leaves the first slots blank.
  size_t skip = rightAlign && Value.size() < slots ? slots - Value.size() : 0;
  size_t next = 0;
  for (const TMaskPos& p : positions) {
    if (p.Literal) {
      out += p.Char;
    } else if (skip > 0) {
      --skip;
      out += u' ';
    } else {
      // Value holds only the data, so it advances only at slots: "12" in "!999;0" leaves one slot
      // blank and gives " 12". Characters beyond the last slot are dropped.
      out += next < Value.size() ? cased(Value[next++], p.CaseMode) : u' ';
    }
  }
  return out;
}

namespace {

// Reads up to MaxParts numbers split by Separator from S at I. Blanks are
// not skipped inside.
bool ReadNumbers(std::u16string_view S, size_t& I, char16_t Separator, size_t MaxParts, std::vector<int32_t>& Parts,
                 std::vector<int>& Lengths) {
  for (;;) {
    size_t start = I;
    int64_t value = 0;
    while (I < S.size() && S[I] >= u'0' && S[I] <= u'9' && I - start < 9) value = value * 10 + (S[I++] - u'0');
    // Each part needs a digit, so an empty part or a separator at the end fails, unless MaxParts
    // has already been reached.
    if (I == start) return false;
    Parts.push_back(static_cast<int32_t>(value));
    // The length is kept because "05" and "0005" have the same value but mean different years.
    Lengths.push_back(static_cast<int>(I - start));
    if (Parts.size() == MaxParts || I >= S.size() || S[I] != Separator) return true;
    ++I;
  }
}

void SkipBlanks(std::u16string_view S, size_t& I) {
  while (I < S.size() && S[I] == u' ') ++I;
}

bool ScanDate(std::u16string_view S, size_t& I, double& Value, int32_t CurrentYear, const TfsFormatSettings& Settings) {
  std::vector<int32_t> parts;
  std::vector<int> lengths;
  // A single number is not a date. Separators left after the third part are caught by ScanWhole.
  if (!ReadNumbers(S, I, Settings.DateSeparator, 3, parts, lengths) || parts.size() < 2) return false;
  // The order of day, month and year as the short date picture has them.
  std::u16string order;
  for (char16_t c : Settings.ShortDateFormat) {
    const char16_t u = fsUpCaseChar(c);
    if ((u == u'D' || u == u'M' || u == u'Y') && order.find(u) == std::u16string::npos) order += u;
  }
  // A picture that lacks one of the three letters cannot give an order, so year, month, day is
  // assumed.
  if (order.size() != 3) order = u"YMD";
  int32_t year = CurrentYear;
  int32_t month = 0;
  int32_t day = 0;
  if (parts.size() == 2) {
    // No year: day and month in the picture's order.
    const bool monthFirst = order.find(u'M') < order.find(u'D');
    month = monthFirst ? parts[0] : parts[1];
    day = monthFirst ? parts[1] : parts[0];
  } else {
    for (size_t k = 0; k < 3; ++k) {
      if (order[k] == u'Y') {
        year = parts[k];
        // A year of one or two digits is placed in 1950..2049: 49 becomes 2049 and 50 becomes
        // 1950. With three or more digits it is taken as written.
        if (lengths[k] <= 2) year += year < 50 ? 2000 : 1900;
      } else if (order[k] == u'M') {
        month = parts[k];
      } else {
        day = parts[k];
      }
    }
  }
  // Checks the ranges and the day of the month, so February 29 without a year depends on
  // CurrentYear.
  return fsTryEncodeDate(year, month, day, Value);
}

bool MatchesText(std::u16string_view S, size_t I, std::u16string_view Word) {
  return !Word.empty() && S.size() - I >= Word.size() && fsSameText(S.substr(I, Word.size()), Word);
}

bool ScanTime(std::u16string_view S, size_t& I, double& Value, const TfsFormatSettings& Settings) {
  std::vector<int32_t> parts;
  std::vector<int> lengths;
  if (!ReadNumbers(S, I, Settings.TimeSeparator, 3, parts, lengths) || parts.size() < 2) return false;
  int32_t msec = 0;
  // Milliseconds may follow only when seconds are given.
  if (parts.size() == 3 && I < S.size() && S[I] == u'.') {
    ++I;
    std::vector<int32_t> ms;
    std::vector<int> msLengths;
    if (!ReadNumbers(S, I, u'\0', 1, ms, msLengths)) return false;
    // The digits are a count of milliseconds, not a decimal fraction: ".5" is 5 ms and ".500" is
    // 500 ms.
    msec = ms[0];
  }
  int32_t hour = parts[0];
  SkipBlanks(S, I);
  // The English marks are accepted in each locale and tried first, then those of the settings.
  for (const auto& [am, pm] : {std::pair<std::u16string_view, std::u16string_view>{u"AM", u"PM"},
                               {Settings.TimeAMString, Settings.TimePMString}}) {
    const bool isAm = MatchesText(S, I, am);
    const bool isPm = !isAm && MatchesText(S, I, pm);
    if (!isAm && !isPm) continue;
    if (hour < 1 || hour > 12) return false;
    // 12 AM becomes 0 and 12 PM stays 12, since 12 % 12 is 0 before the half day is added.
    hour = hour % 12 + (isPm ? 12 : 0);
    I += isAm ? am.size() : pm.size();
    break;
  }
  return fsTryEncodeTime(hour, parts[1], parts.size() > 2 ? parts[2] : 0, msec, Value);
}

template <class F>
bool ScanWhole(std::u16string_view S, F&& Scan) {
  // Allows blanks around the text and demands that Scan uses up all the rest, so anything left
  // behind makes the read fail. Value therefore counts only when the result is true.
  size_t i = 0;
  SkipBlanks(S, i);
  if (!Scan(i)) return false;
  SkipBlanks(S, i);
  return i == S.size();
}

}  // namespace

bool fsTryStrToDate(std::u16string_view S, double& Value, int32_t CurrentYear, const TfsFormatSettings& Settings) {
  return ScanWhole(S, [&](size_t& I) { return ScanDate(S, I, Value, CurrentYear, Settings); });
}

bool fsTryStrToTime(std::u16string_view S, double& Value, const TfsFormatSettings& Settings) {
  return ScanWhole(S, [&](size_t& I) { return ScanTime(S, I, Value, Settings); });
}

bool fsTryStrToDateTime(std::u16string_view S, double& Value, int32_t CurrentYear, const TfsFormatSettings& Settings) {
  return ScanWhole(S, [&](size_t& I) {
    double date = 0;
    if (!ScanDate(S, I, date, CurrentYear, Settings)) return false;
    const size_t beforeTime = I;
    SkipBlanks(S, I);
    double time = 0;
    // A date alone is enough and means midnight.
    if (I == S.size()) {
      Value = date;
      return true;
    }
    // At least one blank must stand between date and time; an unchanged index shows there was
    // none.
    if (I == beforeTime || !ScanTime(S, I, time, Settings)) return false;
    // Before 1899-12-30 the time still counts forward from midnight.
    Value = date < 0 ? date - time : date + time;
    return true;
  });
}
