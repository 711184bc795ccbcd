/*
 * Creates a uniquely named folder, reads and writes files below it, and deletes it in the
 * destructor. Creation throws on failure, file errors mark the running test as failed without
 * stopping it, and cleanup ignores errors, because an exception leaving a destructor would end the
 * program.
 */
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zoma-test-XXXXXX").string();
  // mkdtemp overwrites the six X in place, so it needs the string's own writable buffer, and
  // `pattern` then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have made a folder read-only; give write access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(FPath, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  // The iterator above does not yield FPath itself, so its access is restored separately.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

std::filesystem::path TempDir::Write(std::string_view relative, std::string_view content) const {
  auto file = FPath / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  EXPECT_TRUE(out.good()) << file;
  return file;
}

std::string TempDir::Read(std::string_view relative) const {
  std::ifstream in(FPath / relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << (FPath / relative);
  std::stringstream ss;
  // For an empty or unopened file this inserts nothing, and the result is an empty string.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
