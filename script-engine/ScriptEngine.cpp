#include "script-engine/ScriptEngine.h"

#include <mutex>

#include "script-engine/builder/fs_iilbuilder.h"
#include "script-engine/libraries/fs_iclassesrtti.h"
#include "script-engine/libraries/fs_isysrtti.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/support/EngineFormat.h"

void fsInitEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The layers below do not know the libraries; this is where they meet.
    if (std::vector<TfsRTTIModuleClass>* modules = fsRTTIModules()) {
      modules->push_back(&TfsSysFunctions::Create);
      modules->push_back(&TFunctions::Create);
    }
    fsInstallCompilerHooks();
    // Once, at start-up: every program using the engine (the script
    // module, the tool's syntax check) formats in the user's locale.
    fsSetFormatSettings(fsLocaleFormatSettings());
  });
}
