// The set-up the window tests share: an installation tree, the tool's
// context on stand-ins that record what the tool runs and shows, and the
// tool's windows (TConfigApp) made on first use, so that a fixture can set
// up more before they exist. Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "config-tool/ui/ConfigApp.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/support/InstallTree.h"

namespace tooltest {

template <class TServices>
class ToolWindowsFixture : public ::testing::Test {
 protected:
  ToolWindowsFixture() : FContext{tooltest::TreePaths(FTree.Root() / "Config"), FServices, FLauncher, FMessages} {
    QtApp<QApplication>();
  }

  configtool::TConfigApp& App() {
    if (!FApp) FApp = std::make_unique<configtool::TConfigApp>(FContext);
    return *FApp;
  }

  testsupport::InstallTree FTree;
  TServices FServices;
  TRecordingLauncher FLauncher;
  TRecordingMessages FMessages;
  configtool::TToolContext FContext;
  std::unique_ptr<configtool::TConfigApp> FApp;
};

}  // namespace tooltest
