/*
 * Provides the connection groups, the read group and the task dialog from which the OPC frames are
 * put together. The browse and advanced dialogs belong to the application object and are only
 * borrowed: a click handler prepares the dialog, centres it on the main window, runs it modally
 * and then takes over the result. Because they are shared, whatever a dialog needs from its
 * present user must be set before each run. Settings and tasks pass through load and get methods,
 * with the widgets holding the state in between.
 */
#include "config-tool/ui/OpcFrameParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/UnitFrmAdvanced.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "config-tool/ui/UnitFrmOpcBrowse.h"

namespace configtool {

namespace {

// Auto-default is switched off so that Enter in a field never presses the button when the group
// stands in a dialog.
QPushButton* BrowseButton(QWidget* AParent) {
  auto* button = Named<QPushButton>("BtnBrowse", "Browse", AParent);
  button->setAutoDefault(false);
  return button;
}

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

}  // namespace

// ---- OPC DA server ----

TOpcServerGroup::TOpcServerGroup(TConfigApp& AApp, QWidget* AParent)
    : QGroupBox("OPC Connection", AParent), FApp(AApp) {
  setObjectName("GrpConnection");
  InpServerName = Named<QLineEdit>("InpServerName", this);
  InpHost = Named<QLineEdit>("InpHost", this);
  BtnBrowse = BrowseButton(this);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Server name:", this), 0, 0);
  grid->addWidget(InpServerName, 0, 1);
  grid->addWidget(new QLabel("Host:", this), 1, 0);
  grid->addWidget(InpHost, 1, 1);
  grid->addWidget(BtnBrowse, 1, 2);
  grid->setColumnStretch(1, 1);
  // The pointer is copied once, so the application object must have created its browse dialog
  // before a frame with this group is built.
  FBrowse = AApp.FrmOpcBrowse;
  connect(BtnBrowse, &QPushButton::clicked, this, [this] { BtnBrowseClick(); });
}

// exec() returns only when the dialog closes, and its Aborted flag then tells how it ended. After
// an abort both fields keep what they had, even though the host was copied into the dialog.
void TOpcServerGroup::BtnBrowseClick() {
  FBrowse->InpHost->setText(InpHost->text());
  CentreOn(FBrowse, FApp.FrmMain);
  FBrowse->exec();
  if (FBrowse->Aborted) return;
  InpServerName->setText(Q(FBrowse->ServerName));
  InpHost->setText(Q(FBrowse->ServerHost));
}

// ---- OPC UA endpoint and login ----

TOpcUaLoginGroup::TOpcUaLoginGroup(TConfigApp& AApp, QWidget* AParent)
    : QGroupBox("OPC Connection", AParent), FApp(AApp) {
  setObjectName("GrpConnection");
  InpURL = Named<QLineEdit>("InpURL", this);
  InpUser = Named<QLineEdit>("InpUser", this);
  InpPassword = new TStoredPasswordEdit(this);
  BtnBrowse = BrowseButton(this);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("URL: (p.e. opc.tcp://localhost:53530/OPCUA/ServerName)", this), 0, 0, 1, 4);
  grid->addWidget(InpURL, 1, 0, 1, 4);
  grid->addWidget(BtnBrowse, 1, 4);
  grid->addWidget(new QLabel("User name:", this), 2, 0);
  grid->addWidget(InpUser, 2, 1);
  grid->addWidget(new QLabel("Password:", this), 2, 2);
  grid->addWidget(InpPassword, 2, 3);
  // The warning label comes from the password field but is laid out here, in a row under the login
  // fields.
  grid->addWidget(InpPassword->LabPasswordWarning, 3, 0, 1, 4);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  FBrowse = AApp.FrmOpcUaBrowse;
  connect(BtnBrowse, &QPushButton::clicked, this, [this] { BtnBrowseClick(); });
}

void TOpcUaLoginGroup::Load(const std::string& AURL, const std::string& AUser, const TStoredPassword& APassword) {
  InpURL->setText(Q(AURL));
  InpUser->setText(Q(AUser));
  InpPassword->Load(APassword);
}

std::string TOpcUaLoginGroup::URL() const { return InpURL->text().toStdString(); }

std::string TOpcUaLoginGroup::User() const { return InpUser->text().toStdString(); }

// Unlike the OPC DA form, nothing from the fields is handed to the dialog; only the endpoint comes
// back, and user name and password stay as typed.
void TOpcUaLoginGroup::BtnBrowseClick() {
  CentreOn(FBrowse, FApp.FrmMain);
  FBrowse->exec();
  if (!FBrowse->Aborted) InpURL->setText(Q(FBrowse->ServerURL));
}

// ---- OPC Read ----

TOpcReadGroup::TOpcReadGroup(QSpinBox* AInterval, QWidget* AParent) : QGroupBox("OPC Read", AParent) {
  setObjectName("GrpRead");
  // The caller creates the box, but from here on the group is its parent and deletes it; the
  // caller must not use it after the group is gone.
  AInterval->setParent(this);
  CBQualityGOOD = Named<QCheckBox>("CBQualityGOOD", "Only if Quality is GOOD", this);
  TxtFilter = Named<QPlainTextEdit>("TxtFilter", this);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Interval: [ms]", this), 0, 0);
  grid->addWidget(AInterval, 0, 1);
  grid->addWidget(CBQualityGOOD, 0, 2);
  grid->addWidget(new QLabel("Filter - Wildcards * and ? allowed:", this), 1, 0, 1, 4);
  grid->addWidget(TxtFilter, 2, 0, 1, 4);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(2, 1);
}

void TOpcReadGroup::ShowFilter(const TMemoFile& AFilter) {
  TxtFilter->setPlainText(Q(AFilter.Text));
  // Remembered because the text widget holds only Unicode text. FilterFile needs the encoding to
  // write the file back as it was read; before the first ShowFilter it is UTF-8.
  FFilterEncoding = AFilter.Encoding;
}

TTextFile TOpcReadGroup::FilterFile() const {
  // Pairs the fixed file name with the encoded bytes of the present text; writing them to disk is
  // left to the caller.
  return {OpcFilterFile, MemoFileBytes(TxtFilter->toPlainText().toStdString(), FFilterEncoding)};
}

// ---- Task dialog of the OPC targets ----

TOpcTargetEditTask::TOpcTargetEditTask(TConfigApp& AApp, QWidget* AParent) : TRecordTaskDialog(AParent), FApp(AApp) {
  InpVariable = Named<QLineEdit>("InpVariable", this);
  ComboKind = Named<QComboBox>("ComboKind", this);
  // The OPC targets offer the same kinds as the MySQL target. The entries' texts are also the
  // values stored in a task, since GetTask reads the current text.
  for (std::string_view kind : TargetMySqlKinds) ComboKind->addItem(QString::fromUtf8(kind.data(), kind.size()));
  InpVariableOut = Named<QLineEdit>("InpVariableOut", this);
  BtnAdvanced = Named<QPushButton>("BtnAdvanced", "Advanced", this);
  BtnAdvanced->setAutoDefault(false);
  // Created without a parent: addLayout below hands it to the dialog's input area, which then owns
  // it.
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Variable name: (Input)", this), 0, 0, 1, 2);
  grid->addWidget(InpVariable, 1, 0, 1, 2);
  grid->addWidget(new QLabel("Variable kind:", this), 2, 0, 1, 2);
  grid->addWidget(ComboKind, 3, 0);
  grid->addWidget(BtnAdvanced, 3, 1);
  grid->addWidget(new QLabel("OPC Variable name: (Output)", this), 4, 0, 1, 2);
  grid->addWidget(InpVariableOut, 5, 0, 1, 2);
  grid->setColumnMinimumWidth(0, 320);
  Inputs()->addLayout(grid);
  // Tab follows the rows as shown: "Advanced" sits beside the kind, above
  // the output name.
  setTabOrder(ComboKind, BtnAdvanced);
  // Starts from the button that the call above has just placed, so the two calls must stay in this
  // order.
  setTabOrder(BtnAdvanced, InpVariableOut);
  FocusOnShow(InpVariable);
  connect(BtnAdvanced, &QPushButton::clicked, this, [this] { BtnAdvancedClick(); });
}

// Resets the advanced record along with the fields, as otherwise a new task would inherit the
// advanced settings of the one edited before it.
void TOpcTargetEditTask::ClearInputs() {
  InpVariable->clear();
  ComboKind->setCurrentIndex(0);
  InpVariableOut->clear();
  AdvancedConfig = TAdvancedItemConfig();
}

void TOpcTargetEditTask::SetTask(const TOpcTargetTask& ATask) {
  InpVariable->setText(Q(ATask.VariableIn));
  InpVariableOut->setText(Q(ATask.VariableOut));
  // Case counts in the comparison, and findText gives -1 when no entry matches. Setting index -1
  // would empty the choice, hence the test below.
  const int kind = ComboKind->findText(Q(ATask.Kind), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (kind >= 0) ComboKind->setCurrentIndex(kind);
  // Copied, so changes in the advanced dialog touch only this dialog's record until the caller
  // fetches the task with GetTask.
  AdvancedConfig = ATask.Advanced;
}

// The counterpart of SetTask. Kind is the text of the list's current entry, so a task whose kind
// was not in the list comes back with the entry that was selected instead.
TOpcTargetTask TOpcTargetEditTask::GetTask() const {
  TOpcTargetTask task;
  task.VariableIn = InpVariable->text().toStdString();
  task.Kind = ComboKind->currentText().toStdString();
  task.VariableOut = InpVariableOut->text().toStdString();
  task.Advanced = AdvancedConfig;
  return task;
}

void TOpcTargetEditTask::BtnAdvancedClick() {
  // Without a selected kind there is nothing to put into the dialog's Kind, so it is not opened.
  if (ComboKind->currentIndex() < 0) return;
  TFrmAdvanced& advanced = *FApp.FrmAdvanced;
  // Points the shared dialog at this object's record. The pointer is not reset after exec(), so
  // each user of the dialog must set Config, New and Kind again before opening it.
  advanced.Config = &AdvancedConfig;
  // The record is emptied when a new task's dialog opens, so the advanced
  // dialog starts from it: a second opening shows what the first one typed
  // instead of emptying it again.
  advanced.New = false;
  advanced.Kind = ComboKind->currentText().toStdString();
  CentreOn(&advanced, FApp.FrmMain);
  advanced.exec();
}

// Differs from the OPC UA dialog below only in its object name. Having two objects lets each
// target keep its own field contents and advanced record.
TFrmTargetOpcEditTask::TFrmTargetOpcEditTask(TConfigApp& AApp, QWidget* AParent) : TOpcTargetEditTask(AApp, AParent) {
  setObjectName("FrmTargetOpcEditTask");
}

TFrmTargetOpcUaEditTask::TFrmTargetOpcUaEditTask(TConfigApp& AApp, QWidget* AParent)
    : TOpcTargetEditTask(AApp, AParent) {
  setObjectName("FrmTargetOpcUaEditTask");
}

}  // namespace configtool
