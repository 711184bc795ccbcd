// What the four OPC frames share: the group "OPC Connection" in its two
// forms (an OPC DA server by name and host with "Browse OPC servers", or an
// OPC UA endpoint with login and the discovery dialog), the inputs' group
// "OPC Read" (interval, quality flag, filter) and the task dialog of both
// OPC targets. Main thread only.
#pragma once

#include <QGroupBox>

#include <memory>
#include <string>

#include "common/UnitProject.h"
#include "config-tool/core/OpcSettings.h"
#include "config-tool/ui/SettingsFrame.h"
#include "config-tool/ui/StoredPasswordEdit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace configtool {

class TFrmAdvanced;
class TFrmOpcBrowse;
class TFrmOpcUaBrowse;

// "Server name:", "Host:" and "Browse": the host goes into the browse
// dialog, and an applied server brings back its name and the host as typed
// there.
class TOpcServerGroup : public QGroupBox {
 public:
  TOpcServerGroup(TConfigApp& AApp, QWidget* AParent);

  QLineEdit* InpServerName;
  QLineEdit* InpHost;
  QPushButton* BtnBrowse;

  void BtnBrowseClick();
  TFrmOpcBrowse* FrmOpcBrowse() const { return FBrowse; }

 private:
  TConfigApp& FApp;
  TFrmOpcBrowse* FBrowse;
};

// "URL:", "User name:", "Password:" (TStoredPasswordEdit) and "Browse".
class TOpcUaLoginGroup : public QGroupBox {
 public:
  TOpcUaLoginGroup(TConfigApp& AApp, QWidget* AParent);

  QLineEdit* InpURL;
  QLineEdit* InpUser;
  TStoredPasswordEdit* InpPassword;
  QPushButton* BtnBrowse;

  // From and into the settings of either OPC UA kind.
  template <class TSettings>
  void Load(const TSettings& ASettings) {
    Load(ASettings.URL, ASettings.User, ASettings.Password);
  }
  template <class TSettings>
  void Get(TSettings& ASettings) const {
    ASettings.URL = URL();
    ASettings.User = User();
    ASettings.Password = Password();
  }
  void Load(const std::string& AURL, const std::string& AUser, const TStoredPassword& APassword);
  std::string URL() const;
  std::string User() const;
  const TStoredPassword& Password() const { return InpPassword->Password(); }

  // The discovery dialog; an applied server's endpoint goes into "URL:".
  void BtnBrowseClick();
  TFrmOpcUaBrowse* FrmOpcUaBrowse() const { return FBrowse; }

 private:
  TConfigApp& FApp;
  TFrmOpcUaBrowse* FBrowse;
};

// "Interval: [ms]" (the box the frame passes in), "Only if Quality is GOOD"
// and the filter, one mask per line, kept in the encoding it was read in.
class TOpcReadGroup : public QGroupBox {
 public:
  TOpcReadGroup(QSpinBox* AInterval, QWidget* AParent);

  QCheckBox* CBQualityGOOD;
  QPlainTextEdit* TxtFilter;

  // "Filter.TXT" of the instance (OpcFilterFile) as the frame read it.
  void ShowFilter(const TMemoFile& AFilter);
  TTextFile FilterFile() const;

 private:
  TTextEncoding FFilterEncoding = TTextEncoding::Utf8;
};

// "Edit task" of both OPC targets: "Variable name: (Input)", "Variable
// kind:", "OPC Variable name: (Output)" and "Advanced", which edits
// AdvancedConfig with the advanced settings dialog.
class TOpcTargetEditTask : public TRecordTaskDialog<TOpcTargetTaskRecord> {
 public:
  TOpcTargetEditTask(TConfigApp& AApp, QWidget* AParent);

  TAdvancedItemConfig AdvancedConfig;

  QLineEdit* InpVariable;
  QComboBox* ComboKind;
  QLineEdit* InpVariableOut;
  QPushButton* BtnAdvanced;

  // A kind that is not in the list leaves the list's choice as it is.
  void SetTask(const TOpcTargetTask& ATask) override;
  TOpcTargetTask GetTask() const override;
  void ClearInputs() override;
  void BtnAdvancedClick();

 private:
  TConfigApp& FApp;
};

class TFrmTargetOpcEditTask : public TOpcTargetEditTask {
 public:
  TFrmTargetOpcEditTask(TConfigApp& AApp, QWidget* AParent);
};

class TFrmTargetOpcUaEditTask : public TOpcTargetEditTask {
 public:
  TFrmTargetOpcUaEditTask(TConfigApp& AApp, QWidget* AParent);
};

}  // namespace configtool
