// Tests of the settings-password cipher: key building, the stored hexadecimal
// form, both modes, the zlib stream helpers and their failure handling.
// Single-threaded; the test that replaces the key text restores the default.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/UnitTools.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace {

// The two modes share their calls: Encrypt turns a password into hexadecimal digits and Decrypt
// reverses that, while EncryptStream and DecryptStream work on raw bytes with a key already built
// by KeyFromText. kCompress puts a zlib stream beneath the XOR, so tests that loop over both modes
// cover the shared steps as well as the extra one.
constexpr TEncryptMode kXor = TEncryptMode::tools_emXor;
constexpr TEncryptMode kCompress = TEncryptMode::tools_emXorAndCompress;

// Splits the byte into its high and low four bits and looks both up, so 0x2F gives "2F". Upper
// case matters, because the result is compared directly with slices of a stored text.
std::string Hex(uint8_t b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 15]};
}

// XOR with the cycling key, without any other step: shows the raw bytes
// behind a stored text.
std::string XorBytes(const std::string& stored, const TBytes& key) {
  std::string bytes;
  // DecryptStream takes the bytes as they are, without hexadecimal decoding or text conversion, so
  // a caller holding a stored text has to pass it through FromHex first.
  DecryptStream(key, stored, bytes, kXor);
  return bytes;
}

std::string FromHex(const std::string& text) {
  std::string bytes;
  // The bound i + 1 drops an unpaired last digit instead of reading past the end; "78DA7" gives
  // the two bytes 0x78 and 0xDA. std::stoi throws when a pair does not start with a digit, so the
  // helper expects well-formed input.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(CipherKeyTest, DefaultKeyTextIsSeventyThreePrintableCharacters) {
  const std::string& key = PasswordKeyText();
  ASSERT_EQ(key.size(), 73u);
  for (char c : key) {
    // The classification functions of <cctype> are undefined for negative values other than EOF,
    // which a plain char may hold, hence the conversion first.
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(std::islower(u) || std::ispunct(u)) << c;
  }
}

// The key is as long as its text but shifted by one: a zero byte goes in front and the last
// character falls out. One character therefore gives the key {0}, which changes nothing, and an
// empty text gives no key at all.
TEST(CipherKeyTest, KeyIsAZeroByteFollowedByAllButTheLastCharacter) {
  EXPECT_EQ(KeyFromText(""), TBytes{});
  EXPECT_EQ(KeyFromText("x"), TBytes{0});
  EXPECT_EQ(KeyFromText("abc"), (TBytes{0, 'a', 'b'}));
  const TBytes key = KeyFromText(PasswordKeyText());
  ASSERT_EQ(key.size(), 73u);
  EXPECT_EQ(key[0], 0);
  EXPECT_EQ(key[1], static_cast<uint8_t>(PasswordKeyText()[0]));
  // Index 72 is the last key byte and holds character 71; character 72 of the text has no place in
  // the key.
  EXPECT_EQ(key[72], static_cast<uint8_t>(PasswordKeyText()[71]));
}

TEST(CipherKeyTest, ReplacedKeyTextLeavesEarlierReferencesValid) {
  const std::string& before = PasswordKeyText();
  // A real copy is needed here: a second reference would follow a change of the string and the
  // comparisons below would prove nothing.
  const std::string copy = before;
  SetPasswordKeyText("another key text");
  EXPECT_EQ(PasswordKeyText(), "another key text");
  EXPECT_EQ(before, copy);
  // An empty text selects the default again. Later tests in the same process build their
  // expectations on the default, so this step must stay.
  SetPasswordKeyText("");
  EXPECT_EQ(PasswordKeyText(), copy);
  // Comparing addresses shows that the default string is the same object as before, not an equal
  // one built anew.
  EXPECT_EQ(&PasswordKeyText(), &before);
}

TEST(CipherTest, EncryptsToKnownStoredTexts) {
  struct Case {
    std::string Key;
    std::string Password;
    std::string Stored;
  };
  // The cases are worked by hand from the key bytes. For "\x01o" the key is {0x00, 0x61, 0x62}:
  // 0x01 stays 0x01 and 'o', 0x6F ^ 0x61, becomes 0x0E, which also shows that the leading zero
  // digit is kept.
  const std::vector<Case> cases = {
      {"abc", "", ""},
      {"abc", "A", "41"},
      {"abc", "AAAA", "41202341"},            // 0x41 ^ {0x00, 0x61, 0x62, 0x00}
      {"abc", "\x01o", "010E"},               // upper-case digits
      {"ab", "AAA", "412041"},                // key {0, 'a'}
      {"x", "secret", "736563726574"},        // key {0}: unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encrypt(c.Key, c.Password, kXor), c.Stored) << c.Password;
    EXPECT_EQ(Decrypt(c.Key, c.Stored, kXor), c.Password) << c.Stored;
  }
}

TEST(CipherTest, PasswordKeyLeavesTheFirstAndEverySeventyThirdByteUnchanged) {
  const std::string& keyText = PasswordKeyText();
  std::string password;
  // 150 characters run through the 73-byte key twice and into a third pass, so the zero key byte
  // is met at positions 0, 73 and 146.
  for (int i = 0; i < 150; ++i) password += static_cast<char>('A' + i % 26);
  const std::string stored = Encrypt(keyText, password, kXor);
  ASSERT_EQ(stored.size(), 2 * password.size());
  // A byte takes two digits, so byte 73 is found at digits 146 and 147.
  const auto storedByte = [&](size_t index) { return stored.substr(2 * index, 2); };
  EXPECT_EQ(storedByte(0), Hex(static_cast<uint8_t>(password[0])));
  EXPECT_EQ(storedByte(73), Hex(static_cast<uint8_t>(password[73])));
  EXPECT_EQ(storedByte(146), Hex(static_cast<uint8_t>(password[146])));
  EXPECT_EQ(storedByte(1), Hex(static_cast<uint8_t>(password[1] ^ keyText[0])));
  // 74 % 73 is 1, so this byte meets the same key byte as byte 1, which is the first character of
  // the key text.
  EXPECT_EQ(storedByte(74), Hex(static_cast<uint8_t>(password[74] ^ keyText[0])));
  EXPECT_EQ(storedByte(72), Hex(static_cast<uint8_t>(password[72] ^ keyText[71])));
}

TEST(CipherTest, RoundTripsPasswordsInBothModes) {
  // Every character Windows-1252 has.
  std::string ansiBytes;
  // Starts at 1, which leaves the zero byte out and gives 255 bytes.
  for (int b = 1; b < 0x100; ++b) ansiBytes += static_cast<char>(b);
  const std::string latin = platform::Cp1252ToUtf8(ansiBytes);
  const std::vector<std::string> passwords = {
      "", "a", "pässwörd", "p@ss:w=rd;\"'\\", "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ", latin, std::string(5000, 'z'),
  };
  for (TEncryptMode mode : {kXor, kCompress}) {
    for (const std::string& password : passwords) {
      const std::string stored = Encrypt(PasswordKeyText(), password, mode);
      // find_first_not_of returns npos when no other character occurs, and also for the empty text
      // that an empty password may give.
      EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      EXPECT_EQ(Decrypt(PasswordKeyText(), stored, mode), password);
    }
  }
  // latin takes more than 255 bytes as UTF-8, yet its stored text has 510 digits: the length
  // follows the Windows-1252 bytes, not the UTF-8 ones.
  EXPECT_EQ(Encrypt(PasswordKeyText(), latin, kXor).size(), 2 * ansiBytes.size());
}

TEST(CipherTest, DecryptReadsLowerCaseAndIgnoresAnOddLastCharacter) {
  // The accented letters are chosen so that the digits contain letters: FE FD FC 41 42 with the
  // key {0x00, 0x61, 0x62} gives "FE9C9E4123". With decimal digits alone, the lower-case check
  // would compare a text with itself.
  const std::string stored = Encrypt("abc", "þýüAB", kXor);
  const std::string clear = Decrypt("abc", stored, kXor);
  std::string lower = stored;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Decrypt("abc", lower, kXor), clear);
  EXPECT_EQ(Decrypt("abc", stored + "F", kXor), clear);
  EXPECT_EQ(Decrypt("abc", stored + "Z", kXor), clear);
  // The extra "é" is two bytes in UTF-8 but one character. It is dropped like a single odd digit,
  // so pairs are counted in characters, not in bytes.
  EXPECT_EQ(Decrypt("abc", stored + "é", kXor), clear);
  EXPECT_EQ(Decrypt("abc", "4", kXor), "");
}

TEST(CipherTest, NonHexadecimalPairRaisesAConversionError) {
  struct Case {
    std::string Stored;
    std::string Pair;
  };
  // Signs, blanks and "0x" are listed because common number parsers accept them, whereas a pair
  // here must be two digits. In "41zz" the first pair is good and the error names the second; "é0"
  // has to appear as a whole character in the message.
  const std::vector<Case> cases = {
      {"4G", "4G"}, {"G4", "G4"}, {"41zz", "zz"}, {" 4", " 4"}, {"4 ", "4 "},
      {"+4", "+4"}, {"-1", "-1"}, {"0x41", "0x"}, {"41é0", "é0"}, {"4\x01", "4\x01"},
  };
  // In compress mode these texts are no zlib streams either, yet the error is still raised: bad
  // digits are reported, while a damaged stream quietly gives an empty password.
  for (TEncryptMode mode : {kXor, kCompress}) {
    for (const Case& c : cases) {
      try {
        Decrypt(PasswordKeyText(), c.Stored, mode);
        ADD_FAILURE() << "no error for '" << c.Stored << "'";
      } catch (const platform::EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + c.Pair + "' is not a valid integer value");
      }
    }
  }
}

TEST(CipherTest, EmptyKeyOrUnknownModeGivesEmptyOutput) {
  const std::string stored = Encrypt("abc", "secret", kXor);
  // Makes sure that the empty results below come from the mode or the key and not from an empty
  // stored text.
  ASSERT_FALSE(stored.empty());
  for (int ordinal : {2, 3, 255, -1}) {
    const auto mode = static_cast<TEncryptMode>(ordinal);
    EXPECT_EQ(Encrypt("abc", "secret", mode), "") << ordinal;
    EXPECT_EQ(Decrypt("abc", stored, mode), "") << ordinal;
  }
  for (TEncryptMode mode : {kXor, kCompress}) {
    EXPECT_EQ(Encrypt("", "secret", mode), "");
    EXPECT_EQ(Encrypt(TBytes{}, "secret", mode), "");
    EXPECT_EQ(Decrypt("", stored, mode), "");
    EXPECT_EQ(Decrypt("abc", "", mode), "");
  }
}

TEST(CipherTest, CompressModeStoresALevelNineZlibStream) {
  const TBytes key = KeyFromText(PasswordKeyText());
  const std::string stored = Encrypt(key, "a password", kCompress);
  // XOR undoes itself, so decoding the digits and applying the key again lays the zlib stream bare
  // without inflating it.
  const std::string raw = XorBytes(FromHex(stored), key);
  ASSERT_GE(raw.size(), 2u);
  // CMF 0x78: deflate with a 32 KiB window; FLG 0xDA: best compression.
  EXPECT_EQ(static_cast<uint8_t>(raw[0]), 0x78);
  EXPECT_EQ(static_cast<uint8_t>(raw[1]), 0xDA);
}

TEST(CipherTest, CompressModeGivesEmptyPasswordForDamagedStreams) {
  const TBytes key = KeyFromText(PasswordKeyText());
  const std::string good = Encrypt(key, "a password that compresses", kCompress);
  std::string flipped = good;
  // Digit 10 is the high half of byte 5, which lies behind the two header bytes. The choice
  // between '0' and '1' guarantees a change whatever the digit was, and keeps the text valid
  // hexadecimal.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  // The first and last entries fail at the zlib header: their first bytes, 0x70 for 'p' and 0x00,
  // do not have the 8 for deflate in the low four bits. Two digits are one byte, so the shortened
  // entry lacks a single checksum byte.
  const std::vector<std::string> damaged = {
      Encrypt(key, "plain, not compressed", kXor),
      good.substr(0, good.size() - 2),  // Adler-32 cut short
      good + "00",                      // data after the end of the stream
      flipped,
      "00",
  };
  for (const std::string& stored : damaged) {
    EXPECT_EQ(Decrypt(key, stored, kCompress), "") << stored;
  }
}

// Stored passwords are the Windows-1252 bytes, two digits per character;
// the UTF-8 form that earlier versions stored still reads.
TEST(CipherTest, StoresWindows1252BytesAndStillReadsTheUtf8Form) {
  struct Case {
    std::string Password;
    std::string Stored;      // key "abc": {0x00, 0x61, 0x62}
    std::string Utf8Stored;  // what earlier versions stored
  };
  // Bytes that form valid UTF-8 are read as UTF-8, others as Windows-1252. "C3DD" deciphers to C3
  // BC, which is "ü" in UTF-8; "FC" deciphers to a byte that cannot stand in UTF-8 and is "ü" in
  // Windows-1252. Plain ASCII gives the same digits in both forms.
  const std::vector<Case> cases = {
      {"ü", "FC", "C3DD"},                       // FC; C3 BC
      {"€", "80", "E2E3CE"},                     // 80; E2 82 AC
      {"Grüße", "47139EDF04", "4713A1BCA2FD65"},  // 47 72 FC DF 65; 47 72 C3 BC C3 9F 65
      {"secret", "730401720416", "730401720416"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Password);
    EXPECT_EQ(Encrypt("abc", c.Password, kXor), c.Stored);
    EXPECT_EQ(Decrypt("abc", c.Stored, kXor), c.Password);
    EXPECT_EQ(Decrypt("abc", c.Utf8Stored, kXor), c.Password);
    // The password key leaves the first byte as it is.
    EXPECT_EQ(Encrypt(PasswordKeyText(), c.Password, kXor).substr(0, 2), c.Stored.substr(0, 2));
  }
  // The five bytes Windows-1252 leaves unassigned read as C1 controls and
  // are stored as the same bytes again.
  EXPECT_EQ(Decrypt("x", "818D8F909D", kXor), "\u0081\u008D\u008F\u0090\u009D");
  // The key text "x" makes the key {0}, so these digits are the character bytes themselves.
  EXPECT_EQ(Encrypt("x", "\u0081\u008D\u008F\u0090\u009D", kXor), "818D8F909D");
}

TEST(CipherTest, CharactersWindows1252CannotHoldAreRefused) {
  struct Case {
    std::string Password;
    std::string Refusal;
  };
  const std::string onlyAnsi = "' cannot be stored in a password (only characters of Windows-1252 can)";
  // An empty refusal means the password can be stored. A refusal names the first character that
  // does not fit, as "東京" shows, and names it whole even when it takes four bytes. The literal
  // "a\xFF" "b" is split because 'b' would otherwise be read as part of the hexadecimal escape.
  const std::vector<Case> cases = {
      {"secret", ""},
      {"pä€ß", ""},
      {"pass\u03A9", "The character '\u03A9" + onlyAnsi},          // Greek capital omega
      {"東京", "The character '東" + onlyAnsi},
      {"key \xF0\x9F\x94\x91", "The character '\xF0\x9F\x94\x91" + onlyAnsi},
      {"\u0080", "The character '\u0080" + onlyAnsi},              // 0x80 is the euro sign
      {"a\xFF" "b", "The character '\uFFFD" + onlyAnsi},              // not UTF-8
      // Windows-1252 bytes C3 BC would read back as UTF-8 "ü".
      {"Ã¼", "This password cannot be stored: its Windows-1252 bytes would be read back as a different text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Password);
    EXPECT_EQ(PasswordRefusal(c.Password), c.Refusal);
    // The loop covers refusals that name a character; for these Encrypt must raise the very text
    // PasswordRefusal returns. The last case is checked through PasswordRefusal alone.
    if (c.Refusal.starts_with("The character")) {
      for (TEncryptMode mode : {kXor, kCompress}) {
        try {
          Encrypt(PasswordKeyText(), c.Password, mode);
          ADD_FAILURE() << "enciphered";
        } catch (const platform::EConvertError& e) {
          EXPECT_EQ(e.what(), c.Refusal);
        }
      }
    }
  }
}

TEST(CipherStreamTest, StreamsMayShareOneBuffer) {
  const TBytes key = KeyFromText("abc");
  for (TEncryptMode mode : {kXor, kCompress}) {
    std::string buffer = "shared buffer content";
    // Source and destination are the same string, so output must not overwrite input that is still
    // to be read. The check after it rules out a call that leaves the buffer untouched.
    EncryptStream(key, buffer, buffer, mode);
    EXPECT_NE(buffer, "shared buffer content");
    DecryptStream(key, buffer, buffer, mode);
    EXPECT_EQ(buffer, "shared buffer content");
  }
}

TEST(CompressStreamTest, MatchesZlibAtLevelNineAndRoundTrips) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i % 37) + "\n";
  // Empty content still makes a stream with header and checksum, so it goes through the same
  // comparison. The long text repeats after 37 lines, which gives the compressor matches to find.
  for (const std::string& content : {std::string(), std::string("x"), text}) {
    std::string stream = content;
    CompressStream(stream);
    // compressBound gives the largest size the result can have; compress2 then sets length to the
    // real one, and the buffer is cut to it before the comparison.
    std::string expected(compressBound(static_cast<uLong>(content.size())), '\0');
    uLongf length = static_cast<uLongf>(expected.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(expected.data()), &length,
                        reinterpret_cast<const Bytef*>(content.data()),
                        static_cast<uLong>(content.size()), 9),
              Z_OK);
    expected.resize(length);
    EXPECT_EQ(stream, expected);
    DecompressStream(stream);
    EXPECT_EQ(stream, content);
  }
}

// A valid zlib stream of `size` zero bytes, made without holding them.
std::string CompressedZeros(size_t size) {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char chunk[65536];
  size_t left = size;
  int flush = Z_NO_FLUSH;
  do {
    // New input is given once the last piece is used up. While deflate still holds input because
    // the chunk was full, next_in and avail_in must stay as deflate left them.
    if (zs.avail_in == 0 && flush == Z_NO_FLUSH) {
      const size_t n = std::min(left, zeros.size());
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      zs.avail_in = static_cast<uInt>(n);
      left -= n;
      // Z_FINISH goes in together with the last piece and stays set from then on. For 65 MiB that
      // is the 65th piece of 1 MiB.
      if (left == 0) flush = Z_FINISH;
    }
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    deflate(&zs, flush);
    out.append(chunk, sizeof chunk - zs.avail_out);
  } while (!(flush == Z_FINISH && zs.avail_out != 0));
  deflateEnd(&zs);
  return out;
}

TEST(CompressStreamTest, DecompressRaisesOnDamageAndOnOversizedOutput) {
  std::string valid = "some content to compress";
  CompressStream(valid);
  std::string badHeader = valid;
  badHeader[0] = 0x79;
  std::string badBody = valid;
  badBody[5] = static_cast<char>(~badBody[5]);
  // The same kinds of damage that give an empty password in Decrypt raise an exception here. The
  // list cuts one byte off, adds one, breaks the header (0x79 has 9 where deflate needs 8) and
  // inverts a byte of the body.
  const std::vector<std::string> damaged = {
      "", "\x78", valid.substr(0, valid.size() - 1), valid + "x", badHeader, badBody,
      CompressedZeros(65u << 20),  // inflates beyond the 64 MiB limit
  };
  for (const std::string& input : damaged) {
    std::string stream = input;
    EXPECT_THROW(DecompressStream(stream), platform::Exception) << stream.size();
  }
  // Output of 8 MiB lies within the limit and must come back whole, so the refusal of the 65 MiB
  // stream is not a refusal of large output in general.
  std::string large = CompressedZeros(8u << 20);
  DecompressStream(large);
  EXPECT_EQ(large, std::string(8u << 20, '\0'));
}

}  // namespace
