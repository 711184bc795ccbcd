// The engine's pictures with fuzzer-supplied pictures and values: Format
// directives, FormatFloat and FormatDateTime pictures, FormatMaskText edit
// masks, under the default settings and under a second set with the
// separators swapped. A picture may only give text or a conversion error.
//
// Input: byte 0 chooses the routine (low two bits) and the settings (bit
// 2); bytes 1-8 are the value (a double's bits, also read as an integer);
// bytes 9-10 give up to four Format argument kinds, a nibble each (15 ends
// the list); the rest is the picture as UTF-8, for FormatMaskText the mask,
// a zero byte, then the value text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineFormat.h"
#include "script-engine/support/EngineFormatText.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/support/EngineVariant.h"

namespace {

constexpr size_t kHeader = 11;

const TfsFormatSettings& SwappedSettings() {
  static const TfsFormatSettings settings = [] {
    TfsFormatSettings s;
    s.DecimalSeparator = u',';
    s.ThousandSeparator = u'.';
    s.DateSeparator = u'.';
    s.TimeSeparator = u'.';
    s.ShortDateFormat = u"dd.mm.yyyy";
    s.LongDateFormat = u"dddd, d. mmmm yyyy";
    s.TimeAMString = u"";
    s.TimePMString = u"";
    return s;
  }();
  return settings;
}

Variant Argument(int Kind, double Value, int64_t Bits, const std::u16string& Text) {
  switch (Kind) {
    case 0: return Variant(static_cast<int32_t>(Bits));
    case 1: return Variant(Bits);
    case 2: return Variant(Value);
    case 3: return Variant(Text);
    case 4: return Variant(Bits & 1 ? true : false);
    case 5: return Variant::Null();
    case 6: return Variant();
    case 7: return Variant::FromCurrencyScaled(Bits);
    case 8: return Variant::FromDate(Value);
    case 9: return Variant::FromSingle(static_cast<float>(Value));
    case 10: return Variant::FromSmallint(static_cast<int16_t>(Bits));
    case 11: return Variant::FromLongWord(static_cast<uint32_t>(Bits));
    default: return Variant(static_cast<int32_t>(Bits % 100));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const TfsFormatSettings& settings = (data[0] & 4) != 0 ? SwappedSettings() : fsFormatSettings();
  double value = 0;
  int64_t bits = 0;
  std::memcpy(&value, data + 1, sizeof value);
  std::memcpy(&bits, data + 1, sizeof bits);
  const std::string_view rest(reinterpret_cast<const char*>(data) + kHeader, size - kHeader);
  const std::u16string picture = fsToUtf16(rest.substr(0, rest.find('\0')));
  try {
    switch (data[0] & 3) {
      case 0: {
        std::vector<Variant> args;
        const uint16_t kinds = static_cast<uint16_t>(data[9] | data[10] << 8);
        for (int i = 0; i < 4; ++i) {
          const int kind = (kinds >> (4 * i)) & 15;
          if (kind == 15) break;
          args.push_back(Argument(kind, value, bits, picture.substr(0, 8)));
        }
        (void)fsFormatVariants(picture, args, settings);
        break;
      }
      case 1: (void)fsFormatFloat(picture, value, settings); break;
      case 2: (void)fsFormatDateTime(picture, value, settings); break;
      case 3: {
        const size_t zero = rest.find('\0');
        const std::u16string text = zero == std::string_view::npos ? u"" : fsToUtf16(rest.substr(zero + 1));
        (void)fsFormatMaskText(picture, text, settings);
        break;
      }
    }
  } catch (const EfsException&) {
    // A refused picture or value: the script sees a conversion error.
  }
  return 0;
}
