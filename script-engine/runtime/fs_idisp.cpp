// Automation calls of designator links. Runs on the script's thread.
#include "script-engine/runtime/fs_idisp.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "script-engine/base/fs_iconst.h"
#include "script-engine/runtime/ScopeExit.h"
#include "script-engine/support/EngineAutomation.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "script-engine/support/EngineText.h"

namespace {

// The cast makes a negative status print as its unsigned bit pattern: -2147352573 gives
// "80020003". Eight digits and the terminating zero fill the buffer exactly.
std::u16string Hex8(int32_t Status) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", static_cast<uint32_t>(Status));
  return fsToUtf16(buffer);
}

}  // namespace

TfsOLEHelper::TfsOLEHelper(std::u16string_view AName) : TfsCustomHelper(AName, TfsVarType::fvtVariant, u"") {}

// FParentValue must hold the object before each call, since it is reset to Null on every way out,
// including an argument or the call itself throwing.
Variant TfsOLEHelper::GetValue() {
  // The object is not kept beyond the call.
  const TScopeExit release([this] { FParentValue = Variant::Null(); });
  const int32_t count = Count();
  std::vector<Variant> params;
  params.reserve(static_cast<size_t>(count));
  // Arguments are evaluated left to right before DispatchInvoke looks at the object, so their side
  // effects happen even when FParentValue turns out to hold none.
  for (int32_t i = 0; i < count; ++i) params.push_back(Params(i)->GetValue());
  return DispatchInvoke(params, fsDispatchMethod);
}

void TfsOLEHelper::SetValue(const Variant& Value) {
  const TScopeExit release([this] { FParentValue = Variant::Null(); });
  const int32_t count = Count();
  std::vector<Variant> params;
  params.reserve(static_cast<size_t>(count) + 1);
  for (int32_t i = 0; i < count; ++i) params.push_back(Params(i)->GetValue());
  // Value has to come last: DispatchInvoke reverses the list, which puts it first.
  params.push_back(Value);
  DispatchInvoke(params, Value.IsDispatch() ? fsDispatchPropertyPutRef : fsDispatchPropertyPut);
}

Variant TfsOLEHelper::DispatchInvoke(std::span<const Variant> ParamArray, uint16_t Flags) {
  TfsAutomationObject* object = FParentValue.AsDispatch();
  // Hold the object for the call even if the script drops it meanwhile.
  const TfsAutomationPtr hold(object);
  // For an assignment the assigned value counts too, leaving room for 63 indexes.
  if (static_cast<int64_t>(ParamArray.size()) > fsMaxDispatchArgs) throw EfsException(std::u16string(STooManyParams));
  // An unknown name leaves the id unknown; the call reports it.
  int32_t dispId = fsDispIdUnknown;
  (void)object->GetIDsOfNames(FName, dispId);

  TfsDispParams params;
  // Indexes 1, 2 and the value 5 become 5, 2, 1. Named arguments pair with the front of Args, so
  // the single put id below names the 5 and the indexes stay positional.
  params.Args.assign(ParamArray.rbegin(), ParamArray.rend());
  const bool put = (Flags & (fsDispatchPropertyPut | fsDispatchPropertyPutRef)) != 0;
  if (put) params.NamedArgs.push_back(fsDispIdPropertyPut);
  Variant result;
  Variant* resultPtr = nullptr;
  // Without a result pointer, result stays as constructed and is what a successful call returns.
  if (FNeedResult && !put) {
    resultPtr = &result;
    if (Flags == fsDispatchMethod) Flags = fsDispatchMethod | fsDispatchPropertyGet;
  }
  TfsExcepInfo info;
  const int32_t status = object->Invoke(dispId, Flags, params, resultPtr, info);
  if (status == fsAutomationOk) return result;

  // The status goes into the text as hex and separately into the exception as a number.
  std::u16string message = u"OLE error " + Hex8(status) + u": " + FName + u": " + fsAutomationErrorText(status);
  if (!info.Source.empty()) message += u"\r\nSource        ::  " + info.Source;
  if (!info.Description.empty()) message += u"\r\nDescription ::  " + info.Description;
  if (!info.HelpFile.empty()) message += u"\r\nHelp File     ::  " + info.HelpFile;
  throw EfsOleSysError(std::move(message), status);
}
