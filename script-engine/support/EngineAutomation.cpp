// The programmatic-identifier registry and the status texts. The registry is
// guarded by one mutex; factories run outside it.
#include "script-engine/support/EngineAutomation.h"

#include <map>
#include <mutex>

#include "script-engine/support/EngineRuntimeErrors.h"
#include "script-engine/support/EngineText.h"

namespace {

// Classes is read and changed only while Lock is held. Every access passes the identifier through
// fsUpperCase first; a key stored in another form would not be found.
struct TRegistry {
  std::mutex Lock;
  std::map<std::u16string, TfsAutomationFactory> Classes;  // upper-case identifier
};

TRegistry& Registry() {
  // Never destroyed: objects may be created while other statics go away.
  static auto* registry = new TRegistry;
  return *registry;
}

}  // namespace

std::u16string fsAutomationErrorText(int32_t Status) {
  switch (Status) {
    case fsAutomationOk:
      return u"The operation completed successfully.";
    case fsDispMemberNotFound:
      return u"Member not found.";
    case fsDispTypeMismatch:
      return u"Type mismatch.";
    case fsDispUnknownName:
      return u"Unknown name.";
    case fsDispNoNamedArgs:
      return u"Does not support named arguments.";
    case fsDispBadVarType:
      return u"Bad variable type.";
    case fsDispException:
      return u"Exception occurred.";
    case fsDispBadParamCount:
      return u"Invalid number of parameters.";
    case fsDispParamNotOptional:
      return u"Parameter not optional.";
    case fsClassStringInvalid:
      return u"Invalid class string";
    default:
      return u"Unspecified error";
  }
}

void fsRegisterAutomationClass(std::u16string_view ProgID, TfsAutomationFactory Factory) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  // The index operator adds the entry or overwrites it, so registering an identifier again puts
  // the new factory in place of the old one.
  registry.Classes[fsUpperCase(ProgID)] = std::move(Factory);
}

void fsUnregisterAutomationClass(std::u16string_view ProgID) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  // Erasing an identifier that is not registered does nothing.
  registry.Classes.erase(fsUpperCase(ProgID));
}

TfsAutomationPtr fsCreateAutomationObject(std::u16string_view ProgID) {
  TfsAutomationFactory factory;
  {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    const auto it = registry.Classes.find(fsUpperCase(ProgID));
    // The factory is copied under the lock and called after it is released. It may therefore use
    // the registry itself without locking the mutex twice, and a concurrent unregister cannot
    // destroy it during the call.
    if (it != registry.Classes.end()) factory = it->second;
  }
  TfsAutomationPtr object = factory ? factory() : TfsAutomationPtr();
  // An unknown identifier leaves factory empty and object null, so it ends in the same error as a
  // factory that gives nothing.
  if (!object) throw EfsOleSysError(fsAutomationErrorText(fsClassStringInvalid), fsClassStringInvalid);
  return object;
}
