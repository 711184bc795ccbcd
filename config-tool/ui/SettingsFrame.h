// The base of every kind's settings frame and of the task dialogs. A frame
// shows one instance: the group "Service" (name, notes, status line with
// three lights polled once a second, the kind's picture, "Start", "Stop"),
// the kind's own controls, for kinds with tasks the task list with "Add",
// "Remove" and "Interval: [ms]", and "View log" and "Save" at the bottom. It
// loads the instance's files when created and writes them only on "Save",
// "Config.INI" last. A kind derives from TSettingsFrame, builds its controls
// in its constructor, overrides the load and save hooks and calls
// FinishCreate() last. Main thread only.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ModuleKinds.h"
#include "config-tool/core/InstanceSettings.h"
#include "config-tool/core/LauncherCommands.h"
#include "config-tool/core/ToolContext.h"
#include "config-tool/ui/FrameWidgets.h"
#include "platform/IniFile.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class QVBoxLayout;

namespace configtool {

class TConfigApp;

// A dialog that edits one task. "Apply" returns the task (Aborted false);
// "Abort", the Escape key and closing leave Aborted true. Shown for a new
// task (TaskIdx -1) it clears its inputs first.
class TTaskDialogBase : public QDialog {
 public:
  explicit TTaskDialogBase(QWidget* AParent);

  bool Aborted = true;
  int TaskIdx = -1;
  QPushButton* BtnApply;
  QPushButton* BtnAbort;

  virtual void ClearInputs() = 0;
  // Fills the inputs from a task of the list.
  virtual void LoadTask(const TTaskRecord& ATask) = 0;
  // The task the inputs describe; raises platform::Exception (with the text
  // to show) when an input does not convert.
  virtual std::unique_ptr<TTaskRecord> BuildTask() const = 0;

 protected:
  // Where the kind puts its inputs, above the buttons.
  QVBoxLayout* Inputs() const { return FInputs; }
  // The input that has the focus each time the dialog opens.
  void FocusOnShow(QWidget* AInput) { FFocusOnShow = AInput; }
  void showEvent(QShowEvent* AEvent) override;

 private:
  QVBoxLayout* FInputs;
  QWidget* FFocusOnShow = nullptr;
};

// The task dialog of a kind whose list keeps its tasks as `TRecord` (a
// TKindTaskRecord): the kind fills and reads its inputs with SetTask and
// GetTask; a record of another kind leaves the inputs as they are.
template <class TRecord>
class TRecordTaskDialog : public TTaskDialogBase {
 public:
  using TTask = decltype(TRecord::Task);
  using TTaskDialogBase::TTaskDialogBase;

  virtual void SetTask(const TTask& ATask) = 0;
  // Raises platform::Exception (with the text to show) when an input does
  // not convert.
  virtual TTask GetTask() const = 0;

  void LoadTask(const TTaskRecord& ATask) override {
    if (const auto* record = dynamic_cast<const TRecord*>(&ATask)) SetTask(record->Task);
  }
  std::unique_ptr<TTaskRecord> BuildTask() const override { return std::make_unique<TRecord>(GetTask()); }
};

class TSettingsFrame : public QWidget {
 public:
  TSettingsFrame(TConfigApp& AApp, const TInstanceKindDir& AKind, const std::string& AInstanceName,
                 QWidget* AParent);
  ~TSettingsFrame() override;

  const TInstanceKindDir& Kind;
  std::filesystem::path InstancesPath;
  std::filesystem::path ProgramPath;
  TTaskList Tasks;

  QLineEdit* InpInstanceName;
  QPlainTextEdit* TxtNotes;
  TStatusLights Lights;
  QLabel* ImgKind;
  QPushButton* BtnStart;
  QPushButton* BtnStop;
  QPushButton* BtnLog;
  QPushButton* BtnSave;
  QTimer* Timer1Sec;
  // Kinds with tasks only (null otherwise).
  QGroupBox* GrpTasks = nullptr;
  QListWidget* LBTasklist = nullptr;
  QPushButton* BtnAdd = nullptr;
  QPushButton* BtnRemove = nullptr;
  QSpinBox* InpInterval = nullptr;

  std::string InstanceName() const;
  std::filesystem::path InstanceDir() const;

  void OnTimer1Sec();
  void BtnStartClick();
  void BtnStopClick();
  void BtnLogClick();
  // True when everything was written; a failure is shown to the user.
  bool BtnSaveClick();
  void BtnAddClick();
  // Edits the selected task (a double click, Return or F2 on its row).
  virtual void LBTasklistDblClick();
  void BtnRemoveClick();
  void TaskListUpdate();

 protected:
  // An "Interval: [ms]" box: from 0 up, since a negative pause means
  // nothing to a module.
  static QSpinBox* NewIntervalBox(QWidget* AParent);
  // Where the kind puts its own controls, between "Service" and the tasks.
  QVBoxLayout* Settings() const { return FSettings; }
  // Kinds with tasks call this in their constructor, before FinishCreate.
  void AddTaskList();
  // A kind without tasks whose own controls take the height the base would
  // leave empty below them (a filter or script memo); before FinishCreate.
  void SettingsTakeTheHeight() { FSettingsTakeTheHeight = true; }
  // The kind constructor's last step: loads the files, fills the task list,
  // lets Enter in the single-line fields save, starts the status poll.
  void FinishCreate();

  // Hooks of the kind. The instance's "Config.INI" as read (a missing file
  // reads empty, so every key shows its default).
  virtual void LoadConfig(const platform::IniFile& /*AIni*/) {}
  // Writes the kind's keys; other keys of the file stay.
  virtual void SaveConfig(platform::IniFile& /*AIni*/) {}
  // The kind's own text files: read at creation (ReadSavedMemo), written
  // after "Notes.TXT".
  virtual void LoadFiles(const std::filesystem::path& /*AInstanceDir*/) {}
  virtual std::vector<TTextFile> KindTextFiles() const { return {}; }
  // Every text file in the order written; "Notes.TXT" first by default.
  virtual std::vector<TTextFile> SaveTextFiles() const;
  // One task from its file (kinds with tasks).
  virtual std::unique_ptr<TTaskRecord> ReadTask(const platform::IniFile& /*AFile*/) const { return nullptr; }
  // The kind's task dialog (kinds with tasks).
  virtual TTaskDialogBase* TaskDialog() { return nullptr; }
  // "Config.INI" holds a password and is readable by its owner only.
  virtual bool ConfigOwnerOnly() const { return false; }
  // The task of the selected row; -1 without one.
  int SelectedTaskIndex() const;

  // A file of the instance that "Save" replaces, read once: what it shows
  // is what the frame judges. A file that exists but cannot be read reads
  // as empty, and the first such reason is told when the frame is made and
  // refuses every "Save" of this frame.
  std::optional<std::string> ReadSavedFile(const std::filesystem::path& AFile);
  TMemoFile ReadSavedMemo(const std::filesystem::path& AFile);

  TTextFile NotesFile() const;
  TConfigApp& App() const { return FApp; }
  TToolContext& Context() const;

 private:
  // Runs a start or stop command; nothing built means an invalid name.
  // `AFailure` is shown when the launcher fails.
  void RunServiceCommand(const std::optional<TLauncherCommand>& ACommand, std::string AFailure);
  void ShowTaskDialog(TTaskDialogBase& ADialog);

  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

  TConfigApp& FApp;
  QVBoxLayout* FSettings;
  // Why a file of the instance could not be read when the frame was made
  // ("Could not read ..."); while set, nothing is saved.
  std::string FUnreadable;
  QVBoxLayout* FBody;
  TTextEncoding FNotesEncoding = TTextEncoding::Utf8;
  bool FSettingsTakeTheHeight = false;
};

// The kind's picture (drawn, not shipped as a file).
QPixmap KindPicture(const TInstanceKindDir& AKind);

}  // namespace configtool
