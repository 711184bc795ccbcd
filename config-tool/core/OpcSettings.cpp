/*
 * Maps the settings of the four OPC kinds, and the task type both targets share, to INI sections
 * and keys. Inputs keep their interval in "Read" together with the quality flag, while targets
 * keep it in "Tasks" and have no such flag. The two UA kinds share one pair of login helpers, so a
 * change there affects both. Values are passed through without range or content checks.
 */
#include "config-tool/core/OpcSettings.h"

namespace configtool {

namespace {

// The login of both OPC UA kinds.
void ReadUaLogin(const platform::IniFile& AIni, std::string& AURL, std::string& AUser, TStoredPassword& APassword) {
  // Fills the caller's fields by reference because the two UA settings structs have no common
  // base. All three are overwritten, with empty defaults for missing keys.
  AURL = AIni.ReadString("Connection", "URL", "");
  AUser = AIni.ReadString("Connection", "User", "");
  APassword = TStoredPassword::FromStored(AIni.ReadString("Connection", "Password", ""));
}

void WriteUaLogin(platform::IniFile& AIni, const std::string& AURL, const std::string& AUser,
                  const TStoredPassword& APassword) {
  AIni.WriteString("Connection", "URL", AURL);
  AIni.WriteString("Connection", "User", AUser);
  // Writes the stored form, the same form FromStored takes when reading, so the password makes the
  // round trip without being turned into plain text here.
  AIni.WriteString("Connection", "Password", APassword.StoredText());
}

}  // namespace

TInputOpcSettings ReadInputOpcConfig(const platform::IniFile& AIni) {
  TInputOpcSettings settings;
  settings.Name = AIni.ReadString("Connection", "Name", "");
  // The default differs from the target's: without a "Host" key an input gets "localhost", a
  // target an empty host.
  settings.Host = AIni.ReadString("Connection", "Host", "localhost");
  settings.IntervalMS = AIni.ReadInteger("Read", "IntervalMS", DefaultIntervalMS);
  settings.QualityGOOD = AIni.ReadBool("Read", "QualityGOOD", true);
  return settings;
}

void WriteInputOpcConfig(platform::IniFile& AIni, const TInputOpcSettings& ASettings) {
  AIni.WriteString("Connection", "Name", ASettings.Name);
  AIni.WriteString("Connection", "Host", ASettings.Host);
  AIni.WriteInteger("Read", "IntervalMS", ASettings.IntervalMS);
  AIni.WriteBool("Read", "QualityGOOD", ASettings.QualityGOOD);
}

TInputOpcUaSettings ReadInputOpcUaConfig(const platform::IniFile& AIni) {
  TInputOpcUaSettings settings;
  ReadUaLogin(AIni, settings.URL, settings.User, settings.Password);
  settings.IntervalMS = AIni.ReadInteger("Read", "IntervalMS", DefaultIntervalMS);
  settings.QualityGOOD = AIni.ReadBool("Read", "QualityGOOD", true);
  return settings;
}

void WriteInputOpcUaConfig(platform::IniFile& AIni, const TInputOpcUaSettings& ASettings) {
  WriteUaLogin(AIni, ASettings.URL, ASettings.User, ASettings.Password);
  AIni.WriteInteger("Read", "IntervalMS", ASettings.IntervalMS);
  AIni.WriteBool("Read", "QualityGOOD", ASettings.QualityGOOD);
}

TTargetOpcSettings ReadTargetOpcConfig(const platform::IniFile& AIni) {
  TTargetOpcSettings settings;
  settings.Name = AIni.ReadString("Connection", "Name", "");
  settings.Host = AIni.ReadString("Connection", "Host", "");
  settings.IntervalMS = AIni.ReadInteger("Tasks", "IntervalMS", DefaultIntervalMS);
  return settings;
}

void WriteTargetOpcConfig(platform::IniFile& AIni, const TTargetOpcSettings& ASettings) {
  AIni.WriteString("Connection", "Name", ASettings.Name);
  AIni.WriteString("Connection", "Host", ASettings.Host);
  AIni.WriteInteger("Tasks", "IntervalMS", ASettings.IntervalMS);
}

TTargetOpcUaSettings ReadTargetOpcUaConfig(const platform::IniFile& AIni) {
  TTargetOpcUaSettings settings;
  ReadUaLogin(AIni, settings.URL, settings.User, settings.Password);
  settings.IntervalMS = AIni.ReadInteger("Tasks", "IntervalMS", DefaultIntervalMS);
  return settings;
}

void WriteTargetOpcUaConfig(platform::IniFile& AIni, const TTargetOpcUaSettings& ASettings) {
  WriteUaLogin(AIni, ASettings.URL, ASettings.User, ASettings.Password);
  AIni.WriteInteger("Tasks", "IntervalMS", ASettings.IntervalMS);
}

TOpcTargetTask ReadOpcTargetTask(const platform::IniFile& AIni) {
  TOpcTargetTask task;
  // Input and output use the same key name "Variable"; only the section tells the source from the
  // destination.
  task.VariableIn = AIni.ReadString("Input", "Variable", "");
  // The kind is taken as stored and not compared with TargetMySqlKinds, so a caller can receive an
  // empty or unknown one.
  task.Kind = AIni.ReadString("Input", "Kind", "");
  task.VariableOut = AIni.ReadString("Output", "Variable", "");
  // The index -1 stands for the unnumbered section, as this task has a single variable; the MySQL
  // target passes 1, 2 and so on. WriteOpcTargetTask must pass the same value, or the advanced
  // settings would not be read back from where they were written.
  ReadAdvanced(AIni, task.Advanced, -1);
  return task;
}

void WriteOpcTargetTask(platform::IniFile& AIni, const TOpcTargetTask& ATask) {
  AIni.WriteString("Input", "Variable", ATask.VariableIn);
  AIni.WriteString("Input", "Kind", ATask.Kind);
  AIni.WriteString("Output", "Variable", ATask.VariableOut);
  WriteAdvanced(AIni, ATask.Advanced, -1);
}

}  // namespace configtool
