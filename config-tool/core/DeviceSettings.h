// What the frames of the kinds "Input Modbus TCP" and "Input Weihenstephan"
// edit, and how it is read from and written to the instance files the
// modules read: "Config.INI" (sections "Connection" and "Query") and one
// "Tasks/<n>.INI" per task (sections "Input" and "Output"). Missing keys
// read as the modules read them. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace configtool {

// --- Input Modbus TCP ---

inline constexpr int32_t DefaultModbusPort = 502;
// Register number of protocol address 0 when the key is missing.
inline constexpr int32_t DefaultBaseRegister = 1;

// The four input kinds in the order the task dialog shows them.
inline constexpr std::string_view ModbusKinds[] = {"DISCRETE_INPUT", "COIL", "INPUT_REGISTER", "HOLDING_REGISTER"};

struct TFrameTargetModbusTcp_Task {
  struct {
    int32_t RegNo = 0;
    std::string Kind;
  } Input;
  std::string Name;
};

struct TInputModbusTcpSettings {
  std::string Host;
  int32_t Port = DefaultModbusPort;
  int32_t IntervalMS = 1000;
  int32_t BaseRegister = DefaultBaseRegister;
};

TInputModbusTcpSettings ReadInputModbusTcpConfig(const platform::IniFile& AIni);
// "Connection" "Port", "Host", then "Query" "IntervalMS", "BaseRegister".
void WriteInputModbusTcpConfig(platform::IniFile& AIni, const TInputModbusTcpSettings& ASettings);
// "Input" "RegNo", "Kind"; "Output" "Name".
TFrameTargetModbusTcp_Task ReadInputModbusTcpTask(const platform::IniFile& AIni);
void WriteInputModbusTcpTask(platform::IniFile& AIni, const TFrameTargetModbusTcp_Task& ATask);

// --- Input Weihenstephan ---

inline constexpr int32_t DefaultWeihenstephanPort = 50000;

// The tag kinds in the order the task dialog lists them.
inline constexpr std::string_view WeihenstephanKinds[] = {"UNSIGNED32", "SIGNED32", "REAL", "STRING16", "HEX32"};

struct TFrameTargetWeihenstephan_Task {
  struct {
    std::string Variable;  // the tag number as typed; the module converts it
    std::string Kind;
  } Input;
  std::string Name;
};

struct TInputWeihenstephanSettings {
  std::string Host;
  int32_t Port = DefaultWeihenstephanPort;
  int32_t IntervalMS = 1000;
};

TInputWeihenstephanSettings ReadInputWeihenstephanConfig(const platform::IniFile& AIni);
// "Connection" "Port", "Host", then "Query" "IntervalMS".
void WriteInputWeihenstephanConfig(platform::IniFile& AIni, const TInputWeihenstephanSettings& ASettings);
// "Input" "Variable", "Kind"; "Output" "Name", all text.
TFrameTargetWeihenstephan_Task ReadInputWeihenstephanTask(const platform::IniFile& AIni);
void WriteInputWeihenstephanTask(platform::IniFile& AIni, const TFrameTargetWeihenstephan_Task& ATask);

}  // namespace configtool
