// The variable table without the network: the name index against a model,
// the set and get rules with their kind conversions and log lines, and the
// table file with real files in a temporary store folder. Each TMain here
// listens on 127.0.0.1 port 0 but gets no client; the test thread is the
// main thread and calls the table operations directly. The clock is fixed so
// that time stamps compare exactly.
#include "store/UnitMain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/StoreProtocol.h"
#include "common/UnitTools.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "store/UnitVariableStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- name index ----

TEST(VariableStore, OrderLookupAndRemoval) {
  TVariableStore store;
  int data[5] = {};
  const std::vector<std::string> names = {"b", "a", "B", "_", ""};
  for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(store.AddItem(names[i], &data[i]));
  EXPECT_FALSE(store.AddItem("a", &data[0])) << "names are unique";
  EXPECT_FALSE(store.IsSorted());

  std::vector<std::string> list = {"stale"};
  store.GetItemList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"", "B", "_", "a", "b"}));
  EXPECT_TRUE(store.IsSorted());

  EXPECT_EQ(store.GetItemPos("_"), 2);
  EXPECT_EQ(store.GetItemPos("c"), -1);
  EXPECT_EQ(store.GetItem("a"), &data[1]);
  EXPECT_EQ(store.GetItem("A"), nullptr) << "case-sensitive";
  EXPECT_EQ(store.GetItem(""), &data[4]);

  EXPECT_EQ(store.DelItem("B"), &data[2]);
  EXPECT_EQ(store.DelItem("B"), nullptr);
  store.GetItemList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"", "_", "a", "b"}));
  EXPECT_EQ(store.GetItemPos("b"), 3);
}

// Names sort by UTF-16 code units: U+10000 and above (surrogate pairs) come
// before U+E000..U+FFFF, unlike in UTF-8 byte order. Random names from the
// ranges around the boundaries, checked against the order of their UTF-16
// forms.
TEST(VariableStore, OrdersNamesByUtf16CodeUnits) {
  const std::string pua = "\xEE\x80\x80";          // U+E000
  const std::string supplementary = "\xF0\x90\x80\x80";  // U+10000
  TVariableStore store;
  int data[2] = {};
  EXPECT_TRUE(store.AddItem("x" + pua, &data[0]));
  EXPECT_TRUE(store.AddItem("x" + supplementary, &data[1]));
  std::vector<std::string> list;
  store.GetItemList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"x" + supplementary, "x" + pua}));
  EXPECT_EQ(store.GetItem("x" + pua), &data[0]);

  // A few characters of each range, from both ends of it.
  const std::vector<char32_t> pool = {U'A', U'a', 0x7F,    0x80,    0x7FF,   0x800,    0xD7FF,
                                      0xE000, 0xF8FF, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  std::mt19937 random(4711);
  std::vector<std::string> names;
  TVariableStore mixed;
  for (int i = 0; i < 400; ++i) {
    std::u16string text;
    for (unsigned n = random() % 4; n > 0; --n) {
      const char32_t c = pool[random() % pool.size()];
      if (c < 0x10000) {
        text += static_cast<char16_t>(c);
      } else {
        text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
    }
    const std::string name = platform::Utf16ToUtf8(text);
    if (mixed.AddItem(name, nullptr)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return platform::Utf8ToUtf16(a) < platform::Utf8ToUtf16(b);
  });
  mixed.GetItemList(list);
  EXPECT_EQ(list, names);
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(mixed.GetItemPos(names[i]), static_cast<int32_t>(i));
}

// Additions interleaved with lookups and removals in both the sorted body and
// the run of recent additions, checked against std::set after every step.
TEST(VariableStore, MatchesModelUnderMixedOperations) {
  TVariableStore store;
  std::set<std::string> model;
  std::mt19937 random(12345);
  std::vector<std::unique_ptr<std::string>> owned;  // data pointers name their key
  for (int step = 0; step < 6000; ++step) {
    const std::string name = "n" + std::to_string(random() % 3000);
    const unsigned op = random() % 10;
    if (op < 6) {
      owned.push_back(std::make_unique<std::string>(name));
      const bool added = store.AddItem(name, owned.back().get());
      ASSERT_EQ(added, model.insert(name).second) << name;
    } else if (op < 8) {
      auto* data = static_cast<std::string*>(store.DelItem(name));
      ASSERT_EQ(data != nullptr, model.erase(name) == 1) << name;
      if (data) {
        ASSERT_EQ(*data, name);
      }
    } else {
      auto* data = static_cast<std::string*>(store.GetItem(name));
      ASSERT_EQ(data != nullptr, model.count(name) == 1) << name;
      if (data) {
        ASSERT_EQ(*data, name);
      }
    }
    ASSERT_EQ(store.Count(), model.size());
  }
  std::vector<std::string> list;
  store.GetItemList(list);
  EXPECT_EQ(list, std::vector<std::string>(model.begin(), model.end()));
  for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(store.GetItemPos(list[i]), static_cast<int32_t>(i));
}

// ---- fixtures ----

using testsupport::LogCapture;

// 2024-02-29 13:05:09 UTC
platform::SystemTime FirstTime() {
  return std::chrono::sys_days{std::chrono::year{2024} / std::chrono::February / 29} + 13h + 5min + 9s;
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTime(FirstTime()); }
  void TearDown() override {
    Main.reset();
    platform::SetClock(nullptr);
  }

  static void SetTime(platform::SystemTime ATime) {
    platform::SetClock([ATime] { return ATime; });
  }

  void WriteIni(bool ASave) {
    Dir.Write("ZOMA_Store.INI", std::string("[TCP]\r\nIP=127.0.0.1\r\nPort=0\r\n[Variables]\r\nSave=") +
                                    (ASave ? "1" : "0") + "\r\n");
  }
  void Start(bool ASave) {
    WriteIni(ASave);
    Main = std::make_unique<TMain>(&Log.Handler, [] {}, Dir.Path().string());
    ASSERT_TRUE(Main->ServerRunning());
  }
  void Stop() { Main.reset(); }

  TVarGetResult Get(const std::string& AName) { return Main->GetVar(AName); }
  bool Set(const std::string& AName, const std::string& AKind, const std::string& AValue,
           const std::string& AQuality = "192", const std::string& ATime = "100") {
    return Main->SetVar(AName, AKind, AQuality, ATime, AValue).Result;
  }
  // The whole listing as the server sends it, formed in pieces of at least
  // AMaxBytes (one line at least); each piece starts after the one before.
  std::string Listing(size_t AMaxBytes = SIZE_MAX) {
    TVarListingCursor cursor;
    std::string listing;
    while (!cursor.Done) {
      std::string piece;
      EXPECT_TRUE(Main->GetAllVarPiece(cursor, AMaxBytes, piece));
      EXPECT_FALSE(piece.empty() && !cursor.Done) << "a piece without a line";
      listing += piece;
    }
    return listing;
  }
  fs::path DatFile() const { return Dir / "ZOMA_Store.DAT"; }
  bool DatExists() const { return fs::exists(DatFile()); }

  testsupport::TempDir Dir;
  LogCapture Log;
  std::unique_ptr<TMain> Main;
};

// ---- set and get ----

struct ConversionCase {
  const char* VarKind;
  const char* VarValue;
  const char* SetKind;
  const char* SetValue;
  bool Ok;
  const char* Expected;  // the value text afterwards (the old one when !Ok)
};

// Rows: the variable's kind; columns: the request's kind. A failed write
// leaves value, quality and time stamp as they were.
TEST_F(TableTest, ConversionMatrix) {
  Start(false);
  const ConversionCase cases[] = {
      {"I", "7", "I", "42", true, "42"},
      {"I", "7", "F", "2.9", true, "2"},
      {"I", "7", "F", "-2.9", true, "-2"},
      {"I", "7", "F", "-9223372036854775808", true, "-9223372036854775808"},
      {"I", "7", "F", "9223372036854775808", false, "7"},
      {"I", "7", "F", "NAN", false, "7"},
      {"I", "7", "F", "-INF", false, "7"},
      {"I", "7", "S", "-123", true, "-123"},
      {"I", "7", "S", "abc", false, "7"},
      {"I", "7", "S", "1.5", false, "7"},
      {"I", "7", "B", "-1", true, "1"},
      {"I", "7", "B", "TRUE", true, "1"},
      {"I", "7", "B", "0", true, "0"},
      {"F", "1", "I", "123456789", true, "123456789"},
      {"F", "1", "F", "0.1", true, "0.1"},
      {"F", "1", "S", "2.5E-7", true, "2.5E-7"},
      {"F", "1", "S", "abc", false, "1"},
      {"F", "1", "B", "true", true, "1"},
      {"F", "1", "B", "False", true, "0"},
      {"S", "x", "I", "42", true, "42"},
      {"S", "x", "F", "0.1", true, "0.1"},
      {"S", "x", "F", "1e20", true, "1E20"},
      {"S", "x", "S", "a:b", true, "a:b"},
      {"S", "x", "S", "", true, ""},
      {"S", "x", "B", "7", true, "-1"},
      {"S", "x", "B", "false", true, "0"},
      {"B", "0", "I", "5", true, "-1"},
      {"B", "-1", "I", "0", true, "0"},
      {"B", "0", "F", "0.0", true, "0"},
      {"B", "0", "F", "NAN", true, "-1"},
      {"B", "0", "S", "True", true, "-1"},
      {"B", "-1", "S", "0", true, "0"},
      {"B", "0", "S", "yes", false, "0"},
      {"B", "0", "B", "-1", true, "-1"},
  };
  int row = 0;
  for (const auto& c : cases) {
    const std::string name = "v" + std::to_string(row++);
    SCOPED_TRACE(name + ": " + c.VarKind + " <- " + c.SetKind + " " + c.SetValue);
    ASSERT_TRUE(Set(name, c.VarKind, c.VarValue, "192", "100"));
    Log.Clear();
    EXPECT_EQ(Set(name, c.SetKind, c.SetValue, "7", "200"), c.Ok);
    const TVarGetResult got = Get(name);
    ASSERT_TRUE(got.Result);
    EXPECT_EQ(got.Kind, c.VarKind) << "a set never changes the kind";
    EXPECT_EQ(got.Value, c.Expected);
    EXPECT_EQ(got.Quality, c.Ok ? 7 : 192);
    EXPECT_EQ(got.TimeStamp, c.Ok ? 200 : 100);
    if (!c.Ok) {
      const auto lines = Log.With("TMain.SetVar: Write exception=");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].ends_with("; Variable=" + name)) << lines[0];
    }
  }
}

// Refusals of a set, with their exact log lines; nothing is created.
TEST_F(TableTest, RefusedSetsLogAndCreateNothing) {
  Start(false);
  struct Case {
    const char* Name;
    const char* Kind;
    const char* Quality;
    const char* Time;
    const char* Value;
    const char* Log;
  };
  const Case cases[] = {
      {"k", "X", "192", "1", "1", "TMain.SetVar: Unknown type=X"},
      {"k", "s", "192", "1", "1", "TMain.SetVar: Unknown type=s"},
      {"a:b", "S", "192", "1", "1", "TMain.SetVar: Variable name error; Variable=a:b"},
      {"k", "I", "192", "1", "abc", "TMain.SetVar: Convert exception='abc' is not a valid integer value"},
      {"k", "I", "192", "1", "", "TMain.SetVar: Convert exception='' is not a valid integer value"},
      {"k", "I", "192", "1", " 5", "TMain.SetVar: Convert exception=' 5' is not a valid integer value"},
      {"k", "I", "192", "1", "9223372036854775808",
       "TMain.SetVar: Convert exception='9223372036854775808' is not a valid integer value"},
      {"k", "F", "192", "1", "1,5", "TMain.SetVar: Convert exception='1,5' is not a valid floating point value"},
      {"k", "B", "192", "1", "yes", "TMain.SetVar: Convert exception='yes' is not a valid boolean value"},
      {"k", "S", "192", "x", "1", "TMain.SetVar: Add exception='x' is not a valid integer value; Variable=k"},
      {"k", "S", "192", "9223372036854775808", "1",
       "TMain.SetVar: Add exception='9223372036854775808' is not a valid integer value; Variable=k"},
      {"k", "S", "q", "1", "1", "TMain.SetVar: Add exception='q' is not a valid integer value; Variable=k"},
      {"k", "S", "2147483648", "1", "1",
       "TMain.SetVar: Add exception='2147483648' is not a valid integer value; Variable=k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Log);
    Log.Clear();
    EXPECT_FALSE(Main->SetVar(c.Name, c.Kind, c.Quality, c.Time, c.Value).Result);
    EXPECT_EQ(Log.Lines(), std::vector<std::string>{c.Log});
  }
  EXPECT_TRUE(Main->GetAllVar().Variables.empty());
}

TEST_F(TableTest, QualityAndTimeStampRules) {
  Start(false);
  struct Case {
    const char* Quality;
    const char* Time;
    uint16_t ExpectedQuality;
    int64_t ExpectedTime;
  };
  const int64_t now = GetUnixTime();
  const Case cases[] = {
      {"", "5", 0, 5},
      {"192", "", 192, now},
      {"65537", "5", 1, 5},
      {"-1", "5", 65535, 5},
      {"+7", "-5", 7, -5},
      {"0", "9223372036854775807", 0, INT64_MAX},
      {"0", "-9223372036854775808", 0, INT64_MIN},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Quality) + " / " + c.Time);
    // Both for a new variable and for an existing one.
    const std::string name = "q" + std::to_string(row++);
    ASSERT_TRUE(Set(name, "I", "1", c.Quality, c.Time));
    EXPECT_EQ(Get(name).Quality, c.ExpectedQuality);
    EXPECT_EQ(Get(name).TimeStamp, c.ExpectedTime);
    ASSERT_TRUE(Set(name, "I", "2", "3", "4"));
    ASSERT_TRUE(Set(name, "I", "1", c.Quality, c.Time));
    EXPECT_EQ(Get(name).Quality, c.ExpectedQuality);
    EXPECT_EQ(Get(name).TimeStamp, c.ExpectedTime);
  }
}

// An existing variable keeps value, quality and time stamp when any part of
// the request fails, not only the value.
TEST_F(TableTest, FailedWriteOfExistingVariableChangesNothing) {
  Start(false);
  ASSERT_TRUE(Set("w", "S", "old", "192", "100"));
  Log.Clear();
  EXPECT_FALSE(Set("w", "S", "new", "192", "x"));
  EXPECT_FALSE(Set("w", "S", "new", "x", "200"));
  EXPECT_EQ(Log.Lines(), (std::vector<std::string>{
                             "TMain.SetVar: Write exception='x' is not a valid integer value; Variable=w",
                             "TMain.SetVar: Write exception='x' is not a valid integer value; Variable=w"}));
  const TVarGetResult got = Get("w");
  EXPECT_EQ(got.Value, "old");
  EXPECT_EQ(got.Quality, 192);
  EXPECT_EQ(got.TimeStamp, 100);
}

TEST_F(TableTest, GetDeleteAndNames) {
  Start(false);
  Log.Clear();
  ASSERT_TRUE(Set("", "S", "empty name"));
  ASSERT_TRUE(Set("a", "I", "1"));
  ASSERT_TRUE(Set("A", "I", "2"));
  ASSERT_TRUE(Set("a", "I", "3"));
  EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"TMain.SetVar: Add variable; Variable=",
                                                    "TMain.SetVar: Add variable; Variable=a",
                                                    "TMain.SetVar: Add variable; Variable=A"}))
      << "only additions log";

  TVarGetResult got = Get("");
  EXPECT_TRUE(got.Result);
  EXPECT_EQ(got.Value, "empty name");
  EXPECT_EQ(Get("a").Value, "3");
  EXPECT_EQ(Get("A").Value, "2");

  const TVarGetAllResult all = Main->GetAllVar();
  EXPECT_TRUE(all.Result);
  ASSERT_EQ(all.Variables.size(), 3u);
  EXPECT_EQ(all.Variables[0].Name, "");
  EXPECT_EQ(all.Variables[1].Name, "A");
  EXPECT_EQ(all.Variables[2].Name, "a");
  EXPECT_EQ(all.Variables[2].Value, "3");

  Log.Clear();
  got = Get("missing");
  EXPECT_FALSE(got.Result);
  EXPECT_EQ(got.Name, "missing");
  EXPECT_EQ(got.Kind, "");
  EXPECT_EQ(Get("a:b").Result, false);
  EXPECT_EQ(Log.Lines(), std::vector<std::string>{"TMain.GetVar: Unknown variable; Variable=missing"})
      << "a name with ':' is refused without a log line";

  Main->DelVar("");
  Main->DelVar("nothing");
  EXPECT_TRUE(Log.Lines().size() == 1) << "deleting logs nothing";
  EXPECT_FALSE(Get("").Result);
  EXPECT_EQ(Main->GetAllVar().Variables.size(), 2u);
}

// ---- table file ----

TEST_F(TableTest, SaveWritesNameOrderedPlainLines) {
  Start(true);
  EXPECT_TRUE(Log.Contains("TMain.LoadVarlist: File not found"));
  ASSERT_TRUE(Set("b", "S", "x:y", "192", "100"));
  ASSERT_TRUE(Set("a", "I", "-5", "0", "101"));
  ASSERT_TRUE(Set("Z", "F", "0.1", "65535", "-1"));
  ASSERT_TRUE(Set("c", "B", "1", "1", "0"));
  Log.Clear();
  Stop();
  EXPECT_EQ(Dir.Read("ZOMA_Store.DAT"),
            "Z:F:65535:-1:0.1\r\na:I:0:101:-5\r\nb:S:192:100:x:y\r\nc:B:1:0:-1\r\n");
  EXPECT_EQ(Log.Lines(), (std::vector<std::string>{
                             "TMain.Destroy", "TServerTCP.TCPServerStatus: Status: Stopped", "TMain.SaveVarlist",
                             "TMain.SaveVarlist: Variable=Z Type=F Value=0.1",
                             "TMain.SaveVarlist: Variable=a Type=I Value=-5",
                             "TMain.SaveVarlist: Variable=b Type=S Value=x:y",
                             "TMain.SaveVarlist: Variable=c Type=B Value=-1"}));
}

TEST_F(TableTest, EmptyTableSavesEmptyFile) {
  Start(true);
  Stop();
  ASSERT_TRUE(DatExists());
  EXPECT_EQ(fs::file_size(DatFile()), 0u);
}

TEST_F(TableTest, LoadRules) {
  Dir.Write("ZOMA_Store.DAT",
            "b:S:192:5:second\r\n"
            "a:I:7:5:1\r\n"          // ordered after b in the file
            "a:I:7:5:2\r\n"          // the first line of a name wins
            "f:F:192:5:1.5:7\r\n"    // a float that does not parse: skipped
            "s:S:192:5:a:b\n"        // value runs to the end; LF alone ends a line
            "lb:b:3:5:-1\r"          // lower-case kind: a bit; CR alone ends a line
            "w:I:word:5:3\r\n"       // a quality that is no number: 0
            "big:I:65537:5:3\r\n"    // low 16 bits
            "short:I:1:2\r\n"        // fewer than five fields: skipped
            "\r\n"
            "bad:I:192:5:xyz\r\n"    // a value that does not parse: skipped
            "x:Q:1:5:True\r\n"       // an unknown kind reads as a bit
            "e:S:1:5:\r\n"           // the empty string
            ":S:1:5:nameless");      // no line end after the last line
  Start(true);
  const int64_t now = GetUnixTime();

  struct Expect {
    const char* Name;
    const char* Kind;
    uint16_t Quality;
    const char* Value;
  };
  const Expect expected[] = {
      {"", "S", 1, "nameless"}, {"a", "I", 7, "1"},      {"b", "S", 192, "second"},
      {"big", "I", 1, "3"},     {"e", "S", 1, ""},       {"lb", "B", 3, "-1"},
      {"s", "S", 192, "a:b"},   {"w", "I", 0, "3"},      {"x", "B", 1, "-1"},
  };
  const TVarGetAllResult all = Main->GetAllVar();
  ASSERT_EQ(all.Variables.size(), std::size(expected));
  for (size_t i = 0; i < all.Variables.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(all.Variables[i].Name, expected[i].Name);
    EXPECT_EQ(all.Variables[i].Kind, expected[i].Kind);
    EXPECT_EQ(all.Variables[i].Quality, expected[i].Quality);
    EXPECT_EQ(all.Variables[i].Value, expected[i].Value);
    EXPECT_EQ(all.Variables[i].TimeStamp, now) << "the time of loading, not the file's";
  }
  EXPECT_TRUE(Log.Contains("TMain.LoadVarlist"));
  EXPECT_TRUE(Log.Contains("TMain.LoadVarlist: Variable=f Type=F Value=1.5:7"));
  EXPECT_TRUE(Log.Contains("TMain.LoadVarlist: Variable=bad Type=I Value=xyz"));
  EXPECT_EQ(Log.Count("TMain.LoadVarlist: Variable=a Type=I Value=1"), 1u);
  EXPECT_EQ(Log.Count("TMain.LoadVarlist: Variable=a Type=I Value=2"), 1u);
  EXPECT_TRUE(Log.With("TMain.LoadVarlist: Variable=short").empty());
}

// The same one-line table in the encodings a file may come in.
TEST_F(TableTest, LoadHonoursEncodings) {
  struct Case {
    const char* Label;
    std::string Bytes;
  };
  const std::string utf16le = std::string("\xFF\xFE", 2) + std::string("G\0r\0\xFC\0:\0S\0:\0""1\0:\0""2\0:\0v\0", 22);
  const Case cases[] = {
      {"UTF-8", "Gr\xC3\xBC:S:1:2:v\r\n"},
      {"UTF-8 with BOM", "\xEF\xBB\xBFGr\xC3\xBC:S:1:2:v\r\n"},
      {"UTF-16 LE with BOM", utf16le},
      {"Windows-1252", "Gr\xFC:S:1:2:v\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Dir.Write("ZOMA_Store.DAT", c.Bytes);
    Start(true);
    const TVarGetAllResult all = Main->GetAllVar();
    ASSERT_EQ(all.Variables.size(), 1u);
    EXPECT_EQ(all.Variables[0].Name, "Gr\xC3\xBC");
    EXPECT_EQ(all.Variables[0].Value, "v");
    Stop();
    EXPECT_EQ(Dir.Read("ZOMA_Store.DAT"), "Gr\xC3\xBC:S:1:" + std::to_string(GetUnixTime()) + ":v\r\n")
        << "written back as UTF-8 without BOM";
  }
}

// Names and values that a plain line cannot carry go into escaped lines that
// load back unchanged; ordinary texts, backslashes included, stay plain.
TEST_F(TableTest, EscapedLinesRoundTrip) {
  Start(true);
  struct Case {
    std::string Name;
    std::string Value;
    bool Escaped;
  };
  const std::vector<Case> cases = {
      {"plain", "C:\\temp\\n", false},
      {"colon", "a:b:c", false},
      {"\xC3\xA4rger", "\xE2\x82\xAC 5", false},
      {"cr", "a\rb", true},
      {"lf", "a\nb", true},
      {"crlf", "line1\r\nline2\r\n", true},
      {"mixed", "back\\slash\r\n:E:x\\n", true},
      {"name\r\nbreak", "v", true},
      {"\xEF\xBB\xBF" "bom", "v", true},
      {"bad utf8", std::string("a\xFF\xC3", 3), true},
      {"", "\n", true},
  };
  for (const auto& c : cases) ASSERT_TRUE(Set(c.Name, "S", c.Value, "5", "6")) << c.Name;
  Stop();

  const std::string file = Dir.Read("ZOMA_Store.DAT");
  EXPECT_TRUE(platform::IsValidUtf8(file));
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(file.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), cases.size()) << "one line per variable";
  for (const auto& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "plain:S:5:6:C:\\temp\\n"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), ":E:cr:S:5:6:a\\rb"), lines.end());
  size_t escapedCount = 0;
  for (const auto& c : cases) escapedCount += c.Escaped ? 1 : 0;
  EXPECT_EQ(static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                               [](const std::string& l) { return l.starts_with(":E:"); })),
            escapedCount);

  Start(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVarGetResult got = Get(c.Name);
    ASSERT_TRUE(got.Result);
    EXPECT_EQ(got.Value, c.Value);
    EXPECT_EQ(got.Quality, 5);
  }
  EXPECT_EQ(Main->GetAllVar().Variables.size(), cases.size());
}

// The listing the server sends is built straight from the table; it must be
// byte for byte the lines formed from GetAllVar's records, also for values
// that the wire folds (non-ASCII, bytes that are no UTF-8, CR LF pairs), and
// whatever the size of its pieces.
TEST_F(TableTest, ListingBytesMatchTheResultRecords) {
  Start(false);
  ASSERT_TRUE(Set("s", "S", "plain:with:colons"));
  ASSERT_TRUE(Set("u", "S", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"));
  ASSERT_TRUE(Set("bad", "S", std::string("a\xFF\xC3", 3)));
  ASSERT_TRUE(Set("crlf", "S", "x\r\ny\r\r\n\n\r"));
  ASSERT_TRUE(Set("i", "I", "-9000000000", "65535", "-5"));
  ASSERT_TRUE(Set("f", "F", "0.1"));
  ASSERT_TRUE(Set("b", "B", "True", "", "0"));
  ASSERT_TRUE(Set("\xC3\xA4", "S", ""));
  ASSERT_TRUE(Set("", "S", "empty name"));
  std::string expected;
  for (const TVarGetResult& var : Main->GetAllVar().Variables) {
    expected += storeprotocol::Frame(
        storeprotocol::BuildVarWithName(var.Name, var.Kind, var.Quality, var.TimeStamp, var.Value));
  }
  for (const size_t piece : {size_t{1}, size_t{100}, SIZE_MAX}) {
    SCOPED_TRACE(piece);
    const std::string listing = Listing(piece);
    EXPECT_EQ(listing, expected);
    EXPECT_NE(listing.find(":x?\ny\r?\n\n\r\r\n"), std::string::npos) << "CR of each CR LF pair folded";
  }
  // An empty table: one piece, done, no line.
  Stop();
  Start(false);
  EXPECT_EQ(Listing(1), "");
}

// A piece takes at least one line whatever its size, so every listing moves
// on; and the size is counted from what the reply held before, without
// wrapping for the largest sizes.
TEST_F(TableTest, EveryPieceTakesAtLeastOneLineWhateverItsSize) {
  Start(false);
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(Set(name, "I", "1"));
  const auto line = [](const char* AName) {
    return storeprotocol::Frame(storeprotocol::BuildVarWithName(AName, "I", 192, 100, "1"));
  };
  struct Case {
    size_t MaxBytes;
    std::string Before;  // what the reply holds already
    std::string Expected;
    bool Done;
  };
  const Case cases[] = {
      {0, "", line("a"), false},
      {1, "held", "held" + line("a"), false},
      {SIZE_MAX, "", line("a") + line("b") + line("c"), true},
      {SIZE_MAX, "held", "held" + line("a") + line("b") + line("c"), true},
      {SIZE_MAX - 2, "held", "held" + line("a") + line("b") + line("c"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.MaxBytes << " after \"" << c.Before << "\"");
    TVarListingCursor cursor;
    std::string reply = c.Before;
    EXPECT_TRUE(Main->GetAllVarPiece(cursor, c.MaxBytes, reply));
    EXPECT_EQ(reply, c.Expected);
    EXPECT_EQ(cursor.Done, c.Done);
  }
}

// Between two pieces of a listing other requests run. Each piece goes on
// after the last name listed, so the listing stays in name order with every
// name at most once and every line whole and true when formed: a variable
// changed or deleted ahead of the listing shows as it then is, one behind it
// as it was; one created ahead of it is listed, one behind it is not.
TEST_F(TableTest, AListingInPiecesMeetsSetsAndDeletesBetweenThem) {
  Start(false);
  for (const char* name : {"b", "d", "f", "h", "j"}) ASSERT_TRUE(Set(name, "I", "1"));
  TVarListingCursor cursor;
  std::string listing;
  const auto piece = [&] {
    std::string text;
    EXPECT_TRUE(Main->GetAllVarPiece(cursor, 1, text));
    listing += text;
  };
  piece();  // b
  piece();  // d
  EXPECT_EQ(cursor.LastName, "d");
  ASSERT_TRUE(Set("b", "I", "2"));  // behind: listed as it was
  ASSERT_TRUE(Set("h", "I", "2"));  // ahead: listed as it is
  ASSERT_TRUE(Set("a", "I", "1"));  // created behind: not listed
  ASSERT_TRUE(Set("e", "I", "1"));  // created ahead: listed
  Main->DelVar("d");                // the last one listed: the listing goes on after it
  Main->DelVar("f");                // ahead: not listed
  piece();  // e
  piece();  // h
  Main->DelVar("h");  // behind: stays listed
  ASSERT_TRUE(Set("z", "I", "1"));
  while (!cursor.Done) piece();  // j, z
  const auto line = [](const char* AName, const char* AValue) {
    return storeprotocol::Frame(storeprotocol::BuildVarWithName(AName, "I", 192, 100, AValue));
  };
  EXPECT_EQ(listing, line("b", "1") + line("d", "1") + line("e", "1") + line("h", "2") + line("j", "1") +
                         line("z", "1"));
  // A listing that reached the end stays there.
  std::string more;
  EXPECT_TRUE(Main->GetAllVarPiece(cursor, 1, more));
  EXPECT_EQ(more, "");
  EXPECT_TRUE(cursor.Done);
}

TEST_F(TableTest, BrokenEscapedLinesAreSkipped) {
  Dir.Write("ZOMA_Store.DAT",
            ":E:ok:S:1:2:a\\\\b\\r\\n\\x41\r\n"
            ":E:bad1:S:1:2:a\\q\r\n"
            ":E:bad2:S:1:2:a\\\r\n"
            ":E:bad3:S:1:2:a\\x4\r\n"
            ":E:short:S:1\r\n");
  Start(true);
  const TVarGetAllResult all = Main->GetAllVar();
  ASSERT_EQ(all.Variables.size(), 1u);
  EXPECT_EQ(all.Variables[0].Name, "ok");
  EXPECT_EQ(all.Variables[0].Value, "a\\b\r\nA");
}

// Whatever name an escaped line loads, the next save writes it so that it
// loads the same again: a ":" in a name is escaped too, or the next start
// would split the name there.
TEST_F(TableTest, LoadedNamesSurviveTwoRestarts) {
  struct Case {
    std::string Line;  // as written by hand
    std::string Name;  // what it loads
    std::string Value;
  };
  const std::vector<Case> cases = {
      {":E:A\\x3AS\\x3A1\\x3A2:I:7:0:5", "A:S:1:2", "5"},
      {":E:\\x3a:S:7:0:v", ":", "v"},
      {":E:\\x3A\\x3AE\\x3A:S:7:0:w", "::E:", "w"},
      {":E:back\\\\x3A:S:7:0:x", "back\\x3A", "x"},
      {":E:nul\\x00:S:7:0:y", std::string("nul\0", 4), "y"},
      {":E:tail:S:7:0:a\\x3Ab", "tail", "a:b"},
  };
  std::string file;
  for (const Case& c : cases) file += c.Line + "\r\n";
  Dir.Write("ZOMA_Store.DAT", file);
  for (int restart = 0; restart < 3; ++restart) {
    SCOPED_TRACE(restart);
    Start(true);
    const TVarGetAllResult all = Main->GetAllVar();
    EXPECT_EQ(all.Variables.size(), cases.size());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Line);
      const auto found = std::find_if(all.Variables.begin(), all.Variables.end(),
                                      [&](const TVarGetResult& v) { return v.Name == c.Name; });
      ASSERT_NE(found, all.Variables.end());
      EXPECT_EQ(found->Value, c.Value);
      EXPECT_EQ(found->Quality, 7);
    }
    Stop();
  }
  const std::string saved = Dir.Read("ZOMA_Store.DAT");
  EXPECT_NE(saved.find("\r\n:E:A\\x3AS\\x3A1\\x3A2:I:7:"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\r\ntail:S:7:"), std::string::npos) << "a plain name stays plain";
}

// No variable gets a listing line longer than readers accept: a set that
// would make one is refused and changes nothing, a table line that would is
// skipped. Only names whose Base64 does not decode to UTF-8 (each bad byte
// grows to three) and hand-made table lines get there.
TEST_F(TableTest, ListingLinesStayWithinWhatReadersAccept) {
  const std::string bigName(12000, 'n');  // 16000 characters of Base64
  const auto fits = [&](const std::string& AName, const std::string& AValue) {
    return storeprotocol::VarWithNameLineLength(Encode64(AName).size(), "S", 192, INT64_MIN, AValue.size()) <=
           storeprotocol::MaxReplyLineLength;
  };
  std::string longest(1, 'v');
  while (fits(bigName, longest + 'v')) longest += 'v';
  Dir.Write("ZOMA_Store.DAT", bigName + ":S:192:0:" + longest + "v\r\n" + bigName + "x:S:192:0:" + longest.substr(4) +
                                  "\r\nsmall:S:192:0:1\r\n");
  Start(true);
  EXPECT_EQ(Log.With("TMain.LoadVarlist: Line too long; Variable="),
            std::vector<std::string>{"TMain.LoadVarlist: Line too long; Variable=" + bigName});
  EXPECT_FALSE(Get(bigName).Result);
  // One name byte more is four more Base64 characters: four value bytes less.
  EXPECT_EQ(Get(bigName + "x").Value, longest.substr(4));

  EXPECT_TRUE(Set(bigName, "S", longest, "192", ""));
  EXPECT_FALSE(Set(bigName, "S", longest + "v"));
  EXPECT_EQ(Get(bigName).Value, longest);
  EXPECT_FALSE(Set("new" + bigName, "S", longest));
  EXPECT_FALSE(Get("new" + bigName).Result);
  EXPECT_EQ(Log.With("TMain.SetVar: Line too long; Variable=").size(), 2u);

  const std::string listing = Listing();
  for (size_t start = 0, end; (end = listing.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, storeprotocol::MaxReplyLineLength);
  }
  // What was accepted loads again with the time of the load.
  Stop();
  Start(true);
  EXPECT_EQ(Get(bigName).Value, longest);
  EXPECT_EQ(Main->GetAllVar().Variables.size(), 3u);
}

TEST_F(TableTest, RestartKeepsKindValueAndQuality) {
  Start(true);
  ASSERT_TRUE(Set("s", "S", "hello", "17", "100"));
  ASSERT_TRUE(Set("i", "I", "-9223372036854775808", "0", "100"));
  ASSERT_TRUE(Set("f", "F", "-1.25E-300", "1", "100"));
  Stop();
  SetTime(FirstTime() + 1h);
  Start(true);
  const int64_t now = GetUnixTime();
  const struct {
    const char* Name;
    const char* Kind;
    const char* Value;
    uint16_t Quality;
  } expected[] = {{"s", "S", "hello", 17}, {"i", "I", "-9223372036854775808", 0}, {"f", "F", "-1.25E-300", 1}};
  for (const auto& e : expected) {
    const TVarGetResult got = Get(e.Name);
    ASSERT_TRUE(got.Result) << e.Name;
    EXPECT_EQ(got.Kind, e.Kind);
    EXPECT_EQ(got.Value, e.Value);
    EXPECT_EQ(got.Quality, e.Quality);
    EXPECT_EQ(got.TimeStamp, now);
  }
}

TEST_F(TableTest, SaveOffDeletesTheFileAtStartAndStop) {
  Dir.Write("ZOMA_Store.DAT", "a:S:1:2:v\r\n");
  Start(false);
  EXPECT_FALSE(DatExists());
  EXPECT_TRUE(Log.With("TMain.LoadVarlist").empty());
  EXPECT_TRUE(Main->GetAllVar().Variables.empty());
  ASSERT_TRUE(Set("a", "S", "v"));
  Dir.Write("ZOMA_Store.DAT", "written meanwhile\r\n");
  Stop();
  EXPECT_FALSE(DatExists());
}

// The file is replaced through a new file and a rename, so a crash during the
// save leaves the old table or the new one, never a part.
TEST_F(TableTest, SaveReplacesTheFileAtomically) {
  Dir.Write("ZOMA_Store.DAT", "old:S:1:2:v\r\n");
  struct stat before {};
  ASSERT_EQ(stat(DatFile().c_str(), &before), 0);
  Start(true);
  ASSERT_TRUE(Set("new", "S", "w"));
  Stop();
  struct stat after {};
  ASSERT_EQ(stat(DatFile().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "written in place";
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(Dir.Path())) files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"ZOMA_Store.DAT", "ZOMA_Store.INI"})) << "no temporary file left";
}

TEST_F(TableTest, FailedSaveIsLoggedAndLeavesNoTemporaryFile) {
  Start(true);
  ASSERT_TRUE(Set("a", "S", "v"));
  // A non-empty folder in the file's place: the rename cannot replace it.
  Dir.Write("ZOMA_Store.DAT/keep", "x");
  Stop();
  const auto lines = Log.With("TMain.Destroy: SaveVarlist exception=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ZOMA_Store.DAT"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::is_directory(DatFile()));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Dir.Path())) ++entries;
  EXPECT_EQ(entries, 2u) << "INI and the folder only";
}

// A table file that exists but cannot be read stops the start, so that the
// stop cannot overwrite it with an empty table.
TEST_F(TableTest, UnreadableTableFileStopsTheStart) {
  Dir.Write("ZOMA_Store.DAT/keep", "x");
  WriteIni(true);
  EXPECT_THROW(TMain(&Log.Handler, [] {}, Dir.Path().string()), platform::Exception);
  EXPECT_FALSE(Log.Contains("TMain.Create: Init TCP Server"));
  EXPECT_TRUE(fs::exists(Dir / "ZOMA_Store.DAT/keep"));
}

TEST_F(TableTest, StartLogLines) {
  Dir.Write("ZOMA_Store.INI", "[TCP]\r\nPort=0\r\n[Variables]\r\nSave=0\r\n");
  Main = std::make_unique<TMain>(&Log.Handler, [] {}, Dir.Path().string());
  ASSERT_TRUE(Main->ServerRunning());
  EXPECT_NE(Main->BoundPort(), 0);
  EXPECT_EQ(Log.Lines(), (std::vector<std::string>{
                             "TMain.Create",
                             "TMain.Create: Configuration=" + (Dir / "ZOMA_Store.INI").string(),
                             "TMain.Create: Config.TCP.IP=127.0.0.1",
                             "TMain.Create: Config.TCP.Port=0",
                             "TMain.Create: Config.Variables.Save=0",
                             "TMain.Create: Configuration done!",
                             "TMain.Create: Init variable store",
                             "TMain.Create: Init variable store done!",
                             "TMain.Create: Init TCP Server",
                             "TServerTCP.Create: Init TCP Server object",
                             "TServerTCP.Create: Add binding 127.0.0.1:0",
                             "TServerTCP.TCPServerStatus: Status: Listening on 127.0.0.1:" +
                                 std::to_string(Main->BoundPort()),
                             "TServerTCP.Create: Init TCP Server object done!",
                             "TMain.Create: Init TCP Server done!",
                         }));
  Log.Clear();
  Stop();
  EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"TMain.Destroy", "TServerTCP.TCPServerStatus: Status: Stopped"}));
}

// Defaults for missing keys; an address that is not local fails the server
// start, which is logged and asks the host to end.
TEST_F(TableTest, MissingKeysGiveDefaultsAndBindFailureRequestsEnd) {
  Dir.Write("ZOMA_Store.INI", "[TCP]\r\nIP=10.255.255.1\r\n");
  int endRequests = 0;
  Main = std::make_unique<TMain>(&Log.Handler, [&] { ++endRequests; }, Dir.Path().string());
  EXPECT_EQ(Main->Config.TCP.Port, 24488);
  EXPECT_TRUE(Main->Config.Variables.Save);
  EXPECT_TRUE(Log.Contains("TMain.Create: Config.Variables.Save=-1"));
  EXPECT_FALSE(Main->ServerRunning());
  EXPECT_EQ(Main->BoundPort(), 0);
  EXPECT_EQ(endRequests, 1);
  const auto lines = Log.With("TMain.Create: Init TCP Server exception=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("10.255.255.1:24488"), std::string::npos) << lines[0];
  EXPECT_FALSE(Log.Contains("TMain.Create: Init TCP Server done!"));
}

}  // namespace
