// The tool's main window: on the left the instances of every module kind,
// with "Install service" and "View data store" below them; on the right the
// frame of the selected instance (the "About" frame at start); menus "File",
// "Service" and "About". It owns the current frame. Main thread only.
#pragma once

#include <QMainWindow>
#include <string>

#include "config-tool/core/ToolContext.h"

class QAction;
class QCommandLinkButton;
class QDialog;
class QSplitter;
class QTreeWidget;
class QMenu;

namespace configtool {

class TConfigApp;

class TFrmMain : public QMainWindow {
 public:
  TFrmMain(TToolContext& AContext, TConfigApp& AApp);
  ~TFrmMain() override;

  // Rebuilds the instance list from the installation tree.
  void ReloadInstances();
  // Opens the frame of the selected instance; nothing when none is selected.
  void LVJobsChange();
  void BtnInstallServiceClick();
  void BtnDataStoreClick();
  void Uninstallservice1Click();
  // "Manager (Admin-Mode)" is enabled only while the administrator's command
  // file is in place; greyed out, its tips say what is missing.
  void UpdateManagerAdmin();
  void ManagerAdminClick();
  void VisitHomepageClick();

  QWidget* Frame() const { return FFrame; }
  TToolContext& Context() { return FContext; }

  QWidget* PanLeft;
  QWidget* PanRight;
  QSplitter* Splitter;
  QTreeWidget* LVJobs;
  QCommandLinkButton* BtnInstallService;
  QCommandLinkButton* BtnDataStore;
  QMenu* MenuFile;
  QMenu* MenuService;
  QMenu* MenuAbout;
  QMenu* PopupJobs;
  QAction* ActDataStoreLocal;
  QAction* ActDataSource;
  QAction* ActExit;
  QAction* ActManager;
  QAction* ActManagerAdmin;
  QAction* ActStartAll;
  QAction* ActStopAll;
  QAction* ActVisitHomepage;
  QAction* ActUninstall;

 protected:
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  void BuildMenus();
  void BuildPanels();
  void SetFrame(QWidget* AFrame);
  void ShowModal(QDialog* ADialog);

  TToolContext& FContext;
  TConfigApp& FApp;
  QWidget* FFrame = nullptr;
};

// True for "http" and "https" addresses, the only ones the tool opens.
bool IsWebAddress(const std::string& AAddress);

}  // namespace configtool
