/*
 * Copies the settings of two device kinds between plain structs and an INI object that the caller
 * supplies. One pair of templates handles the keys both kinds share, and the Modbus functions add
 * their base register around it, while tasks have a reader and a writer per kind. Readers put a
 * default in place of a missing key and pass other values on as read. Writers only set keys in the
 * object, so updating the file is left to the caller.
 */
#include "config-tool/core/DeviceSettings.h"

namespace configtool {

namespace {

// The keys both device kinds share: "Connection" "Host" and "Port", "Query"
// "IntervalMS"; written in the files' order, "Port" first.
template <class TSettings>
TSettings ReadDeviceConfig(const platform::IniFile& AIni, int32_t ADefaultPort) {
  TSettings settings;
  settings.Host = AIni.ReadString("Connection", "Host", "");
  // The port default comes in as an argument because it differs by kind, whereas the interval
  // below falls back to the struct's own initial 1000.
  settings.Port = AIni.ReadInteger("Connection", "Port", ADefaultPort);
  settings.IntervalMS = AIni.ReadInteger("Query", "IntervalMS", settings.IntervalMS);
  return settings;
}

// Works for a struct with Host, Port and IntervalMS; keys of one kind alone belong in that kind's
// own writer, after this call.
template <class TSettings>
void WriteDeviceConfig(platform::IniFile& AIni, const TSettings& ASettings) {
  AIni.WriteInteger("Connection", "Port", ASettings.Port);
  AIni.WriteString("Connection", "Host", ASettings.Host);
  AIni.WriteInteger("Query", "IntervalMS", ASettings.IntervalMS);
}

}  // namespace

TInputModbusTcpSettings ReadInputModbusTcpConfig(const platform::IniFile& AIni) {
  auto settings = ReadDeviceConfig<TInputModbusTcpSettings>(AIni, DefaultModbusPort);
  settings.BaseRegister = AIni.ReadInteger("Query", "BaseRegister", DefaultBaseRegister);
  return settings;
}

void WriteInputModbusTcpConfig(platform::IniFile& AIni, const TInputModbusTcpSettings& ASettings) {
  WriteDeviceConfig(AIni, ASettings);
  AIni.WriteInteger("Query", "BaseRegister", ASettings.BaseRegister);
}

// An empty file gives register 0 with empty kind and name. Kind is not compared with ModbusKinds,
// so callers can receive other text.
TFrameTargetModbusTcp_Task ReadInputModbusTcpTask(const platform::IniFile& AIni) {
  TFrameTargetModbusTcp_Task task;
  task.Input.RegNo = AIni.ReadInteger("Input", "RegNo", 0);
  task.Input.Kind = AIni.ReadString("Input", "Kind", "");
  task.Name = AIni.ReadString("Output", "Name", "");
  return task;
}

// Section and key names must stay the same as in the reader above, or a saved task reads back as
// defaults.
void WriteInputModbusTcpTask(platform::IniFile& AIni, const TFrameTargetModbusTcp_Task& ATask) {
  AIni.WriteInteger("Input", "RegNo", ATask.Input.RegNo);
  AIni.WriteString("Input", "Kind", ATask.Input.Kind);
  AIni.WriteString("Output", "Name", ATask.Name);
}

// Differs from the Modbus reader in the default port, 50000 instead of 502, and in having no base
// register.
TInputWeihenstephanSettings ReadInputWeihenstephanConfig(const platform::IniFile& AIni) {
  return ReadDeviceConfig<TInputWeihenstephanSettings>(AIni, DefaultWeihenstephanPort);
}

void WriteInputWeihenstephanConfig(platform::IniFile& AIni, const TInputWeihenstephanSettings& ASettings) {
  WriteDeviceConfig(AIni, ASettings);
}

TFrameTargetWeihenstephan_Task ReadInputWeihenstephanTask(const platform::IniFile& AIni) {
  TFrameTargetWeihenstephan_Task task;
  // Read as text, not as an integer, so an entry such as "0012" is not turned into 12.
  task.Input.Variable = AIni.ReadString("Input", "Variable", "");
  task.Input.Kind = AIni.ReadString("Input", "Kind", "");
  task.Name = AIni.ReadString("Output", "Name", "");
  return task;
}

// Variable goes out as text as well, where the Modbus task writes its RegNo as an integer.
void WriteInputWeihenstephanTask(platform::IniFile& AIni, const TFrameTargetWeihenstephan_Task& ATask) {
  AIni.WriteString("Input", "Variable", ATask.Input.Variable);
  AIni.WriteString("Input", "Kind", ATask.Input.Kind);
  AIni.WriteString("Output", "Name", ATask.Name);
}

}  // namespace configtool
