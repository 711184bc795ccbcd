// Who can change a path, in a temporary folder of root's (we are root):
// owners met on the way, symbolic links followed from the folder that holds
// them, sticky folders, group- and world-writable entries and access control
// lists, everything a folder holds; the service account that follows; and
// files read only when root (and the account a program runs as) alone can
// change them.
#include "platform/Ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Service.h"
#include "tests/support/Systemd.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class OwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    FOwner = testsupport::UnprivilegedAccount();
    FOther = testsupport::SecondUnprivilegedAccount();
  }

  fs::path P(const std::string& ARelative) const { return FTemp.Path() / ARelative; }
  fs::path File(const std::string& ARelative) const { return FTemp.Write(ARelative, "x"); }
  fs::path Dir(const std::string& ARelative) const {
    fs::create_directories(P(ARelative));
    return P(ARelative);
  }
  void Give(const fs::path& APath, const testsupport::TestAccount& AAccount) const {
    ASSERT_EQ(::lchown(APath.c_str(), AAccount.Uid, AAccount.Gid), 0) << APath;
  }

  // "nobody@<relative entry>" for each account `AFind` finds, or "error:
  // <message>".
  std::string Changers(const std::function<std::vector<platform::PathChanger>()>& AFind) const {
    try {
      std::string text;
      for (const platform::PathChanger& changer : AFind()) {
        const std::string entry = changer.Entry.lexically_relative(FTemp.Path()).string();
        text += (text.empty() ? "" : " ") + platform::AccountName(changer.Uid) + "@" + entry;
      }
      return text;
    } catch (const platform::Exception& e) {
      return "error: " + Relative(e.what());
    }
  }
  std::string Changers(const fs::path& APath, platform::StickyEnd AStickyEnd = platform::StickyEnd::Exempt) const {
    return Changers([&] { return platform::AccountsThatCanChange(APath, AStickyEnd); });
  }
  // AText with the temporary folder's path taken out.
  std::string Relative(std::string AText) const {
    const std::string base = FTemp.Path().string() + "/";
    for (size_t at; (at = AText.find(base)) != std::string::npos;) AText.erase(at, base.size());
    return AText;
  }
  void Clear() const {
    for (const fs::directory_entry& entry : fs::directory_iterator(FTemp.Path())) fs::remove_all(entry.path());
  }

  testsupport::TempDir FTemp;
  testsupport::TestAccount FOwner;
  testsupport::TestAccount FOther;
};

TEST_F(OwnershipTest, FindsEveryAccountThatCanChangeAPath) {
  struct Case {
    const char* Label;
    std::function<fs::path()> Setup;
    std::string Expected;
    platform::StickyEnd StickyEnd = platform::StickyEnd::Exempt;
  };
  const Case cases[] = {
      {"root's", [&] { return File("a/f"); }, ""},
      {"the file's owner", [&] {
         const fs::path f = File("a/f");
         Give(f, FOwner);
         return f;
       },
       "nobody@a/f"},
      {"a folder's owner, two accounts in order", [&] {
         const fs::path f = File("a/b/f");
         Give(P("a"), FOther);
         Give(f, FOwner);
         return f;
       },
       "daemon@a nobody@a/b/f"},
      {"root's file through a link in the account's folder", [&] {
         File("sys/f");
         Dir("op");
         fs::create_symlink(P("sys/f"), P("op/link"));
         Give(P("op"), FOwner);
         return P("op/link");
       },
       "nobody@op"},
      {"a root link to the account's folder", [&] {
         File("op/f");
         Give(P("op"), FOwner);
         fs::create_directory_symlink("op", P("link"));
         return P("link/f");
       },
       "nobody@op"},
      {"a link to a link in another account's folder, both relative", [&] {
         File("op/deep/f");
         Give(P("op"), FOwner);
         Dir("a");
         Dir("b");
         fs::create_directory_symlink("../b/l2", P("a/l1"));
         fs::create_directory_symlink("../op/deep", P("b/l2"));
         Give(P("b"), FOther);
         return P("a/l1/f");
       },
       "daemon@b nobody@op"},
      {"the link's own owner in a sticky folder", [&] {
         File("sys/f");
         Dir("sticky");
         fs::permissions(P("sticky"), fs::perms(01777));
         fs::create_symlink(P("sys/f"), P("sticky/link"));
         Give(P("sticky/link"), FOwner);
         return P("sticky/link");
       },
       "nobody@sticky/link"},
      {"root's file in a sticky world-writable folder", [&] {
         Dir("sticky");
         fs::permissions(P("sticky"), fs::perms(01777));
         return File("sticky/f");
       },
       ""},
      {"a group-writable file", [&] {
         const fs::path f = File("a/f");
         fs::permissions(f, fs::perms::group_write, fs::perm_options::add);
         return f;
       },
       "error: a/f can be changed by every member of the group root (it is writable by its group)"},
      {"a world-writable folder without the sticky bit", [&] {
         const fs::path f = File("a/f");
         fs::permissions(P("a"), fs::perms(0777));
         return f;
       },
       "error: a can be changed by every account (it is writable by others)"},
      {"missing", [&] { return P("none/f"); }, "error: cannot examine none: No such file or directory"},
      // The group bits are the list's mask: the account it names counts
      // like a group, whatever the owning group may do.
      {"a file another account may write through its access control list", [&] {
         const fs::path f = File("a/f");
         testsupport::GrantWrite(f, FOwner);
         return f;
       },
       "error: a/f can be changed by accounts its access control list names (it is writable through that list)"},
      // Anyone may create a missing name in it: a folder whose content is
      // read is writable by everybody.
      {"a sticky world-writable folder that is read", [&] {
         Dir("sticky");
         fs::permissions(P("sticky"), fs::perms(01777));
         return P("sticky");
       },
       "error: sticky can be changed by every account (it is writable by others)", platform::StickyEnd::Writable},
      {"a sticky folder through a link, read", [&] {
         Dir("sticky");
         fs::permissions(P("sticky"), fs::perms(01777));
         fs::create_directory_symlink("sticky", P("link"));
         return P("link");
       },
       "error: sticky can be changed by every account (it is writable by others)", platform::StickyEnd::Writable},
      {"root's file in a sticky folder, read", [&] {
         Dir("sticky");
         fs::permissions(P("sticky"), fs::perms(01777));
         return File("sticky/f");
       },
       "", platform::StickyEnd::Writable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Clear();
    EXPECT_EQ(Changers(c.Setup(), c.StickyEnd), c.Expected);
  }
}

// Everything a folder holds, walked: owners found deep inside and behind
// links, each folder once however links loop, and every folder in it
// weighed without the sticky exemption.
TEST_F(OwnershipTest, FindsEveryAccountThatCanChangeAnythingInAFolder) {
  struct Case {
    const char* Label;
    std::function<void()> Setup;  // lays out "i/..." and more
    std::string Expected;
  };
  const Case cases[] = {
      {"root's throughout", [&] { File("i/Tasks/0.INI"); }, ""},
      {"a file deep inside", [&] { Give(File("i/Tasks/sub/7.INI"), FOwner); }, "nobody@i/Tasks/sub/7.INI"},
      {"a folder inside and a file behind a link", [&] {
         Give(Dir("i/Log"), FOther);
         Give(File("elsewhere/f"), FOwner);
         fs::create_symlink(P("elsewhere/f"), P("i/Config.INI"));
       },
       "daemon@i/Log nobody@elsewhere/f"},
      {"a folder behind a link, and a loop", [&] {
         Give(File("data/x"), FOwner);
         fs::create_directory_symlink(P("data"), P("i/data"));
         fs::create_directory_symlink(P("i"), P("data/back"));
       },
       "nobody@data/x"},
      {"a sticky folder inside", [&] {
         Dir("i/Tasks");
         fs::permissions(P("i/Tasks"), fs::perms(01777));
       },
       "error: i/Tasks can be changed by every account (it is writable by others)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Clear();
    Dir("i");
    c.Setup();
    EXPECT_EQ(Changers([&] { return platform::AccountsThatCanChangeAnythingIn(P("i")); }), c.Expected);
  }
}

TEST_F(OwnershipTest, ServiceAccountIsTheOneAccountThatCanChangeProgramOrFiles) {
  const fs::path program = File("tree/K/prog");
  const platform::ServiceFiles files = {{P("tree/K"), P("tree/K/Instances")}, {P("tree/K/Instances/A")}};
  platform::ServiceAccount account = platform::ServiceAccountFor(program, files);
  EXPECT_EQ(account.User + ":" + account.Group, "root:root");
  EXPECT_EQ(account.Uid, 0u);

  // The instance folder is still to be made: whoever may make it decides.
  Dir("tree/K/Instances");
  Give(P("tree/K/Instances"), FOwner);
  account = platform::ServiceAccountFor(program, files);
  EXPECT_EQ(account.User + ":" + account.Group, FOwner.User + ":" + FOwner.Group);
  EXPECT_EQ(account.Uid, FOwner.Uid);
  EXPECT_EQ(account.Gid, FOwner.Gid);
  // Without files the program alone decides.
  account = platform::ServiceAccountFor(program, {});
  EXPECT_EQ(account.User, "root");

  Give(program, FOther);
  try {
    platform::ServiceAccountFor(program, files);
    ADD_FAILURE() << "two accounts accepted";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "the program and its files can be changed by the account daemon (owner of " + program.string() +
                  ") and the account nobody (owner of " + P("tree/K/Instances").string() +
                  "); a service runs as the one account that can change them");
  }

  // A sticky folder where the instance folder is still to be made: anyone
  // who may write there could make it.
  Give(program, {0, 0, "root", "root"});
  fs::permissions(P("tree/K/Instances"), fs::perms(01777));
  Give(P("tree/K/Instances"), {0, 0, "root", "root"});
  EXPECT_THROW(platform::ServiceAccountFor(program, files), platform::Exception);
}

// What a program reads as code or settings: only what no account but root
// and the one it runs as (root here) can change, checked on the file that
// was opened; a missing file or one that is no regular file is nothing, and
// never blocks.
TEST_F(OwnershipTest, SettingsFilesAreReadOnlyWhenNoOtherAccountCanChangeThem) {
  struct Case {
    const char* Label;
    std::function<fs::path()> Setup;
    std::string Expected;  // the content, "<none>", or "error: " and the message
  };
  const Case cases[] = {
      {"root's", [&] { return File("a/Config.INI"); }, "x"},
      {"missing", [&] { return P("a/none"); }, "<none>"},
      {"a FIFO", [&] {
         Dir("a");
         EXPECT_EQ(::mkfifo(P("a/fifo").c_str(), 0600), 0);
         return P("a/fifo");
       },
       "<none>"},
      {"the account's file", [&] {
         Give(File("a/Config.INI"), FOwner);
         return P("a/Config.INI");
       },
       "error: a/Config.INI is not read: the program runs as root, and the account nobody (owner of a/Config.INI) can "
       "change it"},
      {"root's file in the account's folder", [&] {
         File("a/Config.INI");
         Give(P("a"), FOwner);
         return P("a/Config.INI");
       },
       "error: a/Config.INI is not read: the program runs as root, and the account nobody (owner of a) can change it"},
      {"a group-writable file", [&] {
         const fs::path f = File("a/Config.INI");
         fs::permissions(f, fs::perms::group_write, fs::perm_options::add);
         return f;
       },
       "error: a/Config.INI is not read: a/Config.INI can be changed by every member of the group root (it is "
       "writable by its group)"},
      {"a link to the account's file", [&] {
         Give(File("op/f"), FOwner);
         Dir("a");
         fs::create_symlink(P("op/f"), P("a/Config.INI"));
         return P("a/Config.INI");
       },
       "error: a/Config.INI is not read: the program runs as root, and the account nobody (owner of op/f) can change "
       "it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Clear();
    const fs::path file = c.Setup();
    std::string got;
    try {
      got = platform::ReadSettingsFile(file).value_or("<none>");
    } catch (const platform::Exception& e) {
      got = "error: " + Relative(e.what());
    }
    EXPECT_EQ(got, c.Expected);
  }
}

// A setting that decides what root does is read only when root alone can
// change the file and every folder on its way.
TEST_F(OwnershipTest, RootOnlyFilesAreReadOnlyWhenNoOtherAccountCanChangeTheirFolders) {
  const fs::path file = FTemp.Write("a/b/Setting.TXT", "value");
  EXPECT_EQ(platform::ReadRootOnlyFile(file), "value");
  EXPECT_EQ(platform::ReadRootOnlyFileOrRaise(file), "value");
  // Nothing, or the reason from the raising read.
  const auto reason = [](const fs::path& AFile) {
    EXPECT_EQ(platform::ReadRootOnlyFile(AFile), std::nullopt);
    try {
      platform::ReadRootOnlyFileOrRaise(AFile);
    } catch (const platform::Exception& e) {
      return std::string(e.what());
    }
    return std::string("read");
  };
  Give(P("a"), FOwner);
  EXPECT_EQ(reason(file), file.string() + " can be changed by the account nobody (owner of " + P("a").string() + ")");
  Give(P("a"), {0, 0, "root", "root"});
  fs::permissions(P("a/b"), fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(reason(file).rfind(P("a/b").string() + " can be changed by ", 0), 0u) << reason(file);
  fs::permissions(P("a/b"), fs::perms::group_write, fs::perm_options::remove);
  fs::create_symlink(file, P("a/b/Link.TXT"));
  EXPECT_EQ(reason(P("a/b/Link.TXT")), "cannot read " + P("a/b/Link.TXT").string() + ": it is a symbolic link");
  EXPECT_EQ(reason(P("a/b/Missing.TXT")),
            "cannot read " + P("a/b/Missing.TXT").string() + ": No such file or directory");
}

}  // namespace
