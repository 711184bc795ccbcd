// Calls into the libraries as a running script would: the registered
// helper is found by name, its parameters receive the arguments (0-based,
// missing optional ones their defaults), and reading it runs the bound
// routine through the call protocol. Outcomes are texts ("Integer 3",
// "!EConvertError: ...") so tables can compare them. Single-threaded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script-engine/runtime/fs_iinterpreter.h"
#include "tests/script-engine/ValueTestSupport.h"

namespace libtest {

using valuetest::Outcome;
using valuetest::S;
using valuetest::Text;

inline Variant Invoke(TfsCustomHelper& Helper, TfsScript& Program, const Variant& Object,
                      const std::vector<Variant>& Args, TfsCustomVariable* ParentRef = nullptr) {
  for (int32_t i = 0; i < Helper.Count(); ++i) {
    TfsParamItem* p = Helper.Params(i);
    p->SetValue(static_cast<size_t>(i) < Args.size() ? Args[static_cast<size_t>(i)] : p->DefValue());
  }
  Helper.SetParentRef(ParentRef);
  Helper.SetParentValue(Object);
  Helper.SetProgram(&Program);
  return Helper.GetValue();
}

// A library function of the global unit.
inline TfsMethodHelper& Function(std::u16string_view Name) {
  auto* helper = dynamic_cast<TfsMethodHelper*>(fsGlobalUnit()->Find(Name));
  if (helper == nullptr) throw std::runtime_error("no library function " + S(Name));
  return *helper;
}

inline Variant Call(std::u16string_view Name, const std::vector<Variant>& Args = {}) {
  return Invoke(Function(Name), *fsGlobalUnit(), Variant::Null(), Args);
}

// The outcome text of a call.
inline std::string Eval(std::u16string_view Name, const std::vector<Variant>& Args = {}) {
  return Outcome([&] { return Call(Name, Args); });
}

// Argument Index of the last call of Name (var results).
inline Variant VarResult(std::u16string_view Name, int32_t Index) { return Function(Name).Params(Index)->GetValue(); }

inline Variant Array(const std::vector<Variant>& Items) { return Variant::ArrayOf(Items); }

// A host program below the global unit: the objects its calls make are
// owned on its behalf and released by Clear.
class TScriptObjects : public ::testing::Test {
 protected:
  TScriptObjects() { FProgram.SetParent(fsGlobalUnit()); }
  ~TScriptObjects() override { FProgram.Clear(); }

  TfsClassVariable& Class(std::u16string_view Name) {
    TfsClassVariable* c = FProgram.FindClass(Name);
    if (c == nullptr) throw std::runtime_error("no class " + S(Name));
    return *c;
  }
  TfsCustomHelper& Member(std::u16string_view ClassName, std::u16string_view Name) {
    TfsCustomHelper* m = Class(ClassName).Find(Name);
    if (m == nullptr) throw std::runtime_error("no member " + S(Name));
    return *m;
  }

  // ClassName.Create(Args), as the designator evaluates it.
  Variant New(std::u16string_view ClassName, const std::vector<Variant>& Args = {}) {
    TfsClassVariable& c = Class(ClassName);
    return Invoke(Member(ClassName, u"Create"), FProgram, c.GetValue(), Args, &c);
  }
  // Object.Name(Args) or a property read, with the member looked up in
  // ClassName.
  Variant Call(std::u16string_view ClassName, const Variant& Object, std::u16string_view Name,
               const std::vector<Variant>& Args = {}) {
    return Invoke(Member(ClassName, Name), FProgram, Object, Args);
  }
  std::string Try(std::u16string_view ClassName, const Variant& Object, std::u16string_view Name,
                  const std::vector<Variant>& Args = {}) {
    return Outcome([&] { return Call(ClassName, Object, Name, Args); });
  }
  // Object.Name[Index] := Value, or Object.Name := Value without index.
  void Set(std::u16string_view ClassName, const Variant& Object, std::u16string_view Name,
           const std::vector<Variant>& Index, const Variant& Value) {
    TfsCustomHelper& m = Member(ClassName, Name);
    for (size_t i = 0; i < Index.size(); ++i) m.Params(static_cast<int32_t>(i))->SetValue(Index[i]);
    m.SetParentRef(nullptr);
    m.SetParentValue(Object);
    m.SetProgram(&FProgram);
    m.SetValue(Value);
  }
  // The var argument Index of the last call of the member.
  Variant VarResult(std::u16string_view ClassName, std::u16string_view Name, int32_t Index) {
    return Member(ClassName, Name).Params(Index)->GetValue();
  }

  TfsScript FProgram;
};

}  // namespace libtest
