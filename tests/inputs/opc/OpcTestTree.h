// An installation tree for the OPC module tests: the store console running
// on a free port (a separate process, so that the module's main thread,
// which runs the OPC events and their store writes, never has to serve the
// store as well), one OPC module's programs, instance files written with
// fresh modification times, and store reads with kind and quality. Test
// thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/UnitProject.h"
#include "common/UnitStoreClient.h"
#include "tests/common/ModuleProgramFixture.h"

namespace opctest {

// A store variable as the store holds it.
struct Stored {
  std::string Kind;   // "I", "F", "S" or "B"
  std::string Value;  // bits as "-1" and "0", floats with "."
  uint16_t Quality = 0;
};

class OpcTree : public moduletest::ModuleTree {
 public:
  // AModule: "InputOpc", "InputOpcUa" or "TargetOpc"; AKindFolder its folder.
  OpcTree(const std::string& AKindFolder, const std::string& AModule)
      : ModuleTree(AKindFolder, AModule), FKindFolder(AKindFolder) {}

  std::filesystem::path ProgramDir() const { return Tree().KindDir(FKindFolder); }

  // Config.INI (owner-only: it may hold a password), each write with a
  // modification time of its own.
  void WriteConfig(const std::string& AInstance, const std::string& AText) {
    WriteInstanceFile(AInstance, "Config.INI", AText, true);
    FMTime += std::chrono::seconds(1);
    std::filesystem::last_write_time(InstanceDir(AInstance) / "Config.INI", FMTime);
  }
  void WriteFilter(const std::string& AInstance, const std::string& AText) const {
    WriteInstanceFile(AInstance, "Filter.TXT", AText);
  }
  void WriteTask(const std::string& AInstance, const std::string& AName, const std::string& AText) const {
    WriteInstanceFile(AInstance, "Tasks/" + AName, AText);
  }

  std::optional<Stored> Get(const std::string& AName) const {
    TStoreClient client("127.0.0.1", Port());
    TStoreClient_Value value;
    uint16_t quality = 0;
    int64_t timeStamp = 0;
    if (!client.ReadVar(AName, value, quality, timeStamp)) return std::nullopt;
    Stored stored;
    stored.Quality = quality;
    if (const auto* i = std::get_if<int64_t>(&value)) stored = {"I", std::to_string(*i), quality};
    if (const auto* d = std::get_if<double>(&value)) stored = {"F", FloatToStrDot(*d), quality};
    if (const auto* s = std::get_if<std::string>(&value)) stored = {"S", *s, quality};
    if (const auto* b = std::get_if<bool>(&value)) stored = {"B", *b ? "-1" : "0", quality};
    return stored;
  }
  // Writes a store variable ("I", "F", "S" or "B" and its value text).
  bool Set(const std::string& AName, const std::string& AKind, const std::string& AValue) const {
    TStoreClient client("127.0.0.1", Port());
    return client.Write(AName, AKind, AValue, 192, 0);
  }

 private:
  std::string FKindFolder;
  std::filesystem::file_time_type FMTime = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
};

}  // namespace opctest
