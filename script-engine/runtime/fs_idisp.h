// Late-bound automation calls: TfsOLEHelper turns one link of a designator
// chain into a call on the automation object that the link before it holds
// (a property read, a method call with arguments, a property assignment).
// The builder makes one helper per member name when a chain's previous link
// holds an automation object, usually while binding the chain at its first
// use; each has one untyped parameter per argument written in the script.
//
// Runs on the thread that runs the script.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "script-engine/runtime/fs_iinterpreter.h"

// Arguments of one call at most (the argument block's size); more raise
// "Too many actual parameters".
inline constexpr int32_t fsMaxDispatchArgs = 64;

class TfsOLEHelper : public TfsCustomHelper {
 public:
  // The member name as written; tag Variant, no type name.
  explicit TfsOLEHelper(std::u16string_view AName);

  // A read or a method call: the arguments with flag method, with property
  // get as well when a result is wanted (NeedResult).
  Variant GetValue() override;
  // A property assignment (possibly indexed): the arguments followed by
  // Value, as property put, or put by reference when Value is itself an
  // automation object.
  void SetValue(const Variant& Value) override;

  // The call on the object in ParentValue (EVariantTypeCastError for
  // anything else): the member's id by name, the arguments last first, the
  // put id as named argument for puts. A failure raises EfsOleSysError
  // "OLE error XXXXXXXX: <name>: <status text>" followed by the object's
  // source, description and help file lines when it gave them.
  Variant DispatchInvoke(std::span<const Variant> ParamArray, uint16_t Flags);
};
