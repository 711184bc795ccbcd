/*
 * Builds and runs the settings page of one service instance, and the modal dialog through which
 * its tasks are edited. A derived constructor adds its controls and then calls FinishCreate, which
 * reads the instance's files through the virtual hooks, fills Tasks and starts the status timer.
 * From then on the widgets and Tasks hold the edits in memory, until BtnSaveClick hands them to
 * SaveInstance. Tasks is the source of the visible list: adding, editing and removing change it
 * first, and TaskListUpdate then rebuilds the rows. FUnreadable links loading to saving, since one
 * failed read blocks the saves that follow.
 */
#include "config-tool/ui/SettingsFrame.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "config-tool/core/LauncherCommands.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/UnitFrmLogViewer.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "platform/Exception.h"

namespace configtool {

namespace fs = std::filesystem;

// ---- Task dialog ----

TTaskDialogBase::TTaskDialogBase(QWidget* AParent) : QDialog(AParent) {
  setWindowTitle("Edit task");
  auto* layout = new QVBoxLayout(this);
  FInputs = new QVBoxLayout;
  layout->addLayout(FInputs);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BtnApply = Named<QPushButton>("BtnApply", "Apply", this);
  BtnApply->setDefault(true);
  BtnAbort = Named<QPushButton>("BtnAbort", "Abort", this);
  // In a QDialog an auto-default button becomes the default while it has the focus; without this,
  // Enter on the focused "Abort" would move the default away from "Apply".
  BtnAbort->setAutoDefault(false);
  buttons->addWidget(BtnApply);
  buttons->addWidget(BtnAbort);
  layout->addLayout(buttons);
  // The dialog follows its size hint, so it fits whatever inputs a derived class adds later and
  // cannot be resized by hand.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // ShowTaskDialog looks at Aborted and not at the result of exec(), so accept() alone would not
  // count as applied.
  connect(BtnApply, &QPushButton::clicked, this, [this] {
    Aborted = false;
    accept();
  });
  connect(BtnAbort, &QPushButton::clicked, this, [this] { reject(); });
}

// The same dialog object can be shown many times, so the state left by the previous showing is
// reset here. TaskIdx must be set before exec(): with -1 the inputs are cleared, with a row index
// the values LoadTask has just filled in stay.
void TTaskDialogBase::showEvent(QShowEvent* AEvent) {
  Aborted = true;
  if (TaskIdx == -1) ClearInputs();
  QDialog::showEvent(AEvent);
  // In a group of kind buttons, the focus goes to the one that is checked.
  if (FFocusOnShow != nullptr) CheckedOfGroup(FFocusOnShow)->setFocus();
}

// ---- Frame ----

TSettingsFrame::TSettingsFrame(TConfigApp& AApp, const TInstanceKindDir& AKind, const std::string& AInstanceName,
                               QWidget* AParent)
    : QWidget(AParent),
      Kind(AKind),
      InstancesPath(AApp.Context.Paths.InstancesDir(AKind)),
      ProgramPath(AApp.Context.Paths.ProgramDir(AKind)),
      FApp(AApp) {
  // The frame holds AKind by reference, so that entry must outlive it. The body gets three parts
  // here: the service group, the empty FSettings layout and the bottom button row. AddTaskList and
  // FinishCreate rely on the button row being the last item.
  FBody = new QVBoxLayout(this);
  FBody->setContentsMargins(0, 0, 0, 0);

  auto* service = Named<QGroupBox>("GrpService", "Service", this);
  auto* serviceLayout = new QHBoxLayout(service);
  auto* left = new QVBoxLayout;
  auto* nameRow = new QFormLayout;
  InpInstanceName = Named<QLineEdit>("InpInstanceName", QString::fromStdString(AInstanceName), service);
  nameRow->addRow("Instance name:", InpInstanceName);
  left->addLayout(nameRow);
  left->addWidget(new QLabel("Notes:", service));
  TxtNotes = Named<QPlainTextEdit>("TxtNotes", service);
  // Tab types a tab character into the notes instead of moving to the next control.
  TxtNotes->setTabChangesFocus(false);
  TxtNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  TxtNotes->setFixedHeight(90);
  left->addWidget(TxtNotes);
  Lights.LabStatus = Named<QLabel>("LabStatus", "...", service);
  left->addWidget(Lights.LabStatus);
  serviceLayout->addLayout(left, 1);
  serviceLayout->addSpacing(12);
  serviceLayout->addWidget(Lights.CreateLights(service));
  ImgKind = Named<QLabel>("ImgKind", service);
  ImgKind->setPixmap(KindPicture(AKind));
  ImgKind->setAlignment(Qt::AlignTop);
  serviceLayout->addWidget(ImgKind);
  auto* startStop = new QVBoxLayout;
  BtnStart = Named<QPushButton>("BtnStart", "Start", service);
  BtnStop = Named<QPushButton>("BtnStop", "Stop", service);
  // Both buttons stay disabled until FinishCreate has loaded the instance.
  BtnStart->setEnabled(false);
  BtnStop->setEnabled(false);
  MarkAsElevated(BtnStart);
  MarkAsElevated(BtnStop);
  startStop->addWidget(BtnStart);
  startStop->addWidget(BtnStop);
  startStop->addStretch(1);
  serviceLayout->addLayout(startStop);
  FBody->addWidget(service);

  FSettings = new QVBoxLayout;
  FBody->addLayout(FSettings);

  auto* bottom = new QHBoxLayout;
  BtnLog = Named<QPushButton>("BtnLog", "View log", this);
  BtnSave = Named<QPushButton>("BtnSave", "Save", this);
  BtnSave->setDefault(true);
  bottom->addWidget(BtnLog);
  bottom->addStretch(1);
  bottom->addWidget(BtnSave);
  FBody->addLayout(bottom);

  Timer1Sec = new QTimer(this);
  Timer1Sec->setInterval(1000);
  connect(Timer1Sec, &QTimer::timeout, this, [this] { OnTimer1Sec(); });
  connect(BtnStart, &QPushButton::clicked, this, [this] { BtnStartClick(); });
  connect(BtnStop, &QPushButton::clicked, this, [this] { BtnStopClick(); });
  connect(BtnLog, &QPushButton::clicked, this, [this] { BtnLogClick(); });
  connect(BtnSave, &QPushButton::clicked, this, [this] { BtnSaveClick(); });
}

TSettingsFrame::~TSettingsFrame() = default;

TToolContext& TSettingsFrame::Context() const { return FApp.Context; }

std::string TSettingsFrame::InstanceName() const { return InpInstanceName->text().toStdString(); }

// The folder, the service name and the launcher commands all follow the text of the name field,
// which FinishCreate disables so that they stay on the instance that was loaded.
fs::path TSettingsFrame::InstanceDir() const { return InstancesPath / InstanceName(); }

void TSettingsFrame::AddTaskList() {
  GrpTasks = Named<QGroupBox>("GrpTasks", "Tasks", this);
  auto* layout = new QVBoxLayout(GrpTasks);
  layout->addWidget(new QLabel("Task list: (Double click to edit task)", GrpTasks));
  LBTasklist = Named<QListWidget>("LBTasklist", GrpTasks);
  layout->addWidget(LBTasklist, 1);
  auto* row = new QHBoxLayout;
  BtnAdd = Named<QPushButton>("BtnAdd", "Add", GrpTasks);
  BtnRemove = Named<QPushButton>("BtnRemove", "Remove", GrpTasks);
  row->addWidget(BtnAdd);
  row->addWidget(BtnRemove);
  row->addStretch(1);
  row->addWidget(new QLabel("Interval: [ms]", GrpTasks));
  InpInterval = NewIntervalBox(GrpTasks);
  row->addWidget(InpInterval);
  layout->addLayout(row);
  // Inserts the group just above the button row: with the three parts from the constructor,
  // count() - 1 is 2, so the tasks land between FSettings (1) and the buttons. The stretch of 1
  // gives the list the spare height.
  FBody->insertWidget(FBody->count() - 1, GrpTasks, 1);
  connect(BtnAdd, &QPushButton::clicked, this, [this] { BtnAddClick(); });
  connect(BtnRemove, &QPushButton::clicked, this, [this] { BtnRemoveClick(); });
  connect(LBTasklist, &QListWidget::itemDoubleClicked, this, [this] { LBTasklistDblClick(); });
  // Key presses on the list reach eventFilter before the list itself handles them.
  LBTasklist->installEventFilter(this);
}

bool TSettingsFrame::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Return, Enter and F2 on a task row edit it, as a double click does.
  if (AWatched == LBTasklist && AEvent->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(AEvent);
    // Enter on the numeric keypad carries KeypadModifier; it is masked out so that this key counts
    // as unmodified, while Shift, Ctrl or Alt still let the key through to the list.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_F2)) {
      LBTasklistDblClick();
      // True ends the handling here, so the list does not act on the same key as well.
      return true;
    }
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

// Only makes the box. A kind without a task list stores the result in InpInterval itself, before
// FinishCreate, to get the handling of stored negative values there.
QSpinBox* TSettingsFrame::NewIntervalBox(QWidget* AParent) {
  auto* box = Named<QSpinBox>("InpInterval", AParent);
  // A QSpinBox starts with the range 0 to 99, which would clip ordinary intervals such as 1000.
  box->setRange(0, INT_MAX);
  box->setMinimumWidth(110);
  return box;
}

// Must run from the derived constructor's body: only there do the virtual calls to LoadFiles,
// LoadConfig and ReadTask reach the derived overrides, and the controls they fill must already
// exist. The files are read in the order notes, the kind's own files, "Config.INI", tasks, which
// decides whose read error is the one reported.
void TSettingsFrame::FinishCreate() {
  if (GrpTasks == nullptr) {
    if (FSettingsTakeTheHeight) {
      FBody->setStretchFactor(FSettings, 1);
    } else {
      // With no task list and no control claiming the height, an empty stretch above the button
      // row takes it, so the settings stay together at the top.
      FBody->insertStretch(FBody->count() - 1, 1);
    }
  }
  const fs::path dir = InstanceDir();
  const TMemoFile notes = ReadSavedMemo(dir / "Notes.TXT");
  TxtNotes->setPlainText(QString::fromStdString(notes.Text));
  // Kept so that NotesFile can write the notes back in the encoding they were read in.
  FNotesEncoding = notes.Encoding;
  LoadFiles(dir);
  const fs::path config = dir / "Config.INI";
  // A stored interval the box would clip (below 0) is shown as it is and
  // stays unless the user changes it; the box goes no lower than that.
  if (InpInterval != nullptr) InpInterval->setMinimum(INT_MIN);
  LoadConfig(platform::IniFile(config, ReadSavedFile(config)));
  // A stored -5 leaves the minimum at -5, while a stored 500 puts it back to 0.
  if (InpInterval != nullptr) InpInterval->setMinimum(std::min(0, InpInterval->value()));
  if (GrpTasks != nullptr) {
    for (const fs::path& file : TaskFiles(dir)) {
      // A null result from ReadTask, as the base version returns, adds no entry.
      if (auto task = ReadTask(platform::IniFile(file, ReadSavedFile(file)))) Tasks.push_back(std::move(task));
    }
    TaskListUpdate();
  }
  // A file shown empty or with the defaults would be saved as such: said
  // now, and "Save" refuses while this frame lives.
  if (!FUnreadable.empty()) Context().Messages.ShowError(FUnreadable);
  // "Save" is the frame's default button: Enter in a single-line field (a
  // spin box's too) saves, while the memos keep Enter for their new lines.
  for (QLineEdit* field : findChildren<QLineEdit*>()) {
    // This frame is a plain QWidget, and it is QDialog that passes Enter on to a default button,
    // so each field is connected by hand. findChildren searches all levels, which is how it finds
    // the line edits inside spin boxes; fields created after this point would not be connected.
    connect(field, &QLineEdit::returnPressed, BtnSave, &QPushButton::click);
  }
  InpInstanceName->setEnabled(false);
  BtnStart->setEnabled(true);
  BtnStop->setEnabled(true);
  Timer1Sec->start();
}

void TSettingsFrame::OnTimer1Sec() {
  // Runs on each timer tick. An empty or invalid name is sorted out first, so that only a valid
  // one is joined to the kind's prefix to form the service name that is polled.
  const std::string name = InstanceName();
  if (name.empty()) {
    Lights.AllGrey();
    return;
  }
  // A folder made by hand with another name can have no service.
  if (!IsInstanceName(name)) {
    Lights.Show(StatusView(SvcUnknown));
    return;
  }
  Lights.Poll(Context().Services, std::string(Kind.ServicePrefix) + name, this);
}

void TSettingsFrame::RunServiceCommand(const std::optional<TLauncherCommand>& ACommand, std::string AFailure) {
  if (!ACommand) {
    Context().Messages.ShowError("Invalid instance name");
    return;
  }
  RunUnlessBusy(Context(), *ACommand, std::move(AFailure));
}

void TSettingsFrame::BtnStartClick() {
  RunServiceCommand(StartCommand(Context().Paths, Kind, InstanceName()), "Could not start the service");
}

void TSettingsFrame::BtnStopClick() {
  RunServiceCommand(StopCommand(Context().Paths, Kind, InstanceName()), "Could not stop the service");
}

void TSettingsFrame::BtnLogClick() {
  FApp.FrmLogViewer->ShowFile(InstanceDir() / "Log" / "current.log", FApp.FrmMain, false);
}

// Turns a read error into an empty optional so that loading can go on with the other files.
// FUnreadable keeps the first reason only, and nothing clears it afterwards.
std::optional<std::string> TSettingsFrame::ReadSavedFile(const fs::path& AFile) {
  try {
    return ReadTreeFile(AFile);
  } catch (const platform::Exception& e) {
    if (FUnreadable.empty()) FUnreadable = e.what();
    return std::nullopt;
  }
}

TMemoFile TSettingsFrame::ReadSavedMemo(const fs::path& AFile) {
  return MemoFromBytes(ReadSavedFile(AFile).value_or(""));
}

TTextFile TSettingsFrame::NotesFile() const {
  return {"Notes.TXT", MemoFileBytes(TxtNotes->toPlainText().toStdString(), FNotesEncoding)};
}

std::vector<TTextFile> TSettingsFrame::SaveTextFiles() const {
  std::vector<TTextFile> files{NotesFile()};
  for (TTextFile& file : KindTextFiles()) files.push_back(std::move(file));
  return files;
}

// The refusal comes before anything is collected: a file that could not be read is shown as empty,
// and saving would replace its real content with that.
bool TSettingsFrame::BtnSaveClick() {
  if (!FUnreadable.empty()) {
    Context().Messages.ShowError(FUnreadable);
    return false;
  }
  try {
    TInstanceSave save;
    save.TextFiles = SaveTextFiles();
    // Tells a kind without tasks from one whose task list is merely empty, as Tasks is empty in
    // both cases.
    save.HasTasks = GrpTasks != nullptr;
    save.Tasks = Tasks;
    // The kind's keys are written through a callback, so SaveInstance supplies the IniFile that
    // SaveConfig changes. The lambda captures this and is meant for use during this call.
    save.WriteConfig = [this](platform::IniFile& AIni) { SaveConfig(AIni); };
    save.ConfigOwnerOnly = ConfigOwnerOnly();
    SaveInstance(InstanceDir(), save);
    return true;
  } catch (const std::exception& e) {
    Context().Messages.ShowError(e.what());
    return false;
  }
}

void TSettingsFrame::TaskListUpdate() {
  if (LBTasklist == nullptr) return;
  // Read before clear(), which drops the current row. After removing row 1 of three, row 1 is
  // selected again and now shows the following task; after removing row 2, the last, only rows 0
  // and 1 remain and none is reselected.
  const int selected = LBTasklist->currentRow();
  LBTasklist->clear();
  for (size_t i = 0; i < Tasks.size(); ++i) {
    LBTasklist->addItem(QString::fromStdString(TaskListLine(i, Tasks[i]->Summary())));
  }
  if (selected >= 0 && selected < LBTasklist->count()) LBTasklist->setCurrentRow(selected);
}

int TSettingsFrame::SelectedTaskIndex() const {
  if (LBTasklist == nullptr) return -1;
  // The highlighted row, not the focus frame, which can rest on a row that
  // is not selected.
  const QList<QListWidgetItem*> selected = LBTasklist->selectedItems();
  if (selected.isEmpty()) return -1;
  // The index is taken back out of the row's text, which TaskListUpdate built with TaskListLine,
  // so the two helpers must agree on the format.
  const int index = TaskIndexOfLine(selected.front()->text().toStdString());
  // The size is cast to int because a negative index compared with an unsigned size would count as
  // huge. Negative results pass through, and the callers treat them as no selection.
  return index < static_cast<int>(Tasks.size()) ? index : -1;
}

void TSettingsFrame::BtnAddClick() {
  TTaskDialogBase* dialog = TaskDialog();
  if (dialog == nullptr) return;
  // -1 makes showEvent clear the inputs and ShowTaskDialog append the result.
  dialog->TaskIdx = -1;
  ShowTaskDialog(*dialog);
}

void TSettingsFrame::LBTasklistDblClick() {
  TTaskDialogBase* dialog = TaskDialog();
  const int index = SelectedTaskIndex();
  if (dialog == nullptr || index < 0) return;
  dialog->LoadTask(*Tasks[static_cast<size_t>(index)]);
  dialog->TaskIdx = index;
  ShowTaskDialog(*dialog);
}

// Blocks in exec() until the dialog closes, then turns its inputs into a record. The task list
// changes only after BuildTask has succeeded; if it throws, the reason is shown and the entered
// values are not applied.
void TSettingsFrame::ShowTaskDialog(TTaskDialogBase& ADialog) {
  CentreOn(&ADialog, FApp.FrmMain);
  ADialog.exec();
  if (ADialog.Aborted) return;
  std::unique_ptr<TTaskRecord> task;
  try {
    task = ADialog.BuildTask();
  } catch (const platform::Exception& e) {
    Context().Messages.ShowError(e.what());
    return;
  }
  if (task == nullptr) return;
  // An index outside the list appends; with three tasks, 0 to 2 replace an entry and -1 adds a
  // fourth.
  if (ADialog.TaskIdx < 0 || ADialog.TaskIdx >= static_cast<int>(Tasks.size())) {
    Tasks.push_back(std::move(task));
  } else {
    Tasks[static_cast<size_t>(ADialog.TaskIdx)] = std::move(task);
  }
  TaskListUpdate();
  LBTasklist->setCurrentRow(LBTasklist->count() - 1);
}

void TSettingsFrame::BtnRemoveClick() {
  const int index = SelectedTaskIndex();
  if (index < 0) return;
  Tasks.erase(Tasks.begin() + index);
  TaskListUpdate();
}

QPixmap KindPicture(const TInstanceKindDir& AKind) {
  // The prefix picks the colour and is cut from the caption: "Input CSV" becomes "CSV" on blue,
  // and a kind with neither prefix keeps its full name on the first colour.
  std::string_view caption = AKind.Kind;
  QColor colour(120, 60, 160);  // scripts
  for (const auto& [prefix, prefixColour] :
       {std::pair<std::string_view, QColor>{"Input ", QColor(0, 100, 170)}, {"Target ", QColor(0, 130, 80)}}) {
    if (caption.starts_with(prefix)) {
      caption.remove_prefix(prefix.size());
      colour = prefixColour;
    }
  }
  QPixmap pixmap(72, 72);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawRoundedRect(QRectF(2, 2, 68, 68), 12, 12);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  // The length is passed along because a string_view need not end in a null character.
  const QString text = QString::fromUtf8(caption.data(), static_cast<int>(caption.size()));
  const QRect area(6, 6, 60, 60);
  // Tries 14 pixels first and shrinks until the wrapped caption fits the 60 by 60 area. If even 6
  // is too large, the loop ends with that size set and the text is drawn with it.
  for (int size = 14; size >= 6; --size) {
    font.setPixelSize(size);
    painter.setFont(font);
    const QRect needed = painter.boundingRect(area, Qt::AlignCenter | Qt::TextWordWrap, text);
    if (needed.width() <= area.width() && needed.height() <= area.height()) break;
  }
  painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
  return pixmap;
}

}  // namespace configtool
