// The user's locale read into format settings through locale objects of our
// own (newlocale, nl_langinfo_l): the process-wide C locale never moves, so
// the dot-decimal conversions of the store protocol and the INI files stay
// as they are. Texts are decoded in the locale's own codeset under
// uselocale, which is per thread and restored. Any thread.
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cwchar>
#include <string>
#include <string_view>

#include "script-engine/support/EngineFormat.h"
#include "script-engine/support/EngineText.h"

namespace {

class TLocale {
 public:
  explicit TLocale(locale_t Locale) : FLocale(Locale) {}
  ~TLocale() {
    if (FLocale != nullptr) freelocale(FLocale);
  }
  TLocale(const TLocale&) = delete;
  TLocale& operator=(const TLocale&) = delete;
  explicit operator bool() const { return FLocale != nullptr; }

  const char* Raw(nl_item Item) const { return nl_langinfo_l(Item, FLocale); }

  // Item's text in UTF-16; empty when it does not decode.
  std::u16string Text(nl_item Item) const {
    const char* raw = Raw(Item);
    if (raw == nullptr) return {};
    const locale_t previous = uselocale(FLocale);
    std::mbstate_t state{};
    const char* source = raw;
    const size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
    std::u16string out;
    if (length != static_cast<size_t>(-1)) {
      std::wstring wide(length, L'\0');
      state = std::mbstate_t{};
      source = raw;
      std::mbsrtowcs(wide.data(), &source, length, &state);
      for (const wchar_t c : wide) fsAppendCodePoint(out, static_cast<char32_t>(c));
    }
    uselocale(previous);
    return out;
  }

 private:
  locale_t FLocale;
};

// The locale Name, or the environment's with "", gives Category; empty
// when it cannot be loaded, and for C and POSIX, which keep the defaults.
std::string CategoryLocale(int Category, int Mask, const std::string& Name) {
  const TLocale probe(newlocale(Mask, Name.c_str(), nullptr));
  if (!probe) return {};
  const char* raw = probe.Raw(_NL_LOCALE_NAME(Category));
  const std::string name = raw != nullptr ? raw : "";
  if (name == "C" || name == "POSIX" || name.starts_with("C.")) return {};
  return name;
}

// A strftime picture as a date-time picture: fields become their letters,
// the first character standing alone between fields is the separator and
// written as Separator ("/" or ":"), other text is quoted. False for a
// conversion with no letter of its own.
struct TPicture {
  std::u16string Text;
  char16_t Separator = 0;
  std::u16string Fields;  // 'd', 'm', 'y' in date order
};

bool NeedsQuotes(std::u16string_view Run) {
  for (const char16_t c : Run) {
    if ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') return true;
    if (c == u'/' || c == u':' || c == u'"' || c == u'\'') return true;
  }
  return false;
}

void AppendLiteral(TPicture& Out, std::u16string_view Run, char16_t Separator) {
  if (Run.empty()) return;
  if (Run.size() == 1 && Run[0] != u' ' && (Out.Separator == 0 || Out.Separator == Run[0]) && !Out.Text.empty()) {
    Out.Separator = Run[0];
    Out.Text += Separator;
    return;
  }
  if (!NeedsQuotes(Run)) {
    Out.Text += Run;
    return;
  }
  const char16_t quote = Run.find(u'"') == std::u16string_view::npos ? u'"' : u'\'';
  Out.Text += quote;
  Out.Text += Run;
  Out.Text += quote;
}

std::u16string Expand(std::u16string_view Format, std::u16string_view AmPmTime) {
  std::u16string out;
  for (size_t i = 0; i < Format.size(); ++i) {
    if (Format[i] != u'%' || i + 1 >= Format.size()) {
      out += Format[i];
      continue;
    }
    const char16_t c = Format[i + 1];
    if (c == u'T') {
      out += u"%H:%M:%S";
    } else if (c == u'R') {
      out += u"%H:%M";
    } else if (c == u'D') {
      out += u"%m/%d/%y";
    } else if (c == u'F') {
      out += u"%Y-%m-%d";
    } else if (c == u'r') {
      out += AmPmTime;
    } else {
      out += Format.substr(i, 2);
    }
    ++i;
  }
  return out;
}

bool Convert(std::u16string_view Format, char16_t Separator, bool DropSeconds, TPicture& Out) {
  std::u16string literal;
  size_t i = 0;
  while (i < Format.size()) {
    if (Format[i] != u'%') {
      literal += Format[i++];
      continue;
    }
    ++i;
    bool padless = false;
    while (i < Format.size() && std::u16string_view(u"_-0^#EO123456789").find(Format[i]) != std::u16string_view::npos) {
      padless = padless || Format[i] == u'-';
      ++i;
    }
    if (i >= Format.size()) return false;
    const char16_t c = Format[i++];
    if (c == u'%') {
      literal += u'%';
      continue;
    }
    if (c == u'n' || c == u't') {
      literal += u' ';
      continue;
    }
    std::u16string_view field;
    switch (c) {
      case u'd': field = padless ? u"d" : u"dd"; break;
      case u'e': field = u"d"; break;
      case u'm': field = padless ? u"m" : u"mm"; break;
      case u'y': field = u"yy"; break;
      case u'Y': field = u"yyyy"; break;
      case u'b':
      case u'h': field = u"mmm"; break;
      case u'B': field = u"mmmm"; break;
      case u'a': field = u"ddd"; break;
      case u'A': field = u"dddd"; break;
      case u'H':
      case u'I': field = padless ? u"h" : u"hh"; break;
      case u'k':
      case u'l': field = u"h"; break;
      case u'M': field = padless ? u"n" : u"nn"; break;
      case u'S': field = padless ? u"s" : u"ss"; break;
      case u'p':
      case u'P': field = u"ampm"; break;
      default: return false;
    }
    if (DropSeconds && c == u'S') {
      // The short time: the seconds go with the separator before them.
      literal.clear();
      if (!Out.Text.empty() && Out.Text.back() == Separator) Out.Text.pop_back();
      continue;
    }
    AppendLiteral(Out, literal, Separator);
    literal.clear();
    Out.Text += field;
    if (c == u'd' || c == u'e') Out.Fields += u'd';
    if (c == u'm' || c == u'b' || c == u'h' || c == u'B') Out.Fields += u'm';
    if (c == u'y' || c == u'Y') Out.Fields += u'y';
  }
  AppendLiteral(Out, literal, Separator);
  return !Out.Text.empty();
}

void ReadNumeric(const TLocale& Locale, TfsFormatSettings& Settings) {
  const std::u16string decimal = Locale.Text(RADIXCHAR);
  if (decimal.size() == 1) Settings.DecimalSeparator = decimal[0];
  const std::u16string thousands = Locale.Text(THOUSEP);
  if (thousands.size() == 1) Settings.ThousandSeparator = thousands[0];
}

void ReadTime(const TLocale& Locale, TfsFormatSettings& Settings) {
  constexpr std::array<nl_item, 7> kAbDays = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  constexpr std::array<nl_item, 7> kDays = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  constexpr std::array<nl_item, 12> kAbMonths = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                                 ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  constexpr std::array<nl_item, 12> kMonths = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                               MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  auto names = [&](const auto& Items, auto& Target) {
    for (size_t i = 0; i < Items.size(); ++i) {
      std::u16string name = Locale.Text(Items[i]);
      if (!name.empty()) Target[i] = std::move(name);
    }
  };
  names(kAbDays, Settings.ShortDayNames);
  names(kDays, Settings.LongDayNames);
  names(kAbMonths, Settings.ShortMonthNames);
  names(kMonths, Settings.LongMonthNames);
  if (std::u16string am = Locale.Text(AM_STR); !am.empty()) Settings.TimeAMString = std::move(am);
  if (std::u16string pm = Locale.Text(PM_STR); !pm.empty()) Settings.TimePMString = std::move(pm);

  const std::u16string amPmTime = Locale.Text(T_FMT_AMPM);
  TPicture date;
  if (Convert(Expand(Locale.Text(D_FMT), amPmTime), u'/', false, date)) {
    Settings.ShortDateFormat = date.Text;
    if (date.Separator != 0) Settings.DateSeparator = date.Separator;
    if (date.Fields.size() == 3) {
      // No long date in the locale data: the short one's order with names.
      std::u16string longDate = u"dddd,";
      for (const char16_t f : date.Fields) {
        longDate += f == u'd' ? (date.Separator == u'.' ? u" d." : u" d") : f == u'm' ? u" mmmm" : u" yyyy";
      }
      Settings.LongDateFormat = longDate;
    }
  }
  const std::u16string timeFormat = Expand(Locale.Text(T_FMT), amPmTime);
  TPicture longTime;
  TPicture shortTime;
  if (Convert(timeFormat, u':', false, longTime) && Convert(timeFormat, u':', true, shortTime)) {
    Settings.LongTimeFormat = longTime.Text;
    Settings.ShortTimeFormat = shortTime.Text;
    if (longTime.Separator != 0) Settings.TimeSeparator = longTime.Separator;
  }
}

}  // namespace

TfsFormatSettings fsLocaleFormatSettings(const std::string& Name) {
  TfsFormatSettings settings;
  if (const std::string numeric = CategoryLocale(LC_NUMERIC, LC_NUMERIC_MASK, Name); !numeric.empty()) {
    // All categories of that locale, so that its texts decode in its codeset.
    if (const TLocale locale(newlocale(LC_ALL_MASK, numeric.c_str(), nullptr)); locale) ReadNumeric(locale, settings);
  }
  if (const std::string time = CategoryLocale(LC_TIME, LC_TIME_MASK, Name); !time.empty()) {
    if (const TLocale locale(newlocale(LC_ALL_MASK, time.c_str(), nullptr)); locale) ReadTime(locale, settings);
  }
  return settings;
}
