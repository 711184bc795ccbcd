// The ten module kinds the configuration tool and the launcher know: the
// caption, where a kind's program and instance folders lie, its service
// program, and how service and display names are formed. One constant table,
// read by any thread. Paths are relative to the tool's (or launcher's) own
// folder and use "/"; names compare case-sensitively, as Linux does.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

struct TInstanceKindDir {
  std::string_view Kind;           // caption shown to the user
  std::string_view Dir;            // the kind's instances folder
  std::string_view ProgramDir;     // the kind's program folder
  std::string_view Service;        // file name of the kind's service program
  std::string_view ServicePrefix;  // service name = ServicePrefix + instance
  std::string_view ServiceName;    // display name = ServiceName + instance
};

inline constexpr std::array<TInstanceKindDir, 10> InstanceKindDirs = {{
    {"Input MySQL", "../InputMySql/Instances", "../InputMySql", "ZOMA_InputMySql",
     "ZOMA_InputMySqlSvc_", "ZOMA Input MySQL: "},
    {"Input OPC", "../InputOpc/Instances", "../InputOpc", "ZOMA_InputOpc", "ZOMA_InputOpcSvc_",
     "ZOMA Input OPC: "},
    {"Input OPC UA", "../InputOpcUA/Instances", "../InputOpcUA", "ZOMA_InputOpcUa",
     "ZOMA_InputOpcUaSvc_", "ZOMA Input OPC UA: "},
    {"Input Modbus TCP", "../InputModbusTcp/Instances", "../InputModbusTcp",
     "ZOMA_InputModbusTcp", "ZOMA_InputModbusTcpSvc_", "ZOMA Modbus TCP: "},
    {"Input CSV", "../InputCsv/Instances", "../InputCsv", "ZOMA_InputCsv", "ZOMA_InputCsvSvc_",
     "ZOMA CSV: "},
    {"Input Weihenstephan", "../InputWeihenstephan/Instances", "../InputWeihenstephan",
     "ZOMA_InputWeihenstephan", "ZOMA_InputWeihenstephanSvc_", "ZOMA Input Weihenstephan: "},
    {"Script", "../Scripts/Instances", "../Scripts", "ZOMA_Scripts", "ZOMA_ScriptsSvc_",
     "ZOMA Script: "},
    {"Target MySQL", "../TargetMySql/Instances", "../TargetMySql", "ZOMA_TargetMySql",
     "ZOMA_TargetMySqlSvc_", "ZOMA Target MySQL: "},
    {"Target OPC", "../TargetOpc/Instances", "../TargetOpc", "ZOMA_TargetOpc",
     "ZOMA_TargetOpcSvc_", "ZOMA Target OPC: "},
    {"Target OPC UA", "../TargetOpcUa/Instances", "../TargetOpcUa", "ZOMA_TargetOpcUa",
     "ZOMA_TargetOpcUaSvc_", "ZOMA Target OPC UA: "},
}};

// The first row whose caption equals AKind exactly; null when none does.
constexpr const TInstanceKindDir* FindInstanceKind(std::string_view AKind) {
  for (const auto& row : InstanceKindDirs) {
    if (row.Kind == AKind) return &row;
  }
  return nullptr;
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
