// The two server browse dialogs: "Browse OPC servers" (TFrmOpcBrowse, the
// OPC DA servers of a computer, for the Input OPC and Target OPC frames) and
// the OPC UA discovery dialog (TFrmOpcUaBrowse, the servers an OPC UA
// discovery endpoint knows, for the Input OPC UA and Target OPC UA frames).
// Both list on "Browse", empty the list whenever the address changes (so no
// row of another address can be applied), enable "Apply selected" only with
// a row selected, and close with `Aborted` true on "Abort" or Escape. A
// failed listing is shown as an error and leaves the list empty. Kept for
// the whole run and borrowed by the frames, so what the user left in a
// dialog outlives the frame that opened it. Modal; main thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "config-tool/core/OpcServerBrowse.h"
#include "config-tool/core/ToolContext.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace configtool {

// What both dialogs share: the server list and the three buttons below it.
class TServerBrowseDialog : public QDialog {
 public:
  // True unless the last showing ended with "Apply selected".
  bool Aborted = true;

  QTreeWidget* LVServers;
  QPushButton* BtnBrowse;
  QPushButton* BtnAbort;
  QPushButton* BtnApply;

  // Lists the servers of the address the inputs name.
  void BtnBrowseClick();
  // Takes the selected row and closes; nothing without a selection.
  void BtnApplyClick();
  void InpHostChange();

 protected:
  TServerBrowseDialog(TOpcServerLister& ALister, TMessageSink& AMessages, QWidget* AParent);
  // Lays out the address inputs above the list.
  void BuildLayout(QWidget* AAddressRow, const QStringList& AColumns);
  // Starts a showing: `Aborted`, "Apply selected" off, the list empty.
  void ResetForShow();
  // The rows of the address the inputs name; raises platform::Exception.
  virtual std::vector<TOpcServerRow> ListServers() = 0;
  virtual void AddRow(const TOpcServerRow& ARow) = 0;
  virtual void ApplyRow(int ARow) = 0;

  TOpcServerLister& FLister;

 private:
  TMessageSink& FMessages;
};

class TFrmOpcBrowse : public TServerBrowseDialog {
 public:
  TFrmOpcBrowse(TOpcServerLister& ALister, TMessageSink& AMessages, QWidget* AParent);

  // Set by "Apply selected": the row's server and class identifier and the
  // host as typed in the dialog.
  std::string ServerName;
  std::string ServerClassID;
  std::string ServerHost;

  // The caller sets the host before showing.
  QLineEdit* InpHost;

  // Lists at once when the host is not empty.
  void FormShow();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  std::vector<TOpcServerRow> ListServers() override;
  void AddRow(const TOpcServerRow& ARow) override;
  void ApplyRow(int ARow) override;
};

class TFrmOpcUaBrowse : public TServerBrowseDialog {
 public:
  TFrmOpcUaBrowse(TOpcServerLister& ALister, TMessageSink& AMessages, QWidget* AParent);

  // Set by "Apply selected": the row's endpoint URL.
  std::string ServerURL;

  QLineEdit* InpHost;
  QLineEdit* InpPort;

  // Starts at "localhost" and "4840" each time; lists nothing until
  // "Browse".
  void FormShow();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  std::vector<TOpcServerRow> ListServers() override;
  void AddRow(const TOpcServerRow& ARow) override;
  void ApplyRow(int ARow) override;
};

}  // namespace configtool
