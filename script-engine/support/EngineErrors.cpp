// The engine's exceptions and their fixed message texts. No shared state.
#include "script-engine/support/EngineErrors.h"

#include <new>
#include <system_error>
#include <utility>

#include "script-engine/support/EngineText.h"

namespace {

// Puts the file name and the system's reason for ErrorNumber into Pattern, in that order, so a
// pattern needs its two %s the same way round.
std::u16string FileErrorText(std::u16string_view Pattern, const std::filesystem::path& FileName,
                             int ErrorNumber) {
  // The generic category reads the number as an errno value; EACCES, for one, gives "Permission
  // denied".
  const std::string reason = std::error_code(ErrorNumber, std::generic_category()).message();
  return fsFormat(Pattern, {fsToUtf16(FileName.string()), fsToUtf16(reason)});
}

}  // namespace

// The base is initialized before FMessage, so the UTF-8 copy is made while AMessage still holds
// its text; only then is it moved.
EfsException::EfsException(std::u16string AMessage)
    : platform::Exception(fsToUtf8(AMessage)), FMessage(std::move(AMessage)) {}

// Only builds the exception; the caller has to throw it.
EfsConvertError EfsConvertError::InvalidInteger(std::u16string_view S) {
  return EfsConvertError(fsFormat(u"'%s' is not a valid integer value", {S}));
}

EfsConvertError EfsConvertError::InvalidFloat(std::u16string_view S) {
  return EfsConvertError(fsFormat(u"'%s' is not a valid floating point value", {S}));
}

EfsConvertError EfsConvertError::InvalidCharCode(std::u16string_view S) {
  return EfsConvertError(fsFormat(u"'%s' is not a valid character code", {S}));
}

EfsListError EfsListError::IndexOutOfBounds(int64_t Index) {
  // The pattern takes text, so the index is converted first: -1 gives "List index out of bounds
  // (-1)".
  return EfsListError(fsFormat(u"List index out of bounds (%s)", {fsIntToStr(Index)}));
}

EfsFOpenError::EfsFOpenError(const std::filesystem::path& FileName, int ErrorNumber)
    : EfsStreamError(FileErrorText(u"Cannot open file \"%s\". %s", FileName, ErrorNumber)) {}

EfsFCreateError::EfsFCreateError(const std::filesystem::path& FileName, int ErrorNumber)
    : EfsStreamError(FileErrorText(u"Cannot create file \"%s\". %s", FileName, ErrorNumber)) {}

EfsReadError::EfsReadError() : EfsStreamError(u"Stream read error") {}

EfsWriteError::EfsWriteError() : EfsStreamError(u"Stream write error") {}

std::u16string fsExceptionMessage(const std::exception& E) {
  // Engine errors return their stored UTF-16 text, sparing a conversion back from what().
  if (const auto* engine = dynamic_cast<const EfsException*>(&E)) return engine->Message();
  return fsToUtf16(E.what());
}

std::u16string fsExceptionClassName(const std::exception& E) {
  // Tested against the platform base, not EfsException, so platform errors raised outside the
  // engine keep their own class names too.
  if (const auto* own = dynamic_cast<const platform::Exception*>(&E)) return fsToUtf16(own->ClassName());
  if (dynamic_cast<const std::bad_alloc*>(&E) != nullptr) return u"EOutOfMemory";
  return u"Exception";
}
