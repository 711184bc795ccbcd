// The two modal store dialogs. "Configure data store" edits what the local
// store service uses ([TCP] "IP", "Port", [Variables] "Save") and shows,
// starts, stops and logs the store service; "Config data source" edits the
// address every client of the store uses ([Connect] "IP", "Port"). Both
// check every field before they write, and write only their own keys. Kept
// for the whole run; main thread only.
#pragma once

#include <QDialog>

#include "config-tool/core/ToolContext.h"
#include "config-tool/ui/FrameWidgets.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace configtool {

class TFrmLogViewer;

class TFrmConfigDataStore : public QDialog {
 public:
  TFrmConfigDataStore(TToolContext& AContext, TFrmLogViewer& ALogViewer, QWidget* AParent);

  QLineEdit* InpListenIP;
  QLineEdit* InpListenPort;
  QCheckBox* CBSaveRestart;
  TStatusLights Lights;
  QPushButton* BtnStart;
  QPushButton* BtnStop;
  QPushButton* BtnLog;
  QPushButton* BtnSave;
  QTimer* Timer1Sec;

  // One status poll: asks for the store service's state and shows it.
  void OnTimer1Sec();
  // Checks and writes the three keys; closes on success, otherwise shows
  // the reason and stays open with the file unchanged.
  void BtnSaveClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  TToolContext& FContext;
  TFrmLogViewer& FLogViewer;
};

class TFrmConfigDataSource : public QDialog {
 public:
  TFrmConfigDataSource(TToolContext& AContext, QWidget* AParent);

  QLineEdit* InpUseIP;
  QLineEdit* InpUsePort;
  QPushButton* BtnSave;

  void BtnSaveClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  TToolContext& FContext;
};

}  // namespace configtool
