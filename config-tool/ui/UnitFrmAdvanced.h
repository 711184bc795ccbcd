// The dialog "Advanced settings": edits the advanced item settings of one
// target item in place. The caller sets Config, New and Kind and shows it
// modally; the pages that matter for the kind are shown. There is no cancel:
// every way of closing copies the fields back into the record, and an
// unticked bound or replace group empties its two fields. One instance
// serves the whole run. Main thread only.
#pragma once

#include <QDialog>
#include <string>

#include "common/UnitProject.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace configtool {

class TFrmAdvanced : public QDialog {
 public:
  explicit TFrmAdvanced(QWidget* AParent);

  // Set by the caller before every showing.
  bool New = false;                // start empty instead of from the record
  std::string Kind;                // "String", "Integer", "Float" or "Boolean"
  PAdvancedItemConfig Config = nullptr;  // must live until the dialog closed

  QTabWidget* PageControl;
  QWidget* TabNormalize;
  QWidget* TabBounds;
  QWidget* TabText;
  QWidget* TabBoolean;
  QLineEdit* InpOffset;
  QLineEdit* InpMultiplier;
  QCheckBox* CBHandleLowerLimit;
  QLineEdit* InpLowerLimitValue;
  QLineEdit* InpLowerLimitSet;
  QCheckBox* CBHandleUpperLimit;
  QLineEdit* InpUpperLimitValue;
  QLineEdit* InpUpperLimitSet;
  QLineEdit* InpPrefix;
  QLineEdit* InpSuffix;
  QCheckBox* CBReplace;
  QLineEdit* InpSearchValue;
  QLineEdit* InpReplaceValue;
  QLineEdit* InpTrue;
  QLineEdit* InpFalse;
  QPushButton* BtnSave;

  void FormShow();
  // Copies the fields into *Config.
  void FormHide();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  // Every way of closing (the button, Escape, the window manager) ends here.
  void done(int AResult) override;
};

}  // namespace configtool
