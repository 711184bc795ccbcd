// Small stateless functions every program links, and the settings-password
// cipher. Everything here is pure apart from the password key text, which is
// published through an atomic pointer so that any thread may read it while
// another replaces it; texts once installed stay alive for the process.
#include "common/UnitTools.h"

#include <zlib.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends U+FFFD for each maximal ill-formed subsequence, so that the result
// is always valid UTF-8 whatever bytes came out of a decoder.
std::string ReplaceInvalidUtf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    size_t need = 0;
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<uint8_t>(s[j]);
      const uint8_t first = k == 0 ? lo : 0x80;
      const uint8_t last = k == 0 ? hi : 0xBF;
      if (b < first || b > last) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(i, need + 1));
    } else {
      out += kReplacement;  // the valid prefix read so far is one subpart
    }
    i = j;
  }
  return out;
}

// 73 printable ASCII characters. Stored passwords depend on this exact text;
// installations that changed it set theirs with SetPasswordKeyText.
constexpr std::string_view kDefaultPasswordKeyText =
    "/}_vq|jx@^xvbo?>t/hd!w]t>/flhbmuaptt}!zn}%:>[=x!~p@d]-qxryo~n+j#>d}=ybv}?";
static_assert(kDefaultPasswordKeyText.size() == 73);

struct KeyTextStore {
  std::mutex Lock;
  std::list<std::string> Texts;  // never shrinks: readers hold references
  std::atomic<const std::string*> Current{nullptr};

  KeyTextStore() {
    Texts.emplace_back(kDefaultPasswordKeyText);
    Current.store(&Texts.back(), std::memory_order_release);
  }
};

KeyTextStore& KeyTexts() {
  static KeyTextStore store;
  return store;
}

bool ValidMode(TEncryptMode AMode) {
  return AMode == TEncryptMode::tools_emXor || AMode == TEncryptMode::tools_emXorAndCompress;
}

void XorCycling(const TBytes& AKey, std::string& AData) {
  size_t k = 0;
  for (char& c : AData) {
    c = static_cast<char>(static_cast<uint8_t>(c) ^ AKey[k]);
    if (++k == AKey.size()) k = 0;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Length of the UTF-8 character starting at s[i]; a byte that starts no
// complete sequence counts as one character.
size_t Utf8CharLength(std::string_view s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  size_t len = 1;
  if (b >= 0xC0 && b < 0xE0) {
    len = 2;
  } else if (b >= 0xE0 && b < 0xF0) {
    len = 3;
  } else if (b >= 0xF0 && b < 0xF8) {
    len = 4;
  }
  if (len == 1 || i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

// Decrypted password bytes to text: Windows-1252, the stored form, unless
// the bytes are UTF-8 (plain ASCII reads the same either way), which earlier
// versions of this system stored. No byte is lost either way.
std::string PasswordBytesToText(const std::string& bytes) {
  if (platform::IsValidUtf8(bytes)) return bytes;
  return platform::Cp1252ToUtf8(bytes);
}

// The Windows-1252 bytes of a password, or the reason it cannot be stored.
std::optional<std::string> PasswordBytesOrRefusal(std::string_view AText, std::string& ARefusal) {
  std::string refused;
  std::optional<std::string> bytes = platform::Utf8ToCp1252(AText, &refused);
  if (!bytes) {
    ARefusal = "The character '" + ReplaceInvalidUtf8(refused) +
               "' cannot be stored in a password (only characters of Windows-1252 can)";
    return std::nullopt;
  }
  if (PasswordBytesToText(*bytes) != AText) {
    ARefusal = "This password cannot be stored: its Windows-1252 bytes would be read back as a different text";
    return std::nullopt;
  }
  return bytes;
}

// The Windows-1252 bytes of a password; raises with the refusal text.
std::string PasswordBytes(std::string_view AText) {
  std::string refusal;
  std::optional<std::string> bytes = PasswordBytesOrRefusal(AText, refusal);
  if (!bytes) throw platform::EConvertError(refusal);
  return std::move(*bytes);
}

// Bounds the stream sizes (zlib counts in 32 bits) and above all the inflated
// size: a damaged or hostile stored text must not make a reader allocate
// without limit.
constexpr size_t kMaxStreamSize = 64u * 1024u * 1024u;

}  // namespace

std::string Encode64(std::string_view S) {
  std::string out;
  out.reserve((S.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= S.size(); i += 3) {
    const uint32_t v = (static_cast<uint32_t>(static_cast<uint8_t>(S[i])) << 16) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(S[i + 1])) << 8) |
                       static_cast<uint32_t>(static_cast<uint8_t>(S[i + 2]));
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  const size_t rest = S.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(S[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(S[i + 1])) << 8;
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Decode64(std::string_view S) {
  // Groups of four; a short last group is dropped. Trailing "=" of a group
  // shorten its output; any other character outside the alphabet counts as
  // zero bits, so malformed input still yields some text and never raises.
  std::string bytes;
  bytes.reserve(S.size() / 4 * 3);
  for (size_t g = 0; g + 4 <= S.size(); g += 4) {
    const std::string_view group = S.substr(g, 4);
    size_t pad = 0;
    while (pad < 4 && group[3 - pad] == '=') ++pad;
    uint32_t v = 0;
    for (char c : group) {
      const int d = Base64Value(c);
      v = (v << 6) | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    const size_t count = pad <= 2 ? 3 - pad : 0;
    if (count >= 1) bytes.push_back(static_cast<char>((v >> 16) & 0xFF));
    if (count >= 2) bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (count >= 3) bytes.push_back(static_cast<char>(v & 0xFF));
  }
  return ReplaceInvalidUtf8(bytes);
}

std::string Escape(std::string_view AValue) {
  std::string out;
  out.reserve(AValue.size() + AValue.size() / 8 + 2);
  for (char c : AValue) {
    switch (c) {
      case '\\':
      case '\'':
      case '"':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string EscapeAndQuote(std::string_view AValue) {
  return "\"" + Escape(AValue) + "\"";
}

std::string GetProgramDir() {
  // Defined to return the empty text on failure; the report goes to standard
  // error because the log writer itself needs this folder.
  try {
    return platform::ProgramDir().string();
  } catch (const std::exception& e) {
    std::cerr << "TFrmMain.GetProgramDir - Fehler: " << e.what() << std::endl;
    return std::string();
  }
}

int64_t GetFileSize(const std::string& AFileName, bool AWithoutOpen) {
  // Defined to return -1 on any failure.
  try {
    if (AWithoutOpen) return platform::FileSizeNoOpen(AFileName);
    std::error_code ec;
    if (AFileName.empty() || std::filesystem::is_directory(AFileName, ec)) return -1;
    std::ifstream in(AFileName, std::ios::binary | std::ios::ate);
    if (!in) return -1;
    const std::streamoff size = in.tellg();
    return size < 0 ? -1 : static_cast<int64_t>(size);
  } catch (const std::exception&) {
    return -1;
  }
}

int64_t DateTimeToUnix(const platform::LocalDateTime& AValue) {
  // Days from the civil date (proleptic Gregorian), then milliseconds, so
  // that dropping the fraction rounds toward zero also before 1970.
  const int64_t m = AValue.Month;
  const int64_t y = static_cast<int64_t>(AValue.Year) - (m <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + AValue.Day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  const int64_t seconds = days * 86400 + int64_t{AValue.Hour} * 3600 +
                          int64_t{AValue.Minute} * 60 + AValue.Second;
  return (seconds * 1000 + AValue.Millisecond) / 1000;
}

int64_t GetUnixTime() {
  return DateTimeToUnix(platform::ToLocalDateTime(platform::Now()));
}

std::vector<std::string> SplitToStrings(std::string_view AStr, char ASeparator, int32_t AMax) {
  std::vector<std::string> fields(1);
  for (char c : AStr) {
    if (c == ASeparator && (AMax == -1 || static_cast<int64_t>(fields.size()) < AMax)) {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

const std::string& PasswordKeyText() {
  return *KeyTexts().Current.load(std::memory_order_acquire);
}

void SetPasswordKeyText(const std::string& AKeyText) {
  KeyTextStore& store = KeyTexts();
  std::lock_guard<std::mutex> lock(store.Lock);
  if (AKeyText.empty()) {
    store.Current.store(&store.Texts.front(), std::memory_order_release);
    return;
  }
  for (const std::string& text : store.Texts) {
    if (text == AKeyText) {
      store.Current.store(&text, std::memory_order_release);
      return;
    }
  }
  store.Texts.push_back(AKeyText);
  store.Current.store(&store.Texts.back(), std::memory_order_release);
}

TBytes KeyFromText(std::string_view AKey) {
  // A zero byte, then the first L-1 characters: stored passwords depend on
  // exactly this shape, the last character contributes nothing.
  TBytes key;
  if (AKey.empty()) return key;
  key.reserve(AKey.size());
  key.push_back(0);
  for (size_t i = 0; i + 1 < AKey.size(); ++i) key.push_back(static_cast<uint8_t>(AKey[i]));
  return key;
}

void CompressStream(std::string& AStream) {
  if (AStream.size() > kMaxStreamSize) {
    throw platform::Exception("CompressStream: data exceeds the size limit");
  }
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw platform::Exception("CompressStream: zlib initialisation failed");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(AStream.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(AStream.data());
  zs.avail_in = static_cast<uInt>(AStream.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw platform::Exception("CompressStream: deflate failed");
  out.resize(produced);
  AStream.swap(out);
}

void DecompressStream(std::string& AStream) {
  if (AStream.size() > kMaxStreamSize) {
    throw platform::Exception("DecompressStream: data exceeds the size limit");
  }
  z_stream zs{};
  if (inflateInit2(&zs, 15) != Z_OK) {
    throw platform::Exception("DecompressStream: zlib initialisation failed");
  }
  struct InflateEnd {
    z_stream* Stream;
    ~InflateEnd() { inflateEnd(Stream); }
  } guard{&zs};

  zs.next_in = reinterpret_cast<Bytef*>(AStream.data());
  zs.avail_in = static_cast<uInt>(AStream.size());
  std::string out;
  std::array<char, 16384> chunk;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
    zs.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = chunk.size() - zs.avail_out;
    if (out.size() + produced > kMaxStreamSize) {
      throw platform::Exception("DecompressStream: inflated data exceeds the size limit");
    }
    out.append(chunk.data(), produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR here means the input ended before the stream did; the
    // other codes are damaged data or a preset dictionary we never use.
    throw platform::Exception("DecompressStream: damaged compressed data");
  }
  if (zs.avail_in != 0) {
    throw platform::Exception("DecompressStream: data after the end of the compressed stream");
  }
  AStream.swap(out);
}

void EncryptStream(const TBytes& AKey, const std::string& AIn, std::string& AOut, TEncryptMode AMode) {
  // Copy first: AIn and AOut may be the same buffer.
  std::string data = AIn;
  AOut.clear();
  if (AKey.empty() || !ValidMode(AMode)) return;
  // Defined to swallow failures and leave the output empty.
  try {
    if (AMode == TEncryptMode::tools_emXorAndCompress) CompressStream(data);
    XorCycling(AKey, data);
    AOut.swap(data);
  } catch (const std::exception&) {
    AOut.clear();
  }
}

void DecryptStream(const TBytes& AKey, const std::string& AIn, std::string& AOut, TEncryptMode AMode) {
  std::string data = AIn;
  AOut.clear();
  if (AKey.empty() || !ValidMode(AMode)) return;
  // Defined to swallow failures (a damaged compressed stream) and leave the
  // output empty.
  try {
    XorCycling(AKey, data);
    if (AMode == TEncryptMode::tools_emXorAndCompress) DecompressStream(data);
    AOut.swap(data);
  } catch (const std::exception&) {
    AOut.clear();
  }
}

std::string Encrypt(const TBytes& AKey, std::string_view AText, TEncryptMode AMode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encrypted;
  EncryptStream(AKey, PasswordBytes(AText), encrypted, AMode);
  std::string out;
  out.reserve(encrypted.size() * 2);
  for (char c : encrypted) {
    const auto b = static_cast<uint8_t>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string Encrypt(std::string_view AKey, std::string_view AText, TEncryptMode AMode) {
  return Encrypt(KeyFromText(AKey), AText, AMode);
}

std::string Decrypt(const TBytes& AKey, std::string_view AText, TEncryptMode AMode) {
  // Pairs of characters (not bytes), so that a last odd character is ignored
  // even when it is not ASCII; a pair that is not two hexadecimal digits
  // raises and reaches the caller.
  std::string bytes;
  bytes.reserve(AText.size() / 2);
  size_t i = 0;
  while (i < AText.size()) {
    const size_t len1 = Utf8CharLength(AText, i);
    if (i + len1 >= AText.size()) break;
    const size_t len2 = Utf8CharLength(AText, i + len1);
    const std::string_view pair = AText.substr(i, len1 + len2);
    const int hi = len1 == 1 ? HexValue(AText[i]) : -1;
    const int lo = len2 == 1 ? HexValue(AText[i + len1]) : -1;
    if (hi < 0 || lo < 0) {
      throw platform::EConvertError("'" + std::string(pair) + "' is not a valid integer value");
    }
    bytes.push_back(static_cast<char>(hi * 16 + lo));
    i += len1 + len2;
  }
  std::string decrypted;
  DecryptStream(AKey, bytes, decrypted, AMode);
  return PasswordBytesToText(decrypted);
}

std::string Decrypt(std::string_view AKey, std::string_view AText, TEncryptMode AMode) {
  return Decrypt(KeyFromText(AKey), AText, AMode);
}

std::string PasswordRefusal(std::string_view APassword) {
  std::string refusal;
  PasswordBytesOrRefusal(APassword, refusal);
  return refusal;
}
