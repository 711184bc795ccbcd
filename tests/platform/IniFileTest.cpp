// INI files on real files: reading rules, integers, line endings, encodings,
// byte-exact updates, refused names and values, and hostile input (a table
// and a bounded randomized loop with a fixed seed). Single-threaded.
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;
using platform::IniFile;
using testsupport::TempDir;

// Each test lays raw bytes down as a real file through Open, queries or edits the parsed object,
// and compares either Text() or the bytes Saved() reads back after UpdateFile. Tests that must
// prove something reached the disk open a second IniFile on the same path, so state kept in the
// first object cannot hide a loss.
class IniFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` as "Config.INI" and opens it.
  IniFile Open(std::string_view bytes) const {
    FTemp.Write("Config.INI", bytes);
    return IniFile(FTemp / "Config.INI");
  }
  // Returns the raw bytes, so line endings, a byte order mark and a missing final line break all
  // count in a comparison.
  std::string Saved() const { return FTemp.Read("Config.INI"); }

  TempDir FTemp;
};

// One lookup in the text of ReadingRules. An Expected of "<default>" means the lookup must find
// nothing, while "" means the key is there with an empty value.
struct ReadCase {
  const char* Section;
  const char* Key;
  const char* Expected;
};

TEST_F(IniFileTest, ReadingRules) {
  // One file holds all the rules because several depend on neighbouring lines: "[Broken" lacks its
  // "]" and so opens no section, which shows only in AfterBroken still belonging to Other.
  const IniFile ini = Open(
      "; comment=not a key\r\n"
      "Orphan=before any section\r\n"
      "[General]\r\n"
      "Name =  Value with spaces  \t\r\n"
      "Quoted=\"  padded  \"\r\n"
      "Single='x'\r\n"
      "Mismatched=\"abc'\r\n"
      "OnlyQuote=\"\r\n"
      "TwoQuotes=\"\"\r\n"
      "DoubleQuoted=\"\"x\"\"\r\n"
      "Inner=a \"b\" c\r\n"
      "Empty=\r\n"
      "Eq=a=b=c\r\n"
      "Semi=a ; b\r\n"
      "  Indented  = yes\r\n"
      "No equals sign here\r\n"
      ";Commented=1\r\n"
      "  ;IndentedComment=1\r\n"
      "#Hash=kept\r\n"
      "=no name\r\n"
      "Dup=first\r\n"
      "Dup=second in same section\r\n"
      "[general]\r\n"
      "DUP=in second section\r\n"
      "Extra=only in second section\r\n"
      "[ Other ] trailing text\r\n"
      "Key=other\r\n"
      "[Broken\r\n"
      "AfterBroken=still Other\r\n");
  // Just one matching pair of quotes comes off: ""x"" reads as "x" with its quotes, and a lone
  // quote or an unequal pair stays as it is. Dup reads "first" although it recurs both in its own
  // section and in the second [general], while Extra shows that the repeated section is still
  // searched.
  const std::vector<ReadCase> cases = {
      {"general", "name", "Value with spaces"},
      {"GENERAL", "Quoted", "  padded  "},
      {"General", "Single", "x"},
      {"General", "Mismatched", "\"abc'"},
      {"General", "OnlyQuote", "\""},
      {"General", "TwoQuotes", ""},
      {"General", "DoubleQuoted", "\"x\""},
      {"General", "Inner", "a \"b\" c"},
      {"General", "Empty", ""},
      {"General", "Eq", "a=b=c"},
      {"General", "Semi", "a ; b"},
      {"General", "Indented", "yes"},
      {"General", "No equals sign here", "<default>"},
      {"General", ";Commented", "<default>"},
      {"General", "Commented", "<default>"},
      {"General", "IndentedComment", "<default>"},
      {"General", "#Hash", "kept"},
      {"General", "", "<default>"},
      {"General", "Dup", "first"},
      {"General", "Extra", "only in second section"},
      {"Other", "key", "other"},
      {"Other", "AfterBroken", "still Other"},
      {"Other", "Name", "<default>"},
      {"", "Orphan", "<default>"},
      {"Missing", "Name", "<default>"},
      {"Broken", "AfterBroken", "<default>"},
  };
  for (const ReadCase& c : cases)
    EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<default>"), c.Expected) << c.Section << "/" << c.Key;

  // A repeated section is listed once, in the spelling of its first header.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Other"}));
  // Keys of both [General] blocks come back as one list in file order. Dup appears once despite
  // three lines, and lines without "=" or without a name before it are left out.
  EXPECT_EQ(ini.ReadSection("GENERAL"),
            (std::vector<std::string>{"Name", "Quoted", "Single", "Mismatched", "OnlyQuote",
                                      "TwoQuotes", "DoubleQuoted", "Inner", "Empty", "Eq", "Semi",
                                      "Indented", "#Hash", "Dup", "Extra"}));
  EXPECT_TRUE(ini.SectionExists("other"));
  EXPECT_FALSE(ini.SectionExists("Broken"));
  // A key with an empty value exists, so ValueExists tells apart what ReadString with a default of
  // "" cannot.
  EXPECT_TRUE(ini.ValueExists("General", "EMPTY"));
  EXPECT_FALSE(ini.ValueExists("General", "Commented"));
  EXPECT_TRUE(ini.ReadSection("Missing").empty());
}

// One text read as three types. No text here means 777, so that result can only be the default.
struct NumberCase {
  const char* Text;
  int32_t Int32;  // default 777
  int64_t Int64;  // default 777
  int Bool;       // -1: the default
};

TEST_F(IniFileTest, IntegersAndBooleans) {
  // Hexadecimal is read as a magnitude, not as a bit pattern: $80000000 is 2147483648, which is
  // too large for 32 bits and gives the default instead of INT32_MIN. A minus goes before the
  // prefix, so -$10 is -16 but $-1 is refused. Booleans follow the 32-bit reading: 2147483648 is
  // not zero, yet it gives the default.
  const std::vector<NumberCase> cases = {
      {"42", 42, 42, 1},
      {"0", 0, 0, 0},
      {"-42", -42, -42, 1},
      {"+7", 7, 7, 1},
      {"007", 7, 7, 1},
      {"$1F", 31, 31, 1},
      {"0x1f", 31, 31, 1},
      {"0X1F", 31, 31, 1},
      {"-$10", -16, -16, 1},
      {"$0", 0, 0, 0},
      {" 5 ", 5, 5, 1},
      {"\"5\"", 5, 5, 1},
      {"2147483647", 2147483647, 2147483647, 1},
      {"-2147483648", INT32_MIN, -2147483648LL, 1},
      {"$7FFFFFFF", INT32_MAX, INT32_MAX, 1},
      {"2147483648", 777, 2147483648LL, -1},
      {"-2147483649", 777, -2147483649LL, -1},
      {"$80000000", 777, 0x80000000LL, -1},
      {"$FFFFFFFF", 777, 0xFFFFFFFFLL, -1},
      {"9223372036854775807", 777, INT64_MAX, -1},
      {"-9223372036854775808", 777, INT64_MIN, -1},
      {"9223372036854775808", 777, 777, -1},
      {"-9223372036854775809", 777, 777, -1},
      {"$8000000000000000", 777, 777, -1},
      {"99999999999999999999999999", 777, 777, -1},
      {"12abc", 777, 777, -1},
      {"abc", 777, 777, -1},
      {"", 777, 777, -1},
      {"1.5", 777, 777, -1},
      {"1e3", 777, 777, -1},
      {"1 2", 777, 777, -1},
      {"0x", 777, 777, -1},
      {"$", 777, 777, -1},
      {"-", 777, 777, -1},
      {"--1", 777, 777, -1},
      {"$-1", 777, 777, -1},
      {"0x1G", 777, 777, -1},
      {"true", 777, 777, -1},
      {"\xEF\xBC\x91", 777, 777, -1},  // fullwidth digit one
  };
  std::string file = "[N]\r\n";
  // Row i becomes key K<i>, so the first row is stored as "K0=42". The texts pass through the
  // ordinary value rules first, which is why " 5 " and "5" in quotes both read as 5.
  for (size_t i = 0; i < cases.size(); ++i) file += "K" + std::to_string(i) + "=" + cases[i].Text + "\r\n";
  const IniFile ini = Open(file);
  for (size_t i = 0; i < cases.size(); ++i) {
    const NumberCase& c = cases[i];
    const std::string key = "K" + std::to_string(i);
    EXPECT_EQ(ini.ReadInteger("N", key, 777), c.Int32) << c.Text;
    EXPECT_EQ(ini.ReadInt64("N", key, 777), c.Int64) << c.Text;
    // Reading with both defaults shows that the default itself comes back; a single read could not
    // tell it from a parsed value that happens to match.
    if (c.Bool < 0) {
      EXPECT_TRUE(ini.ReadBool("N", key, true)) << c.Text;
      EXPECT_FALSE(ini.ReadBool("N", key, false)) << c.Text;
    } else {
      // The default passed is the opposite of the expected result, so a read that fell back to it
      // would fail here.
      EXPECT_EQ(ini.ReadBool("N", key, c.Bool == 0), c.Bool == 1) << c.Text;
    }
  }
  EXPECT_EQ(ini.ReadInteger("N", "Missing", -3), -3);
  EXPECT_TRUE(ini.ReadBool("N", "Missing", true));
}

TEST_F(IniFileTest, LongValueIsReadWholeAndWrittenWhole) {
  std::string value;
  // The running number makes the pieces differ, so a block dropped, repeated or moved inside the
  // value changes the comparison. The "=" signs also check that the line is split at the first one
  // only.
  for (int i = 0; value.size() < 12000; ++i) value += "SELECT" + std::to_string(i) + "+/=";
  {
    // The short key after the long line shows that reading resumes at the right place.
    const IniFile ini = Open("[Task]\r\nSQL_Base64=" + value + "\r\nAfter=1\r\n");
    EXPECT_EQ(ini.ReadString("Task", "SQL_Base64", ""), value);
    EXPECT_EQ(ini.ReadInteger("Task", "After", 0), 1);
  }
  IniFile ini(FTemp / "Other.INI");
  // The added "x" makes this value differ from the one read above, and the target file does not
  // exist before this write.
  ini.WriteString("Task", "SQL_Base64", value + "x");
  ini.UpdateFile();
  EXPECT_EQ(IniFile(FTemp / "Other.INI").ReadString("Task", "SQL_Base64", ""), value + "x");
}

TEST_F(IniFileTest, AnyLineEndingOnReadingCrLfOnWriting) {
  // All four hold the same lines, including one blank line. In "mixed", "\n" ends x=1 and the
  // "\r\n" after it is the blank line; taking "\n\r" as a single break would lose it. The last
  // line there has no break at all.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"CR LF", "[A]\r\nx=1\r\n\r\n[B]\r\ny=two\r\n"},
      {"LF", "[A]\nx=1\n\n[B]\ny=two\n"},
      {"CR", "[A]\rx=1\r\r[B]\ry=two\r"},
      {"mixed", "[A]\rx=1\n\r\n[B]\r\ny=two"},
  };
  for (const auto& [name, content] : files) {
    IniFile ini = Open(content);
    EXPECT_EQ(ini.ReadInteger("A", "x", 0), 1) << name;
    EXPECT_EQ(ini.ReadString("B", "y", ""), "two") << name;
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B"})) << name;
    ini.WriteString("A", "z", "3");
    ini.UpdateFile();
    // One expected text serves all inputs: the new key goes before the blank line that ends the
    // section, the blank line survives, and an unfinished last line gains its break.
    EXPECT_EQ(Saved(), "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=two\r\n") << name;
  }
}

TEST_F(IniFileTest, UpdateInPlaceKeepsCommentsOrderAndSpelling) {
  // The input uses bare line feeds, so the expected text also shows untouched lines being
  // rewritten with CR LF.
  IniFile ini = Open(
      "; Settings of the store\n"
      "[Connect]\n"
      "IP=10.0.0.1\n"
      "; the port\n"
      "port = 24488\n"
      "\n"
      "; Store server\n"
      "[TCP]\n"
      "Port=1\n"
      "unknown line\n");
  ini.WriteString("CONNECT", "Port", "5000");  // updated where it stands
  ini.WriteString("Connect", "User", "me");     // after the last key of its section
  // Both sections have a port key; only the one in the named section may change.
  ini.WriteInteger("TCP", "Port", -5);
  ini.WriteBool("TCP", "On", true);
  ini.WriteBool("TCP", "Off", false);
  ini.WriteString("New", "A", "1");  // new section at the end
  ini.WriteString("New", "B", "2");
  ini.UpdateFile();
  // The updated line keeps its stored spelling "port" but loses the spaces around "=". On and Off
  // follow the last key of [TCP], not its last line, so "unknown line" ends up below them. A blank
  // line is put before the new section.
  const std::string expected =
      "; Settings of the store\r\n"
      "[Connect]\r\n"
      "IP=10.0.0.1\r\n"
      "; the port\r\n"
      "port=5000\r\n"
      "User=me\r\n"
      "\r\n"
      "; Store server\r\n"
      "[TCP]\r\n"
      "Port=-5\r\n"
      "On=1\r\n"
      "Off=0\r\n"
      "unknown line\r\n"
      "\r\n"
      "[New]\r\n"
      "A=1\r\n"
      "B=2\r\n";
  EXPECT_EQ(Saved(), expected);
  EXPECT_EQ(ini.Text(), expected);

  const IniFile again(FTemp / "Config.INI");
  EXPECT_EQ(again.ReadInteger("connect", "PORT", 0), 5000);
  EXPECT_TRUE(again.ReadBool("TCP", "On", false));
  EXPECT_FALSE(again.ReadBool("TCP", "Off", true));
}

TEST_F(IniFileTest, NewFileAndSectionsWithoutKeys) {
  // A missing file opens as empty text instead of raising. The first section then gets no blank
  // line before it, the second does.
  IniFile fresh(FTemp / "New.INI");
  EXPECT_EQ(fresh.Text(), "");
  fresh.WriteString("A", "x", "1");
  fresh.WriteString("B", "y", "2");
  fresh.UpdateFile();
  EXPECT_EQ(FTemp.Read("New.INI"), "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");

  IniFile ini = Open("[Empty]\r\n; about Next\r\n[Next]\r\nk=0\r\n");
  // With no key to follow, the new one goes directly below the header, so the comment stays next
  // to the section it describes.
  ini.WriteString("Empty", "k", "v");
  EXPECT_EQ(ini.Text(), "[Empty]\r\nk=v\r\n; about Next\r\n[Next]\r\nk=0\r\n");

  // A duplicate section: a new key goes into the first one, an existing key
  // of the second is updated where it stands.
  IniFile dup = Open("[S]\r\na=1\r\n[T]\r\n[s]\r\nb=2\r\n");
  dup.WriteString("S", "c", "3");
  dup.WriteString("S", "b", "4");
  EXPECT_EQ(dup.Text(), "[S]\r\na=1\r\nc=3\r\n[T]\r\n[s]\r\nb=4\r\n");
}

TEST_F(IniFileTest, ValuesReadBackExactlyAsWritten) {
  // Quotes are added only where reading would otherwise alter the value, by trimming its ends or
  // by removing a matching pair. So " lead" gains a pair, and an already quoted text gains a
  // second one for the reader to take off. A lone quote or an unequal pair is stored bare because
  // the reader leaves those alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // value, the line as stored
      {"plain", "K=plain"},
      {"", "K="},
      {" lead", "K=\" lead\""},
      {"trail\t", "K=\"trail\t\""},
      {" ", "K=\" \""},
      {"\"quoted\"", "K=\"\"quoted\"\""},
      {"'single'", "K=\"'single'\""},
      {"\"", "K=\""},
      {"'", "K='"},
      {"\"mixed'", "K=\"mixed'"},
      {"a=b;c", "K=a=b;c"},
      {"M\xC3\xBCller \xE2\x82\xAC", "K=M\xC3\xBCller \xE2\x82\xAC"},
      {"nul\0inside"s, "K=nul\0inside"s},
  };
  for (const auto& [value, line] : cases) {
    IniFile ini(FTemp / "Values.INI");
    ini.WriteString("S", "K", value);
    EXPECT_EQ(ini.Text(), "[S]\r\n" + line + "\r\n") << value;
    ini.UpdateFile();
    EXPECT_EQ(IniFile(FTemp / "Values.INI").ReadString("S", "K", "<default>"), value) << value;
    // Removed so that the next value starts again without a file.
    std::filesystem::remove(FTemp / "Values.INI");
  }
}

TEST_F(IniFileTest, RefusesNamesAndValuesThatWouldCorruptTheFile) {
  struct Case {
    std::string Section;
    std::string Key;
    std::string Value;
    std::string Message;
  };
  // A value's refusal names its field.
  const std::string valueBreak = "INI value of \"K\" in section \"S\" must not contain a line break";
  // Each of these would read back as something else: the first value would add a section of its
  // own, "a=b" would become key a, ";K" a comment, and "S]x" would end at its bracket. A key of
  // blanks counts as empty because names are trimmed on reading.
  const std::vector<Case> cases = {
      {"S", "K", "line\r\n[Injected]\r\nx=1", valueBreak},
      {"S", "K", "lf\nonly", valueBreak},
      {"S", "K", "cr\ronly", valueBreak},
      {"S", "K\r\nX", "v", "INI key must not contain a line break"},
      {"S\n", "K", "v", "INI section must not contain a line break"},
      {"S]x", "K", "v", "INI section must not contain \"]\""},
      {"S", "a=b", "v", "INI key must not contain \"=\""},
      {"S", "", "v", "INI key must not be empty"},
      {"S", "  ", "v", "INI key must not be empty"},
      {"S", ";K", "v", "INI key must not start with \";\" or \"[\""},
      {"S", "[K", "v", "INI key must not start with \";\" or \"[\""},
  };
  const std::string original = "; keep\r\n[S]\r\nK=old\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Section + "/" + c.Key + "/" + c.Value);
    IniFile ini = Open(original);
    try {
      ini.WriteString(c.Section, c.Key, c.Value);
      // This records the failure without leaving the test, so the text is still compared below.
      ADD_FAILURE() << "written";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    // A refusal must come before any change to the text, or a caller that catches the exception
    // could later save half an edit.
    EXPECT_EQ(ini.Text(), original);
  }
}

TEST_F(IniFileTest, DeleteKeyAndEraseSectionRemoveEveryMatch) {
  // [A] and [a] are one section in two places, and the first holds k twice in different case.
  // "top=1" stands before any header and must outlast every deletion.
  IniFile ini = Open(
      "top=1\r\n"
      "[A]\r\nk=1\r\nK=2\r\nother=3\r\n"
      "[B]\r\nk=4\r\n"
      "[a]\r\nk=5\r\n; note\r\n"
      "[C]\r\nc=6\r\n");
  ini.DeleteKey("a", "K");
  EXPECT_FALSE(ini.ValueExists("A", "k"));
  EXPECT_EQ(ini.Text(),
            "top=1\r\n[A]\r\nother=3\r\n[B]\r\nk=4\r\n[a]\r\n; note\r\n[C]\r\nc=6\r\n");
  // Deleting from a section that does not exist does nothing; the comparison after the next call
  // covers it.
  ini.DeleteKey("Missing", "k");
  ini.EraseSection("A");
  EXPECT_FALSE(ini.SectionExists("a"));
  // Erasing takes the headers, keys and comment lines of both blocks, and leaves [B] between them
  // untouched.
  EXPECT_EQ(ini.Text(), "top=1\r\n[B]\r\nk=4\r\n[C]\r\nc=6\r\n");
  ini.EraseSection("C");
  ini.UpdateFile();
  EXPECT_EQ(Saved(), "top=1\r\n[B]\r\nk=4\r\n");
}

TEST_F(IniFileTest, EncodingsOnReadingUtf8WithoutBomOnWriting) {
  // A lone 0xFC is not valid UTF-8, so that file is taken as Windows-1252, where it is the same
  // letter as C3 BC. The UTF-16 texts need the s suffix, since a plain literal would end at its
  // first zero byte.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"UTF-8", "[S]\r\nName=M\xC3\xBCller\r\n"},
      {"UTF-8 BOM", "\xEF\xBB\xBF[S]\r\nName=M\xC3\xBCller\r\n"},
      {"Windows-1252", "[S]\r\nName=M\xFCller\r\n"},
      {"UTF-16 LE BOM", "\xFF\xFE[\0S\0]\0\r\0\n\0N\0a\0m\0e\0=\0M\0\xFC\0l\0l\0e\0r\0\r\0\n\0"s},
      {"UTF-16 BE BOM", "\xFE\xFF\0[\0S\0]\0\n\0N\0a\0m\0e\0=\0M\0\xFC\0l\0l\0e\0r"s},
  };
  for (const auto& [name, content] : files) {
    IniFile ini = Open(content);
    EXPECT_EQ(ini.ReadString("S", "Name", ""), "M\xC3\xBCller") << name;
    // Saving without any edit still rewrites the file, which drops the byte order mark and
    // converts the text.
    ini.UpdateFile();
    EXPECT_EQ(Saved(), "[S]\r\nName=M\xC3\xBCller\r\n") << name;
  }
}

TEST_F(IniFileTest, UpdateFileOwnerOnlyAndNoTemporaryFiles) {
  IniFile ini(FTemp / "Config.INI");
  ini.WriteString("Connection", "Password", "0A1B");
  ini.UpdateFile(true);
  struct stat st {};
  ASSERT_EQ(stat((FTemp / "Config.INI").c_str(), &st), 0);
  // The mask leaves only the permission bits, because st_mode also carries the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FTemp.Path())) {
    (void)entry;
    ++entries;
  }
  // The saved file must be alone in the folder, so nothing used while writing may stay behind.
  EXPECT_EQ(entries, 1u);

  // Opening a path in a missing folder and editing it in memory both succeed; the error comes only
  // when saving.
  IniFile missingFolder(FTemp / "NoSuchFolder" / "Config.INI");
  missingFolder.WriteString("S", "K", "v");
  EXPECT_THROW(missingFolder.UpdateFile(), platform::Exception);
}

// Whatever the file holds, reading and writing must not crash, and the text
// must survive a save and a re-read unchanged.
void ExerciseHostile(const TempDir& temp, const std::string& bytes, const std::string& label) {
  temp.Write("Hostile.INI", bytes);
  IniFile ini(temp / "Hostile.INI");
  // Names are fed back exactly as listed, so a name holding zero bytes or broken characters must
  // still match itself.
  for (const std::string& section : ini.ReadSections()) {
    EXPECT_TRUE(ini.SectionExists(section)) << label;
    for (const std::string& key : ini.ReadSection(section)) {
      EXPECT_TRUE(ini.ValueExists(section, key)) << label;
      (void)ini.ReadString(section, key, "");
      (void)ini.ReadInteger(section, key, 0);
      (void)ini.ReadInt64(section, key, 0);
      (void)ini.ReadBool(section, key, false);
    }
  }
  (void)ini.ReadString("S", "K", "");
  // The comparison is with this text and not with the input bytes, since reading already converts
  // encoding and line endings. What has to hold is that a second reading changes nothing more.
  const std::string text = ini.Text();
  temp.Write("Hostile.INI", text);
  EXPECT_EQ(IniFile(temp / "Hostile.INI").Text(), text) << label;

  // These edits run on the object parsed from the hostile bytes, which may already hold [S] or K,
  // even several times. The write must still be what a read finds, and after one DeleteKey no
  // earlier duplicate may surface. The value " x " also takes the quoting path.
  ini.WriteString("S", "K", "v");
  ini.WriteString("Zoma", "New", " x ");
  EXPECT_EQ(ini.ReadString("S", "K", ""), "v") << label;
  EXPECT_EQ(ini.ReadString("Zoma", "New", ""), " x ") << label;
  ini.DeleteKey("S", "K");
  EXPECT_FALSE(ini.ValueExists("S", "K")) << label;
  ini.EraseSection("Zoma");
  EXPECT_FALSE(ini.SectionExists("Zoma")) << label;
}

TEST_F(IniFileTest, HostileInputTable) {
  std::string binary;
  // 131 is odd, so the sequence runs through all 256 byte values before it repeats: 7, 138, 13 and
  // so on, sixteen rounds in 4096 bytes.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
  // Rows with zero bytes carry the s suffix to keep their full length. In the surrogate row D800
  // DC00 form a valid pair and the last D800 stands alone.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"lone [", "["},
      {"many [", std::string(10000, '[')},
      {"= only", "="},
      {"== and []", "==\r\n[]\r\n=\r\n[]=x\r\n"},
      {"][", "][\r\n]\r\n[[]]\r\n"},
      {"NUL bytes", "[S\0]\r\nK\0=V\0\r\n\0\0\0\r\n[S]\r\nK=\0\r\n"s},
      {"very long line", "[S]\r\nK=" + std::string(1 << 20, 'v')},
      {"very long section name", "[" + std::string(100000, 's') + "]\r\nK=1\r\n"},
      {"only line breaks", std::string(10000, '\r') + std::string(10000, '\n')},
      {"invalid UTF-8", "[S\xFF]\r\nK\xC3=\xE2\x82\r\n[\xF0\x9F]\r\n"},
      {"UTF-16 LE odd", "\xFF\xFE[\0S\0]\0\n\0K\0=\0"s},
      {"UTF-16 BE unpaired surrogates", "\xFE\xFF\xD8\x00\xDC\x00\xD8\x00"s},
      {"BOM then invalid", "\xEF\xBB\xBF\xFF\xFE=\x80"},
      {"binary", binary},
  };
  for (const auto& [label, bytes] : cases) ExerciseHostile(FTemp, bytes, label);
}

TEST_F(IniFileTest, RandomizedInputDoesNotBreakTheReader) {
  // The generator's output is fixed by the C++ standard, and plain remainders are used instead of
  // library distributions, whose results may differ between implementations. An iteration number
  // therefore names the same bytes everywhere.
  std::mt19937 random(20240611);
  const std::string structural = "[]=;\"'$0x1 \t\r\n";
  for (int iteration = 0; iteration < 2000; ++iteration) {
    // Lengths run from 0 to 299, so empty files occur too.
    const size_t length = random() % 300;
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
      // About two bytes in three come from the characters that shape an INI file; evenly random
      // bytes would seldom form a header, a quoted value or a number.
      bytes += (random() % 3 == 0) ? static_cast<char>(random() & 0xFF)
                                   : structural[random() % structural.size()];
    }
    // About one input in ten starts with a mark, so that random bytes also go through the UTF-16
    // LE decoder and the path that skips a UTF-8 mark.
    if (random() % 10 == 0) bytes.insert(0, random() % 2 == 0 ? "\xFF\xFE" : "\xEF\xBB\xBF");
    ExerciseHostile(FTemp, bytes, "iteration " + std::to_string(iteration));
    // Stops at the first bad input, whose iteration number is in the label, instead of burying it
    // under later failures.
    if (HasFailure()) break;
  }
}

}  // namespace
