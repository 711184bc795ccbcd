// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(std::string_view name) const { return FPath / name; }

  // Writes `content` byte for byte, creating parent folders.
  std::filesystem::path Write(std::string_view relative, std::string_view content) const;
  // The file's bytes; fails the test when it cannot be read.
  std::string Read(std::string_view relative) const;

 private:
  std::filesystem::path FPath;
};

}  // namespace testsupport
