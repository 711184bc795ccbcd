// The one exception base class of the system, and the conversion error that
// number and text parsers raise. Any thread may throw and catch them.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Every failure the system raises carries a message text; ClassName() is the
// name logs and scripts show for it.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
};

// A text that does not convert to the number or value asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EConvertError"; }
};

}  // namespace platform
