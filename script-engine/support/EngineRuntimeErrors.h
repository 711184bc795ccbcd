// The errors that script values, host objects and running scripts raise.
// Each one is an EfsException whose ClassName() is the name a script sees in
// "ExceptionClassName" when it catches it, so the names mirror the classes
// that scripts of this system always saw ("EVariantTypeCastError",
// "EDivByZero", ...). Plain values; any thread may throw and catch them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script-engine/support/EngineErrors.h"

// "Could not convert variant of type (From) into type (To)".
class EfsVariantTypeCastError : public EfsException {
 public:
  using EfsException::EfsException;
  EfsVariantTypeCastError(std::u16string_view FromType, std::u16string_view ToType);
  const char* ClassName() const noexcept override { return "EVariantTypeCastError"; }
};

// "Arithmetic overflow error": an integer result or conversion outside the
// target's range.
class EfsVariantOverflowError : public EfsException {
 public:
  EfsVariantOverflowError();
  const char* ClassName() const noexcept override { return "EVariantOverflowError"; }
};

// "Invalid variant operation": an operation the value kinds do not support
// (arithmetic on arrays or automation objects, ordering them).
class EfsVariantInvalidOpError : public EfsException {
 public:
  EfsVariantInvalidOpError();
  const char* ClassName() const noexcept override { return "EVariantInvalidOpError"; }
};

// "Variant or safe array index out of bounds", also for a wrong number of
// indices.
class EfsVariantBadIndexError : public EfsException {
 public:
  EfsVariantBadIndexError();
  const char* ClassName() const noexcept override { return "EVariantBadIndexError"; }
};

// "Variant is not an array".
class EfsVariantNotAnArrayError : public EfsException {
 public:
  EfsVariantNotAnArrayError();
  const char* ClassName() const noexcept override { return "EVariantNotAnArrayError"; }
};

// "Error creating variant or safe array": bad bounds or too many elements.
class EfsVariantArrayCreateError : public EfsException {
 public:
  EfsVariantArrayCreateError();
  const char* ClassName() const noexcept override { return "EVariantArrayCreateError"; }
};

// "Division by zero": integer div and mod.
class EfsDivByZero : public EfsException {
 public:
  EfsDivByZero();
  const char* ClassName() const noexcept override { return "EDivByZero"; }
};

// "Floating point division by zero".
class EfsZeroDivide : public EfsException {
 public:
  EfsZeroDivide();
  const char* ClassName() const noexcept override { return "EZeroDivide"; }
};

// "Floating point overflow": a finite computation with an infinite result.
class EfsOverflow : public EfsException {
 public:
  EfsOverflow();
  const char* ClassName() const noexcept override { return "EOverflow"; }
};

// "Invalid floating point operation": 0 / 0 and other results without a
// value.
class EfsInvalidOp : public EfsException {
 public:
  EfsInvalidOp();
  const char* ClassName() const noexcept override { return "EInvalidOp"; }
};

// "Range check error": a string index outside the text, an empty text where
// one character is needed.
class EfsRangeError : public EfsException {
 public:
  EfsRangeError();
  const char* ClassName() const noexcept override { return "ERangeError"; }
};

// String-list errors: "List index out of bounds (n)", "Operation not allowed
// on sorted list", "String list does not allow duplicates".
class EfsStringListError : public EfsException {
 public:
  using EfsException::EfsException;
  const char* ClassName() const noexcept override { return "EStringListError"; }
  static EfsStringListError IndexOutOfBounds(int64_t Index);
};

// "Invalid object reference": a script used an object handle that is zero,
// names no live object or an object of another class. "Invalid pointer
// operation": a script freed an object that it does not own.
class EfsInvalidPointer : public EfsException {
 public:
  using EfsException::EfsException;
  const char* ClassName() const noexcept override { return "EInvalidPointer"; }
  static EfsInvalidPointer InvalidObject();
  static EfsInvalidPointer NotOwned();
};

// "Stack overflow": script calls nested deeper than the engine allows.
class EfsStackOverflow : public EfsException {
 public:
  EfsStackOverflow();
  const char* ClassName() const noexcept override { return "EStackOverflow"; }
};

// Automation failures. ErrorCode is the status of the failed call.
class EfsOleSysError : public EfsException {
 public:
  EfsOleSysError(std::u16string AMessage, int32_t AErrorCode);
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// An automation call that the object itself failed, with its own
// description.
class EfsOleException : public EfsOleSysError {
 public:
  using EfsOleSysError::EfsOleSysError;
  const char* ClassName() const noexcept override { return "EOleException"; }
};
