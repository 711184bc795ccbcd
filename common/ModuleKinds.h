// The ten module kinds the configuration tool and the launcher know: the
// caption, where a kind's program and instance folders lie, its service
// program, how service and display names are formed, and the description its
// service units carry (the module programs take theirs from here too); and
// the store's service name beside them. Constants, read by any thread. Paths
// are relative to the tool's (or launcher's) own folder and use "/"; names
// compare case-sensitively, as Linux does.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The store's service: its unit is "<name>.service".
inline constexpr std::string_view StoreServiceName = "ZOMA_StoreSvc";

struct TInstanceKindDir {
  std::string_view Kind;           // caption shown to the user
  std::string_view Dir;            // the kind's instances folder
  std::string_view ProgramDir;     // the kind's program folder
  std::string_view Service;        // file name of the kind's service program
  std::string_view ServicePrefix;  // service name = ServicePrefix + instance
  std::string_view ServiceName;    // display name = ServiceName + instance
  std::string_view Description;    // the unit's "X-ZOMA-Description="
};

inline constexpr std::array<TInstanceKindDir, 10> InstanceKindDirs = {{
    {"Input MySQL", "../InputMySql/Instances", "../InputMySql", "ZOMA_InputMySql",
     "ZOMA_InputMySqlSvc_", "ZOMA Input MySQL: ", "Fetch data from MySQL source"},
    {"Input OPC", "../InputOpc/Instances", "../InputOpc", "ZOMA_InputOpc", "ZOMA_InputOpcSvc_",
     "ZOMA Input OPC: ", "Fetch data from OPC source"},
    {"Input OPC UA", "../InputOpcUA/Instances", "../InputOpcUA", "ZOMA_InputOpcUa",
     "ZOMA_InputOpcUaSvc_", "ZOMA Input OPC UA: ", "Fetch data from OpcUa source"},
    {"Input Modbus TCP", "../InputModbusTcp/Instances", "../InputModbusTcp",
     "ZOMA_InputModbusTcp", "ZOMA_InputModbusTcpSvc_", "ZOMA Modbus TCP: ", "Fetch data from Modbus TCP source"},
    {"Input CSV", "../InputCsv/Instances", "../InputCsv", "ZOMA_InputCsv", "ZOMA_InputCsvSvc_",
     "ZOMA CSV: ", "Fetch data from CSV source"},
    {"Input Weihenstephan", "../InputWeihenstephan/Instances", "../InputWeihenstephan",
     "ZOMA_InputWeihenstephan", "ZOMA_InputWeihenstephanSvc_", "ZOMA Input Weihenstephan: ",
     "Fetch data from Weihenstephan source"},
    {"Script", "../Scripts/Instances", "../Scripts", "ZOMA_Scripts", "ZOMA_ScriptsSvc_",
     "ZOMA Script: ", "Executing Pascal scripts for data processing"},
    {"Target MySQL", "../TargetMySql/Instances", "../TargetMySql", "ZOMA_TargetMySql",
     "ZOMA_TargetMySqlSvc_", "ZOMA Target MySQL: ", "Writing data to MySQL target"},
    {"Target OPC", "../TargetOpc/Instances", "../TargetOpc", "ZOMA_TargetOpc",
     "ZOMA_TargetOpcSvc_", "ZOMA Target OPC: ", "Writing data to OPC target"},
    {"Target OPC UA", "../TargetOpcUa/Instances", "../TargetOpcUa", "ZOMA_TargetOpcUa",
     "ZOMA_TargetOpcUaSvc_", "ZOMA Target OPC UA: ", "Writing data to OpcUa target"},
}};

// The first row whose caption equals AKind exactly; null when none does.
constexpr const TInstanceKindDir* FindInstanceKind(std::string_view AKind) {
  for (const auto& row : InstanceKindDirs) {
    if (row.Kind == AKind) return &row;
  }
  return nullptr;
}

// The row of the kind AKind, for the module programs' own fixed captions: a
// caption that is not in the table does not compile.
consteval const TInstanceKindDir& InstanceKind(std::string_view AKind) {
  for (std::size_t i = 0; i < InstanceKindDirs.size(); ++i) {
    if (InstanceKindDirs[i].Kind == AKind) return InstanceKindDirs[i];
  }
  throw "no module kind with this caption";
}

// Longest instance name: with the longest prefix and ".service" a unit name
// stays within systemd's 255 characters.
inline constexpr std::size_t MaxInstanceNameLength = 200;

// True for a non-empty text of the letters A-Z, a-z and the digits 0-9: safe
// in a folder name, a service name and a command. The module programs take
// any such name.
constexpr bool IsValidInstanceName(std::string_view AName) {
  if (AName.empty()) return false;
  for (char c : AName) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// An instance name the configuration tool and the launcher take: a valid one
// of at most MaxInstanceNameLength characters.
constexpr bool IsInstanceName(std::string_view AName) {
  return AName.size() <= MaxInstanceNameLength && IsValidInstanceName(AName);
}
