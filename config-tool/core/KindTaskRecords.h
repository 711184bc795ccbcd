// The task records of the MySQL, Modbus TCP and Weihenstephan kinds as the
// settings frames keep them in their task list: each holds the kind's task
// and summarises and writes it with the kind's own functions. Plain values;
// any thread.
#pragma once

#include <memory>
#include <string>

#include "config-tool/core/DeviceSettings.h"
#include "config-tool/core/InstanceSettings.h"
#include "config-tool/core/MySqlSettings.h"

namespace configtool {

template <class TTask, std::string (*ASummary)(const TTask&), void (*AWrite)(platform::IniFile&, const TTask&)>
class TKindTaskRecord : public TTaskRecord {
 public:
  explicit TKindTaskRecord(TTask ATask) : Task(std::move(ATask)) {}
  std::string Summary() const override { return ASummary(Task); }
  void Save(platform::IniFile& AFile) const override { AWrite(AFile, Task); }

  TTask Task;
};

// The list shows a device task's output name.
inline std::string ModbusTaskSummary(const TFrameTargetModbusTcp_Task& ATask) { return ATask.Name; }
inline std::string WeihenstephanTaskSummary(const TFrameTargetWeihenstephan_Task& ATask) { return ATask.Name; }

using TInputMySqlTaskRecord = TKindTaskRecord<TFrameInputMySql_Task, InputMySqlTaskSummary, WriteInputMySqlTask>;
using TTargetMySqlTaskRecord =
    TKindTaskRecord<TFrameTargetMySql_Task, TargetMySqlTaskSummary, WriteTargetMySqlTask>;
using TInputModbusTcpTaskRecord =
    TKindTaskRecord<TFrameTargetModbusTcp_Task, ModbusTaskSummary, WriteInputModbusTcpTask>;
using TInputWeihenstephanTaskRecord =
    TKindTaskRecord<TFrameTargetWeihenstephan_Task, WeihenstephanTaskSummary, WriteInputWeihenstephanTask>;

}  // namespace configtool
