/*
 * Edits an instance that reads tasks from a MySQL database. The constructor puts the connection
 * group above the task list, and the overrides move the values between these widgets and the
 * settings struct that the INI functions read and write.
 */
#include "config-tool/ui/UnitFrameInputMySql.h"

#include <QSpinBox>
#include <QVBoxLayout>

#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/MySqlConnectionGroup.h"
#include "config-tool/ui/UnitFrmInputMySqlEditTask.h"

namespace configtool {

TFrameInputMySql::TFrameInputMySql(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent)
    : TSettingsFrame(AApp, *FindInstanceKind("Input MySQL"), AInstanceName, AParent) {
  setObjectName("FrameInputMySql");
  GrpConnection = new TMySqlConnectionGroup(this);
  Settings()->addWidget(GrpConnection);
  AddTaskList();
  FrmInputMySqlEditTask = AApp.FrmInputMySqlEditTask;
  // Has to stay last: only in this constructor do virtual calls reach this class's overrides, and
  // those dereference the pointers set above.
  FinishCreate();
}

void TFrameInputMySql::LoadConfig(const platform::IniFile& AIni) {
  const TInputMySqlSettings settings = ReadInputMySqlConfig(AIni);
  GrpConnection->Load(settings.Connection);
  InpInterval->setValue(settings.IntervalMS);
}

void TFrameInputMySql::SaveConfig(platform::IniFile& AIni) {
  // Starts from a default struct, so a setting that is not copied from a widget here is written
  // with its default.
  TInputMySqlSettings settings;
  settings.Connection = GrpConnection->Get();
  settings.IntervalMS = InpInterval->value();
  WriteInputMySqlConfig(AIni, settings);
}

std::unique_ptr<TTaskRecord> TFrameInputMySql::ReadTask(const platform::IniFile& AFile) const {
  return std::make_unique<TInputMySqlTaskRecord>(ReadInputMySqlTask(AFile));
}

TTaskDialogBase* TFrameInputMySql::TaskDialog() { return FrmInputMySqlEditTask; }

}  // namespace configtool
