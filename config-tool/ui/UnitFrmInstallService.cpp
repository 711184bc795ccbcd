/*
 * Collects the kind, name and notes of a new service instance and hands them to InstallInstance.
 * Each showing starts from cleared fields, and the name is filtered as it changes. The outcome of
 * the installation decides whether the dialog closes, asks for another name or stays as it is.
 * Aborted tells the caller afterwards which way it ended, and FContext.Busy holds the dialog open
 * in the meantime.
 */
#include "config-tool/ui/UnitFrmInstallService.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "config-tool/core/InstanceActions.h"
#include "config-tool/core/InstanceList.h"
#include "config-tool/core/LauncherCommands.h"
#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

TFrmInstallService::TFrmInstallService(TToolContext& AContext, QWidget* AParent)
    : QDialog(AParent), FContext(AContext) {
  setObjectName("FrmInstallService");
  setWindowTitle("Install service");
  setModal(true);
  auto* grid = new QGridLayout(this);
  ComboType = Named<QComboBox>("ComboType", this);
  ComboType->setEditable(false);
  InpInstanceName = Named<QLineEdit>("InpInstanceName", this);
  InpInstanceName->setMaxLength(static_cast<int>(MaxInstanceNameLength));
  TxtNotes = Named<QPlainTextEdit>("TxtNotes", this);
  grid->addWidget(new QLabel("Type:", this), 0, 0);
  grid->addWidget(ComboType, 0, 1);
  grid->addWidget(new QLabel("Instance name:", this), 1, 0);
  grid->addWidget(InpInstanceName, 1, 1);
  grid->addWidget(new QLabel("Notes:", this), 2, 0, Qt::AlignTop);
  grid->addWidget(TxtNotes, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BtnInstall = Named<QPushButton>("BtnInstall", "Install service", this);
  BtnInstall->setDefault(true);
  BtnCancel = Named<QPushButton>("BtnCancel", "Cancel", this);
  buttons->addWidget(BtnInstall);
  buttons->addWidget(BtnCancel);
  grid->addLayout(buttons, 3, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(2, 1);
  resize(460, 320);

  connect(InpInstanceName, &QLineEdit::textChanged, this, [this] { InpInstanceNameChange(); });
  connect(BtnInstall, &QPushButton::clicked, this, [this] { BtnInstallClick(); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TFrmInstallService::showEvent(QShowEvent* AEvent) {
  FormShow();
  QDialog::showEvent(AEvent);
}

// Cancel, Escape and the window's close button all arrive here, so one check covers them.
void TFrmInstallService::reject() {
  // The dialog cannot go while its installation is still waiting.
  if (FContext.Busy) return;
  QDialog::reject();
}

void TFrmInstallService::FormShow() {
  ComboType->clear();
  for (const TInstanceKindDir* kind : AvailableKinds(FContext.Paths)) {
    ComboType->addItem(QString::fromUtf8(kind->Kind.data(), static_cast<int>(kind->Kind.size())));
  }
  // Adding the first entry to an empty combo box selects it. The selection is taken away so that
  // the user must choose a kind; until then BtnInstallClick does nothing.
  ComboType->setCurrentIndex(-1);
  InpInstanceName->clear();
  TxtNotes->clear();
  // Set back on each showing, or a cancelled dialog would still report an earlier success.
  Aborted = true;
  InpInstanceName->setFocus();
}

void TFrmInstallService::InpInstanceNameChange() {
  const std::string text = InpInstanceName->text().toStdString();
  // The caret goes to the filter as a UTF-8 byte offset; what it keeps is
  // ASCII, so the caret it returns is a character position again.
  const std::string before = InpInstanceName->text().left(InpInstanceName->cursorPosition()).toStdString();
  // With "Lié" typed and the caret at its end, the caret is at character 3 but the byte offset is
  // 4, because "é" takes two bytes in UTF-8.
  const TFilteredName filtered = FilterInstanceName(text, static_cast<int>(before.size()));
  // Valid text is left alone, which also leaves the caret and the selection untouched.
  if (filtered.Name == text) return;
  // setText emits textChanged, which would enter this method again before the caret is placed.
  const QSignalBlocker blocker(InpInstanceName);
  InpInstanceName->setText(QString::fromStdString(filtered.Name));
  InpInstanceName->setCursorPosition(filtered.Caret);
}

void TFrmInstallService::BtnInstallClick() {
  if (ComboType->currentIndex() < 0) return;
  // Keeps a second click from starting another installation while this one runs.
  setEnabled(false);
  const TInstallOutcome outcome = InstallInstance(FContext, ComboType->currentText().toStdString(),
                                                  InpInstanceName->text().toStdString(),
                                                  TxtNotes->toPlainText().toStdString());
  // Must come before the outcome is handled: a disabled field cannot take the focus that NameTaken
  // gives it.
  setEnabled(true);
  switch (outcome) {
    case TInstallOutcome::Installed:
      Aborted = false;
      accept();
      break;
    // The dialog stays open with the name selected, so typing replaces it; kind and notes are
    // kept.
    case TInstallOutcome::NameTaken:
      InpInstanceName->setFocus();
      InpInstanceName->selectAll();
      break;
    case TInstallOutcome::Failed:
    case TInstallOutcome::Nothing:
      break;
  }
}

}  // namespace configtool
