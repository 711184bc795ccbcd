/*
 * Builds the main window and links the instance list on the left to the configuration frame on the
 * right. Selecting a row reads name and kind back from its texts and replaces the frame through
 * SetFrame. Installing and removing go through the instance actions and then rebuild the list from
 * the installation tree. The menus start launcher commands or open dialogs held by FApp.
 * FContext.Busy is the shared flag that keeps the window from closing or opening the install
 * dialog during a running action.
 */
#include "config-tool/ui/UnitFrmMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QCommandLinkButton>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "config-tool/core/InstanceActions.h"
#include "config-tool/core/InstanceList.h"
#include "config-tool/core/LauncherCommands.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/KindFrames.h"
#include "config-tool/ui/FrameWidgets.h"
#include "config-tool/ui/UnitFrameAbout.h"
#include "config-tool/ui/UnitFrmConfigDataStore.h"
#include "config-tool/ui/UnitFrmDataView.h"
#include "config-tool/ui/UnitFrmInstallService.h"
#include "config-tool/ui/UnitFrmServiceManager.h"

namespace configtool {

namespace {

QString FromView(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<int>(AText.size())); }

}  // namespace

// Requires a host as well as the scheme, so a local file address or "http:" alone gives false.
// VisitHomepageClick asks this first because the desktop would open other schemes with whatever
// program is registered for them.
bool IsWebAddress(const std::string& AAddress) {
  const QUrl url(QString::fromStdString(AAddress), QUrl::StrictMode);
  return url.isValid() && !url.host().isEmpty() && (url.scheme() == "http" || url.scheme() == "https");
}

TFrmMain::TFrmMain(TToolContext& AContext, TConfigApp& AApp) : FContext(AContext), FApp(AApp) {
  setObjectName("FrmMain");
  setWindowTitle("Velmora");
  // The panels come first: ReloadInstances fills LVJobs and the first frame needs PanRight as its
  // parent.
  BuildPanels();
  BuildMenus();

  ReloadInstances();
  SetFrame(new TFrameAbout(PanRight));

  // 0.9 of the screen, centred on it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    resize(static_cast<int>(area.width() * 0.9), static_cast<int>(area.height() * 0.9));
    // On a 1920 x 1080 screen the window becomes 1728 x 972 and moves to 96, 54 from the screen's
    // corner. The area's own x and y are added because a screen need not start at 0, 0 of the
    // desktop.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

TFrmMain::~TFrmMain() = default;

void TFrmMain::BuildPanels() {
  Splitter = Named<QSplitter>("Splitter", Qt::Horizontal, this);
  Splitter->setChildrenCollapsible(false);

  PanLeft = Named<QWidget>("PanLeft", Splitter);
  auto* left = new QVBoxLayout(PanLeft);
  left->setContentsMargins(5, 5, 5, 5);
  left->addWidget(new QLabel("Installed services:", PanLeft));
  LVJobs = Named<QTreeWidget>("LVJobs", PanLeft);
  LVJobs->setRootIsDecorated(false);
  LVJobs->setSelectionMode(QAbstractItemView::SingleSelection);
  LVJobs->setSelectionBehavior(QAbstractItemView::SelectRows);
  LVJobs->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LVJobs->setHeaderLabels({"Service name", "Type"});
  LVJobs->header()->setStretchLastSection(false);
  LVJobs->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  LVJobs->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  LVJobs->header()->setMinimumSectionSize(100);
  LVJobs->setContextMenuPolicy(Qt::CustomContextMenu);
  left->addWidget(LVJobs, 1);
  BtnInstallService = Named<QCommandLinkButton>("BtnInstallService", "Install service", PanLeft);
  BtnDataStore = Named<QCommandLinkButton>("BtnDataStore", "View data store", PanLeft);
  for (QCommandLinkButton* button : {BtnInstallService, BtnDataStore}) {
    button->setFixedHeight(41);
    left->addWidget(button);
  }

  PanRight = Named<QWidget>("PanRight", Splitter);
  auto* right = new QVBoxLayout(PanRight);
  right->setContentsMargins(10, 10, 10, 10);

  Splitter->addWidget(PanLeft);
  Splitter->addWidget(PanRight);
  // Extra width goes to the right side when the window grows; the list keeps its width.
  Splitter->setStretchFactor(1, 1);
  // Wider than the list's designed 225 pixels: the kind captions must fit in
  // the "Type" column at the fonts Linux desktops use.
  Splitter->setSizes({300, 900});
  setCentralWidget(Splitter);

  PopupJobs = new QMenu(this);
  ActUninstall = PopupJobs->addAction("Uninstall service (Remove)");
  ActUninstall->setObjectName("Uninstallservice1");
  connect(LVJobs, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    // The position arrives relative to the viewport, not to the tree widget with its header, so it
    // is mapped from there.
    PopupJobs->popup(LVJobs->viewport()->mapToGlobal(APos));
  });
  connect(ActUninstall, &QAction::triggered, this, [this] { Uninstallservice1Click(); });
  connect(LVJobs, &QTreeWidget::itemSelectionChanged, this, [this] { LVJobsChange(); });
  connect(BtnInstallService, &QCommandLinkButton::clicked, this, [this] { BtnInstallServiceClick(); });
  connect(BtnDataStore, &QCommandLinkButton::clicked, this, [this] { BtnDataStoreClick(); });
}

void TFrmMain::BuildMenus() {
  MenuFile = menuBar()->addMenu("File");
  QMenu* configure = MenuFile->addMenu("Configure");
  ActDataStoreLocal = configure->addAction("Data store (local)");
  ActDataSource = configure->addAction("Data source");
  // The dialog is read from FApp when the entry is chosen, not when the menu is built.
  connect(ActDataStoreLocal, &QAction::triggered, this, [this] { ShowModal(FApp.FrmConfigDataStore); });
  connect(ActDataSource, &QAction::triggered, this, [this] { ShowModal(FApp.FrmConfigDataSource); });
  MenuFile->addSeparator();
  ActExit = MenuFile->addAction("Exit");
  // Goes through close(), so that closeEvent can refuse it while an action runs.
  connect(ActExit, &QAction::triggered, this, [this] { close(); });

  MenuService = menuBar()->addMenu("Service");
  ActManager = MenuService->addAction("Manager");
  ActManagerAdmin = MenuService->addAction("Manager (Admin-Mode)");
  ActStartAll = MenuService->addAction("Start all services");
  ActStopAll = MenuService->addAction("Stop all services");
  // Menus do not show the tool tips of their entries by default, and UpdateManagerAdmin puts its
  // reason into one.
  MenuService->setToolTipsVisible(true);
  UpdateManagerAdmin();
  // Checked at each opening, since the command file may appear or vanish while the tool runs.
  connect(MenuService, &QMenu::aboutToShow, this, [this] { UpdateManagerAdmin(); });
  connect(ActManager, &QAction::triggered, this, [this] {
    FApp.FrmServiceManager->show();
    FApp.FrmServiceManager->raise();
  });
  connect(ActManagerAdmin, &QAction::triggered, this, [this] { ManagerAdminClick(); });
  connect(ActStartAll, &QAction::triggered, this,
          [this] { RunUnlessBusy(FContext, StartAllCommand(FContext.Paths), "Could not start all services"); });
  connect(ActStopAll, &QAction::triggered, this,
          [this] { RunUnlessBusy(FContext, StopAllCommand(FContext.Paths), "Could not stop all services"); });

  MenuAbout = menuBar()->addMenu("About");
  ActVisitHomepage = MenuAbout->addAction("Visit Homepage");
  connect(ActVisitHomepage, &QAction::triggered, this, [this] { VisitHomepageClick(); });
}

// Takes ownership of AFrame and deletes the previous frame at once, so it must not be called from
// within a handler of that frame. Null leaves the right side empty.
void TFrmMain::SetFrame(QWidget* AFrame) {
  delete FFrame;
  FFrame = AFrame;
  if (FFrame != nullptr) {
    PanRight->layout()->addWidget(FFrame);
    FFrame->show();
  }
}

void TFrmMain::ReloadInstances() {
  // Keeps LVJobsChange from running during the rebuild. Afterwards no row is selected, while the
  // frame on the right stays.
  const QSignalBlocker blocker(LVJobs);
  LVJobs->clear();
  for (const TInstanceRow& row : ListInstances(FContext.Paths)) {
    auto* item = new QTreeWidgetItem(LVJobs);
    item->setText(0, QString::fromStdString(row.Name));
    // This text is also the key by which LVJobsChange and Uninstallservice1Click find the kind
    // again, so it must remain the exact kind name and not a display caption.
    item->setText(1, FromView(row.Kind->Kind));
  }
  // Refilling repaints only the rows the view takes for changed: once a row
  // had been selected, rows below a removed one kept their old pixels and
  // new rows stayed unseen. The whole list is drawn again.
  LVJobs->viewport()->update();
}

void TFrmMain::LVJobsChange() {
  const QList<QTreeWidgetItem*> selected = LVJobs->selectedItems();
  if (selected.isEmpty()) return;
  const std::string name = selected.front()->text(0).toStdString();
  const TInstanceKindDir* kind = FindInstanceKind(selected.front()->text(1).toStdString());
  // The old frame is destroyed before the new one is created, so two instance frames never exist
  // side by side. With an unknown kind the right side stays empty.
  SetFrame(nullptr);
  if (kind != nullptr) SetFrame(CreateKindFrame(FApp, *kind, name, PanRight));
}

void TFrmMain::BtnInstallServiceClick() {
  if (FContext.Busy) return;
  FApp.FrmInstallService->exec();
  // Done after each showing, cancelled or not, so the list always matches the installation tree.
  ReloadInstances();
}

void TFrmMain::BtnDataStoreClick() {
  // 40 pixels smaller than the main window each way, centred on it.
  QWidget* view = FApp.FrmDataView;
  // A main window of 1200 x 800 gives 1160 x 760; one 220 wide gives 200, the lower limit, instead
  // of 180.
  view->resize(std::max(200, width() - 40), std::max(150, height() - 40));
  CentreOn(view, this);
  view->show();
  view->raise();
}

void TFrmMain::ShowModal(QDialog* ADialog) {
  CentreOn(ADialog, this);
  ADialog->exec();
}

void TFrmMain::Uninstallservice1Click() {
  const QList<QTreeWidgetItem*> selected = LVJobs->selectedItems();
  if (selected.isEmpty()) return;
  // Name and kind are copied out, because ReloadInstances deletes the row they come from.
  const std::string name = selected.front()->text(0).toStdString();
  const std::string kind = selected.front()->text(1).toStdString();
  // If nothing was removed, the list and its selection stay as they are.
  if (!RemoveInstance(FContext, kind, name)) return;
  {
    // The removed instance's frame stays until another row is selected.
    const QSignalBlocker blocker(LVJobs);
    LVJobs->clearSelection();
  }
  ReloadInstances();
}

void TFrmMain::UpdateManagerAdmin() {
  const bool available = AdminManagerCommand(FContext.Paths).has_value();
  ActManagerAdmin->setEnabled(available);
  // A greyed-out item says why.
  QString why;
  if (!available) {
    // The command file is looked for beside the chosen launcher, so the tip can name its full
    // path. Without a launcher there is no such folder, and the other text is used.
    const std::filesystem::path launcher = ChooseLauncher(FContext.Paths).Program;
    why = launcher.empty()
              ? QString("Not available: no launcher that only root can change serves this installation.")
              : "Not available: needs the administrator's service manager command, one line in \"" +
                    QString::fromStdString((launcher.parent_path() / AdminManagerFileName).string()) +
                    "\", a file only root may change.";
  }
  // When the entry is available the text is empty, which also wipes the reason left by an earlier
  // check.
  ActManagerAdmin->setToolTip(why);
  ActManagerAdmin->setStatusTip(why);
}

void TFrmMain::ManagerAdminClick() {
  // Read again at the click: if the command is no longer available since the menu opened, nothing
  // is run.
  if (const auto command = AdminManagerCommand(FContext.Paths)) {
    RunUnlessBusy(FContext, *command, "Could not open the service manager");
  }
}

void TFrmMain::VisitHomepageClick() {
  if (IsWebAddress(HomepageAddress)) QDesktopServices::openUrl(QUrl(QString::fromUtf8(HomepageAddress)));
}

// Covers the title bar's close button and "Exit" alike; an ignored event leaves the window open.
void TFrmMain::closeEvent(QCloseEvent* AEvent) {
  if (FContext.Busy) {
    AEvent->ignore();
    return;
  }
  QMainWindow::closeEvent(AEvent);
}

}  // namespace configtool
