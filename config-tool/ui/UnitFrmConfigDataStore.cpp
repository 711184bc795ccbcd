/*
 * Fills and runs two modal forms over one ini file: the first holds the local service's settings
 * together with its start, stop and log buttons, the second the address that clients connect to.
 * Every showing reads the file into the fields afresh. Saving hands the typed text to a write
 * function and closes the dialog only if that function raises nothing. The service form also polls
 * the service state while it is visible, and waits for each answer before it times the next
 * question.
 */
#include "config-tool/ui/UnitFrmConfigDataStore.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "config-tool/core/LauncherCommands.h"
#include "config-tool/core/StoreSettings.h"
#include "config-tool/ui/FrameWidgets.h"
#include "config-tool/ui/UnitFrmLogViewer.h"
#include "platform/Exception.h"

namespace configtool {

namespace {

QString Text(const std::string& AText) { return QString::fromStdString(AText); }

// A button that Enter does not press; only "Save" is the default.
QPushButton* NamedButton(const char* ACaption, const char* AName, QWidget* AParent) {
  auto* button = Named<QPushButton>(AName, ACaption, AParent);
  button->setAutoDefault(false);
  return button;
}

// The "Save" button at the bottom right, and a size that fits the contents.
QPushButton* AddSaveRow(QVBoxLayout* ALayout, QWidget* AParent) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  QPushButton* save = NamedButton("Save", "BtnSave", AParent);
  // An explicit default works although auto-default is off, so Enter in a line edit saves.
  save->setDefault(true);
  buttons->addWidget(save);
  ALayout->addLayout(buttons);
  // The layout holds the dialog at its size hint, so the user cannot resize it and the widths set
  // on child widgets decide how wide it becomes.
  ALayout->setSizeConstraint(QLayout::SetFixedSize);
  return save;
}

// Runs `AWrite`; a failure is shown and the dialog stays open.
void SaveAndClose(QDialog& ADialog, TToolContext& AContext, const std::function<void()>& AWrite) {
  try {
    AWrite();
  } catch (const platform::Exception& e) {
    // AWrite must report a refusal by raising platform::Exception, because a plain return counts
    // as success. Leaving here skips accept(), so the entries stay in the fields for correction.
    AContext.Messages.ShowError(e.what());
    return;
  }
  ADialog.accept();
}

}  // namespace

TFrmConfigDataStore::TFrmConfigDataStore(TToolContext& AContext, TFrmLogViewer& ALogViewer, QWidget* AParent)
    : QDialog(AParent), FContext(AContext), FLogViewer(ALogViewer) {
  setObjectName("FrmConfigDataStore");
  setWindowTitle("Configure data store");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);

  auto* service = new QGroupBox("Service (Restart store service to apply changes)", this);
  auto* serviceLayout = new QGridLayout(service);
  // The lights take all three rows of column 0, beside the status text in row 0 and the buttons in
  // row 1. Column 4 holds no widget and takes the spare width, which keeps the buttons together at
  // the left.
  serviceLayout->addWidget(Lights.CreateLights(service), 0, 0, 3, 1);
  Lights.LabStatus = Named<QLabel>("LabStatus", "...", service);
  serviceLayout->addWidget(Lights.LabStatus, 0, 1, 1, 3);
  BtnStart = NamedButton("Start", "BtnStart", service);
  BtnStop = NamedButton("Stop", "BtnStop", service);
  BtnLog = NamedButton("View log", "BtnLog", service);
  MarkAsElevated(BtnStart);
  MarkAsElevated(BtnStop);
  serviceLayout->addWidget(BtnStart, 1, 1);
  serviceLayout->addWidget(BtnStop, 1, 2);
  serviceLayout->addWidget(BtnLog, 1, 3);
  serviceLayout->setColumnStretch(4, 1);
  layout->addWidget(service);

  auto* form = new QFormLayout;
  InpListenIP = Named<QLineEdit>("InpListenIP", this);
  InpListenPort = Named<QLineEdit>("InpListenPort", this);
  form->addRow("Listen IP:", InpListenIP);
  form->addRow("Listen Port:", InpListenPort);
  layout->addLayout(form);
  CBSaveRestart =
      Named<QCheckBox>("CBSaveRestart", "Save variables to disk (Load variables and values on restart)", this);
  layout->addWidget(CBSaveRestart);
  BtnSave = AddSaveRow(layout, this);
  InpListenIP->setMinimumWidth(260);

  // The timer is only prepared here; the first showing sets the cycle going through OnTimer1Sec().
  Timer1Sec = new QTimer(this);
  Timer1Sec->setInterval(1000);
  connect(Timer1Sec, &QTimer::timeout, this, [this] { OnTimer1Sec(); });
  connect(BtnStart, &QPushButton::clicked, this,
          [this] { RunUnlessBusy(FContext, StartStoreCommand(FContext.Paths), "Could not start the service"); });
  connect(BtnStop, &QPushButton::clicked, this,
          [this] { RunUnlessBusy(FContext, StopStoreCommand(FContext.Paths), "Could not stop the service"); });
  connect(BtnLog, &QPushButton::clicked, this,
          [this] { FLogViewer.ShowFile(StorePath(FContext.Paths) / "Log" / "current.log", parentWidget(), true); });
  connect(BtnSave, &QPushButton::clicked, this, [this] { BtnSaveClick(); });
}

// Loading on every showing means that edits left unsaved at the last closing are gone, and that
// changes made to the file in between appear.
void TFrmConfigDataStore::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  const TDataStoreSettings settings = ReadDataStoreSettings(StoreIniFile(FContext.Paths));
  InpListenIP->setText(Text(settings.ListenIP));
  InpListenPort->setText(Text(settings.ListenPort));
  CBSaveRestart->setChecked(settings.Save);
  // The first state right away, then once a second.
  OnTimer1Sec();
}

void TFrmConfigDataStore::hideEvent(QHideEvent* AEvent) {
  // This ends the cycle only between two polls. An answer still on its way meets the visibility
  // check in OnTimer1Sec(), which then leaves the timer stopped.
  Timer1Sec->stop();
  QDialog::hideEvent(AEvent);
}

void TFrmConfigDataStore::OnTimer1Sec() {
  // The next question a second after this answer, while the dialog shows.
  Timer1Sec->stop();
  // The pause is counted from the answer, so questions cannot pile up behind a slow one: an answer
  // that takes 3 seconds puts the next question 4 seconds after this one.
  Lights.Poll(FContext.Services, std::string(StoreServiceName), this, [this] {
    if (isVisible()) Timer1Sec->start();
  });
}

void TFrmConfigDataStore::BtnSaveClick() {
  SaveAndClose(*this, FContext, [this] {
    // The braces fill the settings by member order: address, port, save flag. Address and port are
    // both text, so swapping them would still compile. The port is passed on as typed, without
    // conversion here.
    WriteDataStoreSettings(StoreIniFile(FContext.Paths),
                           {InpListenIP->text().toStdString(), InpListenPort->text().toStdString(),
                            CBSaveRestart->isChecked()});
  });
}

TFrmConfigDataSource::TFrmConfigDataSource(TToolContext& AContext, QWidget* AParent)
    : QDialog(AParent), FContext(AContext) {
  setObjectName("FrmConfigDataSource");
  setWindowTitle("Config data source");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* explanation =
      Named<QLabel>("LabExplanation",
                    "The IP address and the port of the data store that the services and the data view use. "
                    "Enter those of a remote computer to use its data store instead of the local one, which is then "
                    "no longer used.",
                    this);
  explanation->setWordWrap(true);
  // A word-wrapped label needs a known width before its height can be worked out, and the dialog
  // takes its own size from that result.
  explanation->setFixedWidth(380);
  layout->addWidget(explanation);
  auto* form = new QFormLayout;
  InpUseIP = Named<QLineEdit>("InpUseIP", this);
  InpUsePort = Named<QLineEdit>("InpUsePort", this);
  form->addRow("IP:", InpUseIP);
  form->addRow("Port:", InpUsePort);
  layout->addLayout(form);
  BtnSave = AddSaveRow(layout, this);
  connect(BtnSave, &QPushButton::clicked, this, [this] { BtnSaveClick(); });
}

void TFrmConfigDataSource::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  const TDataSourceSettings settings = ReadDataSourceSettings(StoreIniFile(FContext.Paths));
  InpUseIP->setText(Text(settings.IP));
  InpUsePort->setText(Text(settings.Port));
}

void TFrmConfigDataSource::BtnSaveClick() {
  SaveAndClose(*this, FContext, [this] {
    WriteDataSourceSettings(StoreIniFile(FContext.Paths),
                            {InpUseIP->text().toStdString(), InpUsePort->text().toStdString()});
  });
}

}  // namespace configtool
