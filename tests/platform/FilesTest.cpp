// Real files in a temporary folder: program folder, whole-file reads, where
// an open file lies, opens beneath a folder that open nothing but a regular
// file, atomic writes and their failure path, nanosecond file times, sizes
// and the defined listing order. Single-threaded.
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/RegularFile.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testsupport::TempDir;

std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

void SetModTime(const fs::path& file, int64_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

TEST(Files, ProgramDirHoldsThisTestProgram) {
  const fs::path dir = platform::ProgramDir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_NE(dir.string().back(), '/');
  EXPECT_TRUE(fs::is_regular_file(dir / "platform_core_test")) << dir;
}

TEST(Files, ReadFileBytesWholeFileOrNothing) {
  TempDir temp;
  std::string big(200000, 'x');
  big[12345] = '\0';
  const std::vector<std::string> contents = {"", "a\0\r\n\xFF"s, big};
  for (const std::string& content : contents) {
    temp.Write("f.bin", content);
    EXPECT_EQ(platform::ReadFileBytes(temp / "f.bin"), content);
  }
  EXPECT_EQ(platform::ReadFileBytes(temp / "missing"), std::nullopt);
  EXPECT_EQ(platform::ReadFileBytes(temp.Path()), std::nullopt);
}

TEST(Files, WriteFileAtomicCreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir temp;
  const fs::path file = temp / "Config.INI";
  platform::WriteFileAtomic(file, "first\r\n");
  EXPECT_EQ(temp.Read("Config.INI"), "first\r\n");
  platform::WriteFileAtomic(file, "second, with NUL \0 inside"s);
  EXPECT_EQ(temp.Read("Config.INI"), "second, with NUL \0 inside"s);
  platform::WriteFileAtomic(file, "");
  EXPECT_EQ(temp.Read("Config.INI"), "");
  EXPECT_EQ(NamesIn(temp.Path()), std::vector<std::string>{"Config.INI"});
}

TEST(Files, WriteFileAtomicPermissions) {
  TempDir temp;
  const fs::path file = temp / "Config.INI";

  platform::WriteFileAtomic(file, "secret", true);
  EXPECT_EQ(ModeOf(file), 0600u);

  // A file someone restricted stays restricted when rewritten without ownerOnly.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  platform::WriteFileAtomic(file, "again");
  EXPECT_EQ(ModeOf(file), 0640u);

  // ownerOnly narrows an existing readable file.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  platform::WriteFileAtomic(file, "secret", true);
  EXPECT_EQ(ModeOf(file), 0600u);

  // A new file without ownerOnly gets the umask's permissions.
  const mode_t mask = umask(022);
  platform::WriteFileAtomic(temp / "Notes.TXT", "n");
  umask(mask);
  EXPECT_EQ(ModeOf(temp / "Notes.TXT"), 0644u);
}

// Whatever the umask of the account that saves, what is written here is
// taken by the readers of settings, which refuse a file its group or every
// account can write: a new file gets 0644 at most (0600 for ownerOnly), less
// what a stricter umask takes away, and a replaced file keeps its mode less
// those write bits (a file saved before with them is mended by the next save).
TEST(Files, WriteFileAtomicNeverLeavesAFileOthersCanWrite) {
  struct Case {
    mode_t Umask;
    int Old;  // mode of the file replaced; -1: a new file
    bool OwnerOnly;
    mode_t Expected;
  };
  const Case cases[] = {
      {002, -1, false, 0644},   {000, -1, false, 0644},   {022, -1, false, 0644},
      {027, -1, false, 0640},   {077, -1, false, 0600},   {000, -1, true, 0600},
      {002, 0664, false, 0644}, {000, 0666, false, 0644}, {000, 0777, false, 0755},
      {000, 0640, false, 0640}, {002, 0600, false, 0600}, {000, 0666, true, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.Umask << " old " << c.Old << " ownerOnly "
                                    << c.OwnerOnly);
    TempDir temp;
    const fs::path file = temp / "Config.INI";
    if (c.Old >= 0) {
      temp.Write("Config.INI", "old");
      ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(c.Old)), 0);
    }
    const mode_t mask = umask(c.Umask);
    platform::WriteFileAtomic(file, "[A]\r\n", c.OwnerOnly);
    umask(mask);
    EXPECT_EQ(ModeOf(file), c.Expected);
    EXPECT_EQ(platform::ReadSettingsFile(file), "[A]\r\n");
  }
}

// Folders are made with the mode asked for whatever the umask: a folder of
// settings that its group could write would make every file in it refused.
// CreateFolder makes one folder and tells whether it was there already.
TEST(Files, FoldersGetTheModeAskedForWhateverTheUmask) {
  for (const mode_t umaskValue : {mode_t{000}, mode_t{002}, mode_t{077}}) {
    SCOPED_TRACE(umaskValue);
    TempDir temp;
    const mode_t mask = umask(umaskValue);
    platform::CreateFolders(temp / "a/b/c", 0755);
    const bool made = platform::CreateFolder(temp / "one", 0755);
    const bool madeAgain = platform::CreateFolder(temp / "one", 0700);
    umask(mask);
    for (const char* folder : {"a", "a/b", "a/b/c", "one"}) EXPECT_EQ(ModeOf(temp / folder), 0755u) << folder;
    EXPECT_TRUE(made);
    EXPECT_FALSE(madeAgain);
  }
  TempDir temp;
  temp.Write("file", "x");
  EXPECT_FALSE(platform::CreateFolder(temp / "file", 0755)) << "a name that is taken";
  try {
    platform::CreateFolder(temp / "missing" / "one", 0755);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_NE(std::string(e.what()).find((temp / "missing" / "one").string()), std::string::npos) << e.what();
  }
}

TEST(Files, WriteFileAtomicFailureNamesTheFileKeepsTheOldOneAndCleansUp) {
  TempDir temp;
  // The rename fails because the target is a non-empty folder: the temporary
  // file was already written and must go.
  temp.Write("Target/inside", "old");
  try {
    platform::WriteFileAtomic(temp / "Target", "new");
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_NE(std::string(e.what()).find((temp / "Target").string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(NamesIn(temp.Path()), std::vector<std::string>{"Target"});
  EXPECT_EQ(temp.Read("Target/inside"), "old");

  // A missing folder: nothing to create the temporary file in.
  EXPECT_THROW(platform::WriteFileAtomic(temp / "NoSuchFolder" / "x.INI", "x"), platform::Exception);
  EXPECT_FALSE(fs::exists(temp / "NoSuchFolder"));
}

// Only a regular file is read, judged on the opened file; a named pipe or a
// device never makes the open wait, a link in the name itself is followed
// or refused as asked, and what is not read says why.
TEST(Files, OnlyRegularFilesAreReadAndNothingWaits) {
  TempDir temp;
  const fs::path file = temp.Write("Config.INI", "[A]\r\n");
  fs::create_symlink(file, temp / "link.INI");
  fs::create_directory(temp / "folder");
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
  using platform::LinkPolicy;
  const struct {
    fs::path Path;
    LinkPolicy Links;
    std::optional<std::string> Bytes;
    bool Missing;
    std::string Error;
  } cases[] = {
      {file, LinkPolicy::Refuse, "[A]\r\n", false, ""},
      {temp / "link.INI", LinkPolicy::Follow, "[A]\r\n", false, ""},
      {temp / "link.INI", LinkPolicy::Refuse, std::nullopt, false, "it is a symbolic link"},
      {temp / "missing", LinkPolicy::Refuse, std::nullopt, true, "No such file or directory"},
      {temp / "folder", LinkPolicy::Refuse, std::nullopt, false, "it is a folder"},
      {temp / "pipe", LinkPolicy::Follow, std::nullopt, false, "it is not a regular file"},
      {"/dev/zero", LinkPolicy::Follow, std::nullopt, false, "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.string());
    const platform::RegularFile open(c.Path, c.Links);
    EXPECT_EQ(open.IsOpen(), c.Bytes.has_value());
    EXPECT_EQ(open.Missing(), c.Missing);
    EXPECT_EQ(open.Error(), c.Error);
    EXPECT_EQ(open.IsOpen() ? open.ReadAll() : std::nullopt, c.Bytes);
    if (c.Bytes || c.Missing) {
      EXPECT_EQ(platform::ReadRegularFile(c.Path, c.Links), c.Bytes);
    } else {
      try {
        platform::ReadRegularFile(c.Path, c.Links);
        ADD_FAILURE() << "read";
      } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), ("Could not read " + c.Path.string() + ": " + c.Error).c_str());
      }
    }
    if (c.Links == LinkPolicy::Follow) {
      EXPECT_EQ(platform::ReadFileBytes(c.Path), c.Bytes);
    }
  }
}

// A handle tells where its file or folder lies now: the new name after a
// rename, and nothing once it has no name, also where a file is named like
// what the system reads back for a removed one.
TEST(Files, AHandleTellsWhereItLiesOrNothing) {
  TempDir temp;
  const fs::path dir = fs::canonical(temp.Path());
  temp.Write("a.txt", "a");
  fs::create_directory(dir / "folder");
  const platform::FileHandle file(::open((dir / "a.txt").c_str(), O_RDONLY | O_CLOEXEC));
  const platform::FolderHandle folder = platform::OpenFolder(dir / "folder");
  ASSERT_TRUE(file);
  ASSERT_TRUE(folder);
  EXPECT_EQ(file.Path(), dir / "a.txt");
  EXPECT_EQ(folder.Path(), dir / "folder");
  fs::rename(dir / "a.txt", dir / "b.txt");
  EXPECT_EQ(file.Path(), dir / "b.txt");
  fs::remove(dir / "b.txt");
  fs::remove(dir / "folder");
  EXPECT_EQ(file.Path(), fs::path());
  EXPECT_EQ(folder.Path(), fs::path());
  temp.Write("b.txt (deleted)", "another file");
  EXPECT_EQ(file.Path(), fs::path());
}

// Nothing but a regular file is ever opened beneath a folder: a named pipe
// or a device node in its place (where opening a serial line or a tape
// resets or rewinds it) is refused without being opened, for every access,
// and inotify, which reports each open, sees none. A regular file opens,
// and that open is seen.
TEST(Files, OpenFileBeneathOpensNothingButARegularFile) {
  for (const bool openat2 : {true, false}) {
    SCOPED_TRACE(openat2 ? "openat2" : "component walk");
    platform::AllowOpenat2(openat2);
    TempDir temp;
    temp.Write("sub/file.txt", "x");
    ASSERT_EQ(::mkfifo((temp / "sub" / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mknod((temp / "sub" / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    const platform::FolderHandle root = platform::OpenFolder(temp.Path());
    const platform::FileHandle watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(watch.Get(), (temp / "sub").c_str(), IN_OPEN), 0);
    // The opens reported since the last call.
    const auto opens = [&watch] {
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(watch.Get(), events, sizeof events);
      int count = 0;
      for (ssize_t at = 0; at < n; ++count) {
        at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(events + at)->len);
      }
      return count;
    };
    for (const char* name : {"pipe", "null"}) {
      for (const auto access : {platform::OpenAccess::Read, platform::OpenAccess::Write,
                                platform::OpenAccess::ReadWrite}) {
        for (const bool create : {false, true}) {
          SCOPED_TRACE(std::string(name) + " access " + std::to_string(static_cast<int>(access)) +
                       (create ? " create" : ""));
          platform::FileOpening how;
          how.Access = access;
          how.Create = create;
          const platform::OpenedBeneath opened = platform::OpenFileBeneath(root, {"sub", name}, how);
          EXPECT_TRUE(opened.Refused);
          EXPECT_FALSE(opened.File);
          EXPECT_EQ(opens(), 0);
        }
      }
    }
    const platform::OpenedBeneath file = platform::OpenFileBeneath(root, {"sub", "file.txt"}, {});
    EXPECT_TRUE(file.File);
    EXPECT_GT(opens(), 0);
  }
  platform::AllowOpenat2(true);
}

TEST(Files, FileModTimeNsFullResolutionRegularFilesOnly) {
  TempDir temp;
  const fs::path file = temp.Write("Config.INI", "x");
  SetModTime(file, 1700000000, 123456789);
  EXPECT_EQ(platform::FileModTimeNs(file), 1700000000123456789);
  // A second save within the same second is still a different time.
  SetModTime(file, 1700000000, 123456790);
  EXPECT_EQ(platform::FileModTimeNs(file), 1700000000123456790);

  fs::create_symlink(file, temp / "link.INI");
  EXPECT_EQ(platform::FileModTimeNs(temp / "link.INI"), 1700000000123456790);

  EXPECT_EQ(platform::FileModTimeNs(temp.Path()), 0);
  EXPECT_EQ(platform::FileModTimeNs(temp / "missing"), 0);
  fs::create_symlink(temp / "missing", temp / "dangling");
  EXPECT_EQ(platform::FileModTimeNs(temp / "dangling"), 0);
}

TEST(Files, FileSizeNoOpen) {
  TempDir temp;
  EXPECT_EQ(platform::FileSizeNoOpen(temp.Write("empty", "")), 0);
  EXPECT_EQ(platform::FileSizeNoOpen(temp.Write("current.log", std::string(70000, 'L'))), 70000);
  EXPECT_EQ(platform::FileSizeNoOpen(temp / "missing"), -1);
}

TEST(Files, ListOrderedNumbersByValueThenTextCaseInsensitively) {
  TempDir temp;
  const std::vector<std::string> files = {
      "10.INI", "2.INI", "b", "A", "02.INI", "a", "x.INI", "B.ini", "007", "0.INI", "1.INI",
      "2.ini", ".INI", "1.2.INI", "99999999999999999999999.INI", "100000000000000000000000.INI",
      "18446744073709551616.INI", "-1.INI"};
  for (const std::string& name : files) temp.Write(name, "");
  fs::create_directory(temp / "5");
  fs::create_directory(temp / "Sub");
  fs::create_directory(temp / "sub.1");
  fs::create_symlink(temp / "10.INI", temp / "3.INI");  // a link to a file lists as a file

  const std::vector<std::string> expected = {
      "0.INI", "1.INI", "02.INI", "2.INI", "2.ini", "3.INI", "007", "10.INI",
      "18446744073709551616.INI", "99999999999999999999999.INI", "100000000000000000000000.INI",
      "-1.INI", ".INI", "1.2.INI", "A", "a", "b", "B.ini", "x.INI"};
  EXPECT_EQ(platform::ListOrdered(temp.Path(), platform::EntryKind::Files), expected);
  EXPECT_EQ(platform::ListOrdered(temp.Path(), platform::EntryKind::Folders),
            (std::vector<std::string>{"5", "Sub", "sub.1"}));
  EXPECT_TRUE(platform::ListOrdered(temp / "missing", platform::EntryKind::Files).empty());
  EXPECT_TRUE(platform::ListOrdered(temp / "10.INI", platform::EntryKind::Files).empty());
}

}  // namespace
