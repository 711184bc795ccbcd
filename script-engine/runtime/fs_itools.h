// Type rules and engine tools shared by the builder, the expression
// evaluator, the object model and the libraries: type name to tag, the
// compatibility of a value with a receiving place, literal texts of the
// intermediate form to values, declaration texts of registered functions
// to items, formatting arguments, and position texts to points.
//
// No state of their own; a program and everything registered in it serve
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/support/EngineVariant.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/base/fs_iparser.h"

// One side of a type check: the tag and, for classes and enumerations, the
// type name. The first of two is always the receiving side.
struct TfsTypeRec {
  TfsVarType Typ = TfsVarType::fvtVariant;
  std::u16string TypeName;
};

// The tag of the item Script finds under TypeName (types, classes, ...);
// fvtClass when none is found, the empty name included.
TfsVarType StrToVarType(std::u16string_view TypeName, const TfsScript* Script);

// Both names registered classes, and Class2 is Class1 or derives from it.
bool ClassesCompatible(std::u16string_view Class1, std::u16string_view Class2, const TfsScript* Script);

// Whether a value of Typ2 may go where Typ1 is expected:
//   Integer, Int64 <- Integer, Float, Variant, Enum, Int64
//   Boolean        <- Boolean, Variant
//   Float          <- Integer, Float, Variant
//   Char, String   <- Char, String, Variant
//   Class          <- Variant; Class when ClassesCompatible
//   Array          <- Array, Variant
//   Variant        <- everything
//   Enum           <- Integer, Variant, Int64; Enum of the same name
//   Constructor    <- nothing
bool TypesCompatible(const TfsTypeRec& Typ1, const TfsTypeRec& Typ2, const TfsScript* Script);

// TypesCompatible of the two items' tags and type names, Var1 receiving;
// in addition an Integer target never takes a Float value.
bool AssignCompatible(const TfsCustomVariable* Var1, const TfsCustomVariable* Var2, const TfsScript* Script);

// A literal text of the intermediate form or of a declared default: the
// empty text is Null; a text in single quotes is the text between them; an
// integer text (decimal or "$" hexadecimal, optional sign) is an Integer,
// or an Int64 outside the Integer range; otherwise a floating text with "."
// is a Double. Raises EfsConvertError "'S' is not a valid floating point
// value" for anything else.
Variant ParserStringToVariant(std::u16string_view S);

// One declaration in the PascalScript header form, such as
// "function Copy(s: String; from, count: Integer): String" or
// "procedure Inc(var i: Integer; incr: Integer = 1)", as a new item: its
// name, result type name (empty for anything but a function) and tag,
// macro flag (kind word "macro..."), and one parameter per declared name
// with type, tag, var flag and, for the last name of a group with "= x",
// the optional flag and default value (a literal, or the value of the item
// Script finds under a name such as True or nil). Type names are looked up
// through Script (may be nullptr: every type is then a class). Malformed
// texts give whatever was read before the fault.
std::unique_ptr<TfsCustomVariable> ParseMethodSyntax(std::u16string_view Syntax, const TfsScript* Script);

// A formatting argument, as the Format routine takes them.
enum class TfsVarRecKind : uint8_t {
  vtInteger,
  vtBoolean,
  vtExtended,
  vtWideString,
  vtVariant,
  vtInt64,
  vtUnicodeString
};

struct TfsVarRec {
  TfsVarRecKind Kind = TfsVarRecKind::vtInteger;
  int32_t VInteger = 0;
  bool VBoolean = false;
  double VExtended = 0;
  int64_t VInt64 = 0;
  std::u16string VText;
  Variant VVariant;
};

// One argument per element of a one-dimensional array from index 0 to the
// high bound: integer kinds as integers, Single, Double, Currency and Date
// as floats, Boolean, Int64, text; any other element (Empty, Null,
// automation object, array) as the integer 0. Raises the array errors of
// the value type for a value that is no such array.
std::vector<TfsVarRec> VariantToVarRec(const Variant& V);

// "line:column" to (X = column, Y = line); the empty text gives (0, 0).
// Raises EfsConvertError when either part is not a decimal integer.
TPoint fsPosToPoint(std::u16string_view ErrorPos);
