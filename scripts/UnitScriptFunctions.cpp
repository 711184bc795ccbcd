// The host-function declarations, registered from one table.
#include "scripts/UnitScriptFunctions.h"

namespace {

struct TDeclaration {
  const char16_t* Syntax;
  const char16_t* Category;
};

// The texts are what scripts and the syntax check see: parameter names and
// types define what the callback receives, so they stay word for word.
constexpr TDeclaration Declarations[] = {
    {u"function GetUnixTime: Int64;", u"System"},
    {u"procedure Log(ALine: String);", u"Other"},
    {u"function WriteInt(VarName: String; ValueI: Int64): Boolean;", u"Variables"},
    {u"function WriteIntQuality(VarName: String; ValueI: Int64; var Quality: Word; var TimeStamp: Int64): Boolean;",
     u"Variables"},
    {u"function WriteFloat(VarName: String; ValueD: Double): Boolean;", u"Variables"},
    {u"function WriteFloatQuality(VarName: String; ValueD: Double; var Quality: Word; var TimeStamp: Int64): Boolean;",
     u"Variables"},
    {u"function WriteStr(VarName: String; ValueS: String): Boolean;", u"Variables"},
    {u"function WriteStrQuality(VarName: String; ValueS: String; var Quality: Word; var TimeStamp: Int64): Boolean;",
     u"Variables"},
    {u"function WriteBool(VarName: String; ValueB: Boolean): Boolean;", u"Variables"},
    {u"function WriteBoolQuality(VarName: String; ValueB: Boolean; var Quality: Word; var TimeStamp: Int64): "
     u"Boolean;",
     u"Variables"},
    {u"function ReadInt(VarName: String): Int64;", u"Variables"},
    {u"function ReadIntQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): Int64;", u"Variables"},
    {u"function ReadFloat(VarName: String): Double;", u"Variables"},
    {u"function ReadFloatQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): Double;", u"Variables"},
    {u"function ReadStr(VarName: String): String;", u"Variables"},
    {u"function ReadStrQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): String;", u"Variables"},
    {u"function ReadBool(VarName: String): Boolean;", u"Variables"},
    {u"function ReadBoolQuality(VarName: String; var Quality: Word; var TimeStamp: Int64): Boolean;", u"Variables"},
};

}  // namespace

void AddMethods(TfsScript& Scripter, const TfsCallMethodEvent& CallMethod) {
  // Descriptions stay empty: the engine then uses the name.
  for (const TDeclaration& d : Declarations) Scripter.AddMethod(d.Syntax, CallMethod, d.Category);
}

void AddVariablesMain(TfsScript& /*Scripter*/) {}
