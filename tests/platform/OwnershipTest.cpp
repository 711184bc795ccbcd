// Who can change a path, in a temporary folder of root's (we are root):
// owners met on the way, symbolic links followed from the folder that holds
// them, sticky folders, group- and world-writable entries; the service
// account that follows; and files read only when root alone can change them.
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

  // "nobody@<relative entry>" for each account found, or "error: <message>".
  std::string Changers(const fs::path& APath) const {
    try {
      std::string text;
      for (const platform::PathChanger& changer : platform::AccountsThatCanChange(APath)) {
        const std::string entry = changer.Entry.lexically_relative(FTemp.Path()).string();
        text += (text.empty() ? "" : " ") + platform::AccountName(changer.Uid) + "@" + entry;
      }
      return text;
    } catch (const platform::Exception& e) {
      std::string message = e.what();
      const std::string base = FTemp.Path().string() + "/";
      for (size_t at; (at = message.find(base)) != std::string::npos;) message.erase(at, base.size());
      return "error: " + message;
    }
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    for (const fs::directory_entry& entry : fs::directory_iterator(FTemp.Path())) fs::remove_all(entry.path());
    EXPECT_EQ(Changers(c.Setup()), c.Expected);
  }
}

TEST_F(OwnershipTest, ServiceAccountIsTheOneAccountThatCanChangeProgramOrInstance) {
  const fs::path program = File("tree/K/prog");
  const fs::path instance = P("tree/K/Instances/A");
  platform::ServiceAccount account = platform::ServiceAccountFor(program, instance);
  EXPECT_EQ(account.User + ":" + account.Group, "root:root");
  EXPECT_EQ(account.Uid, 0u);

  Dir("tree/K/Instances");
  Give(P("tree/K/Instances"), FOwner);
  account = platform::ServiceAccountFor(program, instance);
  EXPECT_EQ(account.User + ":" + account.Group, FOwner.User + ":" + FOwner.Group);
  EXPECT_EQ(account.Uid, FOwner.Uid);
  EXPECT_EQ(account.Gid, FOwner.Gid);
  // The store's service has no instance folder.
  account = platform::ServiceAccountFor(program, std::nullopt);
  EXPECT_EQ(account.User, "root");

  Give(program, FOther);
  try {
    platform::ServiceAccountFor(program, instance);
    ADD_FAILURE() << "two accounts accepted";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "the program and its instance folder can be changed by the account daemon (owner of " + program.string() +
                  ") and the account nobody (owner of " + P("tree/K/Instances").string() +
                  "); a service runs as the one account that can change them");
  }

  // A sticky folder where the instance folder is still to be made: anyone
  // who may write there could make it.
  Give(program, {0, 0, "root", "root"});
  fs::permissions(P("tree/K/Instances"), fs::perms(01777));
  Give(P("tree/K/Instances"), {0, 0, "root", "root"});
  EXPECT_THROW(platform::ServiceAccountFor(program, instance), platform::Exception);
}

// A setting that decides what root does is read only when root alone can
// change the file and every folder on its way.
TEST_F(OwnershipTest, RootOnlyFilesAreReadOnlyWhenNoOtherAccountCanChangeTheirFolders) {
  const fs::path file = FTemp.Write("a/b/Setting.TXT", "value");
  EXPECT_EQ(platform::ReadRootOnlyFile(file), "value");
  Give(P("a"), FOwner);
  EXPECT_EQ(platform::ReadRootOnlyFile(file), std::nullopt);
  Give(P("a"), {0, 0, "root", "root"});
  fs::permissions(P("a/b"), fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(platform::ReadRootOnlyFile(file), std::nullopt);
}

}  // namespace
