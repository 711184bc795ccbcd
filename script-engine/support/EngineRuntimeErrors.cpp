// Fixed texts of the run-time errors. No shared state.
#include "script-engine/support/EngineRuntimeErrors.h"

#include <utility>

#include "script-engine/support/EngineText.h"

// Binds each run-time error class to its message text, so throwing code supplies only what varies:
// the two type names, the list index, or the message and code of EfsOleSysError.
EfsVariantTypeCastError::EfsVariantTypeCastError(std::u16string_view FromType, std::u16string_view ToType)
    : EfsException(fsFormat(u"Could not convert variant of type (%s) into type (%s)", {FromType, ToType})) {}

EfsVariantOverflowError::EfsVariantOverflowError() : EfsException(u"Arithmetic overflow error") {}

EfsVariantInvalidOpError::EfsVariantInvalidOpError() : EfsException(u"Invalid variant operation") {}

EfsVariantBadIndexError::EfsVariantBadIndexError() : EfsException(u"Variant or safe array index out of bounds") {}

EfsVariantNotAnArrayError::EfsVariantNotAnArrayError() : EfsException(u"Variant is not an array") {}

EfsVariantArrayCreateError::EfsVariantArrayCreateError() : EfsException(u"Error creating variant or safe array") {}

EfsDivByZero::EfsDivByZero() : EfsException(u"Division by zero") {}

EfsZeroDivide::EfsZeroDivide() : EfsException(u"Floating point division by zero") {}

EfsOverflow::EfsOverflow() : EfsException(u"Floating point overflow") {}

EfsInvalidOp::EfsInvalidOp() : EfsException(u"Invalid floating point operation") {}

EfsRangeError::EfsRangeError() : EfsException(u"Range check error") {}

// Builds the exception and returns it by value; nothing is raised until the caller throws the
// result.
EfsStringListError EfsStringListError::IndexOutOfBounds(int64_t Index) {
  // The index becomes text first because the placeholder is %s; being signed, -1 is reported as
  // "(-1)".
  return EfsStringListError(fsFormat(u"List index out of bounds (%s)", {fsIntToStr(Index)}));
}

// Shares its type with NotOwned, so one handler catches both and only the text tells them apart.
EfsInvalidPointer EfsInvalidPointer::InvalidObject() { return EfsInvalidPointer(u"Invalid object reference"); }

EfsInvalidPointer EfsInvalidPointer::NotOwned() { return EfsInvalidPointer(u"Invalid pointer operation"); }

EfsStackOverflow::EfsStackOverflow() : EfsException(u"Stack overflow") {}

// The code is stored beside the message and not added to it, so a caller wanting it visible must
// put it in AMessage.
EfsOleSysError::EfsOleSysError(std::u16string AMessage, int32_t AErrorCode)
    : EfsException(std::move(AMessage)), FErrorCode(AErrorCode) {}
