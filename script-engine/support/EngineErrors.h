// The script engine's exceptions. Every failure the engine raises derives
// from EfsException (and so from platform::Exception): its message is engine
// text, and ClassName() is the class name a script sees in
// "ExceptionClassName" when it catches the error ("Exception",
// "EConvertError", ...). what() holds the same message as UTF-8 for the rest
// of the system. Exceptions are plain values; any thread may throw and catch
// them.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Exception.h"

class EfsException : public platform::Exception {
 public:
  explicit EfsException(std::u16string AMessage);
  const std::u16string& Message() const noexcept { return FMessage; }
  const char* ClassName() const noexcept override { return "Exception"; }

 private:
  std::u16string FMessage;
};

// A text that does not convert to the number or character asked for.
class EfsConvertError : public EfsException {
 public:
  using EfsException::EfsException;
  const char* ClassName() const noexcept override { return "EConvertError"; }

  // "'S' is not a valid integer value"
  static EfsConvertError InvalidInteger(std::u16string_view S);
  // "'S' is not a valid floating point value"
  static EfsConvertError InvalidFloat(std::u16string_view S);
  // "'S' is not a valid character code": a number outside 0..U+10FFFF or in
  // the surrogate range where one character was asked for.
  static EfsConvertError InvalidCharCode(std::u16string_view S);
};

// An index outside a list.
class EfsListError : public EfsException {
 public:
  using EfsException::EfsException;
  const char* ClassName() const noexcept override { return "EListError"; }

  // "List index out of bounds (Index)"
  static EfsListError IndexOutOfBounds(int64_t Index);
};

class EfsStreamError : public EfsException {
 public:
  using EfsException::EfsException;
  const char* ClassName() const noexcept override { return "EStreamError"; }
};

// "Cannot open file "<name>". <reason>"
class EfsFOpenError : public EfsStreamError {
 public:
  EfsFOpenError(const std::filesystem::path& FileName, int ErrorNumber);
  const char* ClassName() const noexcept override { return "EFOpenError"; }
};

// "Cannot create file "<name>". <reason>"
class EfsFCreateError : public EfsStreamError {
 public:
  EfsFCreateError(const std::filesystem::path& FileName, int ErrorNumber);
  const char* ClassName() const noexcept override { return "EFCreateError"; }
};

// "Stream read error": fewer bytes than required, or the system failed a read.
class EfsReadError : public EfsStreamError {
 public:
  EfsReadError();
  const char* ClassName() const noexcept override { return "EReadError"; }
};

// "Stream write error": fewer bytes written than required.
class EfsWriteError : public EfsStreamError {
 public:
  EfsWriteError();
  const char* ClassName() const noexcept override { return "EWriteError"; }
};

// What a script sees of any caught exception: the engine text of its message
// and its class name (platform::Exception::ClassName(); "EOutOfMemory" for
// an allocation failure; "Exception" for anything else).
std::u16string fsExceptionMessage(const std::exception& E);
std::u16string fsExceptionClassName(const std::exception& E);
