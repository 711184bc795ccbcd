// Completion of the engine's message texts. No shared state.
#include "script-engine/base/fs_iconst.h"

#include "script-engine/support/EngineText.h"

// Turns a fixed message into the text shown to the user, by appending names in apostrophes or by
// filling its placeholder through fsFormat. Names are copied as they are, so an apostrophe inside
// one is not doubled.
std::u16string fsMessageWithName(std::u16string_view Message, std::u16string_view Name) {
  std::u16string out(Message);
  out += u'\'';
  out += Name;
  out += u'\'';
  return out;
}

std::u16string fsIncompatibleTypesMessage(std::u16string_view TargetType, std::u16string_view SourceType) {
  std::u16string out(SIncompatibleTypes);
  out += u": '";
  out += TargetType;
  out += u"', '";
  out += SourceType;
  out += u'\'';
  return out;
}

std::u16string fsFormatMessage(std::u16string_view Message, std::u16string_view Name) {
  return fsFormat(Message, {Name});
}
