// The windows that live for the whole run, created once in a fixed order
// (the main window first) and destroyed with the application object, and
// the message sink that shows the tool's messages in message boxes. Main
// thread only.
#pragma once

#include <memory>

#include "config-tool/core/ToolContext.h"

namespace configtool {

class TFrmMain;
class TFrmInstallService;
class TFrmServiceManager;
class TFrmAdvanced;
class TFrmLogViewer;
class TFrmDataView;
class TFrmConfigDataSource;
class TFrmConfigDataStore;
class TFrmOpcBrowse;
class TFrmOpcUaBrowse;
class TFrmInputModbusTcpEditTask;
class TFrmInputMySqlEditTask;
class TFrmInputWeihenstephanEditTask;
class TFrmInputWeihenstephanXml;
class TFrmTargetMySqlEditTask;
class TFrmTargetOpcEditTask;
class TFrmTargetOpcUaEditTask;

class TQtMessageSink : public TMessageSink {
 public:
  void ShowMessage(const std::string& AText) override;
  void ShowError(const std::string& AText) override;
};

class TConfigApp {
 public:
  explicit TConfigApp(TToolContext& AContext);
  ~TConfigApp();
  TConfigApp(const TConfigApp&) = delete;
  TConfigApp& operator=(const TConfigApp&) = delete;

  TToolContext& Context;
  // The dialogs are children of the main window and go with it. The frames
  // borrow the browse and task dialogs, which so keep what the user left in
  // them when another instance is selected.
  TFrmMain* FrmMain = nullptr;
  TFrmOpcBrowse* FrmOpcBrowse = nullptr;
  TFrmAdvanced* FrmAdvanced = nullptr;
  TFrmLogViewer* FrmLogViewer = nullptr;
  TFrmDataView* FrmDataView = nullptr;
  TFrmInstallService* FrmInstallService = nullptr;
  TFrmConfigDataSource* FrmConfigDataSource = nullptr;
  TFrmConfigDataStore* FrmConfigDataStore = nullptr;
  TFrmOpcUaBrowse* FrmOpcUaBrowse = nullptr;
  TFrmInputModbusTcpEditTask* FrmInputModbusTcpEditTask = nullptr;
  TFrmInputMySqlEditTask* FrmInputMySqlEditTask = nullptr;
  TFrmInputWeihenstephanEditTask* FrmInputWeihenstephanEditTask = nullptr;
  TFrmInputWeihenstephanXml* FrmInputWeihenstephanXml = nullptr;
  TFrmTargetMySqlEditTask* FrmTargetMySqlEditTask = nullptr;
  TFrmTargetOpcEditTask* FrmTargetOpcEditTask = nullptr;
  TFrmTargetOpcUaEditTask* FrmTargetOpcUaEditTask = nullptr;
  TFrmServiceManager* FrmServiceManager = nullptr;

 private:
  std::unique_ptr<TFrmMain> FMain;
};

}  // namespace configtool
