// Registrations of the system library module and its functions. Each
// function is its own routine, bound at registration; it reads argument n
// with GetVParam(n) and writes var parameters with SetVParam. The message
// sink and the random generator are the shared state here (each under its
// lock).
#include "script-engine/libraries/fs_isysrtti.h"

#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "script-engine/support/EngineAutomation.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineFormat.h"
#include "script-engine/support/EngineFormatText.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/support/EngineVariant.h"

using enum TfsVarType;

namespace {

using TFunction = Variant (*)(TfsMethodHelper& C);

// Shorthands for reading argument N from here down; the plain value is for callers that must test
// its kind before converting it, as Length, SetLength and VarToStr do.
Variant Arg(TfsMethodHelper& C, int32_t N) { return C.GetVParam(N); }
std::u16string Str(TfsMethodHelper& C, int32_t N) { return C.GetVParam(N).AsString(); }
int32_t Int(TfsMethodHelper& C, int32_t N) { return C.GetVParam(N).AsInteger(); }
double Dbl(TfsMethodHelper& C, int32_t N) { return C.GetVParam(N).AsDouble(); }
// Mathematical arguments go through a multiplication by 1.0 first, so that
// integers and numeric texts become floating values by the value rules.
double Float(TfsMethodHelper& C, int32_t N) { return (C.GetVParam(N) * Variant(1.0)).AsDouble(); }

// The year in local time, read afresh at each conversion, so a service that runs past New Year
// needs no restart to pick up the new one.
int32_t CurrentYear() { return platform::ToLocalDateTime(platform::Now()).Year; }

// ---- conversions ----

Variant IntToStr(TfsMethodHelper& C) { return fsIntToStr(Arg(C, 0).AsInt64()); }
Variant FloatToStr(TfsMethodHelper& C) { return fsFloatToStr(Dbl(C, 0)); }
Variant DateToStr(TfsMethodHelper& C) { return fsFormatDateTime(u"ddddd", Dbl(C, 0)); }
Variant TimeToStr(TfsMethodHelper& C) { return fsFormatDateTime(u"tt", Dbl(C, 0)); }
// DateToStr and TimeToStr each format one half of the value with a fixed pattern; this one leaves
// the combined form to its own helper.
Variant DateTimeToStr(TfsMethodHelper& C) { return fsDateTimeToStr(Dbl(C, 0)); }
// True becomes -1, not 1. StrToBool accepts the text again, because it takes a nonzero number as
// true.
Variant BoolToStr(TfsMethodHelper& C) { return Variant(Arg(C, 0).AsBoolean() ? u"-1" : u"0"); }
Variant VarToStr(TfsMethodHelper& C) {
  const Variant v = Arg(C, 0);
  // Null is answered here with an empty text and never reaches AsString.
  return v.IsNull() ? Variant(u"") : Variant(v.AsString());
}
Variant StrToInt(TfsMethodHelper& C) { return fsStrToInt(Str(C, 0)); }
Variant StrToInt64(TfsMethodHelper& C) { return fsStrToInt64(Str(C, 0)); }

// Shared by StrToFloat and ValidFloat, so both accept the same texts. The decimal separator comes
// from the format settings in force at the time of the call, so the same text can pass under one
// setting and fail under another.
double TextToFloat(std::u16string_view S) {
  double value = 0;
  if (!fsTryTextToFloat(S, fsFormatSettings().DecimalSeparator, value)) throw EfsConvertError::InvalidFloat(S);
  return value;
}

// Common path of the three date conversions and of ValidDate. Scan selects the grammar, and What
// is the noun placed in the error, as in "'abc' is not a valid date". The value returned is a
// plain double; callers that hand it to a script wrap it with FromDate so that the variant is
// marked as a date.
double TextToDate(std::u16string_view S, bool (*Scan)(std::u16string_view, double&, int32_t), const char16_t* What) {
  double value = 0;
  if (!Scan(S, value, CurrentYear())) throw EfsConvertError(fsFormat(u"'%s' is not a valid %s", {S, What}));
  return value;
}

// These three adapters give the scanners the one signature TextToDate expects. A time has no use
// for the year, so ScanTime drops it.
bool ScanDate(std::u16string_view S, double& V, int32_t Year) { return fsTryStrToDate(S, V, Year); }
bool ScanTime(std::u16string_view S, double& V, int32_t) { return fsTryStrToTime(S, V); }
bool ScanDateTime(std::u16string_view S, double& V, int32_t Year) { return fsTryStrToDateTime(S, V, Year); }

Variant StrToFloat(TfsMethodHelper& C) { return TextToFloat(Str(C, 0)); }
Variant StrToDate(TfsMethodHelper& C) { return Variant::FromDate(TextToDate(Str(C, 0), ScanDate, u"date")); }
Variant StrToTime(TfsMethodHelper& C) { return Variant::FromDate(TextToDate(Str(C, 0), ScanTime, u"time")); }
Variant StrToDateTime(TfsMethodHelper& C) {
  return Variant::FromDate(TextToDate(Str(C, 0), ScanDateTime, u"date and time"));
}

// The words are tried first, without regard to case, then a whole number, then a floating one.
// "TRUE" and "-1" give true and "0" gives false; a text that fails as an integer still gets its
// chance as a fraction before the error is raised.
Variant StrToBool(TfsMethodHelper& C) {
  const std::u16string s = Str(C, 0);
  if (fsSameText(s, u"True")) return true;
  if (fsSameText(s, u"False")) return false;
  int64_t i = 0;
  if (fsTryStrToInt64(s, i)) return i != 0;
  double d = 0;
  if (fsTryTextToFloat(s, fsFormatSettings().DecimalSeparator, d)) return d != 0;
  throw EfsConvertError(fsFormat(u"'%s' is not a valid boolean value", {s}));
}

// ---- formatting ----

Variant Format(TfsMethodHelper& C) {
  const std::u16string fmt = Str(C, 0);
  // The argument list must be an array of exactly one dimension. Its bounds are read from the
  // array and not assumed to start at 0, so an array running from 1 to 3 yields its three elements
  // in order; an empty one yields no items.
  const Variant args = Arg(C, 1);
  if (!args.IsArray()) throw EfsVariantNotAnArrayError();
  if (args.ArrayDimCount() != 1) throw EfsVariantBadIndexError();
  std::vector<Variant> items;
  for (int32_t i = args.ArrayLowBound(1); i <= args.ArrayHighBound(1); ++i) items.push_back(args.GetElement({&i, 1}));
  return fsFormatVariants(fmt, items);
}
// The number goes through Float and so follows the same conversion rules as the mathematical
// functions, while the date functions read their argument with Dbl directly.
Variant FormatFloat(TfsMethodHelper& C) { return fsFormatFloat(Str(C, 0), Float(C, 1)); }
Variant FormatDateTime(TfsMethodHelper& C) { return fsFormatDateTime(Str(C, 0), Dbl(C, 1)); }
Variant FormatMaskText(TfsMethodHelper& C) { return fsFormatMaskText(Str(C, 0), Str(C, 1)); }

// ---- dates ----

Variant EncodeDate(TfsMethodHelper& C) {
  // The encoder reports an impossible combination by returning false, which becomes a conversion
  // error here, so date is used only after success.
  double date = 0;
  if (!fsTryEncodeDate(Int(C, 0), Int(C, 1), Int(C, 2), date)) {
    throw EfsConvertError(u"Invalid argument to date encode");
  }
  return Variant::FromDate(date);
}
Variant DecodeDate(TfsMethodHelper& C) {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  // The parts are collected in locals and written back only after decoding. Parameter 0 is the
  // date itself, so the outputs start at 1, in the order of the declaration.
  fsDecodeDate(Dbl(C, 0), year, month, day);
  C.SetVParam(1, year);
  C.SetVParam(2, month);
  C.SetVParam(3, day);
  return Variant();
}
Variant EncodeTime(TfsMethodHelper& C) {
  // Same pattern as EncodeDate, with milliseconds as the fourth part. The result is a fraction of
  // a day: 12, 0, 0, 0 gives 0.5.
  double time = 0;
  if (!fsTryEncodeTime(Int(C, 0), Int(C, 1), Int(C, 2), Int(C, 3), time)) {
    throw EfsConvertError(u"Invalid argument to time encode");
  }
  return Variant::FromDate(time);
}
Variant DecodeTime(TfsMethodHelper& C) {
  int32_t hour = 0;
  int32_t min = 0;
  int32_t sec = 0;
  int32_t msec = 0;
  // As in DecodeDate, argument 0 is the input and the four results go to parameters 1 to 4.
  fsDecodeTime(Dbl(C, 0), hour, min, sec, msec);
  C.SetVParam(1, hour);
  C.SetVParam(2, min);
  C.SetVParam(3, sec);
  C.SetVParam(4, msec);
  return Variant();
}

// Serves Date, Time and Now. The clock is read once and both halves come from that reading; two
// readings could fall on either side of midnight and produce a moment a whole day off.
double LocalNow(bool WithDate, bool WithTime) {
  const platform::LocalDateTime t = platform::ToLocalDateTime(platform::Now());
  double date = 0;
  double time = 0;
  fsTryEncodeDate(t.Year, t.Month, t.Day, date);
  fsTryEncodeTime(t.Hour, t.Minute, t.Second, t.Millisecond, time);
  // Days form the integer part and the time of day the fraction, so adding the halves gives the
  // full moment. A half that was not asked for counts as 0.
  return (WithDate ? date : 0) + (WithTime ? time : 0);
}
Variant Date(TfsMethodHelper&) { return Variant::FromDate(LocalNow(true, false)); }
Variant Time(TfsMethodHelper&) { return Variant::FromDate(LocalNow(false, true)); }
Variant Now(TfsMethodHelper&) { return Variant::FromDate(LocalNow(true, true)); }
Variant DayOfWeek(TfsMethodHelper& C) { return fsDayOfWeek(Dbl(C, 0)); }
Variant IsLeapYear(TfsMethodHelper& C) { return fsIsLeapYear(Int(C, 0)); }
Variant DaysInMonth(TfsMethodHelper& C) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int32_t year = Int(C, 0);
  const int32_t month = Int(C, 1);
  // This check must stay ahead of the table access below, since month - 1 is used as an index
  // without any further test.
  if (month < 1 || month > 12) throw EfsConvertError(fsFormat(u"'%s' is not a valid month", {fsIntToStr(month)}));
  // The table holds the lengths for a common year, and only February is adjusted: for 2024 and
  // month 2 the result is 28 + 1 = 29.
  return kDays[month - 1] + (month == 2 && fsIsLeapYear(year) ? 1 : 0);
}

// ---- strings ----

int32_t Length32(size_t N) { return static_cast<int32_t>(std::min<size_t>(N, INT32_MAX)); }

// For an array this is the number of elements in the first dimension, counted from its bounds: 1
// to 5 gives 5 - 1 + 1 = 5. Other values are measured by their text in UTF-16 units, so a
// character outside the basic plane counts as two.
Variant Length(TfsMethodHelper& C) {
  const Variant v = Arg(C, 0);
  if (v.IsArray()) return v.ArrayHighBound(1) - v.ArrayLowBound(1) + 1;
  return Length32(v.AsString().size());
}

// The 0-based start and the count of Copy and Delete within a text of
// Size characters; a start below 1 counts from 1, a negative count is 0.
std::pair<size_t, size_t> Span(size_t Size, int32_t From, int32_t Count) {
  // Widened to 64 bits so that the lowest 32-bit start can be handled without overflow. A start of
  // 3 becomes offset 2.
  const int64_t start = std::max<int64_t>(From, 1) - 1;
  // The pair {Size, 0} is still a valid position for substr and erase, which throw only when the
  // offset is greater than the size. Returning the raw start would turn a harmless request past
  // the end into an exception.
  if (start >= static_cast<int64_t>(Size) || Count <= 0) return {Size, 0};
  // The count is cut to what remains: in a text of 6 characters, a start of 3 and a count of 10
  // give offset 2 and count 4.
  return {static_cast<size_t>(start), std::min<size_t>(static_cast<size_t>(Count), Size - static_cast<size_t>(start))};
}

Variant Copy(TfsMethodHelper& C) {
  const std::u16string s = Str(C, 0);
  // Span has already clamped both values, so a start past the end yields an empty text. A start of
  // -5 with count 2 on "abc" yields "ab", as the start moves to 1 and the count is not shortened.
  const auto [start, count] = Span(s.size(), Int(C, 1), Int(C, 2));
  return s.substr(start, count);
}
Variant Pos(TfsMethodHelper& C) {
  const std::u16string sub = Str(C, 0);
  const std::u16string s = Str(C, 1);
  // find would report an empty text at offset 0, which would come out as position 1; the answer
  // for it is "not found" instead.
  if (sub.empty()) return 0;
  const size_t at = s.find(sub);
  // Positions are 1-based, which leaves 0 free to mean "not found": "b" in "abc" is at offset 1
  // and gives 2. The search distinguishes case.
  return at == std::u16string::npos ? 0 : Length32(at + 1);
}
Variant Delete(TfsMethodHelper& C) {
  std::u16string s = Str(C, 0);
  const int32_t from = Int(C, 1);
  // A start before the text deletes nothing, as the platform's Delete does.
  if (from < 1) return Variant();
  // With the start known to be at least 1, Span only has to limit the end: "abcdef" from 5 with
  // count 10 loses its last two characters. A count of 0 or less leaves the text as it was.
  const auto [start, count] = Span(s.size(), from, Int(C, 2));
  s.erase(start, count);
  C.SetVParam(0, s);
  return Variant();
}
Variant Insert(TfsMethodHelper& C) {
  const std::u16string s = Str(C, 0);
  std::u16string s2 = Str(C, 1);
  // Size + 1 is the position after the last character, so positions beyond it append and those
  // below 1 insert at the front. For "abc", 10 becomes 4, that is offset 3. Without the clamp,
  // insert would throw for an offset past the end.
  const int64_t pos = std::clamp<int64_t>(Int(C, 2), 1, static_cast<int64_t>(s2.size()) + 1);
  s2.insert(static_cast<size_t>(pos - 1), s);
  C.SetVParam(1, s2);
  return Variant();
}
Variant Uppercase(TfsMethodHelper& C) { return fsUpperCase(Str(C, 0)); }
Variant Lowercase(TfsMethodHelper& C) { return fsLowerCase(Str(C, 0)); }
// Removes every leading and trailing unit up to the blank, which includes tabs, line breaks and
// other control characters. The end never moves below the start, so a text made only of blanks
// gives an empty one.
Variant Trim(TfsMethodHelper& C) {
  const std::u16string s = Str(C, 0);
  size_t start = 0;
  size_t end = s.size();
  while (start < end && s[start] <= u' ') ++start;
  while (end > start && s[end - 1] <= u' ') --end;
  return s.substr(start, end - start);
}
Variant NameCase(TfsMethodHelper& C) {
  // Lowering the whole text first means that only the word starts have to be raised afterwards:
  // "jOHN sMITH" becomes "John Smith".
  std::u16string s = fsLowerCase(Str(C, 0));
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a blank starts a new word; a letter after a hyphen, an apostrophe or a tab stays small.
    // The test for i == 0 comes first and keeps s[i - 1] inside the text.
    if (i == 0 || s[i - 1] == u' ') s[i] = fsUpCaseChar(s[i]);
  }
  return s;
}
Variant CompareText(TfsMethodHelper& C) { return fsCompareText(Str(C, 0), Str(C, 1)); }
Variant Chr(TfsMethodHelper& C) {
  const Variant v = Arg(C, 0);
  const int64_t code = v.AsInt64();
  // The result is a single UTF-16 unit, so the range ends at 0xFFFF. Without this check the cast
  // below would silently drop the upper bits and return a different character.
  if (code < 0 || code > 0xFFFF) throw EfsConvertError::InvalidCharCode(v.AsString());
  return std::u16string(1, static_cast<char16_t>(code));
}
Variant Ord(TfsMethodHelper& C) {
  const std::u16string s = Str(C, 0);
  // There is no first character to return for an empty text, so it is an error and not 0. Of
  // longer texts only the first unit counts.
  if (s.empty()) throw EfsConvertError(u"'' is not a valid character");
  return static_cast<int32_t>(s[0]);
}
Variant SetLength(TfsMethodHelper& C) {
  Variant s = Arg(C, 0);
  const int32_t length = Int(C, 1);
  // Texts and arrays are resized in different ways, and any value that is not a text takes the
  // array path below.
  if (s.IsText()) {
    // A text is held to the element bound of arrays: a script asking for
    // gigabytes gets an error, not a service that runs out of memory.
    if (length > fsMaxArrayElements) throw EfsRangeError();
    // The text is copied so that it can be resized, and the variable receives it only at the end.
    // A negative length is treated as 0 and empties the text.
    std::u16string text(s.TextView());
    // New characters are blanks, never leftovers of other memory.
    text.resize(static_cast<size_t>(std::max(length, 0)), u' ');
    C.SetVParam(0, text);
    return Variant();
  }
  // The array is resized by its upper bound and not by its count: for one that starts at 0, a
  // length of 5 means a last index of 4.
  s.ArrayRedim(length - 1);
  C.SetVParam(0, s);
  return Variant();
}

// ---- mathematics ----

// A finite argument must give a finite result.
double Checked(double Argument, double Result) {
  // A NaN argument is reported first. An infinite argument may return an infinite result, but one
  // that yields NaN, such as the sine of infinity, is an invalid operation.
  if (std::isnan(Argument)) throw EfsInvalidOp();
  if (std::isnan(Result)) throw EfsInvalidOp();
  // Only an infinity that the calculation itself produced counts as overflow: Exp(1000) raises it,
  // while Exp of infinity passes.
  if (std::isinf(Result) && !std::isinf(Argument)) throw EfsOverflow();
  return Result;
}

// An integral double as the narrowest integer kind: 32 bits, else 64,
// beyond that EInvalidOp.
Variant IntegerResult(double Value) {
  // NaN and the infinities have no integer counterpart, and casting them would be undefined
  // behaviour.
  if (std::isnan(Value) || std::isinf(Value)) throw EfsInvalidOp();
  if (Value >= INT32_MIN && Value <= INT32_MAX) return static_cast<int32_t>(Value);
  // The upper limit is exclusive because 2^63 is itself a double but one more than the largest
  // int64_t. The largest int64_t cannot be written exactly as a double, so comparing with it would
  // let 2^63 through to an undefined cast. 3000000000 takes this path, being beyond 32 bits.
  if (Value >= -9223372036854775808.0 && Value < 9223372036854775808.0) return static_cast<int64_t>(Value);
  throw EfsInvalidOp();
}

// nearbyint follows the current rounding mode, by default to the nearest with ties to the even
// neighbour: 2.5 gives 2 and 3.5 gives 4. std::round would give 3 for the first.
Variant Round(TfsMethodHelper& C) { return IntegerResult(std::nearbyint(Float(C, 0))); }
Variant Trunc(TfsMethodHelper& C) { return IntegerResult(std::trunc(Float(C, 0))); }
// Cuts toward zero like Trunc but hands back a double without going through IntegerResult, so
// values beyond 64 bits are accepted. It shares its name with the argument reader above; the
// number of parameters tells the two apart.
Variant Int(TfsMethodHelper& C) {
  const double x = Float(C, 0);
  return Checked(x, std::trunc(x));
}
Variant Frac(TfsMethodHelper& C) {
  const double x = Float(C, 0);
  // The fraction keeps the sign of the argument: -2.5 gives -2.5 - (-2) = -0.5. For an infinite
  // argument the subtraction gives NaN, which Checked rejects.
  return Checked(x, x - std::trunc(x));
}
Variant Sqrt(TfsMethodHelper& C) {
  const double x = Float(C, 0);
  // A NaN compares false here and is caught by Checked instead.
  if (x < 0) throw EfsInvalidOp();
  return Checked(x, std::sqrt(x));
}
// The result is a floating value even for an integer argument: -5 gives 5.0.
Variant Abs(TfsMethodHelper& C) { return std::fabs(Float(C, 0)); }
Variant Sin(TfsMethodHelper& C) {
  const double x = Float(C, 0);
  return Checked(x, std::sin(x));
}
Variant Cos(TfsMethodHelper& C) {
  const double x = Float(C, 0);
  return Checked(x, std::cos(x));
}
Variant ArcTan(TfsMethodHelper& C) {
  const double x = Float(C, 0);
  // The arctangent is bounded and defined for infinities too, so NaN is the only argument to
  // reject and Checked is not needed.
  if (std::isnan(x)) throw EfsInvalidOp();
  return std::atan(x);
}
Variant Tan(TfsMethodHelper& C) {
  const double x = Float(C, 0);
  return Checked(x, std::sin(x) / std::cos(x));
}
Variant Exp(TfsMethodHelper& C) {
  const double x = Float(C, 0);
  return Checked(x, std::exp(x));
}
Variant Ln(TfsMethodHelper& C) {
  const double x = Float(C, 0);
  // Zero has to be tested before the logarithm is taken: log(0) is minus infinity, which Checked
  // would report as an overflow and not as a division by zero.
  if (x == 0) throw EfsZeroDivide();
  if (x < 0) throw EfsInvalidOp();
  return Checked(x, std::log(x));
}
Variant Pi(TfsMethodHelper&) { return std::numbers::pi; }

// ---- others ----

Variant Inc(TfsMethodHelper& C) {
  // The addition follows the variant rules, so the type of the variable's new value is decided by
  // the operands and not fixed to an integer here. The step of 1 is the default in the
  // declaration, which is why argument 1 can be read without a test.
  C.SetVParam(0, Arg(C, 0) + Arg(C, 1));
  return Variant();
}
Variant Dec(TfsMethodHelper& C) {
  C.SetVParam(0, Arg(C, 0) - Arg(C, 1));
  return Variant();
}
Variant RaiseException(TfsMethodHelper& C) { throw EfsException(Str(C, 0)); }
// No host has a desktop: the text goes to the host's message sink instead
// of a modal box that nobody could close.
Variant ShowMessage(TfsMethodHelper& C) {
  fsShowMessage(u"ShowMessage: " + Str(C, 0));
  return Variant();
}

// One generator serves all scripts in the process, so their draws interleave and a seed set for
// one affects the others. State starts at 0: until something seeds it, each run of the process
// produces the same sequence.
struct TRandom {
  std::mutex Lock;
  uint64_t State = 0;
};

TRandom& RandomState() {
  // Created on first use, which the language makes thread-safe for a local static, and never
  // deleted. A script thread still running while the process exits therefore finds a live mutex.
  // MessageSink below works the same way.
  static auto* state = new TRandom;
  return *state;
}

// splitmix64: small, fast and good enough for scripts' Random.
double NextRandom() {
  TRandom& r = RandomState();
  std::lock_guard lock(r.Lock);
  // Advancing the state is the step that needs the lock; two threads reading the same state would
  // draw the same number. The mixing below works on the local copy and leaves State alone.
  uint64_t z = (r.State += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits fill a double's precision exactly. Scaling by 2^-53 gives values from 0 up to
  // but not including 1, the largest being 1 - 2^-53, so a script can multiply by n and truncate
  // without ever getting n.
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

Variant Randomize(TfsMethodHelper&) {
  const auto now = platform::Now().time_since_epoch();
  // The tick count is shifted into the upper half and combined with the wall clock, so the seed
  // depends on both clocks. The lock is taken inside fsSetRandSeed and must not be held here,
  // because the mutex is not recursive.
  fsSetRandSeed(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
                (static_cast<uint64_t>(platform::TickCount()) << 32));
  return Variant();
}
Variant Random(TfsMethodHelper&) { return NextRandom(); }

// The validity tests answer false for anything that fails, the argument's
// own conversion included; nothing escapes them.
template <class F>
Variant Succeeds(F&& Try) {
  // The result of the attempt is discarded; only whether it threw matters. Reading the argument
  // has to happen inside the callable, or a failed conversion would escape to the script.
  try {
    Try();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
// Uses the same converter as StrToInt, so the answer predicts whether that call would succeed.
Variant ValidInt(TfsMethodHelper& C) {
  return Succeeds([&] { fsStrToInt(Str(C, 0)); });
}
Variant ValidFloat(TfsMethodHelper& C) {
  return Succeeds([&] { TextToFloat(Str(C, 0)); });
}
Variant ValidDate(TfsMethodHelper& C) {
  return Succeeds([&] {
    const Variant v = Arg(C, 0);
    // A value that already is a date is first written out with the pattern DateToStr uses, which
    // leaves out the time of day, and then scanned like any other text. Other values are judged by
    // their own text.
    if (v.IsDate()) {
      TextToDate(fsFormatDateTime(u"ddddd", v.AsDouble()), ScanDate, u"date");
    } else {
      TextToDate(v.AsString(), ScanDate, u"date");
    }
  });
}
// "\" and ":" end the folder part, and "/" as well: scripts on this
// platform handle "/" paths.
Variant ExtractFilePath(TfsMethodHelper& C) {
  const std::u16string s = Str(C, 0);
  const size_t at = s.find_last_of(u"\\:/");
  // The separator stays in the result, so a file name can be appended directly: "C:\data\a.txt"
  // gives "C:\data\". A name without any separator gives an empty text.
  return at == std::u16string::npos ? std::u16string() : s.substr(0, at + 1);
}
// Only identifiers the host registered: a script cannot start arbitrary
// components with the service's rights.
Variant CreateOleObject(TfsMethodHelper& C) {
  const TfsAutomationPtr object = fsCreateAutomationObject(Str(C, 0));
  return Variant::FromDispatch(object.get());
}
Variant VarArrayCreate(TfsMethodHelper& C) {
  const Variant bounds = Arg(C, 0);
  if (!bounds.IsArray()) throw EfsVariantNotAnArrayError();
  // The bounds arrive as a flat list of low and high pairs, one pair per dimension: 0, 4, 1, 3
  // describes a 5 by 3 array. The list's own lower bound is respected, so it need not start at 0.
  const int32_t low = bounds.ArrayLowBound(1);
  const int32_t count = bounds.ArrayHighBound(1) - low + 1;
  // At least one complete pair is required. An odd count would make the loop below read a high
  // bound past the end of the list.
  if (count < 2 || count % 2 != 0) throw EfsVariantArrayCreateError();
  std::vector<TfsArrayBound> dims;
  for (int32_t i = 0; i < count; i += 2) {
    const int32_t lowIndex = low + i;
    const int32_t highIndex = lowIndex + 1;
    dims.push_back(TfsArrayBound{bounds.GetElement({&lowIndex, 1}).AsInteger(),
                                 bounds.GetElement({&highIndex, 1}).AsInteger()});
  }
  const int32_t kind = Int(C, 1);
  // The kind is checked before the cast to 16 bits, which would otherwise turn an out-of-range
  // code into some other, possibly valid, kind.
  if (kind < 0 || kind > 0xFFFF) throw EfsVariantArrayCreateError();
  return Variant::CreateArray(dims, static_cast<uint16_t>(kind));
}
// The code is comparable with the var constants registered by the constructor below.
Variant VarType(TfsMethodHelper& C) { return static_cast<int32_t>(Arg(C, 0).VarType()); }

// One row of the registration table: the declaration text given to the script, the category it is
// listed under and the routine that runs.
struct TEntry {
  const char16_t* Syntax;
  int Category;  // index into the module's category names
  TFunction Function;
};

// The values index the categories array in the constructor, so the order here and there must be
// changed together; a mismatch would compile and only put functions under the wrong category.
enum : int { kConv, kDate, kFormat, kMath, kOther, kStr };

// Registration order and declaration texts are part of the interface.
constexpr TEntry kFunctions[] = {
    {u"function IntToStr(i: Integer): String", kConv, IntToStr},
    {u"function FloatToStr(e: Extended): String", kConv, FloatToStr},
    {u"function DateToStr(e: Extended): String", kConv, DateToStr},
    {u"function TimeToStr(e: Extended): String", kConv, TimeToStr},
    {u"function DateTimeToStr(e: Extended): String", kConv, DateTimeToStr},
    {u"function BoolToStr(B: Boolean): string;", kConv, BoolToStr},
    {u"function VarToStr(v: Variant): String", kConv, VarToStr},
    {u"function StrToInt(s: String): Integer", kConv, StrToInt},
    {u"function StrToInt64(s: String): Int64", kConv, StrToInt64},
    {u"function StrToFloat(s: String): Extended", kConv, StrToFloat},
    {u"function StrToDate(s: String): Extended", kConv, StrToDate},
    {u"function StrToTime(s: String): Extended", kConv, StrToTime},
    {u"function StrToDateTime(s: String): Extended", kConv, StrToDateTime},
    {u"function StrToBool(const S: string): Boolean;", kConv, StrToBool},
    {u"function Format(Fmt: String; Args: array): String", kFormat, Format},
    {u"function FormatFloat(Fmt: String; Value: Extended): String", kFormat, FormatFloat},
    {u"function FormatDateTime(Fmt: String; DateTime: TDateTime): String", kFormat, FormatDateTime},
    {u"function FormatMaskText(EditMask: string; Value: string): string", kFormat, FormatMaskText},
    {u"function EncodeDate(Year, Month, Day: Word): TDateTime", kDate, EncodeDate},
    {u"procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)", kDate, DecodeDate},
    {u"function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime", kDate, EncodeTime},
    {u"procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word)", kDate, DecodeTime},
    {u"function Date: TDateTime", kDate, Date},
    {u"function Time: TDateTime", kDate, Time},
    {u"function Now: TDateTime", kDate, Now},
    {u"function DayOfWeek(aDate: TDateTime): Integer", kDate, DayOfWeek},
    {u"function IsLeapYear(Year: Word): Boolean", kDate, IsLeapYear},
    {u"function DaysInMonth(nYear, nMonth: Integer): Integer", kDate, DaysInMonth},
    {u"function Length(s: Variant): Integer", kStr, Length},
    {u"function Copy(s: String; from, count: Integer): String", kStr, Copy},
    {u"function Pos(substr, s: String): Integer", kStr, Pos},
    {u"procedure Delete(var s: String; from, count: Integer)", kStr, Delete},
    {u"procedure DeleteStr(var s: String; from, count: Integer)", kStr, Delete},
    {u"procedure Insert(s: String; var s2: String; pos: Integer)", kStr, Insert},
    {u"function Uppercase(s: String): String", kStr, Uppercase},
    {u"function Lowercase(s: String): String", kStr, Lowercase},
    {u"function Trim(s: String): String", kStr, Trim},
    {u"function NameCase(s: String): String", kStr, NameCase},
    {u"function CompareText(s, s1: String): Integer", kStr, CompareText},
    {u"function Chr(i: Integer): Char", kStr, Chr},
    {u"function Ord(ch: Char): Integer", kStr, Ord},
    {u"procedure SetLength(var S: Variant; L: Integer)", kStr, SetLength},
    {u"function Round(e: Extended): Integer", kMath, Round},
    {u"function Trunc(e: Extended): Integer", kMath, Trunc},
    {u"function Int(e: Extended): Integer", kMath, Int},
    {u"function Frac(X: Extended): Extended", kMath, Frac},
    {u"function Sqrt(e: Extended): Extended", kMath, Sqrt},
    {u"function Abs(e: Extended): Extended", kMath, Abs},
    {u"function Sin(e: Extended): Extended", kMath, Sin},
    {u"function Cos(e: Extended): Extended", kMath, Cos},
    {u"function ArcTan(X: Extended): Extended", kMath, ArcTan},
    {u"function Tan(X: Extended): Extended", kMath, Tan},
    {u"function Exp(X: Extended): Extended", kMath, Exp},
    {u"function Ln(X: Extended): Extended", kMath, Ln},
    {u"function Pi: Extended", kMath, Pi},
    {u"procedure Inc(var i: Integer; incr: Integer = 1)", kOther, Inc},
    {u"procedure Dec(var i: Integer; decr: Integer = 1)", kOther, Dec},
    {u"procedure RaiseException(Param: String)", kOther, RaiseException},
    {u"procedure ShowMessage(Msg: Variant)", kOther, ShowMessage},
    {u"procedure Randomize", kOther, Randomize},
    {u"function Random: Extended", kOther, Random},
    {u"function ValidInt(cInt: String): Boolean", kOther, ValidInt},
    {u"function ValidFloat(cFlt: String): Boolean", kOther, ValidFloat},
    {u"function ValidDate(cDate: String): Boolean", kOther, ValidDate},
    {u"function ExtractFilePath(const FileName: string): string;", kOther, ExtractFilePath},
    {u"function CreateOleObject(ClassName: String): Variant", kOther, CreateOleObject},
    {u"function VarArrayCreate(Bounds: Array; Typ: Integer): Variant", kOther, VarArrayCreate},
    {u"function VarType(V: Variant): Integer", kOther, VarType},
};
// Guards against rows lost or added by accident; a deliberate change to the table has to update
// the number as well.
static_assert(std::size(kFunctions) == 68);

}  // namespace

// Fills the script in a fixed order: types, then the constants, helpers and variables, then the
// function table and finally the variant kind codes. The types come ahead of the declarations that
// mention them by name.
TfsSysFunctions::TfsSysFunctions(TfsScript* AScript) : TfsRTTIModule(AScript) {
  TfsScript& s = *AScript;
  // Types, in registration order.
  for (const char16_t* name : {u"Byte", u"Word", u"Integer"}) s.AddType(name, fvtInt);
  s.AddType(u"Int64", fvtInt64);
  for (const char16_t* name : {u"Longint", u"Cardinal", u"TColor", u"TAlphaColor"}) s.AddType(name, fvtInt);
  s.AddType(u"Boolean", fvtBool);
  for (const char16_t* name :
       {u"Real", u"Single", u"Double", u"Extended", u"Currency", u"TDate", u"TTime", u"TDateTime"}) {
    s.AddType(name, fvtFloat);
  }
  s.AddType(u"Char", fvtChar);
  s.AddType(u"String", fvtString);
  s.AddType(u"Variant", fvtVariant);
  s.AddType(u"Pointer", fvtVariant);
  s.AddType(u"Array", fvtArray);
  s.AddType(u"Constructor", fvtConstructor);

  s.AddConst(u"True", u"Boolean", Variant(true));
  s.AddConst(u"False", u"Boolean", Variant(false));
  // nil is the number 0, while Null is a separate variant state, so the two are not
  // interchangeable in scripts.
  s.AddConst(u"nil", u"Variant", Variant(0));
  s.AddConst(u"Null", u"Variant", Variant::Null());

  s.Add(u"__StringHelper", std::make_unique<TfsStringHelper>());
  s.Add(u"__ArrayHelper", std::make_unique<TfsArrayHelper>(u"__ArrayHelper", -1, fvtVariant, u""));

  s.AddVariable(u"ExceptionClassName", u"String", Variant(std::u16string_view()));
  s.AddVariable(u"ExceptionMessage", u"String", Variant(std::u16string_view()));

  // Listed in the order of the category enumeration, which supplies the index.
  const std::u16string* categories[] = {&FCatConv, &FCatDate, &FCatFormat, &FCatMath, &FCatOther, &FCatStr};
  for (const TEntry& entry : kFunctions) {
    // The lambda captures the pointer by value, so the handler does not depend on the loop
    // variable. It ignores the method name it is given, which is what lets Delete and DeleteStr
    // share one routine.
    const TFunction function = entry.Function;
    s.AddMethod(
        entry.Syntax,
        TfsCallMethodNewEvent([function](TObject*, TClass, const std::u16string&, TfsMethodHelper* Caller) {
          return function(*Caller);
        }),
        *categories[entry.Category]);
  }

  // The variant kind codes, as VarType returns them and VarArrayCreate
  // takes them.
  static constexpr std::pair<const char16_t*, int32_t> kKinds[] = {
      {u"varEmpty", varEmpty},       {u"varNull", varNull},         {u"varSmallint", varSmallint},
      {u"varInteger", varInteger},   {u"varSingle", varSingle},     {u"varDouble", varDouble},
      {u"varCurrency", varCurrency}, {u"varDate", varDate},         {u"varOleStr", varOleStr},
      {u"varDispatch", varDispatch}, {u"varError", varError},       {u"varBoolean", varBoolean},
      {u"varVariant", varVariant},   {u"varUnknown", varUnknown},   {u"varShortInt", varShortInt},
      {u"varByte", varByte},         {u"varWord", varWord},         {u"varLongWord", varLongWord},
      {u"varInt64", varInt64},       {u"varStrArg", varStrArg},     {u"varString", varString},
      {u"varAny", varAny},           {u"varTypeMask", varTypeMask}, {u"varArray", varArray},
      {u"varByRef", varByRef}};
  // varTypeMask, varArray and varByRef are not kinds of their own: the latter two are flags
  // combined with a kind, and the mask separates the kind from them.
  for (const auto& [name, code] : kKinds) s.AddConst(name, u"Integer", Variant(code));
}

std::unique_ptr<TfsRTTIModule> TfsSysFunctions::Create(TfsScript* AScript) {
  return std::make_unique<TfsSysFunctions>(AScript);
}

namespace {

struct TMessageSink {
  std::mutex Lock;
  TfsMessageSink Sink;
};

TMessageSink& MessageSink() {
  static auto* sink = new TMessageSink;
  return *sink;
}

}  // namespace

// Replaces the sink for the whole process. An empty sink turns messages off, as fsShowMessage then
// drops the text.
void fsSetMessageSink(TfsMessageSink Sink) {
  TMessageSink& state = MessageSink();
  std::lock_guard lock(state.Lock);
  state.Sink = std::move(Sink);
}

void fsShowMessage(std::u16string_view Text) {
  TfsMessageSink sink;
  {
    TMessageSink& state = MessageSink();
    std::lock_guard lock(state.Lock);
    // The sink is copied under the lock and called after it is released. It may therefore show
    // another message or replace the sink without deadlocking, and a slow one does not hold up
    // other threads. In return, a thread that has already copied the old sink can still call it
    // after a replacement, so whatever it refers to must live long enough.
    sink = state.Sink;
  }
  if (sink) sink(std::u16string(Text));
}

// Takes the same lock as NextRandom, so a seed never lands in the middle of a draw. The same seed
// repeats the same sequence as long as no other thread draws from the generator in between.
void fsSetRandSeed(uint64_t Seed) {
  TRandom& r = RandomState();
  std::lock_guard lock(r.Lock);
  r.State = Seed;
}
