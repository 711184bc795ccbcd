// Helpers for the value and object-model tests: a value or a raised engine
// error as one comparable text ("Integer 3", "!EDivByZero: Division by
// zero"), and a guard that restores the format settings. Single-threaded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "script-engine/libraries/fs_isysrtti.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineFormat.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/support/EngineVariant.h"

namespace valuetest {

inline std::string S(std::u16string_view Text) { return fsToUtf8(Text); }
inline std::u16string U(std::string_view Utf8) { return fsToUtf16(Utf8); }

inline std::string Text(const Variant& V) { return S(fsVarDebugText(V)); }

// The value's debug text, or "!" + class name + ": " + message of the
// engine error it raised.
inline std::string Outcome(const std::function<Variant()>& Compute) {
  try {
    return Text(Compute());
  } catch (const EfsException& e) {
    return std::string("!") + e.ClassName() + ": " + S(e.Message());
  }
}

// The same for a computation that yields a C++ value printed by the caller.
template <class F>
std::string Raised(F&& Compute) {
  try {
    Compute();
    return "no error";
  } catch (const EfsException& e) {
    return std::string("!") + e.ClassName() + ": " + S(e.Message());
  }
}

// A unit with the system library only (types, constants, functions) and
// no classes, for tests that register classes of their own the way the
// class library does. Made once, never freed (like the global unit).
inline TfsScript* SystemOnlyUnit() {
  static TfsScript* unit = [] {
    auto* script = new TfsScript();
    script->SetAddedBy(fsAddedByLibrary());
    script->Add(u"", TfsSysFunctions::Create(script));
    script->SetAddedBy(nullptr);
    return script;
  }();
  return unit;
}

class TFormatGuard {
 public:
  TFormatGuard() : FSaved(fsFormatSettings()) {}
  ~TFormatGuard() { fsSetFormatSettings(FSaved); }
  TFormatGuard(const TFormatGuard&) = delete;
  TFormatGuard& operator=(const TFormatGuard&) = delete;

 private:
  TfsFormatSettings FSaved;
};

}  // namespace valuetest
