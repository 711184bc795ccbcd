// The modal dialog "Install service": the kind, the instance name (letters
// and digits only, filtered on every edit) and notes; "Install service"
// creates the instance folder and installs the service through the launcher.
// Kept for the whole run; main thread only.
#pragma once

#include <QDialog>

#include "config-tool/core/ToolContext.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace configtool {

class TFrmInstallService : public QDialog {
 public:
  TFrmInstallService(TToolContext& AContext, QWidget* AParent);

  // False only after an instance was installed by the last showing.
  bool Aborted = true;

  QComboBox* ComboType;
  QLineEdit* InpInstanceName;
  QPlainTextEdit* TxtNotes;
  QPushButton* BtnInstall;
  QPushButton* BtnCancel;

  // Clears the dialog for a new showing (kinds whose program folder exists).
  void FormShow();
  void InpInstanceNameChange();
  void BtnInstallClick();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void reject() override;

 private:
  TToolContext& FContext;
};

}  // namespace configtool
