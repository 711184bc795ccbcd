// ZOMA_Config: the configuration tool. The single-instance guard comes
// before the application object; a second copy ends at once, silently.
#include <QApplication>
#include <unistd.h>

#include <iostream>

#include "config-tool/core/ToolContext.h"
#include "config-tool/core/UnitJustOne.h"
#include "config-tool/ui/ConfigApp.h"
#include "config-tool/ui/UnitFrmMain.h"
#include "platform/Files.h"

// Builds the tool's objects from the bottom up, since each constructor needs the ones before it:
// the paths go to the launcher, the context takes all four, and the windows take the context. As
// locals of main they outlast the event loop and are destroyed in reverse order, the windows
// first.
int main(int argc, char** argv) {
  const configtool::TJustOne guard;
  if (guard.AnotherCopyRuns()) return 0;
  // A warning does not end the start; no window exists yet to show it.
  if (!guard.Warning().empty()) std::cerr << guard.Warning() << std::endl;

  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmora");
  QApplication::setApplicationDisplayName("Velmora");

  const configtool::TToolPaths paths(platform::ProgramDir());
  configtool::TSystemctlBackend services;
  configtool::TProcessLauncherRunner launcher(paths, ::geteuid() == 0);
  configtool::TQtMessageSink messages;
  configtool::TToolContext context{paths, services, launcher, messages};
  configtool::TConfigApp windows(context);
  windows.FrmMain->show();
  return QApplication::exec();
}
