// The compile glue: TfsScript reaches the parser and the builder only
// through the hooks installed here, so the runtime knows neither.
#include <mutex>
#include <optional>
#include <utility>

#include "script-engine/builder/fs_iilbuilder.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/base/fs_xml.h"
#include "script-engine/frontend/fs_iilparser.h"
#include "script-engine/frontend/fs_ilanguages.h"

namespace {

// The program object as the parser sees it.
class TScriptParserHost : public TfsILParserHost {
 public:
  explicit TScriptParserHost(TfsScript& AScript) : FScript(AScript) {}
  void SetErrorMsg(std::u16string_view Value) override { FScript.SetErrorMsg(Value); }
  void SetErrorPos(std::u16string_view Value) override { FScript.SetErrorPos(Value); }
  void SetErrorUnit(std::u16string_view Value) override { FScript.SetErrorUnit(Value); }
  bool ExtendedCharset() const override { return FScript.ExtendedCharset(); }
  std::vector<std::u16string> IncludeFolders() const override {
    std::vector<std::u16string> folders;
    for (int32_t i = 0; i < FScript.IncludePath().Count(); ++i) folders.push_back(FScript.IncludePath().Strings(i));
    return folders;
  }
  bool GetUnit(std::u16string_view UnitName, std::u16string& Text) override {
    if (!FScript.OnGetUnit()) return false;
    FScript.OnGetUnit()(&FScript, std::u16string(UnitName), Text);
    return true;
  }

 private:
  TfsScript& FScript;
};

// The language a program's text is read in: a language line chooses it over
// SyntaxType, by the parser's own rule.
std::u16string LanguageOf(const TfsScript& Script, std::u16string_view Text) {
  if (std::optional<TfsLanguageLine> line = fsLanguageLine(Text)) return line->Name;
  return Script.SyntaxType();
}

bool MakeIL(TfsScript& Script, TfsXMLDocument& IL) {
  TScriptParserHost host(Script);
  TfsILParser parser(&host);
  parser.SelectLanguage(Script.SyntaxType());
  const bool ok = parser.MakeILScript(Script.Lines().Text());
  if (!ok) return false;
  TfsXMLItem* from = parser.ILScript().Root();
  TfsXMLItem* to = IL.Root();
  to->Clear();
  to->SetName(from->Name());
  to->SetText(from->Text());
  // Moved, not copied: the children change parents in order.
  while (from->Count() > 0) to->AddItem(from->Items(0));
  return true;
}

bool ParseIL(TfsScript& Script, TfsXMLDocument& IL) {
  TScriptParserHost host(Script);
  TfsILParser parser(&host);
  const std::u16string text = Script.Lines().Text();
  parser.SelectLanguage(LanguageOf(Script, text));
  TfsILBuilder builder(Script, parser.Grammar(), parser.NeedDeclareVars(), text);
  return builder.ParseILScript(*IL.Root());
}

// Runs Step with a builder for the program that Program belongs to, as the
// compilation had it.
template <class TStep>
auto WithRunTimeBuilder(TfsScript& Program, TStep Step) {
  // The program that was compiled: procedures' local programs carry no
  // language or text of their own.
  auto& root = const_cast<TfsScript&>(*Program.ObjectOwner());
  TScriptParserHost host(root);
  TfsILParser parser(&host);
  const std::u16string text = root.Lines().Text();
  parser.SelectLanguage(LanguageOf(root, text));
  TfsILBuilder builder(root, parser.Grammar(), parser.NeedDeclareVars(), text);
  return Step(builder);
}

std::unique_ptr<TfsDesignator> BuildDesignator(TfsScript& Program, const TfsXMLItem& Source) {
  return WithRunTimeBuilder(Program, [&](TfsILBuilder& Builder) { return Builder.BuildDesignator(Source, &Program); });
}

int32_t ContinueDesignator(TfsDesignator& Designator, const TfsXMLItem& Source, int32_t Next, const Variant& Value) {
  return WithRunTimeBuilder(*Designator.Program(), [&](TfsILBuilder& Builder) {
    return Builder.ContinueDesignator(Source, Designator, Next, Value);
  });
}

}  // namespace

void fsInstallCompilerHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    TfsCompilerHooks hooks;
    hooks.MakeILScript = MakeIL;
    hooks.ParseILScript = ParseIL;
    hooks.BuildDesignator = BuildDesignator;
    hooks.ContinueDesignator = ContinueDesignator;
    fsSetCompilerHooks(std::move(hooks));
  });
}
