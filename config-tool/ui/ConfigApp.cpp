/*
 * Builds the main window and then the dialogs that hang from it, and keeps their addresses in one
 * object that frames and dialogs use to reach each other. Construction order matters: the main
 * window is the parent of the dialogs, and some dialogs take a reference to one created before
 * them. The tool's core reports through the context, whose busy notice becomes a cursor here,
 * while its messages become modal boxes over the active window.
 */
#include "config-tool/ui/ConfigApp.h"

#include <QApplication>
#include <QMessageBox>

#include "config-tool/core/OpcServerBrowse.h"
#include "config-tool/ui/OpcFrameParts.h"
#include "config-tool/ui/UnitFrmAdvanced.h"
#include "config-tool/ui/UnitFrmConfigDataStore.h"
#include "config-tool/ui/UnitFrmDataView.h"
#include "config-tool/ui/UnitFrmInputModbusTcpEditTask.h"
#include "config-tool/ui/UnitFrmInputMySqlEditTask.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanEditTask.h"
#include "config-tool/ui/UnitFrmInputWeihenstephanXml.h"
#include "config-tool/ui/UnitFrmInstallService.h"
#include "config-tool/ui/UnitFrmLogViewer.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "config-tool/ui/UnitFrmOpcBrowse.h"
#include "config-tool/ui/UnitFrmServiceManager.h"
#include "config-tool/ui/UnitFrmTargetMySqlEditTask.h"

namespace configtool {

void TQtMessageSink::ShowMessage(const std::string& AText) {
  QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                           QString::fromStdString(AText));
}

void TQtMessageSink::ShowError(const std::string& AText) {
  QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                        QString::fromStdString(AText));
}

TConfigApp::TConfigApp(TToolContext& AContext) : Context(AContext) {
  // The desktop's sign that the tool waits for the launcher.
  AContext.BusyChanged = [](bool ABusy) {
    // Qt keeps override cursors on a stack, so each true must be matched by one false, or the busy
    // cursor stays.
    if (ABusy) {
      QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  };
  // The main window receives this object while FrmMain and the dialog pointers are still null, so
  // its constructor must not use them.
  FMain = std::make_unique<TFrmMain>(AContext, *this);
  FrmMain = FMain.get();
  FrmOpcBrowse = new TFrmOpcBrowse(OpcServerLister(), AContext.Messages, FrmMain);
  FrmAdvanced = new TFrmAdvanced(FrmMain);
  FrmLogViewer = new TFrmLogViewer(FrmMain);
  FrmDataView = new TFrmDataView(AContext.Paths, FrmMain);
  FrmInstallService = new TFrmInstallService(AContext, FrmMain);
  FrmConfigDataSource = new TFrmConfigDataSource(AContext, FrmMain);
  // FrmLogViewer is dereferenced here, and FrmAdvanced further down, so both must be created
  // before these lines.
  FrmConfigDataStore = new TFrmConfigDataStore(AContext, *FrmLogViewer, FrmMain);
  FrmOpcUaBrowse = new TFrmOpcUaBrowse(OpcServerLister(), AContext.Messages, FrmMain);
  FrmInputModbusTcpEditTask = new TFrmInputModbusTcpEditTask(AContext.Messages, FrmMain);
  FrmInputMySqlEditTask = new TFrmInputMySqlEditTask(FrmMain);
  FrmInputWeihenstephanEditTask = new TFrmInputWeihenstephanEditTask(FrmMain);
  FrmInputWeihenstephanXml = new TFrmInputWeihenstephanXml(FrmMain);
  FrmTargetMySqlEditTask = new TFrmTargetMySqlEditTask(*FrmAdvanced, FrmMain);
  FrmTargetOpcEditTask = new TFrmTargetOpcEditTask(*this, FrmMain);
  FrmTargetOpcUaEditTask = new TFrmTargetOpcUaEditTask(*this, FrmMain);
  FrmServiceManager = new TFrmServiceManager(AContext.Services, FrmMain);
}

// Defaulted here and not in the header, because deleting through the unique_ptr needs the complete
// TFrmMain, which the header only declares.
TConfigApp::~TConfigApp() = default;

}  // namespace configtool
