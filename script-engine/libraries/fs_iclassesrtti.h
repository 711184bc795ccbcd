// The class library module: the general classes scripts may create and
// use (TObject, TPersistent, TCollectionItem, TCollection, TList, TStrings,
// TStringList, TStream, TFileStream, TMemoryStream, TComponent) and the
// engine's XML classes (TfsXMLItem, TfsXMLDocument), with the file-mode and
// seek-origin constants and the enumerations TDuplicates and
// TPrinterOrientation. Registered into the global unit after the system
// library.
//
// Objects are handles (EngineClasses.h): every member checks its object
// before use, and files named by scripts are opened by the file-access gate
// (EngineFileAccess.h). The module keeps no state; objects serve the thread
// that runs the script.
#pragma once

#include <memory>

#include "script-engine/runtime/fs_iinterpreter.h"

class TFunctions : public TfsRTTIModule {
 public:
  // Registers everything into AScript.
  explicit TFunctions(TfsScript* AScript);
  // The module class for fsRTTIModules.
  static std::unique_ptr<TfsRTTIModule> Create(TfsScript* AScript);
};
