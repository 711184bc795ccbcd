// The tiny host of the builder tests: a program under the global unit with
// one registered procedure, Print, that records every call's argument as
// text. Compile and Run go from source text through the installed compiler
// hooks, as a host does. And a small automation object. Single-threaded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/support/EngineAutomation.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/support/EngineVariant.h"
#include "script-engine/runtime/fs_iinterpreter.h"

namespace buildertest {

inline std::string S(std::u16string_view Text) { return fsToUtf8(Text); }
inline std::u16string U(std::string_view Utf8) { return fsToUtf16(Utf8); }

class TTestHost {
 public:
  TTestHost() { FProgram.SetParent(fsGlobalUnit()); }

  // Clears the program, registers Print and compiles Source in Language.
  bool Compile(std::u16string_view Language, std::string_view Source) {
    FProgram.Clear();
    FProgram.SetSyntaxType(Language);
    FProgram.Lines().SetText(U(Source));
    FProgram.AddMethod(u"procedure Print(Value: Variant)",
                       [this](TObject*, TClass, const std::u16string&, Variant& Params) {
                         const int32_t index = 0;
                         const Variant v = Params.GetElement({&index, 1});
                         Output.push_back(v.IsNull() ? "Null" : S(v.AsString()));
                         return Variant();
                       });
    if (Prepare) Prepare(FProgram);
    return FProgram.Compile();
  }

  // "message at line:column" (and " in unit" for a unit) of the last
  // compile, or "ok".
  std::string CompileError() const {
    if (FProgram.ErrorMsg().empty()) return "ok";
    std::string text = S(FProgram.ErrorMsg()) + " at " + S(FProgram.ErrorPos());
    if (!FProgram.ErrorUnit().empty()) text += " in " + S(FProgram.ErrorUnit());
    return text;
  }

  // Compiles and runs; the printed lines joined by "|", or the compile
  // error, or "raised: message" for a run-time error.
  std::string Run(std::u16string_view Language, std::string_view Source) {
    Output.clear();
    if (!Compile(Language, Source)) return "compile: " + CompileError();
    try {
      FProgram.Execute();
    } catch (const EfsException& e) {
      return Joined() + (Output.empty() ? "" : "|") + "raised: " + S(e.Message());
    }
    return Joined();
  }

  std::string Joined() const {
    std::string text;
    for (const std::string& line : Output) text += (text.empty() ? "" : "|") + line;
    return text;
  }

  TfsScript FProgram;
  std::vector<std::string> Output;
  // Registers host items after Print, before each compile.
  std::function<void(TfsScript&)> Prepare;
};

// A program and what TTestHost::Run gives for it.
struct TRunCase {
  const char16_t* Language;
  const char* Source;
  const char* Expected;  // the printed lines joined by "|", or the error as Run gives it
};

inline void RunTable(TTestHost& Host, const std::vector<TRunCase>& Cases) {
  for (const TRunCase& c : Cases) {
    EXPECT_EQ(Host.Run(c.Language, c.Source), c.Expected) << S(c.Language) << ": " << c.Source;
  }
}

// "Value" (property) and "Add(n)" (adds n to Value and returns it).
class TAccumulator : public TfsAutomationObject {
 public:
  int32_t GetIDsOfNames(std::u16string_view Name, int32_t& DispId) override {
    DispId = fsSameText(Name, u"Value") ? 1 : fsSameText(Name, u"Add") ? 2 : 0;
    return DispId == 0 ? fsDispUnknownName : fsAutomationOk;
  }
  int32_t Invoke(int32_t DispId, uint16_t Flags, TfsDispParams& Params, Variant* Result, TfsExcepInfo&) override {
    if (DispId == 1 && (Flags & fsDispatchPropertyPut) != 0) {
      FValue = Params.Args[0];
    } else if (DispId == 1) {
      if (Result != nullptr) *Result = FValue;
    } else if (DispId == 2 && Params.Args.size() == 1) {
      FValue = FValue + Params.Args[0];
      if (Result != nullptr) *Result = FValue;
    } else {
      return fsDispBadParamCount;
    }
    return fsAutomationOk;
  }

 private:
  Variant FValue = Variant(0);
};

}  // namespace buildertest
