// An installation tree for the OPC module tests: the store console running
// on a free port (a separate process, so that the module's main thread,
// which runs the OPC events and their store writes, never has to serve the
// store as well), one OPC module's programs, instance files written with
// fresh modification times, and store reads with kind and quality. Test
// thread only.
#pragma once

#include <cstdint>
#include <filesystem>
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
      : ModuleTree(AKindFolder, AModule) {}

  // Config.INI, owner-only: it may hold a password.
  void WriteConfig(const std::string& AInstance, const std::string& AText) { WriteConfigIni(AInstance, AText, true); }
  void WriteFilter(const std::string& AInstance, const std::string& AText) const {
    WriteInstanceFile(AInstance, "Filter.TXT", AText);
  }
  void WriteTask(const std::string& AInstance, const std::string& AName, const std::string& AText) const {
    WriteInstanceFile(AInstance, "Tasks/" + AName, AText);
  }

  std::optional<Stored> Get(const std::string& AName) const {
    TStoreClient_Value value;
    uint16_t quality = 0;
    int64_t timeStamp = 0;
    if (!FClient.ReadVar(AName, value, quality, timeStamp)) return std::nullopt;
    Stored stored;
    stored.Quality = quality;
    if (const auto* i = std::get_if<int64_t>(&value)) stored = {"I", std::to_string(*i), quality};
    if (const auto* d = std::get_if<double>(&value)) stored = {"F", FloatToStrDot(*d), quality};
    if (const auto* s = std::get_if<std::string>(&value)) stored = {"S", *s, quality};
    if (const auto* b = std::get_if<bool>(&value)) stored = {"B", *b ? "-1" : "0", quality};
    return stored;
  }
  // Whether the store holds AName with this kind, value text and quality.
  bool Holds(const std::string& AName, const std::string& AKind, const std::string& AValue,
             uint16_t AQuality = 192) const {
    const auto stored = Get(AName);
    return stored && stored->Kind == AKind && stored->Value == AValue && stored->Quality == AQuality;
  }
  // Writes a store variable ("I", "F", "S" or "B" and its value text).
  bool Set(const std::string& AName, const std::string& AKind, const std::string& AValue) const {
    return FClient.Write(AName, AKind, AValue, 192, 0);
  }

 private:
  // One connection for all reads: polling opens no new ones.
  mutable TStoreClient FClient{"127.0.0.1", Port()};
};

}  // namespace opctest
