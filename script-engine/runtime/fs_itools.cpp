// Type rules, literal texts, declaration texts, formatting arguments and
// positions. No state of their own.
#include "script-engine/runtime/fs_itools.h"

#include <limits>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineFormat.h"
#include "script-engine/support/EngineText.h"

using enum TfsVarType;

TfsVarType StrToVarType(std::u16string_view TypeName, const TfsScript* Script) {
  // Without a script there is nothing to look in, so "Integer" resolves to the class tag just as
  // an unknown name does.
  if (Script == nullptr) return fvtClass;
  const TfsCustomVariable* item = Script->Find(TypeName);
  return item != nullptr ? item->Typ() : fvtClass;
}

bool ClassesCompatible(std::u16string_view Class1, std::u16string_view Class2, const TfsScript* Script) {
  // Class names mean something only through a script's registrations. Without one, TypesCompatible
  // lets nothing but a Variant into a class place.
  if (Script == nullptr) return false;
  const TfsClassVariable* receiving = Script->FindClass(Class1);
  const TfsClassVariable* supplying = Script->FindClass(Class2);
  // Both lookups must succeed, so two equal names that are not registered still do not match.
  if (receiving == nullptr || supplying == nullptr) return false;
  // The walk goes up from the supplied class. With Class1 TPersistent and Class2 TStringList it
  // reaches the receiver and gives true; with the names swapped it gives false.
  return supplying->ClassRef()->InheritsFrom(receiving->ClassRef());
}

bool TypesCompatible(const TfsTypeRec& Typ1, const TfsTypeRec& Typ2, const TfsScript* Script) {
  const TfsVarType t = Typ2.Typ;
  switch (Typ1.Typ) {
    case fvtInt:
    case fvtInt64:
      // Float is accepted here for both integer tags. AssignCompatible narrows this again for an
      // Integer target.
      return t == fvtInt || t == fvtFloat || t == fvtVariant || t == fvtEnum || t == fvtInt64;
    case fvtBool:
      return t == fvtBool || t == fvtVariant;
    case fvtFloat:
      return t == fvtInt || t == fvtFloat || t == fvtVariant;
    case fvtChar:
    case fvtString:
      return t == fvtChar || t == fvtString || t == fvtVariant;
    case fvtClass:
      return t == fvtVariant || (t == fvtClass && ClassesCompatible(Typ1.TypeName, Typ2.TypeName, Script));
    case fvtArray:
      return t == fvtArray || t == fvtVariant;
    case fvtVariant:
      return true;
    case fvtEnum:
      // Enumerations are compared by the text of their type names alone, so this case needs no
      // Script.
      return t == fvtInt || t == fvtVariant || t == fvtInt64 ||
             (t == fvtEnum && fsSameText(Typ1.TypeName, Typ2.TypeName));
    case fvtConstructor:
      return false;
  }
  return false;
}

bool AssignCompatible(const TfsCustomVariable* Var1, const TfsCustomVariable* Var2, const TfsScript* Script) {
  const TfsTypeRec target{Var1->Typ(), Var1->TypeName()};
  const TfsTypeRec source{Var2->Typ(), Var2->TypeName()};
  // This must come before the general check, which accepts Float for Integer. Only fvtInt is
  // tested, so an Int64 target still goes by the general rule.
  if (target.Typ == fvtInt && source.Typ == fvtFloat) return false;
  return TypesCompatible(target, source, Script);
}

Variant ParserStringToVariant(std::u16string_view S) {
  if (S.empty()) return Variant::Null();
  // The text 'abc' with its quotes has five characters, and substr(1, 3) leaves abc. A lone quote
  // has no inside to cut out, so it gives the empty text instead of a negative length.
  if (S.front() == u'\'') return Variant(S.size() >= 2 ? S.substr(1, S.size() - 2) : std::u16string_view());
  int64_t integer = 0;
  // The integer reading comes first, so "5" becomes an Integer and not a Double; "5.0" falls
  // through to the floating reading.
  if (fsTryStrToInt64(S, integer)) {
    // The value is parsed in 64 bits and then narrowed when it fits: 2147483647 becomes an
    // Integer, 2147483648 stays an Int64.
    if (integer >= std::numeric_limits<int32_t>::min() && integer <= std::numeric_limits<int32_t>::max()) {
      return Variant(static_cast<int32_t>(integer));
    }
    return Variant(integer);
  }
  // The engine's literals always use "."; that is the same as putting the
  // regional separator in its place and reading with the regional rules.
  double value = 0;
  if (!fsTryTextToFloat(S, u'.', value)) throw EfsConvertError::InvalidFloat(S);
  return Variant(value);
}

namespace {

// Reads one declaration from left to right. The position of FParser is the state its methods
// share: each one continues where the one before stopped, so a look ahead has to put the position
// back.
class TDeclarationReader {
 public:
  TDeclarationReader(std::u16string_view Syntax, const TfsScript* Script) : FScript(Script) { FParser.SetText(Syntax); }

  std::unique_ptr<TfsCustomVariable> Read() {
    std::u16string kind = FParser.GetIdent();
    bool isMacro = false;
    // The prefix is cut off so that the rest can be compared as usual: "macrofunction" leaves
    // "function", and its result type is still read.
    if (fsLowerCase(kind).starts_with(u"macro")) {
      isMacro = true;
      kind.erase(0, 5);
    }
    const bool isFunction = fsSameText(kind, u"function");
    const std::u16string name = FParser.GetIdent();
    std::u16string resultType;
    if (isFunction) {
      const std::u16string_view text = FParser.Text();
      // Parameters have colons too, so the result type is sought behind the last one. In "function
      // Copy(s: String): String" that is the colon after the closing bracket.
      const size_t colon = text.rfind(u':');
      if (colon != std::u16string_view::npos) {
        const int32_t saved = FParser.Position();
        // The index found counts from 0 and parser positions count from 1, so adding 2 lands on
        // the character just after the colon.
        FParser.SetPosition(static_cast<int32_t>(colon) + 2);
        resultType = FParser.GetIdent();
        // The parameter list stands before that colon and is still unread, so reading resumes
        // right after the name.
        FParser.SetPosition(saved);
      }
    }
    // For anything but a function resultType is still empty, and the tag is whatever StrToVarType
    // gives for the empty name.
    auto result = std::make_unique<TfsCustomVariable>(name, StrToVarType(resultType, FScript), resultType);
    result->SetIsMacro(isMacro);
    FParser.SkipSpaces();
    if (FParser.GetChar() == u"(") ReadParameters(*result);
    return result;
  }

 private:
  // Each turn of the outer loop reads one group such as "from, count: Integer", and the inner loop
  // gathers its names. The opening bracket has already been consumed by Read.
  void ReadParameters(TfsCustomVariable& Result) {
    for (;;) {
      // Reset for each group, so a "var" applies to the names up to the next semicolon and not
      // beyond.
      bool isVar = false;
      std::vector<std::u16string> names;
      bool ended = false;
      for (;;) {
        const int32_t start = FParser.Position();
        const std::u16string ident = FParser.GetIdent();
        if (fsSameText(ident, u"var")) {
          isVar = true;
        } else if (!ident.empty() && !fsSameText(ident, u"const")) {
          names.push_back(ident);
        }
        FParser.SkipSpaces();
        const std::u16string ch = FParser.GetChar();
        if (ch == u":") {
          ReadTypeAndDefault(Result, names, isVar);
          break;
        }
        if (ch == u")") {
          // Steps back so that the check after the loop meets the bracket again and ends the list.
          // An empty list "()" comes this way and adds no parameter.
          FParser.SetPosition(FParser.Position() - 1);
          break;
        }
        // A text that ends or stops making sense ends the list.
        if (FParser.Position() == start) {
          ended = true;
          break;
        }
      }
      if (ended) return;
      FParser.SkipSpaces();
      // Only a semicolon leads to another group; a closing bracket or anything else ends the list.
      if (FParser.GetChar() != u";") return;
    }
  }

  void ReadTypeAndDefault(TfsCustomVariable& Result, const std::vector<std::u16string>& Names, bool IsVar) {
    const std::u16string typeName = FParser.GetIdent();
    bool hasDefault = false;
    Variant defaultValue = Variant::Null();
    FParser.SkipSpaces();
    // Remembered because testing for "=" may consume the character the caller needs next, the ";"
    // or ")" after a type without a default.
    const int32_t beforeEquals = FParser.Position();
    if (FParser.GetChar() == u"=") {
      hasDefault = true;
      // The forms are tried in turn: number, quoted text, signed number, then name. An empty
      // result means that the form was not there.
      std::u16string text = FParser.GetNumber();
      if (text.empty()) text = FParser.GetString();
      if (text.empty()) {
        FParser.SkipSpaces();
        const int32_t beforeSign = FParser.Position();
        if (FParser.GetChar() == u"-") {
          const std::u16string number = FParser.GetNumber();
          if (number.empty()) {
            FParser.SetPosition(beforeSign);
          } else {
            // The sign is joined to the digits again, so "= -1" reaches ParserStringToVariant as
            // "-1" and becomes the Integer -1.
            text = u"-" + number;
          }
        } else {
          FParser.SetPosition(beforeSign);
        }
      }
      if (!text.empty()) {
        defaultValue = ParserStringToVariant(text);
      } else {
        const std::u16string ident = FParser.GetIdent();
        TfsCustomVariable* item = FScript != nullptr && !ident.empty() ? FScript->Find(ident) : nullptr;
        // The item's value is read now, while the declaration is parsed. A name that is not found
        // gives Null, yet hasDefault stays set and the parameter is still optional.
        defaultValue = item != nullptr ? item->GetValue() : Variant::Null();
      }
    } else {
      FParser.SetPosition(beforeEquals);
    }
    const TfsVarType typ = StrToVarType(typeName, FScript);
    for (size_t i = 0; i < Names.size(); ++i) {
      const bool last = i + 1 == Names.size();
      auto param = std::make_unique<TfsParamItem>(Names[i], typ, typeName, last && hasDefault, IsVar);
      if (last && hasDefault) param->SetDefValue(defaultValue);
      Result.AddParam(std::move(param));
    }
  }

  TfsParser FParser;
  const TfsScript* FScript;
};

// Allows one sign and then digits only, so a form such as "$1F" is refused before the conversion.
// The conversion itself still decides whether the number fits 32 bits.
bool TryDecimal(std::u16string_view S, int32_t& Value) {
  if (S.empty()) return false;
  size_t i = S.front() == u'-' || S.front() == u'+' ? 1 : 0;
  // A sign without digits is no number.
  if (i == S.size()) return false;
  for (size_t j = i; j < S.size(); ++j) {
    if (S[j] < u'0' || S[j] > u'9') return false;
  }
  return fsTryStrToInt(S, Value);
}

}  // namespace

std::unique_ptr<TfsCustomVariable> ParseMethodSyntax(std::u16string_view Syntax, const TfsScript* Script) {
  TDeclarationReader reader(Syntax, Script);
  return reader.Read();
}

std::vector<TfsVarRec> VariantToVarRec(const Variant& V) {
  std::vector<TfsVarRec> out;
  const int32_t high = V.ArrayHighBound(1);
  // A high bound of -1, an empty array, skips the loop and gives an empty list.
  for (int32_t i = 0; i <= high; ++i) {
    const Variant element = V.GetElement(std::span<const int32_t>(&i, 1));
    TfsVarRec rec;
    switch (element.VarType()) {
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
        rec.Kind = TfsVarRecKind::vtInteger;
        rec.VInteger = element.AsInteger();
        break;
      case varLongWord:
        rec.Kind = TfsVarRecKind::vtInteger;
        // Read as 64 bits to keep the upper half of the range, then the same 32 bits are taken as
        // signed: 4294967295 becomes -1.
        rec.VInteger = static_cast<int32_t>(static_cast<uint32_t>(element.AsInt64()));
        break;
      case varSingle:
      case varDouble:
      case varCurrency:
      case varDate:
        rec.Kind = TfsVarRecKind::vtExtended;
        rec.VExtended = element.AsDouble();
        break;
      case varBoolean:
        rec.Kind = TfsVarRecKind::vtBoolean;
        rec.VBoolean = element.AsBoolean();
        break;
      case varInt64:
        rec.Kind = TfsVarRecKind::vtInt64;
        rec.VInt64 = element.AsInt64();
        break;
      case varUString:
        rec.Kind = TfsVarRecKind::vtUnicodeString;
        rec.VText = element.AsString();
        break;
      default:
        // An element without a matching kind still produces a record, so the arguments after it
        // keep their positions.
        rec.Kind = TfsVarRecKind::vtInteger;
        rec.VInteger = 0;
        break;
    }
    out.push_back(std::move(rec));
  }
  return out;
}

TPoint fsPosToPoint(std::u16string_view ErrorPos) {
  // Handled first, because TryDecimal refuses an empty text and the call would raise.
  if (ErrorPos.empty()) return TPoint{0, 0};
  const size_t colon = ErrorPos.find(u':');
  // Without a colon the whole text is the line and the column is empty, so "12" raises for the
  // column. "12:5" gives Y = 12 and X = 5.
  const std::u16string_view line = ErrorPos.substr(0, colon);
  const std::u16string_view column =
      colon == std::u16string_view::npos ? std::u16string_view() : ErrorPos.substr(colon + 1, 255);
  TPoint point;
  if (!TryDecimal(line, point.Y)) throw EfsConvertError::InvalidInteger(line);
  if (!TryDecimal(column, point.X)) throw EfsConvertError::InvalidInteger(column);
  return point;
}
