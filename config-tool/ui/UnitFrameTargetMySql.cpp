/*
 * Edits an instance that writes to a MySQL database through statement tasks. The constructor takes
 * the base's task list but rewires two of its buttons to handlers of this class. Adding and
 * double-clicking both end in EditTask, which lends the dialog a pointer to the record inside
 * Tasks, so changes reach the list without being copied back.
 */
#include "config-tool/ui/UnitFrameTargetMySql.h"

#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "config-tool/core/KindTaskRecords.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/MySqlConnectionGroup.h"
#include "config-tool/ui/UnitFrmLogViewer.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "config-tool/ui/UnitFrmTargetMySqlEditTask.h"

namespace configtool {

TFrameTargetMySql::TFrameTargetMySql(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent)
    : TSettingsFrame(AApp, *FindInstanceKind("Target MySQL"), AInstanceName, AParent) {
  setObjectName("FrameTargetMySql");
  GrpConnection = new TMySqlConnectionGroup(this);
  Settings()->addWidget(GrpConnection);
  AddTaskList();
  FrmTargetMySqlEditTask = AApp.FrmTargetMySqlEditTask;

  // This kind's own task handling and its log viewer, which blocks the
  // frame until it is closed.
  disconnect(BtnAdd, &QPushButton::clicked, this, nullptr);
  // The null slot drops each connection from this signal to the frame, so a click does not also
  // run the former handler. It must precede the connects below, or it would remove those too.
  disconnect(BtnLog, &QPushButton::clicked, this, nullptr);
  connect(BtnAdd, &QPushButton::clicked, this, [this] { BtnAddClick(); });
  connect(BtnLog, &QPushButton::clicked, this, [this] {
    App().FrmLogViewer->ShowFile(InstanceDir() / "Log" / "current.log", App().FrmMain, true);
  });
  FinishCreate();
}

void TFrameTargetMySql::LoadConfig(const platform::IniFile& AIni) {
  const TTargetMySqlSettings settings = ReadTargetMySqlConfig(AIni);
  GrpConnection->Load(settings.Connection);
  InpInterval->setValue(settings.IntervalMS);
}

void TFrameTargetMySql::SaveConfig(platform::IniFile& AIni) {
  TTargetMySqlSettings settings;
  settings.Connection = GrpConnection->Get();
  settings.IntervalMS = InpInterval->value();
  WriteTargetMySqlConfig(AIni, settings);
}

std::unique_ptr<TTaskRecord> TFrameTargetMySql::ReadTask(const platform::IniFile& AFile) const {
  return std::make_unique<TTargetMySqlTaskRecord>(ReadTargetMySqlTask(AFile));
}

void TFrameTargetMySql::BtnAddClick() {
  Tasks.push_back(std::make_unique<TTargetMySqlTaskRecord>(TFrameTargetMySql_Task{}));
  // The new record is the last one: with three tasks before, it gets index 3.
  EditTask(Tasks.size() - 1);
}

void TFrameTargetMySql::LBTasklistDblClick() {
  const int index = SelectedTaskIndex();
  // Must be tested before the cast, which would turn -1 into a huge index.
  if (index < 0) return;
  EditTask(static_cast<size_t>(index));
}

// AIndex must be below Tasks.size(), as the access is unchecked. A record of another type is left
// alone.
void TFrameTargetMySql::EditTask(size_t AIndex) {
  auto* record = dynamic_cast<TTargetMySqlTaskRecord*>(Tasks[AIndex].get());
  if (record == nullptr) return;
  FrmTargetMySqlEditTask->SetTask(&record->Task);
  CentreOn(FrmTargetMySqlEditTask, App().FrmMain);
  FrmTargetMySqlEditTask->exec();
  // The dialog outlives this call, so it must not keep a pointer to a record that can be removed
  // from the list later.
  FrmTargetMySqlEditTask->SetTask(nullptr);
  TaskListUpdate();
  LBTasklist->setCurrentRow(LBTasklist->count() - 1);
}

}  // namespace configtool
