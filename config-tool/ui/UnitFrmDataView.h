// The window "Data store": the live contents of the variable store, every
// variable with its quality, value and time stamp, refreshed by a reader
// thread with its own store client every two seconds. Rows keep each
// variable as data; the list draws four columns, the last three of fixed
// width from its right edge. Its pop-up menu copies a name or a value and
// deletes a variable. The reader runs only while the window is shown; hiding
// it stops the reader at once and drops its late results. Kept for the whole
// run; main thread only.
#pragma once

#include <QDialog>

#include <chrono>
#include <cstdint>
#include <memory>

#include "common/UnitStoreClient.h"
#include "config-tool/core/DataViewThread.h"
#include "config-tool/core/ToolPaths.h"

class QAction;
class QLabel;
class QListView;
class QMenu;
class QPushButton;

namespace configtool {

class TDataViewModel;
class TDataViewHeader;

class TFrmDataView : public QDialog {
 public:
  TFrmDataView(const TToolPaths& APaths, QWidget* AParent);
  ~TFrmDataView() override;

  // Pause after each cycle of the reader.
  std::chrono::milliseconds Cycle = TFrmDataViewThread::DefaultCycle;

  QListView* LBData;
  QLabel* LabStatus;
  QPushButton* BtnClose;
  QMenu* PopupData;
  QAction* ActCopyName;
  QAction* ActCopyValue;
  QAction* ActDelete;

  // The reader thread while the window is shown, else null.
  TFrmDataViewThread* StoreClient() const { return FStoreClient.get(); }
  // Shows a cycle's result (main thread).
  void OnStoreThreadStatus(bool AConnected, const TStoreClient_Variables& AVariables);
  // The variable of the selected row; null when none is selected.
  const TStoreClient_Variable* Selected() const;
  // Rows as the list holds them.
  int RowCount() const;
  const TStoreClient_Variable& Row(int AIndex) const;

  void CopyNameClick();
  void CopyValueClick();
  void DeleteClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  void FreeClient();

  TToolPaths FPaths;
  TDataViewModel* FModel;
  TDataViewHeader* FHeader;
  std::unique_ptr<TFrmDataViewThread> FStoreClient;
  uint64_t FRun = 0;
};

}  // namespace configtool
