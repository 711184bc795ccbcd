/*
 * Fills a table with the service units that the backend reports and shows a status line below it.
 * Showing the window and pressing "Refresh" both end in Refresh(), which drops the old rows and
 * asks the backend again, so no rows are carried over from an earlier showing. The status line
 * holds either the reason a listing failed, a note that nothing was found, or nothing.
 */
#include "config-tool/ui/UnitFrmServiceManager.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

TFrmServiceManager::TFrmServiceManager(TServiceBackend& AServices, QWidget* AParent)
    : QDialog(AParent), FServices(AServices) {
  setObjectName("FrmServiceManager");
  setWindowTitle("Services");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Services of this system:", this));
  LVUnits = Named<QTreeWidget>("LVUnits", this);
  LVUnits->setRootIsDecorated(false);
  LVUnits->setSelectionBehavior(QAbstractItemView::SelectRows);
  LVUnits->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LVUnits->setHeaderLabels({"Service", "Display name", "Loaded", "Active", "State"});
  // The spare width goes to column 1, the display name, instead of the last column.
  LVUnits->header()->setStretchLastSection(false);
  LVUnits->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  layout->addWidget(LVUnits);
  LabStatus = Named<QLabel>("LabStatus", this);
  // systemctl's own reason may be long.
  LabStatus->setWordWrap(true);
  layout->addWidget(LabStatus);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BtnRefresh = Named<QPushButton>("BtnRefresh", "Refresh", this);
  auto* close = Named<QPushButton>("BtnClose", "Close", this);
  buttons->addWidget(BtnRefresh);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  resize(760, 420);
  connect(BtnRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(close, &QPushButton::clicked, this, [this] { hide(); });
}

void TFrmServiceManager::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  Refresh();
}

void TFrmServiceManager::Refresh() {
  // Cleared before asking, so a failed listing leaves an empty table beside its error rather than
  // outdated states.
  LVUnits->clear();
  const TUnitList units = FServices.ListUnits();
  if (!units.Error.empty()) {
    LabStatus->setText(QString::fromStdString("The service manager (systemd) could not be asked: " + units.Error + "."));
    return;
  }
  // With rows present the empty text also wipes an error left by an earlier refresh.
  LabStatus->setText(units.Rows.empty() ? "No service of this system is installed." : QString());
  for (const TUnitRow& unit : units.Rows) {
    auto* item = new QTreeWidgetItem(LVUnits);
    item->setText(0, QString::fromStdString(unit.Unit));
    item->setText(1, QString::fromStdString(unit.Description));
    item->setText(2, QString::fromStdString(unit.Load));
    item->setText(3, QString::fromStdString(unit.Active));
    item->setText(4, QString::fromStdString(unit.Sub));
  }
  // Widths are fitted after the rows exist; column 1 is left out because its Stretch mode sets its
  // width.
  for (int column = 0; column < LVUnits->columnCount(); ++column) {
    if (column != 1) LVUnits->resizeColumnToContents(column);
  }
}

}  // namespace configtool
