// The settings frames' logic without widgets, on real files: the status
// table, the save order with its task folder and "Config.INI", the notes in
// the encoding they were read in, the store settings file as the two store
// dialogs write it, and the Input CSV keys.
#include <gtest/gtest.h>

#include "common/UnitProject.h"
#include "config-tool/core/FrameStatus.h"
#include "config-tool/core/InputCsvSettings.h"
#include "config-tool/core/InstanceFiles.h"
#include "config-tool/core/InstanceSettings.h"
#include "config-tool/core/StoreSettings.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "tests/support/Immutable.h"
#include "tests/support/PathSwapper.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;

// The states are a closed range: 1 to 7 have their own text, and the rows for 0 and 8 check that
// the numbers just outside either end fall back to "Unknown!" with the red light.
TEST(FrameStatusTest, EveryStateHasItsTextAndLights) {
  struct Row {
    uint32_t State;
    const char* Text;
    TLightColour Red, Yellow, Green;
  };
  // One light is lit per row and the other two are grey. Yellow belongs to state 2 and lime to
  // state 4; the other states, the unknown ones included, show red.
  const Row rows[] = {
      {1, "Status: Service stopped!", LightRed, LightGrey, LightGrey},
      {2, "Status: Service start pending...", LightGrey, LightYellow, LightGrey},
      {3, "Status: Service stop pending...", LightRed, LightGrey, LightGrey},
      {4, "Status: Service running", LightGrey, LightGrey, LightLime},
      {5, "Status: Service continue pending...", LightRed, LightGrey, LightGrey},
      {6, "Status: Service pause pending...", LightRed, LightGrey, LightGrey},
      {7, "Status: Service paused!", LightRed, LightGrey, LightGrey},
      {0, "Status: Unknown!", LightRed, LightGrey, LightGrey},
      {8, "Status: Unknown!", LightRed, LightGrey, LightGrey},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StatusView(row.State), (TStatusView{row.Text, row.Red, row.Yellow, row.Green})) << row.State;
  }
  // The table above compares the lights with these same constants, so it would still pass if one
  // had the wrong colour. Their RGB values are therefore pinned separately.
  EXPECT_EQ(LightRed, (TLightColour{255, 0, 0}));
  EXPECT_EQ(LightYellow, (TLightColour{255, 255, 0}));
  EXPECT_EQ(LightLime, (TLightColour{0, 255, 0}));
  EXPECT_EQ(LightGrey, (TLightColour{128, 128, 128}));
}

// A task record reduced to one name. It saves that name as "Name" under "[Output]", the key that
// SavedTaskNames reads back, so a test can follow each task through the files by its name.
class TNamedTask : public TTaskRecord {
 public:
  explicit TNamedTask(std::string AName) : Name(std::move(AName)) {}
  std::string Summary() const override { return Name; }
  void Save(platform::IniFile& AFile) const override { AFile.WriteString("Output", "Name", Name); }
  std::string Name;
};

TTaskList NamedTasks(std::initializer_list<std::string> ANames) {
  TTaskList tasks;
  for (const std::string& name : ANames) tasks.push_back(std::make_unique<TNamedTask>(name));
  return tasks;
}

// The names come in the order in which TaskFiles lists the files, so comparing the result checks
// the order as well as the content. A file without the key yields "?" instead of being dropped,
// which makes the comparison fail visibly.
std::vector<std::string> SavedTaskNames(const fs::path& AInstance) {
  std::vector<std::string> names;
  for (const fs::path& file : TaskFiles(AInstance)) {
    names.push_back(platform::IniFile(file).ReadString("Output", "Name", "?"));
  }
  return names;
}

// Gives each test a fresh, empty instance folder. The folder has to exist before the first save,
// because SaveInstance refuses to write into one that is gone.
class SaveInstanceTest : public ::testing::Test {
 protected:
  SaveInstanceTest() : FInstance(FTemp.Path() / "Instances" / "A") { fs::create_directories(FInstance); }

  // Saves notes, one kind file, the tasks and one key of "Config.INI".
  void Save(const TTaskList& ATasks, const std::string& AValue = "new") {
    TInstanceSave save;
    save.TextFiles = {{"Notes.TXT", MemoFileBytes("note")}, {"Filter.TXT", MemoFileBytes("a\nb")}};
    // Set for an empty list too: Save({}) must still replace the old tasks, leaving an empty
    // folder, rather than leave them alone.
    save.HasTasks = true;
    save.Tasks = ATasks;
    // Captures AValue by reference, which holds because SaveInstance runs before this method
    // returns.
    save.WriteConfig = [&](platform::IniFile& AIni) { AIni.WriteString("Query", "Key", AValue); };
    SaveInstance(FInstance, save);
  }

  std::string Config() const { return platform::ReadFileBytes(FInstance / "Config.INI").value_or("<none>"); }

  // Must stay declared before FInstance, whose initialiser uses its path; members are initialised
  // in the order of their declaration.
  testsupport::TempDir FTemp;
  fs::path FInstance;
};

TEST_F(SaveInstanceTest, WritesEveryFileAndKeepsForeignKeys) {
  FTemp.Write("Instances/A/Config.INI",
              "; made by hand\r\n[Service]\r\nCreated=2026-01-02 03:04:05\r\n[Query]\r\nKey=old\r\nOther=1\r\n");
  // Leftovers that the new list of two tasks would not overwrite, as it fills just 0.INI and
  // 1.INI. They disappear only if the folder's content is replaced as a whole; otherwise TaskFiles
  // would still list them as tasks.
  FTemp.Write("Instances/A/Tasks/7.INI", "[Output]\r\nName=stale\r\n");
  FTemp.Write("Instances/A/Tasks/extra.INI", "[Output]\r\nName=stale\r\n");
  Save(NamedTasks({"x", "y"}));
  EXPECT_EQ(FTemp.Read("Instances/A/Notes.TXT"), "note\r\n");
  EXPECT_EQ(FTemp.Read("Instances/A/Filter.TXT"), "a\r\nb\r\n");
  EXPECT_EQ(platform::ListOrdered(FInstance / "Tasks", platform::EntryKind::Files),
            (std::vector<std::string>{"0.INI", "1.INI"}));
  EXPECT_EQ(SavedTaskNames(FInstance), (std::vector<std::string>{"x", "y"}));
  // The whole text is compared, so the comment line, the foreign section, the order of the keys
  // and "Other" must all survive; the value of "Key" is the single difference.
  EXPECT_EQ(Config(),
            "; made by hand\r\n[Service]\r\nCreated=2026-01-02 03:04:05\r\n[Query]\r\nKey=new\r\nOther=1\r\n");
  // Nothing of the replacement is left behind.
  EXPECT_EQ(platform::ListOrdered(FInstance, platform::EntryKind::Folders), (std::vector<std::string>{"Tasks"}));

  // No tasks: an empty "Tasks" folder.
  Save({});
  EXPECT_TRUE(fs::is_directory(FInstance / "Tasks"));
  EXPECT_TRUE(TaskFiles(FInstance).empty());
}

TEST_F(SaveInstanceTest, TwelveTasksKeepTheirOrderThroughSaveAndReload) {
  TTaskList tasks;
  // Twelve tasks reach two-digit file names. Sorted as plain text, 10.INI and 11.INI would come
  // before 2.INI and the tasks would change places on reload, so the listing has to compare the
  // numbers.
  for (int i = 0; i < 12; ++i) tasks.push_back(std::make_unique<TNamedTask>("T" + std::to_string(i)));
  Save(tasks);
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) expected.push_back("T" + std::to_string(i));
  EXPECT_EQ(SavedTaskNames(FInstance), expected);
  // Hand-made names come after the numbered files, by name without case.
  FTemp.Write("Instances/A/Tasks/b.ini", "[Output]\r\nName=b\r\n");
  FTemp.Write("Instances/A/Tasks/A.INI", "[Output]\r\nName=A\r\n");
  FTemp.Write("Instances/A/Tasks/readme.txt", "not a task");
  // b.ini counts as a task despite its lower-case extension, while readme.txt is left out.
  expected.insert(expected.end(), {"A", "b"});
  EXPECT_EQ(SavedTaskNames(FInstance), expected);
}

TEST_F(SaveInstanceTest, AFailedTaskStepKeepsTheOldTasksAndConfig) {
  FTemp.Write("Instances/A/Config.INI", "[Query]\r\nKey=old\r\n");
  // The starting state is made by a successful save, so the failure below meets the tool's own
  // files. The value "old" differs from the default "new" that the failing save would write.
  Save(NamedTasks({"old0", "old1"}), "old");
  const std::string before = Config();
  std::string message;
  {
    // An immutable folder cannot be moved away, whoever runs the test.
    const testsupport::Immutable stuck(FInstance / "Tasks");
    if (!stuck.Set()) GTEST_SKIP() << "the immutable flag needs root and a file system that has it";
    try {
      // The notes and the filter text are not checked afterwards; what must hold is that the
      // configuration is not written once the task step has failed, so that old tasks never stand
      // beside new settings.
      Save(NamedTasks({"new"}));
    } catch (const platform::Exception& e) {
      message = e.what();
    }
  }
  // If nothing was thrown, the message is still empty and this check fails as well.
  EXPECT_TRUE(message.starts_with("Could not save the tasks: ")) << message;
  EXPECT_EQ(Config(), before);
  EXPECT_EQ(SavedTaskNames(FInstance), (std::vector<std::string>{"old0", "old1"}));
  // The folder of new tasks must not be left beside the old one after the failure.
  EXPECT_FALSE(fs::exists(FInstance / "Tasks.new"));
}

TEST_F(SaveInstanceTest, ARemovedInstanceIsNotCreatedAgain) {
  // Stands for an instance deleted while its settings are still open: saving them must fail
  // instead of bringing back a folder with a few files in it.
  fs::remove_all(FInstance);
  EXPECT_THROW(Save(NamedTasks({"x"})), platform::Exception);
  EXPECT_FALSE(fs::exists(FInstance));
}

// "Config.INI" trading places with a symbolic link (which the tool does not
// follow) while saves run: a save changes the keys it read, or fails with
// the reason of that same read; never does it start from an empty file that
// it would write over the stored keys.
TEST_F(SaveInstanceTest, TheConfigIsJudgedByTheReadThatLoadsIt) {
  FTemp.Write("Instances/A/Config.INI", "[Query]\r\nKey=old\r\nOther=1\r\n");
  // The link's target does not exist. A reader that followed the link, or took the failed open for
  // a missing file, would carry on with no keys at all.
  fs::create_symlink("Elsewhere.INI", FInstance / "Config.swap");
  // The reason is "it is a symbolic link", or the open's own words when the
  // swap came between the open and the look at what failed it.
  const std::string unreadable = "Could not read " + (FInstance / "Config.INI").string() + ": ";
  // The callback throws this text once the file is loaded, which ends the save before it writes.
  // The stored keys thus stay the same for all the tries, and the message tells a successful load
  // from a refused one.
  const std::string stop = "stopped before writing";
  int refused = 0;
  {
    const testsupport::PathSwapper swapper(FInstance / "Config.INI", FInstance / "Config.swap");
    for (int i = 0; i < 2000; ++i) {
      std::string other = "<not called>";
      TInstanceSave save;
      save.WriteConfig = [&](platform::IniFile& AIni) {
        // The default "" is what an empty start would give, so it differs from the stored "1" and
        // from the marker for a callback that did not run.
        other = AIni.ReadString("Query", "Other", "");
        throw platform::Exception(stop);
      };
      try {
        // A normal return would mean that the callback's exception was swallowed or the callback
        // was skipped.
        SaveInstance(FInstance, save);
        ADD_FAILURE() << "saved";
      } catch (const platform::Exception& e) {
        if (e.what() == stop) {
          // The load succeeded, so it must have seen the real file: "1" is its stored value,
          // whereas "" would mean that the save had begun from nothing.
          ASSERT_EQ(other, "1") << "try " << i;
          continue;
        }
        ASSERT_TRUE(std::string(e.what()).starts_with(unreadable)) << "try " << i << ": " << e.what();
        ++refused;
      }
    }
  }
  // The swaps reached the reads.
  EXPECT_GT(refused, 0);
}

TEST(MemoFileTest, NotesKeepTheEncodingTheyWereReadIn) {
  testsupport::TempDir temp;
  const auto readMemo = [](const fs::path& AFile) {
    return MemoFromBytes(platform::ReadFileBytes(AFile).value_or(""));
  };
  struct Row {
    const char* Name;
    std::string Bytes;
    TTextEncoding Encoding;
  };
  // The length is given because the text holds zero bytes, at which a plain C string would end: 2
  // bytes of byte order mark and 10 characters of 2 bytes make 22. The literals are split so that
  // an escape does not swallow the next character, as "\0" followed by "2" would become the single
  // octal escape "\02".
  const std::string utf16le("\xFF\xFE" "G\0r\0\xFC\0\xDF\0" "e\0\r\0\n\0" "2\0\r\0\n\0", 22);
  const std::string utf16be("\xFE\xFF" "\0G\0r\0\xFC\0\xDF" "\0e\0\r\0\n" "\0" "2\0\r\0\n", 22);
  const Row rows[] = {
      {"utf16le", utf16le, TTextEncoding::Utf16LE},
      {"utf16be", utf16be, TTextEncoding::Utf16BE},
      {"utf8bom", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e\r\n2\r\n", TTextEncoding::Utf8Bom},
      {"utf8", "Gr\xC3\xBC\xC3\x9F" "e\r\n2\r\n", TTextEncoding::Utf8},
      {"windows1252", "Gr\xFC\xDF" "e\r\n2\r\n", TTextEncoding::Windows1252},
  };
  for (const Row& row : rows) {
    const fs::path file = temp.Write(row.Name, row.Bytes);
    const TMemoFile memo = readMemo(file);
    // All five files hold the same text. Reading turns CR LF into LF and drops the last line end,
    // so "e", CR LF, "2", CR LF becomes "e\n2".
    EXPECT_EQ(memo.Text, "Gr\xC3\xBC\xC3\x9F" "e\n2") << row.Name;
    EXPECT_EQ(memo.Encoding, row.Encoding) << row.Name;
    // Writing back with the encoding found must restore every byte, the byte order mark and the
    // final CR LF included.
    EXPECT_EQ(MemoFileBytes(memo.Text, memo.Encoding), row.Bytes) << row.Name;
  }
  // Text that Windows-1252 cannot hold, or whose bytes would read back as
  // other characters (they form UTF-8), is kept whole as UTF-8 instead.
  const std::pair<std::string, std::string> widened[] = {
      {"\xE2\x84\xA6 Ohm", "\xE2\x84\xA6 Ohm\r\n"}, {"\xC3\x83\xC2\xBC", "\xC3\x83\xC2\xBC\r\n"}};
  // The first text has the ohm sign, which Windows-1252 lacks. The second is two characters that
  // Windows-1252 would store as the bytes C3 BC; those are valid UTF-8 for one other character, so
  // the next read would show a different text.
  for (const auto& [text, bytes] : widened) {
    EXPECT_EQ(MemoFileBytes(text, TTextEncoding::Windows1252), bytes);
    EXPECT_EQ(readMemo(temp.Write("widened", bytes)).Text, text);
  }
  // Missing: empty. Lone CR and LF end lines too.
  EXPECT_EQ(readMemo(temp / "missing").Text, "");
  // Just one final line end is dropped: the text ends in two CR LF, so one LF remains after "c"
  // and the empty last line is kept.
  EXPECT_EQ(readMemo(temp.Write("mixed", "a\rb\nc\r\n\r\n")).Text, "a\nb\nc\n");
}

// "Created" goes into the instance's own "Config.INI" beside the keys it
// holds; a symbolic link in its place is not followed, so what it leads to
// is neither copied into the instance nor replaced.
TEST(InstanceFilesTest, CreatedKeepsTheKeysAndFollowsNoLink) {
  testsupport::TempDir temp;
  temp.Write("A/Config.INI", "[Query]\r\nKey=1\r\n");
  WriteCreated(temp / "A");
  const platform::IniFile written(temp / "A/Config.INI");
  EXPECT_EQ(written.ReadString("Query", "Key", ""), "1");
  EXPECT_EQ(written.ReadString("Service", "Created", "").size(), 19u);  // "YYYY-MM-DD HH:MM:SS"

  const fs::path elsewhere = temp.Write("elsewhere.INI", "[Secret]\r\nKey=x\r\n");
  fs::create_directories(temp / "B");
  fs::create_symlink(elsewhere, temp / "B/Config.INI");
  try {
    WriteCreated(temp / "B");
    ADD_FAILURE() << "written";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Could not read " + (temp / "B/Config.INI").string() + ": it is a symbolic link");
  }
  // Looks at the link itself. Had the file been replaced by renaming a new one over it, a regular
  // file would stand here.
  EXPECT_TRUE(fs::is_symlink(temp / "B/Config.INI"));
  EXPECT_EQ(temp.Read("elsewhere.INI"), "[Secret]\r\nKey=x\r\n");
}

TEST(TaskListLineTest, IndexIsReadBackFromTheText) {
  EXPECT_EQ(TaskListLine(11, "Line: 4"), "11: Line: 4");
  // The index is what stands before the first colon, so a colon in the summary does no harm: "11:
  // Line: 4" gives 11. A bare number is accepted; no number or a negative one gives -1.
  const std::pair<const char*, int> rows[] = {
      {"0: a", 0}, {"11: Line: 4", 11}, {"3", 3}, {": a", -1}, {"x: a", -1}, {"-1: a", -1}, {"", -1}};
  for (const auto& [line, index] : rows) EXPECT_EQ(TaskIndexOfLine(line), index) << line;
}

TEST(StoreSettingsTest, DefaultsWithoutAFile) {
  testsupport::TempDir temp;
  const TDataStoreSettings store = ReadDataStoreSettings(temp / "ZOMA_Store.INI");
  EXPECT_EQ(store.ListenIP, "127.0.0.1");
  EXPECT_EQ(store.ListenPort, "24488");
  EXPECT_TRUE(store.Save);
  const TDataSourceSettings source = ReadDataSourceSettings(temp / "ZOMA_Store.INI");
  EXPECT_EQ(source.IP, "127.0.0.1");
  EXPECT_EQ(source.Port, "24488");

  // Saving creates the file with only that dialog's keys.
  WriteDataSourceSettings(temp / "ZOMA_Store.INI", {"10.0.0.5", " 4000 "});
  // The port is stored without the spaces around it, and no "[TCP]" or "[Variables]" section
  // appears.
  EXPECT_EQ(temp.Read("ZOMA_Store.INI"), "[Connect]\r\nIP=10.0.0.5\r\nPort=4000\r\n");
}

TEST(StoreSettingsTest, EachDialogWritesOnlyItsKeys) {
  testsupport::TempDir temp;
  const fs::path file = temp.Write("ZOMA_Store.INI",
                                   "; kept\r\n[TCP]\r\nIP=0.0.0.0\r\nPort=1\r\nBacklog=5\r\n\r\n[Connect]\r\n"
                                   "IP=192.168.1.2\r\nPort=2\r\n[Extra]\r\nX=y\r\n");
  // An empty address is a value of its own: it is written as "IP=" and read back as "", not as the
  // default 127.0.0.1. The missing "[Variables]" section is added at the end of the file.
  WriteDataStoreSettings(file, {"", "24500", false});
  EXPECT_EQ(temp.Read("ZOMA_Store.INI"),
            "; kept\r\n[TCP]\r\nIP=\r\nPort=24500\r\nBacklog=5\r\n\r\n[Connect]\r\nIP=192.168.1.2\r\nPort=2\r\n"
            "[Extra]\r\nX=y\r\n\r\n[Variables]\r\nSave=0\r\n");
  const TDataStoreSettings store = ReadDataStoreSettings(file);
  EXPECT_EQ(store.ListenIP, "");
  EXPECT_EQ(store.ListenPort, "24500");
  EXPECT_FALSE(store.Save);
  // 65535 is the highest port accepted; the table of invalid fields below goes on with 65536.
  WriteDataSourceSettings(file, {"127.0.0.2", "65535"});
  EXPECT_EQ(temp.Read("ZOMA_Store.INI"),
            "; kept\r\n[TCP]\r\nIP=\r\nPort=24500\r\nBacklog=5\r\n\r\n[Connect]\r\nIP=127.0.0.2\r\nPort=65535\r\n"
            "[Extra]\r\nX=y\r\n\r\n[Variables]\r\nSave=0\r\n");
  const TStoreConnect address = ReadStoreConnect(LoadTreeIni(file));
  EXPECT_EQ(address.IP, "127.0.0.2");
  EXPECT_EQ(address.Port, 65535);
}

TEST(StoreSettingsTest, AnInvalidFieldLeavesTheFileUnchanged) {
  testsupport::TempDir temp;
  const std::string original = "[TCP]\nIP=1.2.3.4\nPort=24488\n[Connect]\nPort=24488\n";
  const fs::path file = temp.Write("ZOMA_Store.INI", original);
  // A whole number outside the ports' range is told as such.
  const struct {
    // Messages repeat the field as typed, apart from spaces around it. The range message also
    // covers numbers too long for 64 bits and the hexadecimal $1FFFF, which is 131071.
    const char* Port;
    std::string Message;
  } cases[] = {{"", "'' is not a valid integer value"},
               {"abc", "'abc' is not a valid integer value"},
               {"12 3", "'12 3' is not a valid integer value"},
               {"0", "Port 0 is outside 1 to 65535"},
               {"65536", "Port 65536 is outside 1 to 65535"},
               {"-1", "Port -1 is outside 1 to 65535"},
               {" 99999999999 ", "Port 99999999999 is outside 1 to 65535"},
               {"99999999999999999999", "Port 99999999999999999999 is outside 1 to 65535"},
               {"$1FFFF", "Port $1FFFF is outside 1 to 65535"}};
  for (const auto& [port, message] : cases) {
    try {
      // The address is valid and differs from the stored one, so the file would change if any
      // field were written before the port had been checked.
      WriteDataStoreSettings(file, {"10.0.0.1", port, true});
      ADD_FAILURE() << port;
    } catch (const platform::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_THROW(WriteDataSourceSettings(file, {"10.0.0.1", port}), platform::EConvertError) << port;
    EXPECT_EQ(temp.Read("ZOMA_Store.INI"), original) << port;
  }
  // A line break in the address would not read back: refused, nothing written.
  EXPECT_THROW(WriteDataSourceSettings(file, {"1.2.3.4\r\n[TCP]", "1"}), platform::Exception);
  EXPECT_EQ(temp.Read("ZOMA_Store.INI"), original);
}

TEST(InputCsvSettingsTest, DefaultsAndRoundTrips) {
  testsupport::TempDir temp;
  const TInputCsvSettings defaults = ReadInputCsvSettings(platform::IniFile(temp / "Config.INI"));
  EXPECT_EQ(defaults.Dir, "");
  EXPECT_EQ(defaults.Mask, "");
  EXPECT_EQ(defaults.Delimiter, ";");
  EXPECT_EQ(defaults.Quote, "\"");
  EXPECT_EQ(defaults.IntervalMS, 1000);
  EXPECT_TRUE(defaults.NotFirstLine);

  // Values that a trimming or unquoting reader would damage: a folder ending in a space, a space
  // or a tab as the delimiter, and a quote field of two quote characters, which must not come back
  // empty.
  const TInputCsvSettings rows[] = {
      {"/srv/csv in/ day ", "*.csv", ";", "\"", 0, false},
      {"/data", "export 1.csv", ",", "'", 250, true},
      {"", "", " ", "\"\"", 60000, true},
      {"", "", "\t", "", 1, false},
  };
  for (const TInputCsvSettings& row : rows) {
    const fs::path file = temp / "Config.INI";
    // Each row starts without a file, so a key that was not written cannot pass with the value of
    // the row before.
    fs::remove(file);
    platform::IniFile ini(file);
    WriteInputCsvSettings(ini, row);
    // Puts the keys on disk; the check then reads them through a new IniFile, so it tests the file
    // and not the values held in memory.
    ini.UpdateFile();
    const TInputCsvSettings read = ReadInputCsvSettings(platform::IniFile(file));
    EXPECT_EQ(read.Dir, row.Dir);
    EXPECT_EQ(read.Mask, row.Mask);
    EXPECT_EQ(read.Delimiter, row.Delimiter) << row.Delimiter;
    EXPECT_EQ(read.Quote, row.Quote) << row.Quote;
    EXPECT_EQ(read.IntervalMS, row.IntervalMS);
    EXPECT_EQ(read.NotFirstLine, row.NotFirstLine);
  }
  // The keys in their order.
  fs::remove(temp / "Config.INI");
  platform::IniFile ini(temp / "Config.INI");
  WriteInputCsvSettings(ini, defaults);
  EXPECT_EQ(ini.Text(), "[Import]\r\nDir=\r\nMask=\r\nDelimiter=;\r\nQuote=\"\r\nIntervalMS=1000\r\nNotFirstLine=1\r\n");
}

}  // namespace
