// Registrations of the system library module and the message sink, the
// one shared state here (under its lock).
#include "script-engine/libraries/fs_isysrtti.h"

#include <mutex>
#include <utility>

#include "script-engine/support/EngineVariant.h"

using enum TfsVarType;

TfsSysFunctions::TfsSysFunctions(TfsScript* AScript) : TfsRTTIModule(AScript) {
  TfsScript& s = *AScript;
  // Types, in registration order.
  for (const char16_t* name : {u"Byte", u"Word", u"Integer"}) s.AddType(name, fvtInt);
  s.AddType(u"Int64", fvtInt64);
  for (const char16_t* name : {u"Longint", u"Cardinal", u"TColor", u"TAlphaColor"}) s.AddType(name, fvtInt);
  s.AddType(u"Boolean", fvtBool);
  for (const char16_t* name :
       {u"Real", u"Single", u"Double", u"Extended", u"Currency", u"TDate", u"TTime", u"TDateTime"}) {
    s.AddType(name, fvtFloat);
  }
  s.AddType(u"Char", fvtChar);
  s.AddType(u"String", fvtString);
  s.AddType(u"Variant", fvtVariant);
  s.AddType(u"Pointer", fvtVariant);
  s.AddType(u"Array", fvtArray);
  s.AddType(u"Constructor", fvtConstructor);

  s.AddConst(u"True", u"Boolean", Variant(true));
  s.AddConst(u"False", u"Boolean", Variant(false));
  s.AddConst(u"nil", u"Variant", Variant(0));
  s.AddConst(u"Null", u"Variant", Variant::Null());

  s.Add(u"__StringHelper", std::make_unique<TfsStringHelper>());
  s.Add(u"__ArrayHelper", std::make_unique<TfsArrayHelper>(u"__ArrayHelper", -1, fvtVariant, u""));

  s.AddVariable(u"ExceptionClassName", u"String", Variant(std::u16string_view()));
  s.AddVariable(u"ExceptionMessage", u"String", Variant(std::u16string_view()));

  // The variant kind codes, as VarType returns them and VarArrayCreate
  // takes them.
  static constexpr std::pair<const char16_t*, int32_t> kKinds[] = {
      {u"varEmpty", varEmpty},       {u"varNull", varNull},         {u"varSmallint", varSmallint},
      {u"varInteger", varInteger},   {u"varSingle", varSingle},     {u"varDouble", varDouble},
      {u"varCurrency", varCurrency}, {u"varDate", varDate},         {u"varOleStr", varOleStr},
      {u"varDispatch", varDispatch}, {u"varError", varError},       {u"varBoolean", varBoolean},
      {u"varVariant", varVariant},   {u"varUnknown", varUnknown},   {u"varShortInt", varShortInt},
      {u"varByte", varByte},         {u"varWord", varWord},         {u"varLongWord", varLongWord},
      {u"varInt64", varInt64},       {u"varStrArg", varStrArg},     {u"varString", varString},
      {u"varAny", varAny},           {u"varTypeMask", varTypeMask}, {u"varArray", varArray},
      {u"varByRef", varByRef}};
  for (const auto& [name, code] : kKinds) s.AddConst(name, u"Integer", Variant(code));
}

std::unique_ptr<TfsRTTIModule> TfsSysFunctions::Create(TfsScript* AScript) {
  return std::make_unique<TfsSysFunctions>(AScript);
}

namespace {

struct TMessageSink {
  std::mutex Lock;
  TfsMessageSink Sink;
};

TMessageSink& MessageSink() {
  static auto* sink = new TMessageSink;
  return *sink;
}

}  // namespace

void fsSetMessageSink(TfsMessageSink Sink) {
  TMessageSink& state = MessageSink();
  std::lock_guard lock(state.Lock);
  state.Sink = std::move(Sink);
}

void fsShowMessage(std::u16string_view Text) {
  TfsMessageSink sink;
  {
    TMessageSink& state = MessageSink();
    std::lock_guard lock(state.Lock);
    sink = state.Sink;
  }
  if (sink) sink(std::u16string(Text));
}
