#include "config-tool/ui/ConfigApp.h"

#include <QApplication>
#include <QMessageBox>

#include "config-tool/ui/UnitFrmAdvanced.h"
#include "config-tool/ui/UnitFrmConfigDataStore.h"
#include "config-tool/ui/UnitFrmDataView.h"
#include "config-tool/ui/UnitFrmInstallService.h"
#include "config-tool/ui/UnitFrmLogViewer.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "config-tool/ui/UnitFrmServiceManager.h"

namespace configtool {

void TQtMessageSink::ShowMessage(const std::string& AText) {
  QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                           QString::fromStdString(AText));
}

TConfigApp::TConfigApp(TToolContext& AContext) : Context(AContext) {
  FMain = std::make_unique<TFrmMain>(AContext, *this);
  FrmMain = FMain.get();
  FrmLogViewer = new TFrmLogViewer(FrmMain);
  FrmDataView = new TFrmDataView(AContext.Paths, FrmMain);
  FrmInstallService = new TFrmInstallService(AContext, FrmMain);
  FrmConfigDataSource = new TFrmConfigDataSource(AContext, FrmMain);
  FrmConfigDataStore = new TFrmConfigDataStore(AContext, *FrmLogViewer, FrmMain);
  FrmServiceManager = new TFrmServiceManager(AContext.Services, FrmMain);
  FrmAdvanced = new TFrmAdvanced(FrmMain);
}

TConfigApp::~TConfigApp() = default;

}  // namespace configtool
