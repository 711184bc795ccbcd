// The harnesses' per-process scratch folder: made on first use (in /dev/shm
// where there is one, so that a file sync costs nothing per input) and
// removed when the process exits. One per process. Header-only.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzsupport {

// Never destroyed: the exit handler may run after static destructors.
inline std::filesystem::path* ProcessDirPath = nullptr;

inline const std::filesystem::path& ProcessDir(const std::string& AHarness) {
  if (ProcessDirPath == nullptr) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    ProcessDirPath = new std::filesystem::path(base / ("zoma-" + AHarness + "-" + std::to_string(getpid())));
    std::filesystem::create_directories(*ProcessDirPath);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*ProcessDirPath, ignored);
    });
  }
  return *ProcessDirPath;
}

}  // namespace fuzzsupport
