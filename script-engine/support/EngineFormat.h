// Number and date texts of the script engine. Scripts see numbers and dates
// in the regional format (FloatToStr, DateToStr, the text of a Double value,
// a text read as a number); that format comes from one format-settings
// object, read from the user's locale once at start-up (fsInitEngine) and
// replaceable in tests, so that nothing else depends on the process locale.
// The engine's own literals always use ".".
//
// Date values are the automation date: days since 1899-12-30 with the time
// of day as the fraction (for negative values the fraction still counts
// forward from midnight).
//
// The settings are read by any thread and replaced only while no script
// runs (at start or in a test).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct TfsFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  // "/" and ":" in a date-time picture stand for these.
  char16_t DateSeparator = u'-';
  char16_t TimeSeparator = u':';
  std::u16string ShortDateFormat = u"yyyy/mm/dd";
  std::u16string LongDateFormat = u"dddd, mmmm d, yyyy";
  std::u16string ShortTimeFormat = u"hh:nn";
  std::u16string LongTimeFormat = u"hh:nn:ss";
  std::u16string TimeAMString = u"AM";
  std::u16string TimePMString = u"PM";
  std::array<std::u16string, 12> ShortMonthNames{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                 u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  std::array<std::u16string, 12> LongMonthNames{u"January",   u"February", u"March",    u"April",
                                                u"May",       u"June",     u"July",     u"August",
                                                u"September", u"October",  u"November", u"December"};
  // Sunday first.
  std::array<std::u16string, 7> ShortDayNames{u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  std::array<std::u16string, 7> LongDayNames{u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                             u"Thursday", u"Friday", u"Saturday"};
};

// The settings in force: the defaults above (the C locale's) until a host
// sets others; fsInitEngine sets the user's locale's.
const TfsFormatSettings& fsFormatSettings();
// Replaces the settings (tests, or a host at start before any script runs).
void fsSetFormatSettings(const TfsFormatSettings& Value);
// The settings of locale Name, or with "" of the user's locale as the
// environment gives it (LC_ALL, LC_NUMERIC and LC_TIME, LANG): decimal and
// thousands separators from its numeric category; the short date, long and
// short time pictures with their separators, AM and PM and the short and
// long day and month names from its time category (the long date picture is
// the short one's order with names). A category that is C or POSIX, or that
// cannot be loaded, keeps the defaults. Reads locale objects of its own and
// never changes the process's locale.
TfsFormatSettings fsLocaleFormatSettings(const std::string& Name = "");

// General format with at most Precision significant digits (15 for Double,
// 7 for Single): fixed notation from 0.0001 up to below 10^Precision,
// otherwise "d.dddE[-]x" ("1E15", "1E-5"); trailing zeros dropped; "NAN",
// "INF", "-INF" for the special values.
std::u16string fsFloatToStr(double Value, int Precision = 15);
std::u16string fsFloatToStr(double Value, int Precision, char16_t DecimalSeparator);

// A floating number: optional blanks, an optional sign, digits with at most
// one DecimalSeparator (at least one digit in all), an optional exponent
// ("e" or "E", optional sign, digits), optional blanks. No thousands
// separators, no "INF" or "NAN". A value too small for a double reads as 0;
// false for a value too large or any other text.
bool fsTryTextToFloat(std::u16string_view S, char16_t DecimalSeparator, double& Value);

// The first and last dates that encode and format: 0001-01-01 and the end
// of 9999-12-31.
constexpr double fsMinDateTime = -693593.0;
constexpr double fsMaxDateTime = 2958466.0;

// False for a date outside 1-01-01 .. 9999-12-31 or an impossible day.
bool fsTryEncodeDate(int32_t Year, int32_t Month, int32_t Day, double& Date);
// False outside 0..23, 0..59, 0..59, 0..999.
bool fsTryEncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec, double& Time);
// Raise EfsConvertError "Invalid date value" for a value outside
// fsMinDateTime .. fsMaxDateTime (or not a number).
void fsDecodeDate(double DateTime, int32_t& Year, int32_t& Month, int32_t& Day);
void fsDecodeTime(double DateTime, int32_t& Hour, int32_t& Min, int32_t& Sec, int32_t& MSec);
// 1 for Sunday .. 7 for Saturday.
int32_t fsDayOfWeek(double DateTime);
bool fsIsLeapYear(int32_t Year);

// The date-time picture Format applied to DateTime: d dd ddd dddd ddddd
// dddddd, m mm mmm mmmm (minutes right after an hour), yy yyyy, h hh, n nn,
// s ss, z zzz, t tt, c, am/pm a/p ampm (12-hour clock), "/" and ":" for the
// separators, text in single or double quotes copied; anything else copied.
std::u16string fsFormatDateTime(std::u16string_view Format, double DateTime,
                                const TfsFormatSettings& Settings = fsFormatSettings());
// The short date and the long time, the time left out at midnight.
std::u16string fsDateTimeToStr(double DateTime, const TfsFormatSettings& Settings = fsFormatSettings());
