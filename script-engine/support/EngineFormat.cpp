// Number and date texts. The settings object is the only shared state; it is
// replaced only while no script runs.
#include "script-engine/support/EngineFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"

namespace {

// Converts between numbers or dates and their text, following one process-wide settings object
// that the accessors below read and replace. A date is split into whole days and milliseconds,
// turned into calendar fields by integer arithmetic, and written by a formatter that walks the
// picture and calls itself for pictures named inside it. Numbers are written from a rounded
// scientific form, and read by rebuilding the text in plain ASCII for the standard parser. Failed
// reads and encodes return false, while splitting a date outside the range throws. The settings
// live in a function-local static, so they exist from the first call on.
TfsFormatSettings& Settings() {
  static TfsFormatSettings settings;
  return settings;
}

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// The sign is not counted in Width: -5 with width 2 gives "-05".
void AppendPadded(std::u16string& Out, int64_t Value, int Width) {
  std::u16string digits = fsIntToStr(Value < 0 ? -Value : Value);
  if (Value < 0) Out += u'-';
  for (int i = static_cast<int>(digits.size()); i < Width; ++i) Out += u'0';
  Out += digits;
}

// Days since 0000-03-01 style civil conversion (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is taken to start in March, so that the leap day is its last day and cannot shift the
  // months before it. January and February belong to the previous year.
  y -= m <= 2;
  // Rounds down for negative years too, since C++ division truncates toward zero. That keeps the
  // year within the era in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Five months from March on hold 153 days, so this gives the days before month m without a
  // table. January is month 10 of the shifted year: (153 * 10 + 2) / 5 = 306 days.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

void CivilFromDays(int64_t z, int32_t& Year, int32_t& Month, int32_t& Day) {
  // Moves day 0 to 0000-03-01, the start of an era; the steps below undo DaysFromCivil.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. Without this the last day of an era, 146096,
  // would give year 400; with it, 145999 / 365 is 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  // January and February go back to the civil year that follows the March-based one.
  Year = static_cast<int32_t>(y + (m <= 2));
  Month = static_cast<int32_t>(m);
  Day = static_cast<int32_t>(d);
}

// 1899-12-30 is day 0 of the automation date; 1970-01-01 is day 25569.
constexpr int64_t kUnixEpochDay = 25569;

void CheckDate(double DateTime) {
  // Written as a negated range so that NaN, for which each comparison is false, is rejected too.
  if (!(DateTime >= fsMinDateTime && DateTime < fsMaxDateTime)) {
    throw EfsConvertError(u"Invalid date value");
  }
}

// Whole days and the milliseconds of the day; a time that rounds up to
// midnight moves to the next day.
void SplitDateTime(double DateTime, int64_t& Days, int64_t& MSecs) {
  // Must come before the cast below: converting NaN or a value too large for int64_t is undefined
  // behaviour.
  CheckDate(DateTime);
  Days = static_cast<int64_t>(std::trunc(DateTime));
  // The fraction counts forward from midnight whatever the sign: -1.25 is day -1 with 21600000 ms,
  // which is 06:00 on 1899-12-29.
  MSecs = std::llround(std::fabs(DateTime - std::trunc(DateTime)) * 86400000.0);
  if (MSecs >= 86400000) {
    MSecs -= 86400000;
    Days += DateTime < 0 ? -1 : 1;
  }
}

// The date is decoded once in the constructor; Format only reads the fields, so the nested calls
// all show the same moment. The settings are held by reference and must outlive the formatter.
class TDateFormatter {
 public:
  TDateFormatter(double DateTime, const TfsFormatSettings& S) : FSettings(S) {
    int64_t days = 0;
    int64_t msecs = 0;
    SplitDateTime(DateTime, days, msecs);
    CivilFromDays(days - kUnixEpochDay, FYear, FMonth, FDay);
    FDayOfWeek = static_cast<int32_t>(((days - 1) % 7 + 7) % 7);  // day 1 (1899-12-31) was a Sunday
    FHour = static_cast<int32_t>(msecs / 3600000);
    FMin = static_cast<int32_t>(msecs / 60000 % 60);
    FSec = static_cast<int32_t>(msecs / 1000 % 60);
    FMSec = static_cast<int32_t>(msecs % 1000);
    // Tested after rounding to milliseconds, so a fraction that rounds to 0 ms counts as midnight.
    FHasTime = msecs != 0;
  }

  void Format(std::u16string_view F, std::u16string& Out, int Depth) {
    // Pictures may name other pictures ("c", "t", "ddddd"); two levels are
    // all the settings need, and a cycle in the settings must not recurse.
    if (Depth > 2) return;
    // Found before anything is written, because the marker usually follows the hour it affects.
    // Each nested picture decides this for itself.
    const bool twelveHour = HasAmPm(F);
    // Makes "m" after an hour mean minutes: in "hh:mm" the "mm" is minutes, in "yyyy/mm" the
    // month. Separators, quoted text and other copied characters leave it set; another date or
    // time field clears it.
    bool afterHour = false;
    size_t i = 0;
    while (i < F.size()) {
      const char16_t c = F[i];
      const char16_t u = fsUpCaseChar(c);
      const size_t run = RunLength(F, i);
      switch (u) {
        case u'\'':
        case u'"': {
          const size_t close = F.find(c, i + 1);
          const size_t end = close == std::u16string_view::npos ? F.size() : close;
          // Without a closing quote the rest of the picture is copied as text.
          Out += F.substr(i + 1, end - i - 1);
          i = end == F.size() ? end : end + 1;
          continue;
        }
        case u'/':
          Out += FSettings.DateSeparator;
          break;
        case u':':
          Out += FSettings.TimeSeparator;
          break;
        case u'C':
          Format(FSettings.ShortDateFormat, Out, Depth + 1);
          // At midnight both the blank and the time are left out.
          if (FHasTime) {
            Out += u' ';
            Format(FSettings.LongTimeFormat, Out, Depth + 1);
          }
          i += 1;
          afterHour = false;
          continue;
        case u'D':
          if (run == 1) AppendPadded(Out, FDay, 1);
          if (run == 2) AppendPadded(Out, FDay, 2);
          if (run == 3) Out += FSettings.ShortDayNames[static_cast<size_t>(FDayOfWeek)];
          if (run == 4) Out += FSettings.LongDayNames[static_cast<size_t>(FDayOfWeek)];
          if (run == 5) Format(FSettings.ShortDateFormat, Out, Depth + 1);
          if (run >= 6) Format(FSettings.LongDateFormat, Out, Depth + 1);
          // At most six letters are used up; further ones start a new field.
          i += std::min<size_t>(run, 6);
          afterHour = false;
          continue;
        case u'M':
          if (afterHour && run <= 2) {
            AppendPadded(Out, FMin, static_cast<int>(run));
          } else if (run <= 2) {
            AppendPadded(Out, FMonth, static_cast<int>(run));
          } else if (run == 3) {
            Out += FSettings.ShortMonthNames[static_cast<size_t>(FMonth - 1)];
          } else {
            Out += FSettings.LongMonthNames[static_cast<size_t>(FMonth - 1)];
          }
          i += std::min<size_t>(run, 4);
          afterHour = false;
          continue;
        case u'Y':
          if (run <= 2) {
            // The century is dropped and the zero kept: 2005 gives "05".
            AppendPadded(Out, FYear % 100, 2);
          } else {
            AppendPadded(Out, FYear, 4);
          }
          i += run;
          afterHour = false;
          continue;
        case u'H': {
          int32_t hour = FHour;
          if (twelveHour) {
            hour %= 12;
            // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
            if (hour == 0) hour = 12;
          }
          AppendPadded(Out, hour, run >= 2 ? 2 : 1);
          i += std::min<size_t>(run, 2);
          afterHour = true;
          continue;
        }
        case u'N':
          AppendPadded(Out, FMin, run >= 2 ? 2 : 1);
          i += std::min<size_t>(run, 2);
          afterHour = false;
          continue;
        case u'S':
          AppendPadded(Out, FSec, run >= 2 ? 2 : 1);
          i += std::min<size_t>(run, 2);
          afterHour = false;
          continue;
        case u'Z':
          AppendPadded(Out, FMSec, run >= 3 ? 3 : 1);
          i += run >= 3 ? 3 : 1;
          afterHour = false;
          continue;
        case u'T':
          Format(run >= 2 ? FSettings.LongTimeFormat : FSettings.ShortTimeFormat, Out, Depth + 1);
          i += std::min<size_t>(run, 2);
          afterHour = false;
          continue;
        case u'A':
          if (StartsWithText(F.substr(i), u"am/pm")) {
            // This marker and "a/p" write fixed lower-case text; only "ampm" takes its words from
            // the settings.
            Out += FHour < 12 ? u"am" : u"pm";
            i += 5;
          } else if (StartsWithText(F.substr(i), u"a/p")) {
            Out += FHour < 12 ? u'a' : u'p';
            i += 3;
          } else if (StartsWithText(F.substr(i), u"ampm")) {
            Out += FHour < 12 ? FSettings.TimeAMString : FSettings.TimePMString;
            i += 4;
          } else {
            Out += c;
            i += 1;
          }
          continue;
        default:
          Out += c;
          break;
      }
      i += 1;
    }
  }

 private:
  static size_t RunLength(std::u16string_view F, size_t I) {
    size_t n = 1;
    while (I + n < F.size() && fsUpCaseChar(F[I + n]) == fsUpCaseChar(F[I])) ++n;
    return n;
  }

  static bool StartsWithText(std::u16string_view S, std::u16string_view Prefix) {
    return S.size() >= Prefix.size() && fsSameText(S.substr(0, Prefix.size()), Prefix);
  }

  // Skips quoted text as Format does, so that a marker inside quotes is copied without switching
  // the hours to the 12-hour clock.
  static bool HasAmPm(std::u16string_view F) {
    char16_t quote = 0;
    for (size_t i = 0; i < F.size(); ++i) {
      if (quote != 0) {
        if (F[i] == quote) quote = 0;
        continue;
      }
      if (F[i] == u'\'' || F[i] == u'"') {
        quote = F[i];
        continue;
      }
      if (StartsWithText(F.substr(i), u"am/pm") || StartsWithText(F.substr(i), u"a/p") ||
          StartsWithText(F.substr(i), u"ampm")) {
        return true;
      }
    }
    return false;
  }

  const TfsFormatSettings& FSettings;
  int32_t FYear = 0, FMonth = 0, FDay = 0, FDayOfWeek = 0;
  int32_t FHour = 0, FMin = 0, FSec = 0, FMSec = 0;
  bool FHasTime = false;
};

}  // namespace

const TfsFormatSettings& fsFormatSettings() { return Settings(); }

// Assigns into the same object: references handed out by fsFormatSettings stay valid but see the
// new values, which is why no formatting may be running.
void fsSetFormatSettings(const TfsFormatSettings& Value) { Settings() = Value; }

std::u16string fsFloatToStr(double Value, int Precision) {
  return fsFloatToStr(Value, Precision, fsFormatSettings().DecimalSeparator);
}

std::u16string fsFloatToStr(double Value, int Precision, char16_t DecimalSeparator) {
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value < 0 ? u"-INF" : u"INF";
  // Also catches negative zero, which is written without a sign.
  if (Value == 0) return u"0";
  // At least one digit is needed for the layout below, and 17 are enough to tell any two doubles
  // apart.
  Precision = std::clamp(Precision, 1, 17);

  char buffer[64];
  // Rounds once and yields digits and exponent together, so a carry is already in the exponent:
  // 9.99 at precision 2 becomes "1.0e+01".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::scientific, Precision - 1);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t ePos = text.find('e');
  std::string_view mantissa = text.substr(0, ePos);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::u16string digits;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') digits += static_cast<char16_t>(c);
  }
  while (digits.size() > 1 && digits.back() == u'0') digits.pop_back();
  int exponent = 0;
  std::string_view exponentText = text.substr(ePos + 1);
  // std::from_chars does not accept a leading plus sign.
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  std::u16string out = negative ? u"-" : u"";
  const int count = static_cast<int>(digits.size());
  // Uses the exponent after rounding, so a value that rounds up to 10^Precision takes the exponent
  // form: 1e15 at precision 15 gives "1E15".
  if (exponent >= -4 && exponent < Precision) {
    if (exponent < 0) {
      out += u'0';
      out += DecimalSeparator;
      // For 0.00012 the exponent is -4, so three zeros follow the separator before the digits
      // "12".
      out.append(static_cast<size_t>(-exponent - 1), u'0');
      out += digits;
    } else if (count <= exponent + 1) {
      out += digits;
      // Puts back the zeros stripped above: 1500 has digits "15" and exponent 3, so two zeros are
      // added.
      out.append(static_cast<size_t>(exponent + 1 - count), u'0');
    } else {
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out += DecimalSeparator;
      out.append(digits, static_cast<size_t>(exponent + 1));
    }
    return out;
  }
  out += digits[0];
  if (count > 1) {
    out += DecimalSeparator;
    out.append(digits, 1);
  }
  out += u'E';
  out += fsIntToStr(exponent);
  return out;
}

// Checks the syntax itself and copies the accepted characters to an ASCII string with "." as the
// point, so the parser never sees the regional separator. Value is written only when the result is
// true.
bool fsTryTextToFloat(std::u16string_view S, char16_t DecimalSeparator, double& Value) {
  size_t i = 0;
  size_t end = S.size();
  while (i < end && S[i] == u' ') ++i;
  while (end > i && S[end - 1] == u' ') --end;
  std::string ascii;
  if (i < end && (S[i] == u'+' || S[i] == u'-')) {
    // A plus sign is accepted but not copied, because std::from_chars would refuse it.
    if (S[i] == u'-') ascii += '-';
    ++i;
  }
  int mantissaDigits = 0;
  int64_t firstSignificant = -1;  // position of the first non-zero digit
  int64_t pointPosition = -1;     // digits before the separator
  int64_t digitIndex = 0;
  for (; i < end; ++i) {
    const char16_t c = S[i];
    if (IsDigit(c)) {
      if (c != u'0' && firstSignificant < 0) firstSignificant = digitIndex;
      ascii += static_cast<char>(c);
      ++mantissaDigits;
      ++digitIndex;
    } else if (c == DecimalSeparator && pointPosition < 0) {
      pointPosition = digitIndex;
      ascii += '.';
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) return false;
  if (pointPosition < 0) pointPosition = digitIndex;
  int64_t exponent = 0;
  if (i < end && (S[i] == u'e' || S[i] == u'E')) {
    ascii += 'e';
    ++i;
    bool negativeExponent = false;
    if (i < end && (S[i] == u'+' || S[i] == u'-')) {
      negativeExponent = S[i] == u'-';
      if (negativeExponent) ascii += '-';
      ++i;
    }
    if (i >= end || !IsDigit(S[i])) return false;
    for (; i < end && IsDigit(S[i]); ++i) {
      ascii += static_cast<char>(S[i]);
      // Stops growing at six digits so that a long exponent cannot overflow; the sum below needs
      // no more than its rough size.
      if (exponent < 100000) exponent = exponent * 10 + (S[i] - u'0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != end) return false;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (ptr != ascii.data() + ascii.size()) return false;
  // The error code is the same for both directions, so the place of the first non-zero digit
  // decides: "1e-400" gives 1 - 0 - 400 = -399 and reads as zero, "1e400" gives 401 and is
  // refused.
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as zero; too large is no number.
    if (firstSignificant < 0 || pointPosition - firstSignificant + exponent < 0) {
      Value = ascii.front() == '-' ? -0.0 : 0.0;
      return true;
    }
    return false;
  }
  if (ec != std::errc()) return false;
  Value = value;
  return true;
}

bool fsIsLeapYear(int32_t Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

// Date is left alone on failure. The month is checked before it indexes the table.
bool fsTryEncodeDate(int32_t Year, int32_t Month, int32_t Day, double& Date) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return false;
  const int32_t last = kDays[Month - 1] + (Month == 2 && fsIsLeapYear(Year) ? 1 : 0);
  if (Day > last) return false;
  Date = static_cast<double>(DaysFromCivil(Year, Month, Day) + kUnixEpochDay);
  return true;
}

bool fsTryEncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec, double& Time) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) {
    return false;
  }
  // The result is at least 0 and below 1, so it can be added to a whole date: 06:00 is 21600000 /
  // 86400000 = 0.25.
  Time = (((Hour * 60.0 + Min) * 60.0 + Sec) * 1000.0 + MSec) / 86400000.0;
  return true;
}

void fsDecodeDate(double DateTime, int32_t& Year, int32_t& Month, int32_t& Day) {
  int64_t days = 0;
  int64_t msecs = 0;
  SplitDateTime(DateTime, days, msecs);
  CivilFromDays(days - kUnixEpochDay, Year, Month, Day);
}

// Goes through the same rounding to milliseconds as the formatter, so the parts agree with the
// text fsFormatDateTime shows.
void fsDecodeTime(double DateTime, int32_t& Hour, int32_t& Min, int32_t& Sec, int32_t& MSec) {
  int64_t days = 0;
  int64_t msecs = 0;
  SplitDateTime(DateTime, days, msecs);
  Hour = static_cast<int32_t>(msecs / 3600000);
  Min = static_cast<int32_t>(msecs / 60000 % 60);
  Sec = static_cast<int32_t>(msecs / 1000 % 60);
  MSec = static_cast<int32_t>(msecs % 1000);
}

int32_t fsDayOfWeek(double DateTime) {
  int64_t days = 0;
  int64_t msecs = 0;
  SplitDateTime(DateTime, days, msecs);
  // The extra + 7 keeps the remainder positive for days before 1899-12-31. Day 0 gives (-1 + 7) %
  // 7 + 1 = 7, a Saturday.
  return static_cast<int32_t>(((days - 1) % 7 + 7) % 7) + 1;
}

std::u16string fsFormatDateTime(std::u16string_view Format, double DateTime, const TfsFormatSettings& Settings) {
  TDateFormatter formatter(DateTime, Settings);
  std::u16string out;
  // An empty picture means "c", the short date with the long time.
  formatter.Format(Format.empty() ? std::u16string_view(u"c") : Format, out, 0);
  return out;
}

std::u16string fsDateTimeToStr(double DateTime, const TfsFormatSettings& Settings) {
  return fsFormatDateTime(u"c", DateTime, Settings);
}
