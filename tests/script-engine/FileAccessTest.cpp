// Files from scripts: the allowed roots (relative names, escapes by ".."
// and by symbolic links, no roots at all, roots another account can move),
// the roots of a script-module instance, the installation tree and instance
// folders behind links, a folder or a root swapped for a link by another
// process, files with more than one name, units another account can change,
// text files by encoding, share modes as file locks, and the file
// operations of string lists, memory streams, file streams and XML
// documents, all on real files in a temporary folder, opened both with
// openat2 and component by component.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Ownership.h"
#include "script-engine/support/EngineFileAccess.h"
#include "tests/script-engine/LibraryTestSupport.h"
#include "tests/support/PathSwapper.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using libtest::Outcome;
using libtest::S;
using libtest::Text;

// Every case runs twice: with openat2, and walking one component at a time
// as on kernels without it.
class FileAccess : public libtest::TScriptObjects, public ::testing::WithParamInterface<bool> {
 protected:
  FileAccess() : FSaved(fsFileRoots()) {
    fs::create_directories(FRoot);
    fsSetFileRoots({FRoot});
    fsSetFileLog([this](const std::string& Line) { FLog.push_back(Line); });
    platform::AllowOpenat2(GetParam());
  }
  ~FileAccess() override {
    fsSetFileRoots(FSaved);
    fsSetInstallTree({});
    fsSetFileLog(nullptr);
    fsSetScriptAccount(platform::ProcessAccount());
    platform::AllowOpenat2(true);
  }

  std::string Refused(const std::string& Name) {
    return "!EFOpenError: Cannot open file \"" + Name + "\". Permission denied";
  }
  // Every way a script writes a file refuses Name.
  void ExpectWritesRefused(const std::string& Name) {
    SCOPED_TRACE(Name);
    const Variant v(fsToUtf16(Name));
    EXPECT_EQ(Try(u"TStrings", New(u"TStringList"), u"SaveToFile", {v}), Refused(Name));
    EXPECT_EQ(Try(u"TMemoryStream", New(u"TMemoryStream"), u"SaveToFile", {v}), Refused(Name));
    EXPECT_EQ(Try(u"TfsXMLDocument", New(u"TfsXMLDocument"), u"SaveToFile", {v}), Refused(Name));
    for (const int mode : std::vector<int>{fmCreate, fmOpenWrite, fmOpenReadWrite, fmOpenReadWrite | fmShareExclusive}) {
      EXPECT_EQ(Outcome([&] { return New(u"TFileStream", {v, Variant(mode)}); }), Refused(Name)) << mode;
    }
  }
  // Writes the line "x" to Name and reads it back.
  void ExpectWriteAndRead(const std::string& Name) {
    SCOPED_TRACE(Name);
    const Variant list = New(u"TStringList");
    Call(u"TStrings", list, u"Add", {Variant(u"x")});
    EXPECT_EQ(Try(u"TStrings", list, u"SaveToFile", {Variant(fsToUtf16(Name))}), "Empty");
    EXPECT_EQ(Try(u"TStrings", ListFrom(fsToUtf16(Name).c_str()), u"Text"), "UnicodeString 'x\r\n'");
  }
  Variant ListFrom(const char16_t* Name) {
    const Variant list = New(u"TStringList");
    Call(u"TStrings", list, u"LoadFromFile", {Variant(Name)});
    return list;
  }

  // The outcome of reading Name: its first line, or the error.
  std::string ReadOutcome(const std::string& Name) {
    const Variant list = New(u"TStringList");
    const std::string outcome = Try(u"TStrings", list, u"LoadFromFile", {Variant(fsToUtf16(Name))});
    return outcome == "Empty" ? Try(u"TStrings", list, u"Strings", {Variant(0)}) : outcome;
  }

  testsupport::TempDir FTemp;
  fs::path FRoot = FTemp / "root";
  std::vector<fs::path> FSaved;
  std::vector<std::string> FLog;  // the gate's lines
  const testsupport::TestAccount FNobody = testsupport::UnprivilegedAccount();
};

TEST_P(FileAccess, RelativeNamesResolveAgainstTheFirstRoot) {
  const Variant list = New(u"TStringList");
  Call(u"TStrings", list, u"Add", {Variant(u"a")});
  Call(u"TStrings", list, u"Add", {Variant(u"\u00e9")});
  Call(u"TStrings", list, u"SaveToFile", {Variant(u"data.txt")});
  // UTF-8 without a mark, CR LF line ends.
  EXPECT_EQ(FTemp.Read("root/data.txt"), "a\r\n\xC3\xA9\r\n");
  EXPECT_EQ(Try(u"TStrings", ListFrom(u"sub/../data.txt"), u"Count"), "Integer 2");
  const Variant copy = ListFrom(fsToUtf16((FRoot / "data.txt").string()).c_str());
  EXPECT_EQ(Try(u"TStrings", copy, u"CommaText"), "UnicodeString 'a,\u00e9'");
}

TEST_P(FileAccess, NamesOutsideTheRootsAreRefused) {
  FTemp.Write("outside/secret.txt", "secret");
  fs::create_directories(FRoot / "sub");
  fs::create_symlink(FTemp / "outside", FRoot / "link");
  fs::create_symlink(FTemp / "outside" / "new.txt", FRoot / "dangling");
  fs::create_symlink(FTemp / "outside" / "secret.txt", FRoot / "filelink");
  const std::string outside = (FTemp / "outside" / "secret.txt").string();
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {fsToUtf16(outside), outside},
      {u"../outside/secret.txt", "../outside/secret.txt"},
      {u"sub/../../outside/secret.txt", "sub/../../outside/secret.txt"},
      {u"link/secret.txt", "link/secret.txt"},
      {u"filelink", "filelink"},
      {u"dangling", "dangling"},
      {u"", ""},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(Outcome([&] { return ListFrom(name.c_str()); }), Refused(shown)) << shown;
    const Variant list = New(u"TStringList");
    EXPECT_EQ(Try(u"TStrings", list, u"SaveToFile", {Variant(name)}), Refused(shown)) << shown;
    EXPECT_EQ(Outcome([&] { return New(u"TFileStream", {Variant(name), Variant(fmCreate)}); }), Refused(shown))
        << shown;
  }
  // Nothing was written through the links.
  EXPECT_EQ(FTemp.Read("outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(FTemp / "outside" / "new.txt"));

  // A second root widens the access; no root at all refuses everything.
  fsSetFileRoots({FRoot, FTemp / "outside"});
  EXPECT_EQ(Try(u"TStrings", ListFrom(fsToUtf16(outside).c_str()), u"Text"), "UnicodeString 'secret\r\n'");
  fsSetFileRoots({});
  EXPECT_EQ(Outcome([&] { return ListFrom(u"data.txt"); }), Refused("data.txt"));
}

// What decides a script's reach, and what the tool and the service own, can
// be read but not written: in the instance folder (the first root) and in
// every instance folder a wider root reaches, whatever form the name takes
// and whatever link it goes through. Data files stay writable.
TEST_P(FileAccess, ControlFilesOfInstancesCanBeReadButNotWritten) {
  const fs::path instances = FTemp / "Scripts" / "Instances";
  const fs::path own = instances / "A";
  const std::string config = "[Script]\r\nFileRoots=..;" + (FTemp / "data").string() + "\r\n";
  for (const char* file : {"A/Config.INI", "A/Script.TXT", "A/Notes.TXT", "A/Tasks/1.INI", "A/Log/current.log",
                           "B/Config.INI", "B/Script.TXT"}) {
    FTemp.Write(std::string("Scripts/Instances/") + file, config);
  }
  fs::create_directories(own / "sub");
  fs::create_directories(FTemp / "data");
  fs::create_symlink(own / "Config.INI", FTemp / "data" / "config-link");
  fs::create_hard_link(own / "Config.INI", FTemp / "data" / "config-hard");
  // The roots the worker takes from that Config.INI: the instance, its
  // parent and the data folder.
  fsSetFileRoots(fsInstanceFileRoots(own));
  ASSERT_EQ(fsFileRoots().size(), 3u);

  const std::string ownConfig = (own / "Config.INI").string();
  const std::vector<std::string> refused = {
      "Config.INI", "./Config.INI", "sub/../Config.INI", ownConfig, "Script.TXT", "Notes.TXT",
      "Tasks", "Tasks/1.INI", "Tasks/2.INI", "Log", "Log/current.log", "Log/new.log",
      "../B/Config.INI", "../B/Script.TXT", "../B/Log/x.log", (instances / "A" / "Script.TXT").string(),
      (FTemp / "data" / "config-link").string(), (FTemp / "data" / "config-hard").string(),
  };
  for (const std::string& name : refused) ExpectWritesRefused(name);
  for (const char* file : {"A/Config.INI", "A/Script.TXT", "A/Notes.TXT", "A/Tasks/1.INI", "A/Log/current.log",
                           "B/Config.INI", "B/Script.TXT"}) {
    EXPECT_EQ(FTemp.Read(std::string("Scripts/Instances/") + file), config) << file;
  }
  EXPECT_FALSE(fs::exists(own / "Tasks" / "2.INI"));
  EXPECT_FALSE(fs::exists(own / "Log" / "new.log"));

  // Reading them is allowed; so is writing data files anywhere in the roots,
  // a name that differs only in case included.
  EXPECT_EQ(Try(u"TStrings", ListFrom(u"Config.INI"), u"Count"), "Integer 2");
  EXPECT_EQ(Try(u"TStream", New(u"TFileStream", {Variant(u"Script.TXT"), Variant(fmOpenRead)}), u"Size"),
            "Int64 " + std::to_string(config.size()));
  for (const std::string& name : {std::string("data.txt"), std::string("config.ini"), std::string("../B/data.txt"),
                                  (FTemp / "data" / "out.txt").string()}) {
    ExpectWriteAndRead(name);
  }
  EXPECT_EQ(FTemp.Read("Scripts/Instances/A/Config.INI"), config);
}

TEST_P(FileAccess, InstanceRootsComeFromTheInstanceFolderAndItsConfig) {
  const fs::path instance = FTemp / "Instances" / "One";
  FTemp.Write("Instances/One/Config.INI", "[Script]\r\nFileRoots= /srv/data ; exports;;\r\n");
  const std::vector<fs::path> roots = fsInstanceFileRoots(instance);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0], instance);
  EXPECT_EQ(roots[1], fs::path("/srv/data"));
  EXPECT_EQ(roots[2], instance / "exports");
  EXPECT_EQ(fsInstanceFileRoots(FTemp / "Instances" / "None"), std::vector<fs::path>{FTemp / "Instances" / "None"});
}

TEST_P(FileAccess, TextFilesSaveInTheEncodingTheyWereLoadedIn) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Saved;  // after adding the line "x\u00e9"
  };
  const std::vector<TCase> cases = {
      {"utf8", "caf\xC3\xA9\n", "caf\xC3\xA9\r\nx\xC3\xA9\r\n"},
      {"utf8bom", "\xEF\xBB\xBF" "caf\xC3\xA9", "\xEF\xBB\xBF" "caf\xC3\xA9\r\nx\xC3\xA9\r\n"},
      {"cp1252", "caf\xE9\x80\r\n", "caf\xE9\x80\r\nx\xE9\r\n"},
      {"utf16le", std::string("\xFF\xFE" "c\0a\0f\0\xE9\0", 10),
       std::string("\xFF\xFE" "c\0a\0f\0\xE9\0\r\0\n\0x\0\xE9\0\r\0\n\0", 22)},
      {"utf16be", std::string("\xFE\xFF\0c\0a\0f\0\xE9", 10),
       std::string("\xFE\xFF\0c\0a\0f\0\xE9\0\r\0\n\0x\0\xE9\0\r\0\n", 22)},
  };
  for (const TCase& c : cases) {
    FTemp.Write(std::string("root/") + c.Name, c.Bytes);
    const std::u16string name = fsToUtf16(c.Name);
    const Variant list = ListFrom(name.c_str());
    EXPECT_EQ(Try(u"TStrings", list, u"Strings", {Variant(0)}).substr(0, 20), "UnicodeString 'caf\xC3\xA9") << c.Name;
    Call(u"TStrings", list, u"Add", {Variant(u"x\u00e9")});
    Call(u"TStrings", list, u"SaveToFile", {Variant(name)});
    EXPECT_EQ(FTemp.Read(std::string("root/") + c.Name), c.Saved) << c.Name;
  }
  // Windows-1252 cannot hold every character: those become "?".
  const Variant list = ListFrom(u"cp1252");
  Call(u"TStrings", list, u"Add", {Variant(u"\u03a9")});
  Call(u"TStrings", list, u"SaveToFile", {Variant(u"cp1252")});
  EXPECT_EQ(FTemp.Read("root/cp1252"), "caf\xE9\x80\r\nx\xE9\r\n?\r\n");
}

TEST_P(FileAccess, ShareModesAreFileLocks) {
  FTemp.Write("root/locked.bin", "content");
  const Variant holder = New(u"TFileStream", {Variant(u"locked.bin"), Variant(fmOpenRead | fmShareExclusive)});
  const std::string busy =
      "!EFOpenError: Cannot open file \"" + (FRoot / "locked.bin").string() + "\". Resource temporarily unavailable";
  EXPECT_EQ(Outcome([&] { return New(u"TFileStream", {Variant(u"locked.bin"), Variant(fmOpenRead | fmShareDenyWrite)}); }),
            busy);
  // Creating over a file held exclusively fails before truncating it.
  EXPECT_EQ(Outcome([&] { return New(u"TFileStream", {Variant(u"locked.bin"), Variant(fmCreate | fmShareExclusive)}); }),
            "!EFCreateError: Cannot create file \"" + (FRoot / "locked.bin").string() +
                "\". Resource temporarily unavailable");
  EXPECT_EQ(FTemp.Read("root/locked.bin"), "content");
  // Deny-none takes no lock.
  const Variant reader = New(u"TFileStream", {Variant(u"locked.bin"), Variant(fmOpenRead | fmShareDenyNone)});
  EXPECT_EQ(Try(u"TStream", reader, u"Size"), "Int64 7");
  Call(u"TObject", holder, u"Free");
  // Two shared locks live together; they keep an exclusive one out.
  const Variant first = New(u"TFileStream", {Variant(u"locked.bin"), Variant(fmOpenRead | fmShareDenyWrite)});
  const Variant second = New(u"TFileStream", {Variant(u"locked.bin"), Variant(fmOpenRead | fmShareDenyWrite)});
  EXPECT_EQ(Outcome([&] { return New(u"TFileStream", {Variant(u"locked.bin"), Variant(fmOpenReadWrite | fmShareExclusive)}); }),
            busy);
  EXPECT_EQ(Outcome([&] { return New(u"TFileStream", {Variant(u"missing.bin"), Variant(fmOpenRead)}); }),
            "!EFOpenError: Cannot open file \"" + (FRoot / "missing.bin").string() + "\". No such file or directory");
}

TEST_P(FileAccess, StreamsAndDocumentsRoundTripThroughFiles) {
  const Variant file = New(u"TFileStream", {Variant(u"stream.bin"), Variant(fmCreate)});
  const std::u16string bytes{u'\0', u'\xFF', u'z'};
  EXPECT_EQ(Try(u"TStream", file, u"Write", {Variant(bytes), Variant(3)}), "Integer 3");
  Call(u"TObject", file, u"Free");
  EXPECT_EQ(FTemp.Read("root/stream.bin"), std::string("\0\xFFz", 3));

  const Variant memory = New(u"TMemoryStream");
  Call(u"TMemoryStream", memory, u"LoadFromFile", {Variant(u"stream.bin")});
  EXPECT_EQ(Try(u"TStream", memory, u"Size"), "Int64 3");
  Call(u"TMemoryStream", memory, u"SaveToFile", {Variant(u"copy.bin")});
  EXPECT_EQ(FTemp.Read("root/copy.bin"), std::string("\0\xFFz", 3));
  EXPECT_EQ(Try(u"TMemoryStream", memory, u"SaveToFile", {Variant(u"../escape.bin")}), Refused("../escape.bin"));

  const Variant doc = New(u"TfsXMLDocument");
  const Variant root = Call(u"TfsXMLDocument", doc, u"Root");
  Set(u"TfsXMLItem", root, u"Name", {}, Variant(u"settings"));
  Set(u"TfsXMLItem", Call(u"TfsXMLItem", root, u"Add"), u"Name", {}, Variant(u"item"));
  Call(u"TfsXMLDocument", doc, u"SaveToFile", {Variant(u"doc.xml")});
  const Variant loaded = New(u"TfsXMLDocument");
  Call(u"TfsXMLDocument", loaded, u"LoadFromFile", {Variant(u"doc.xml")});
  EXPECT_EQ(Try(u"TfsXMLItem", Call(u"TfsXMLDocument", loaded, u"Root"), u"Find", {Variant(u"item")}), "Integer 0");
  EXPECT_EQ(Try(u"TfsXMLDocument", loaded, u"LoadFromFile", {Variant(u"/etc/hostname")}), Refused("/etc/hostname"));
}

// Inside the installation tree nothing may be written but the data files of
// the script's own instance folder, whatever the roots say and whatever path
// leads there (the tree named through a link, a root that is a link to it):
// another instance's folder holds what that instance runs. Everything stays
// readable as the roots allow.
TEST_P(FileAccess, TheTreeIsWritableOnlyInTheOwnInstanceFolder) {
  const fs::path tree = FTemp / "tree";
  const fs::path own = tree / "Scripts" / "Instances" / "A";
  const std::vector<std::string> files = {"Scripts/ZOMA_Scripts", "Scripts/Instances/A/Config.INI",
                                          "Scripts/Instances/B/data.txt", "Store/ZOMA_Store.INI", "_Start.sh",
                                          "InputOpc/Instances/X/Filter.TXT"};
  for (const std::string& file : files) FTemp.Write("tree/" + file, "original");
  fs::create_symlink(tree, FTemp / "alias");
  fsSetInstallTree(FTemp / "alias");
  fsSetFileRoots({own, tree, FTemp / "alias"});

  for (const std::string& name :
       {std::string("../../../Scripts/ZOMA_Scripts"), std::string("../../../_Start.sh"),
        std::string("../../../Store/ZOMA_Store.INI"), std::string("../../../Store/new.txt"),
        std::string("../../../new.txt"), std::string("../../new.txt"), std::string("../new.txt"),
        std::string("../../../InputOpc/Instances/X/Filter.TXT"), std::string("../../../InputOpc/Instances/X/new.txt"),
        std::string("../B/data.txt"), std::string("../B/unit.pas"), std::string("../../../Scripts/Instances/B/new.txt"),
        (tree / "_Start.sh").string(), (FTemp / "alias" / "_Start.sh").string(),
        (FTemp / "alias" / "Scripts" / "ZOMA_Scripts").string()}) {
    ExpectWritesRefused(name);
  }
  for (const std::string& file : files) EXPECT_EQ(FTemp.Read("tree/" + file), "original") << file;
  for (const char* name : {"new.txt", "Scripts/new.txt", "Scripts/Instances/new.txt", "Store/new.txt",
                           "InputOpc/Instances/X/new.txt", "Scripts/Instances/B/unit.pas",
                           "Scripts/Instances/B/new.txt"}) {
    EXPECT_FALSE(fs::exists(tree / name)) << name;
  }

  EXPECT_EQ(Try(u"TStrings", ListFrom(u"../../../_Start.sh"), u"Text"), "UnicodeString 'original\r\n'");
  EXPECT_EQ(Try(u"TStrings", ListFrom(fsToUtf16((FTemp / "alias" / "Store" / "ZOMA_Store.INI").string()).c_str()),
                u"Text"),
            "UnicodeString 'original\r\n'");
  EXPECT_EQ(Try(u"TStrings", ListFrom(u"../B/data.txt"), u"Text"), "UnicodeString 'original\r\n'");
  for (const std::string& name : {std::string("data.txt"), std::string("../A/data2.txt"), (own / "out.txt").string(),
                                  (FTemp / "alias" / "Scripts" / "Instances" / "A" / "alias.txt").string()}) {
    ExpectWriteAndRead(name);
  }
  ExpectWritesRefused("Config.INI");
}

// Instance folders and control files are known by what they are, not by
// the path that leads there: where the tree's instance folder "C" is a link
// to a folder outside the tree, and the own instance's "Log" and instance
// B's "Config.INI" are links too, a root over the places they lead to
// cannot write there, while data files beside them are written.
TEST_P(FileAccess, InstanceFoldersAndControlFilesBehindLinksStayUnwritable) {
  const fs::path tree = FTemp / "tree";
  const fs::path instances = tree / "Scripts" / "Instances";
  const fs::path away = FTemp / "away";
  const std::vector<std::string> files = {"away/C/Config.INI", "away/C/helper.pas", "away/B.INI",
                                          "away/A-Log/current.log", "tree/Scripts/Instances/B/Script.TXT",
                                          "tree/Scripts/Instances/A/Config.INI"};
  for (const std::string& file : files) FTemp.Write(file, "original");
  fs::create_symlink(away / "C", instances / "C");
  fs::create_symlink(away / "B.INI", instances / "B" / "Config.INI");
  fs::create_symlink(away / "A-Log", instances / "A" / "Log");
  fsSetInstallTree(tree);
  fsSetFileRoots({instances / "A", away});

  for (const char* name :
       {"C/Config.INI", "C/helper.pas", "C/new.txt", "B.INI", "A-Log/current.log", "A-Log/new.log"}) {
    ExpectWritesRefused((away / name).string());
  }
  for (const std::string& file : files) EXPECT_EQ(FTemp.Read(file), "original") << file;
  EXPECT_FALSE(fs::exists(away / "C" / "new.txt"));
  EXPECT_FALSE(fs::exists(away / "A-Log" / "new.log"));
  EXPECT_EQ(Try(u"TStrings", ListFrom(fsToUtf16((away / "C" / "helper.pas").string()).c_str()), u"Text"),
            "UnicodeString 'original\r\n'");
  ExpectWriteAndRead((away / "data.txt").string());
  ExpectWriteAndRead("data.txt");
}

// A root named from an instance folder that is a symbolic link (the
// instance's "FileRoots=../shared") lies where the system resolves it,
// beside the folder the link leads to, and counts there.
TEST_P(FileAccess, ARootBesideALinkedInstanceFolderCounts) {
  const fs::path instances = FTemp / "tree" / "Scripts" / "Instances";
  fs::create_directories(instances);
  fs::create_directories(FTemp / "away" / "A");
  fs::create_directories(FTemp / "away" / "shared");
  fs::create_symlink(FTemp / "away" / "A", instances / "A");
  std::vector<std::string> lines;
  fsSetFileLog([&lines](const std::string& ALine) { lines.push_back(ALine); });
  fsSetFileRoots({instances / "A", instances / "A" / ".." / "shared"});

  ExpectWriteAndRead("../shared/data.txt");
  EXPECT_EQ(FTemp.Read("away/shared/data.txt"), "x\r\n");
  fsSetFileLog(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{});
}

// Only regular files open: a FIFO or a device neither holds the script nor
// opens, and a folder is an error of its own.
TEST_P(FileAccess, OnlyRegularFilesOpen) {
  ASSERT_EQ(::mkfifo((FRoot / "fifo").c_str(), 0600), 0);
  fs::create_directories(FRoot / "folder");
  fsSetFileRoots({FRoot, "/dev"});
  for (const std::string& name : {std::string("fifo"), std::string("/dev/null"), std::string("/dev/zero")}) {
    EXPECT_EQ(Outcome([&] { return ListFrom(fsToUtf16(name).c_str()); }), Refused(name));
    EXPECT_EQ(Outcome([&] { return New(u"TFileStream", {Variant(fsToUtf16(name)), Variant(fmOpenRead)}); }),
              Refused(name));
    ExpectWritesRefused(name);
  }
  EXPECT_EQ(Outcome([&] { return ListFrom(u"folder"); }),
            "!EFOpenError: Cannot open file \"" + (FRoot / "folder").string() + "\". Is a directory");
}

// Another process swaps a folder of the root with a symbolic link to a
// folder outside it as fast as it can, while files are written and read
// through that folder: nothing ever lands outside, and the marker file there
// is never read.
TEST_P(FileAccess, ASwappedFolderNeverLeadsOutside) {
  FTemp.Write("root/sub/in.txt", "inside");
  FTemp.Write("outside/in.txt", "SECRET");
  fs::create_symlink(FTemp / "outside", FRoot / "swap");
  const Variant writer = New(u"TStringList");
  Call(u"TStrings", writer, u"Add", {Variant(u"written")});
  const Variant reader = New(u"TStringList");
  int writes = 0;
  int reads = 0;
  int leaks = 0;
  testsupport::PathSwapper swapper(FRoot / "sub", FRoot / "swap");
  for (int i = 0; i < 2000; ++i) {
    if (Try(u"TStrings", writer, u"SaveToFile", {Variant(u"sub/out.txt")}) == "Empty") ++writes;
    if (Try(u"TStrings", reader, u"LoadFromFile", {Variant(u"sub/in.txt")}) != "Empty") continue;
    ++reads;
    if (Try(u"TStrings", reader, u"Text").find("SECRET") != std::string::npos) ++leaks;
  }
  const uint64_t swaps = swapper.Swaps();
  EXPECT_EQ(leaks, 0);
  EXPECT_FALSE(fs::exists(FTemp / "outside" / "out.txt"));
  EXPECT_EQ(FTemp.Read("outside/in.txt"), "SECRET");
  // The race was run: the folder moved all the time, and some calls got
  // through while it was in place.
  EXPECT_GT(swaps, 1000u);
  EXPECT_GT(writes, 0);
  EXPECT_GT(reads, 0);
}

// Another process swaps a root itself for a symbolic link, to the instance
// folder and to a folder of the installation tree, while files are written
// through that root: the checks concern the folder the root names at the
// moment of the open, so the instance's "Config.INI" never changes and
// nothing lands in the tree.
TEST_P(FileAccess, ASwappedRootNeverLeadsIntoTheTreeOrTheControlFiles) {
  const fs::path tree = FTemp / "tree";
  const fs::path own = tree / "Scripts" / "Instances" / "A";
  FTemp.Write("tree/Scripts/Instances/A/Config.INI", "original");
  FTemp.Write("tree/Store/ZOMA_Store.INI", "original");
  fsSetInstallTree(tree);
  const Variant list = New(u"TStringList");
  Call(u"TStrings", list, u"Add", {Variant(u"written")});
  for (const fs::path& target : {own, tree / "Store"}) {
    SCOPED_TRACE(target);
    const fs::path data = FTemp / ("data-" + target.filename().string());
    fs::create_directories(data);
    fs::create_symlink(target, data.string() + "-swap");
    fsSetFileRoots({own, data});
    const std::u16string config = fsToUtf16((data / "Config.INI").string());
    int tries = 0;
    int escapes = 0;
    int writes = 0;
    uint64_t swaps = 0;
    {
      testsupport::PathSwapper swapper(data, data.string() + "-swap");
      for (; tries < 1000; ++tries) {
        const std::u16string fresh = fsToUtf16((data / ("new" + std::to_string(tries) + ".txt")).string());
        for (const std::u16string& name : {config, fresh}) {
          if (Try(u"TStrings", list, u"SaveToFile", {Variant(name)}) == "Empty") ++writes;
        }
        if (FTemp.Read("tree/Scripts/Instances/A/Config.INI") != "original") {
          ++escapes;
          FTemp.Write("tree/Scripts/Instances/A/Config.INI", "original");
        }
      }
      swaps = swapper.Swaps();
    }
    for (const auto& entry : fs::directory_iterator(tree / "Store")) {
      if (entry.path().filename() != "ZOMA_Store.INI") ++escapes;
    }
    EXPECT_EQ(escapes, 0) << "of " << tries << " tries";
    EXPECT_EQ(FTemp.Read("tree/Store/ZOMA_Store.INI"), "original");
    EXPECT_GT(swaps, 1000u);
    EXPECT_GT(writes, 0);
  }
}

// Another process swaps a root between a folder of root's and a link to a
// folder of another account while files are written and read through it: a
// root counts for the folder its checked path names, never for one opened a
// moment before, so nothing is read from or lands in the other account's
// folder.
TEST_P(FileAccess, ARootSwappedForAnotherAccountsFolderNeverCounts) {
  FTemp.Write("data/in.txt", "inside");
  FTemp.Write("theirs/in.txt", "THEIRS");
  testsupport::GiveTree(FTemp / "theirs", FNobody);
  fs::create_symlink(FTemp / "theirs", FTemp / "data-swap");
  fsSetFileRoots({FRoot, FTemp / "data"});
  const Variant writer = New(u"TStringList");
  Call(u"TStrings", writer, u"Add", {Variant(u"written")});
  int writes = 0;
  int reads = 0;
  int leaks = 0;
  uint64_t swaps = 0;
  {
    testsupport::PathSwapper swapper(FTemp / "data", FTemp / "data-swap");
    for (int i = 0; i < 2000; ++i) {
      const std::string fresh = (FTemp / "data" / ("new" + std::to_string(i) + ".txt")).string();
      if (Try(u"TStrings", writer, u"SaveToFile", {Variant(fsToUtf16(fresh))}) == "Empty") ++writes;
      const std::string read = ReadOutcome((FTemp / "data" / "in.txt").string());
      if (read.starts_with("!")) continue;
      ++reads;
      if (read != "UnicodeString 'inside'") ++leaks;
    }
    swaps = swapper.Swaps();
  }
  EXPECT_EQ(leaks, 0) << "of " << reads << " reads";
  std::vector<std::string> theirs;
  for (const auto& entry : fs::directory_iterator(FTemp / "theirs")) theirs.push_back(entry.path().filename());
  EXPECT_EQ(theirs, std::vector<std::string>{"in.txt"});
  EXPECT_GT(swaps, 1000u);
  EXPECT_GT(writes, 0);
  EXPECT_GT(reads, 0);
}

// A root counts only when no account but root and the script's own can
// change its path: one inside another account's folder, or below a folder
// its group may write, is left out as if it were not listed, with one log
// line naming it and why, until the roots are set again; a root of the
// script's own account counts. A root that does not exist is no reason to
// log.
TEST_P(FileAccess, ARootCountsOnlyWhenNoOtherAccountCanMoveIt) {
  FTemp.Write("theirs/data/in.txt", "theirs");
  FTemp.Write("group/data/in.txt", "group");
  FTemp.Write("mine/in.txt", "mine");
  testsupport::GiveTree(FTemp / "theirs", FNobody);
  fs::permissions(FTemp / "group", fs::perms::group_write, fs::perm_options::add);
  const fs::path theirs = FTemp / "theirs" / "data";
  const fs::path group = FTemp / "group" / "data";
  const std::vector<fs::path> roots = {FRoot, FTemp / "missing", theirs, group, FTemp / "mine"};
  const std::string theirsLine = "File root left out=" + theirs.string() + "; it can be changed by the account " +
                                 FNobody.User + " (owner of " + (FTemp / "theirs").string() + ")";
  const std::string groupLine = "File root left out=" + group.string() + "; " + (FTemp / "group").string() +
                                " can be changed by every member of the group root (it is writable by its group)";
  fsSetFileRoots(roots);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(ReadOutcome((theirs / "in.txt").string()), Refused((theirs / "in.txt").string()));
    EXPECT_EQ(ReadOutcome((group / "in.txt").string()), Refused((group / "in.txt").string()));
    ExpectWritesRefused((theirs / "new.txt").string());
    EXPECT_EQ(ReadOutcome((FTemp / "mine" / "in.txt").string()), "UnicodeString 'mine'");
    ExpectWriteAndRead((FTemp / "mine" / "new.txt").string());
  }
  EXPECT_FALSE(fs::exists(theirs / "new.txt"));
  EXPECT_EQ(FLog, (std::vector<std::string>{theirsLine, groupLine}));

  // The roots set again: logged again. For a script of that account, its
  // folder is as good as root's.
  FLog.clear();
  fsSetScriptAccount(FNobody.Uid);
  fsSetFileRoots(roots);
  EXPECT_EQ(ReadOutcome((theirs / "in.txt").string()), "UnicodeString 'theirs'");
  EXPECT_EQ(ReadOutcome((group / "in.txt").string()), Refused((group / "in.txt").string()));
  EXPECT_EQ(FLog, std::vector<std::string>{groupLine});
}

// A file with more than one name is read only when it is the script's own
// and lies in a folder where no other account can add a name: there another
// account could have linked any file it cannot read itself (root makes the
// links here, standing in for that account on a kernel with
// fs.protected_hardlinks off). A file with one name is read whoever owns it.
TEST_P(FileAccess, AFileWithMoreNamesIsReadOnlyWhenItIsTheScriptsOwn) {
  struct TRow {
    const char* Case;
    bool ForeignFile;     // the file belongs to "nobody"
    bool ForeignFolder;   // the folder holding the second name too
    fs::perms Folder;     // the folder's mode
    bool ScriptIsNobody;  // the script runs as "nobody"
    bool Linked;          // the file has a second name
    bool Read;
  };
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
  const std::vector<TRow> rows = {
      {"own file in own folder", false, false, open, false, true, true},
      {"foreign file in own folder", true, false, open, false, true, false},
      {"own file in a foreign folder", false, true, open, false, true, false},
      {"own file in a sticky folder anyone may add to", false, false, sticky, false, true, false},
      {"foreign file of the script's account in its folder", true, true, open, true, true, true},
      {"foreign file with one name", true, false, open, false, false, true},
  };
  int n = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string dir = "root/" + std::to_string(++n);
    const fs::path original = FTemp.Write("elsewhere/" + std::to_string(n) + ".txt", "content");
    fs::create_directories(FTemp / dir);
    fs::permissions(FTemp / dir, row.Folder);
    const auto giveToNobody = [this](const fs::path& Path) { return ::lchown(Path.c_str(), FNobody.Uid, FNobody.Gid); };
    ASSERT_EQ(row.ForeignFile ? giveToNobody(original) : 0, 0);
    ASSERT_EQ(row.ForeignFolder ? giveToNobody(FTemp / dir) : 0, 0);
    const fs::path name = FTemp / dir / "file.txt";
    if (row.Linked) {
      fs::create_hard_link(original, name);
    } else {
      fs::rename(original, name);
    }
    fsSetScriptAccount(row.ScriptIsNobody ? FNobody.Uid : 0);
    EXPECT_EQ(ReadOutcome(name.string()), row.Read ? "UnicodeString 'content'" : Refused(name.string()));
    EXPECT_EQ(Outcome([&] { return New(u"TFileStream", {Variant(fsToUtf16(name.string())), Variant(fmOpenRead)}); })
                  .starts_with("!"),
              !row.Read);
  }
}

// Units are code the script runs: one that another account can change (its
// owner, the owner of a folder on its way, every member of its group) is
// not found, like a missing one, and the log names it and why; the script's
// own account is no other.
TEST_P(FileAccess, UnitsAnotherAccountCanChangeAreNotFound) {
  struct TRow {
    const char* Name;
    bool Found;
    std::string Reason;  // after "Unit left out=<path>; "
  };
  FTemp.Write("root/own.pas", "begin end.");
  FTemp.Write("root/theirs.pas", "begin end.");
  FTemp.Write("root/group.pas", "begin end.");
  FTemp.Write("root/lib/inside.pas", "begin end.");
  ASSERT_EQ(::lchown((FRoot / "theirs.pas").c_str(), FNobody.Uid, FNobody.Gid), 0);
  fs::permissions(FRoot / "group.pas", fs::perms::group_write, fs::perm_options::add);
  ASSERT_EQ(::lchown((FRoot / "lib").c_str(), FNobody.Uid, FNobody.Gid), 0);
  const std::string byNobody = "it can be changed by the account " + FNobody.User + " (owner of ";
  const std::vector<TRow> rows = {
      {"own.pas", true, ""},
      {"theirs.pas", false, byNobody + (FRoot / "theirs.pas").string() + ")"},
      {"group.pas", false,
       (FRoot / "group.pas").string() +
           " can be changed by every member of the group root (it is writable by its group)"},
      {"lib/inside.pas", false, byNobody + (FRoot / "lib").string() + ")"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    FLog.clear();
    EXPECT_EQ(fsOpenScriptUnit(FRoot, row.Name) != nullptr, row.Found);
    const std::vector<std::string> expected =
        row.Found ? std::vector<std::string>{}
                  : std::vector<std::string>{"Unit left out=" + (FRoot / row.Name).string() + "; " + row.Reason};
    EXPECT_EQ(FLog, expected);
  }
  fsSetScriptAccount(FNobody.Uid);
  EXPECT_NE(fsOpenScriptUnit(FRoot, "theirs.pas"), nullptr);
  EXPECT_NE(fsOpenScriptUnit(FRoot, "lib/inside.pas"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Opens, FileAccess, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Openat2" : "ComponentWalk";
                         });

}  // namespace
