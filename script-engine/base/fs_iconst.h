// The script engine's fixed message texts. The parser and the program
// builder raise them while compiling, completed as each comment says, and
// the hosts show the completed text to users unchanged, so every text here
// is exact, grammar included. Constant data; any thread may read it.
#pragma once

#include <string>
#include <string_view>

// Formatted: "%s" is the language name.
inline constexpr std::u16string_view SLangNotFound = u"Language '%s' not found";
inline constexpr std::u16string_view SInvalidLanguage = u"Invalid language definition";
// Completed with fsMessageWithName.
inline constexpr std::u16string_view SIdRedeclared = u"Identifier redeclared: ";
// Completed with fsMessageWithName.
inline constexpr std::u16string_view SUnknownType = u"Unknown type: ";
// Alone for operands; completed with fsIncompatibleTypesMessage for targets.
inline constexpr std::u16string_view SIncompatibleTypes = u"Incompatible types";
// Completed with fsMessageWithName.
inline constexpr std::u16string_view SIdUndeclared = u"Undeclared identifier: ";
// The grammars' text, also for an operator left without its operand.
inline constexpr std::u16string_view SExpressionExpected = u"Expression expected";
inline constexpr std::u16string_view SClassRequired = u"Class type required";
inline constexpr std::u16string_view SIndexRequired = u"Index required";
inline constexpr std::u16string_view SStringError = u"Strings doesn't have properties or methods";
// Formatted: "%s" is the class name.
inline constexpr std::u16string_view SClassError = u"Class %s does not have a default property";
inline constexpr std::u16string_view SArrayRequired = u"Array type required";
inline constexpr std::u16string_view SVarRequired = u"Variable required";
inline constexpr std::u16string_view SNotEnoughParams = u"Not enough actual parameters";
inline constexpr std::u16string_view STooManyParams = u"Too many actual parameters";
inline constexpr std::u16string_view SLeftCantAssigned = u"Left side cannot be assigned to";
inline constexpr std::u16string_view SForError = u"For loop variable must be numeric variable";
// Raised at run time.
inline constexpr std::u16string_view SEventError = u"Event handler must be a procedure";

// Message + "'" + Name + "'", as in "Undeclared identifier: 'x'".
std::u16string fsMessageWithName(std::u16string_view Message, std::u16string_view Name);
// "Incompatible types: 'Target', 'Source'" with the receiving type first.
std::u16string fsIncompatibleTypesMessage(std::u16string_view TargetType, std::u16string_view SourceType);
// SLangNotFound or SClassError with the name in place of "%s".
std::u16string fsFormatMessage(std::u16string_view Message, std::u16string_view Name);
