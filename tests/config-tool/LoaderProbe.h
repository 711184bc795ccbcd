// A module worker whose configuration loader a test calls directly, to read
// an instance folder exactly as the module does; the thread never starts.
#pragma once

#include <filesystem>

template <class TWorker>
class LoaderProbe : public TWorker {
 public:
  // Reads the instance "X" of the kind folder AProgramDir.
  explicit LoaderProbe(const std::filesystem::path& AProgramDir) : TWorker("X", nullptr) {
    this->ProgramDir = AProgramDir;
  }
  using TWorker::LoadConfig;
};
