// "Manager": a read-only list of this system's service units and their
// states, read from systemd when the window is shown or refreshed. Kept for
// the whole run; main thread only.
#pragma once

#include <QDialog>

#include "config-tool/core/ServiceBackend.h"

class QLabel;
class QTreeWidget;
class QPushButton;

namespace configtool {

class TFrmServiceManager : public QDialog {
 public:
  TFrmServiceManager(TServiceBackend& AServices, QWidget* AParent);

  QTreeWidget* LVUnits;
  QLabel* LabStatus;
  QPushButton* BtnRefresh;

  void Refresh();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  TServiceBackend& FServices;
};

}  // namespace configtool
