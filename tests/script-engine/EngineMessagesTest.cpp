// The engine's message texts are shown to users unchanged, so they are
// checked byte for byte, together with the forms they are completed to.
// Single-threaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script-engine/support/EngineText.h"
#include "script-engine/base/fs_iconst.h"

namespace {

// The first test pairs each message constant with its full text, and the second checks the
// functions that fill in names. There are two kinds of text. Those ending in a colon and a blank
// get the quoted name appended by fsMessageWithName, so the trailing blank is part of the text.
// Those holding "%s" have it replaced by fsFormatMessage, which adds no quotes of its own.
TEST(EngineMessages, TextsByteForByte) {
  const std::vector<std::pair<std::u16string_view, const char*>> texts = {
      {SLangNotFound, "Language '%s' not found"},
      {SInvalidLanguage, "Invalid language definition"},
      {SIdRedeclared, "Identifier redeclared: "},
      {SUnknownType, "Unknown type: "},
      {SIncompatibleTypes, "Incompatible types"},
      {SIdUndeclared, "Undeclared identifier: "},
      {SClassRequired, "Class type required"},
      {SIndexRequired, "Index required"},
      {SStringError, "Strings doesn't have properties or methods"},
      {SClassError, "Class %s does not have a default property"},
      {SArrayRequired, "Array type required"},
      {SVarRequired, "Variable required"},
      {SNotEnoughParams, "Not enough actual parameters"},
      {STooManyParams, "Too many actual parameters"},
      {SLeftCantAssigned, "Left side cannot be assigned to"},
      {SForError, "For loop variable must be numeric variable"},
      {SEventError, "Event handler must be a procedure"},
  };
  // The constants are UTF-16 and the expected texts are narrow strings, so they are converted
  // before the comparison.
  for (const auto& [text, expected] : texts) EXPECT_EQ(fsToUtf8(text), expected);
}

TEST(EngineMessages, CompletedForms) {
  EXPECT_EQ(fsMessageWithName(SIdUndeclared, u"x"), u"Undeclared identifier: 'x'");
  // The name goes beyond ASCII to show that it is passed through unchanged.
  EXPECT_EQ(fsMessageWithName(SIdRedeclared, u"Größe"), u"Identifier redeclared: 'Größe'");
  EXPECT_EQ(fsMessageWithName(SUnknownType, u"TFoo"), u"Unknown type: 'TFoo'");
  EXPECT_EQ(fsIncompatibleTypesMessage(u"Integer", u"String"), u"Incompatible types: 'Integer', 'String'");
  EXPECT_EQ(fsFormatMessage(SLangNotFound, u"Cobol"), u"Language 'Cobol' not found");
  EXPECT_EQ(fsFormatMessage(SClassError, u"TList"), u"Class TList does not have a default property");
  // A name holding "%s" is not expanded again.
  EXPECT_EQ(fsFormatMessage(SLangNotFound, u"%s"), u"Language '%s' not found");
}

}  // namespace
