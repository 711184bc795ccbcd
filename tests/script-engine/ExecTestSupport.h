// Helpers for the execution tests: they build expressions, designators and
// statements through the same constructors and calls the program builder
// uses, from short texts. An expression text is a blank-separated sequence
// of items, in the order the intermediate form lists them:
//   12, 1.5, 'text'      constants (read as literals are)
//   name                 a designator of the item the program finds (a
//                        variable, a constant, a class, a function without
//                        arguments)
//   + - * / = <> < > <= >= ( ) div mod and or xor not shl shr in is strcat
//   unminus              operators, passed on in lower case
//   [ 1 , 3 .. 5 ]       a set: elements separated by ",", ".." a range
// Each item's position is "1:<column of the item in the text>", so error
// positions point into the text. Single-threaded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script-engine/base/fs_iconst.h"
#include "script-engine/base/fs_xml.h"
#include "script-engine/runtime/fs_idisp.h"
#include "script-engine/runtime/fs_iexpression.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/runtime/fs_itools.h"
#include "script-engine/support/EngineErrors.h"
#include "tests/script-engine/ValueTestSupport.h"

namespace exectest {

using namespace valuetest;
using enum TfsVarType;

inline std::u16string Pos(int32_t Column) { return u"1:" + fsIntToStr(Column); }

// A designator as the builder finishes it: links, Finalize, and a plain
// variable, string element or array element moved into its shortcut class.
inline std::unique_ptr<TfsDesignator> Finish(std::unique_ptr<TfsDesignator> D) {
  D->Finalize();
  std::unique_ptr<TfsDesignator> shortcut;
  switch (D->Kind()) {
    case TfsDesignatorKind::dkVariable:
      shortcut = std::make_unique<TfsVariableDesignator>(D->Program());
      break;
    case TfsDesignatorKind::dkStringArray:
      shortcut = std::make_unique<TfsStringDesignator>(D->Program());
      break;
    case TfsDesignatorKind::dkArray:
      shortcut = std::make_unique<TfsArrayDesignator>(D->Program());
      break;
    case TfsDesignatorKind::dkOther:
      return D;
  }
  shortcut->Borrow(D.get());
  return shortcut;
}

// A one-link designator of Item.
inline std::unique_ptr<TfsDesignator> Ref(TfsScript& Program, TfsCustomVariable* Item) {
  auto d = std::make_unique<TfsDesignator>(&Program);
  d->AddItem(Item, u"1:1");
  return Finish(std::move(d));
}

// A designator of Item called with the given argument expressions.
inline std::unique_ptr<TfsDesignator> Call(TfsScript& Program, TfsCustomVariable* Item,
                                           std::vector<std::unique_ptr<TfsCustomVariable>> Args) {
  auto d = std::make_unique<TfsDesignator>(&Program);
  TfsDesignatorItem* link = d->AddItem(Item, u"1:1");
  for (auto& arg : Args) link->Add(std::move(arg));
  return Finish(std::move(d));
}

class TExprText {
 public:
  TExprText(TfsScript& Program, std::u16string_view Text) : FProgram(Program), FText(Text) {}

  // The finished expression, or nullptr with the reported position in
  // ErrorPos.
  std::unique_ptr<TfsExpression> Build(std::u16string* ErrorPos = nullptr) {
    auto e = std::make_unique<TfsExpression>(&FProgram);
    e->SetSource(FText);
    FPos = 0;
    std::u16string token;
    int32_t column = 0;
    while (Next(token, column)) {
      e->SetSourcePos(Pos(column));
      if (token == u"[") {
        e->AddSet(ReadSet());
        continue;
      }
      AddItem(*e, token);
    }
    const std::u16string error = e->Finalize();
    if (ErrorPos != nullptr) *ErrorPos = error;
    if (!error.empty()) return nullptr;
    return e;
  }

  static bool IsOperator(std::u16string_view T) {
    for (const char16_t* op : {u"+", u"-", u"*", u"/", u"=", u"<>", u"<", u">", u"<=", u">=", u"(", u")", u"div",
                               u"mod", u"and", u"or", u"xor", u"not", u"shl", u"shr", u"in", u"is", u"strcat",
                               u"unminus"}) {
      if (T == op) return true;
    }
    return false;
  }

  bool Next(std::u16string& Token, int32_t& Column) {
    while (FPos < FText.size() && FText[FPos] == u' ') ++FPos;
    if (FPos >= FText.size()) return false;
    Column = static_cast<int32_t>(FPos) + 1;
    if (FText[FPos] == u'\'') {
      const size_t end = FText.find(u'\'', FPos + 1);
      Token = FText.substr(FPos, end - FPos + 1);
      FPos = end + 1;
      return true;
    }
    size_t end = FText.find(u' ', FPos);
    if (end == std::u16string::npos) end = FText.size();
    Token = FText.substr(FPos, end - FPos);
    FPos = end;
    return true;
  }

  std::unique_ptr<TfsCustomVariable> Operand(const std::u16string& Token) {
    TExprText one(FProgram, Token);
    return one.Build();
  }

  // The set of a text such as "1 , 3 .. 5 ]" (the rest after "[").
  std::unique_ptr<TfsSetExpression> ReadSet() {
    auto set = std::make_unique<TfsSetExpression>();
    std::u16string token;
    int32_t column = 0;
    while (Next(token, column) && token != u"]") {
      if (token == u",") continue;
      if (token == u"..") {
        set->AddRange();
        continue;
      }
      set->AddElement(Operand(token));
    }
    return set;
  }

  void AddItem(TfsExpression& E, const std::u16string& Token) {
    if (IsOperator(Token)) {
      E.AddOperator(Token);
    } else if (Token[0] == u'\'' || (Token[0] >= u'0' && Token[0] <= u'9') || Token[0] == u'$') {
      E.AddConst(ParserStringToVariant(Token));
    } else {
      TfsCustomVariable* item = FProgram.Find(Token);
      if (item == nullptr) throw EfsException(fsMessageWithName(SIdUndeclared, Token));
      E.AddDesignator(Ref(FProgram, item));
    }
  }

 private:
  TfsScript& FProgram;
  std::u16string FText;
  size_t FPos = 0;
};

inline std::unique_ptr<TfsExpression> Expr(TfsScript& Program, std::u16string_view Text) {
  std::u16string error;
  std::unique_ptr<TfsExpression> e = TExprText(Program, Text).Build(&error);
  EXPECT_TRUE(error.empty()) << S(Text) << ": error at " << S(error);
  return e;
}

using TStmt = std::unique_ptr<TfsStatement>;
using TBody = std::vector<TStmt>;

inline std::pair<std::u16string, TBody> Sel(std::u16string_view Set, TBody Branch) {
  return {std::u16string(Set), std::move(Branch)};
}

template <class... T>
TBody Body(T... Statements) {
  TBody body;
  (body.push_back(std::move(Statements)), ...);
  return body;
}

inline void Fill(TfsStatement* List, TBody Statements) {
  for (TStmt& s : Statements) List->Add(std::move(s));
}

// Statements of one program as the builder makes them; each gets the next
// line number ("<n>:1") unless a line is given with At.
class TB {
 public:
  explicit TB(TfsScript& AProgram) : P(AProgram) {}

  TB& At(int32_t LineN) {
    FLine = LineN - 1;
    return *this;
  }
  std::u16string NextPos() { return fsIntToStr(++FLine) + u":1"; }

  // name := text, the class chosen by the expression's Optimize.
  TStmt Let(const char16_t* Name, std::u16string_view Text) {
    const std::u16string pos = NextPos();
    TfsCustomVariable* target = P.Find(Name);
    EXPECT_NE(target, nullptr) << S(Name);
    std::unique_ptr<TfsDesignator> d = Ref(P, target);
    std::unique_ptr<TfsExpression> e = Expr(P, Text);
    return Assignment(pos, std::move(d), std::move(e));
  }
  TStmt Assignment(const std::u16string& Pos, std::unique_ptr<TfsDesignator> D, std::unique_ptr<TfsExpression> E) {
    const std::u16string op = E->Optimize(D.get());
    std::unique_ptr<TfsAssignmentStmt> s;
    switch (op[0]) {
      case u'*':
        s = std::make_unique<TfsAssignMulStmt>(&P, u"", Pos);
        break;
      case u'+':
        s = std::make_unique<TfsAssignPlusStmt>(&P, u"", Pos);
        break;
      case u'-':
        s = std::make_unique<TfsAssignMinusStmt>(&P, u"", Pos);
        break;
      case u'/':
        s = std::make_unique<TfsAssignDivStmt>(&P, u"", Pos);
        break;
      default:
        s = std::make_unique<TfsAssignmentStmt>(&P, u"", Pos);
        break;
    }
    s->SetDesignator(std::move(D));
    s->SetExpression(std::move(E));
    s->Optimize();
    return s;
  }
  TStmt If(std::u16string_view Cond, TBody Then, TBody Else = {}) {
    auto s = std::make_unique<TfsIfStmt>(&P, u"", NextPos());
    s->SetCondition(Expr(P, Cond));
    Fill(s.get(), std::move(Then));
    Fill(s->ElseStmt(), std::move(Else));
    return s;
  }
  TStmt While(std::u16string_view Cond, TBody Loop) {
    auto s = std::make_unique<TfsWhileStmt>(&P, u"", NextPos());
    s->SetCondition(Expr(P, Cond));
    Fill(s.get(), std::move(Loop));
    return s;
  }
  TStmt Repeat(TBody Loop, std::u16string_view Cond, bool Inverse = false) {
    auto s = std::make_unique<TfsRepeatStmt>(&P, u"", NextPos());
    Fill(s.get(), std::move(Loop));
    s->SetCondition(Expr(P, Cond));
    s->SetInverseCondition(Inverse);
    return s;
  }
  TStmt For(const char16_t* Name, std::u16string_view From, std::u16string_view To, TBody Loop, bool Down = false) {
    auto s = std::make_unique<TfsForStmt>(&P, u"", NextPos());
    s->SetVariable(P.Find(Name));
    s->SetBeginValue(Expr(P, From));
    s->SetEndValue(Expr(P, To));
    s->SetDown(Down);
    Fill(s.get(), std::move(Loop));
    return s;
  }
  TStmt VbFor(const char16_t* Name, std::u16string_view From, std::u16string_view To, std::u16string_view Step,
              TBody Loop) {
    auto s = std::make_unique<TfsVbForStmt>(&P, u"", NextPos());
    s->SetVariable(P.Find(Name));
    s->SetBeginValue(Expr(P, From));
    s->SetEndValue(Expr(P, To));
    if (!Step.empty()) s->SetStep(Expr(P, Step));
    Fill(s.get(), std::move(Loop));
    return s;
  }
  TStmt CppFor(TBody First, std::u16string_view Cond, TBody Second, TBody Loop) {
    auto s = std::make_unique<TfsCppForStmt>(&P, u"", NextPos());
    Fill(s->FirstStmt(), std::move(First));
    s->SetExpression(Expr(P, Cond));
    Fill(s->SecondStmt(), std::move(Second));
    Fill(s.get(), std::move(Loop));
    return s;
  }
  // Selectors are Sel(set text without the "[", branch), such as
  // Sel(u"1 , 3 .. 5 ]", Body(...)).
  template <class... T>
  TStmt Case(std::u16string_view Cond, TBody Else, T... Selectors) {
    auto s = std::make_unique<TfsCaseStmt>(&P, u"", NextPos());
    s->SetCondition(Expr(P, Cond));
    (AddSelector(*s, std::move(Selectors)), ...);
    Fill(s->ElseStmt(), std::move(Else));
    return s;
  }
  void AddSelector(TfsCaseStmt& Case, std::pair<std::u16string, TBody> Selector) {
    auto selector = std::make_unique<TfsCaseSelector>(&P, u"", Case.SourcePos());
    selector->SetSetExpression(TExprText(P, Selector.first).ReadSet());
    Fill(selector.get(), std::move(Selector.second));
    Case.Add(std::move(selector));
  }
  TStmt Try(TBody Protected, TBody Handler, bool Except) {
    auto s = std::make_unique<TfsTryStmt>(&P, u"", NextPos());
    Fill(s.get(), std::move(Protected));
    s->SetIsExcept(Except);
    Fill(s->ExceptStmt(), std::move(Handler));
    return s;
  }
  TStmt Break() { return std::make_unique<TfsBreakStmt>(&P, u"", NextPos()); }
  TStmt Continue() { return std::make_unique<TfsContinueStmt>(&P, u"", NextPos()); }
  TStmt Exit() { return std::make_unique<TfsExitStmt>(&P, u"", NextPos()); }
  // A call of the item Name with argument expression texts.
  TStmt CallStmt(const char16_t* Name, std::vector<std::u16string> Args = {}, std::u16string_view Modificator = u"") {
    auto s = std::make_unique<TfsCallStmt>(&P, u"", NextPos());
    std::vector<std::unique_ptr<TfsCustomVariable>> args;
    for (const std::u16string& a : Args) args.push_back(Expr(P, a));
    TfsCustomVariable* item = P.Find(Name);
    EXPECT_NE(item, nullptr) << S(Name);
    s->SetDesignator(exectest::Call(P, item, std::move(args)));
    s->SetModificator(Modificator);
    return s;
  }

  TfsScript& P;

 private:
  int32_t FLine = 0;
};

// A script procedure or function of Program with value (or var)
// parameters of type Integer named in Params ("var x" for a var parameter).
inline TfsProcVariable* Proc(TfsScript& Program, const char16_t* Name, bool IsFunc,
                             std::vector<std::u16string> Params = {}, TfsVarType Typ = fvtInt,
                             const char16_t* TypeName = u"Integer") {
  auto proc = std::make_unique<TfsProcVariable>(Name, Typ, TypeName, &Program, IsFunc);
  for (const std::u16string& p : Params) {
    const bool isVar = p.rfind(u"var ", 0) == 0;
    const std::u16string name = isVar ? p.substr(4) : p;
    proc->AddParameter(std::make_unique<TfsParamItem>(name, fvtInt, u"Integer", false, isVar));
  }
  TfsProcVariable* raw = proc.get();
  Program.Add(Name, std::move(proc));
  return raw;
}

// A program below the global unit, with helpers for variables and
// statements; statement positions are "<line>:1" with the line given.
class ExecProgram : public ::testing::Test {
 protected:
  ExecProgram() { P.SetParent(fsGlobalUnit()); }

  TfsVariable* Var(TfsScript& Program, const char16_t* Name, TfsVarType Typ, const char16_t* TypeName,
                   const Variant& Value = Variant::Null()) {
    std::unique_ptr<TfsVariable> v;
    if (Typ == fvtString || Typ == fvtChar) {
      v = std::make_unique<TfsStringVariable>(Name, Typ, TypeName);
    } else {
      v = std::make_unique<TfsVariable>(Name, Typ, TypeName);
    }
    if (!Value.IsNull()) v->SetValue(Value);
    TfsVariable* raw = v.get();
    Program.Add(Name, std::move(v));
    return raw;
  }
  TfsVariable* Var(const char16_t* Name, TfsVarType Typ, const char16_t* TypeName,
                   const Variant& Value = Variant::Null()) {
    return Var(P, Name, Typ, TypeName, Value);
  }
  TfsVariable* Int(const char16_t* Name, int32_t Value = 0) { return Var(Name, fvtInt, u"Integer", Variant(Value)); }

  static std::u16string Line(int32_t N) { return fsIntToStr(N) + u":1"; }

  // Target := expression text, optimised as the builder does.
  template <class TStmt = TfsAssignmentStmt>
  std::unique_ptr<TfsAssignmentStmt> Assign(TfsScript& Program, int32_t LineN, TfsCustomVariable* Target,
                                            std::u16string_view Text) {
    auto s = std::make_unique<TStmt>(&Program, u"", Line(LineN));
    s->SetDesignator(Ref(Program, Target));
    s->SetExpression(Expr(Program, Text));
    s->Optimize();
    return s;
  }

  // A statement of the main list.
  template <class T>
  T* Add(TfsStatement* List, std::unique_ptr<T> Statement) {
    T* raw = Statement.get();
    List->Add(std::move(Statement));
    return raw;
  }

  TfsScript P;
};

}  // namespace exectest

namespace exectest {

// Installs a stand-in for the program builder's late-binding hook for the
// life of the object: it builds a chain from a `dsgn` element whose `node`
// children name an item of the program and then members of the automation
// object that item holds, as the builder does for Variants holding such
// objects. Builds counts the rebuilds.
class TLateBinder {
 public:
  TLateBinder() : FSaved(fsCompilerHooks()) {
    TfsCompilerHooks hooks = FSaved;
    hooks.BuildDesignator = [this](TfsScript& Program, const TfsXMLItem& Source) {
      ++Builds;
      auto d = std::make_unique<TfsDesignator>(&Program);
      TfsCustomVariable* first = nullptr;
      for (int32_t i = 0; i < Source.Count(); ++i) {
        const TfsXMLItem* node = Source.Items(i);
        const std::u16string name = node->Prop(u"text");
        if (first == nullptr) {
          first = Program.Find(name);
          if (first == nullptr) throw EfsException(fsMessageWithName(SIdUndeclared, name));
          d->AddItem(first, node->Prop(u"pos"));
          continue;
        }
        if (!first->GetValue().IsDispatch()) throw EfsException(fsMessageWithName(SIdUndeclared, name));
        auto member = std::make_unique<TfsOLEHelper>(name);
        TfsOLEHelper* raw = member.get();
        Program.Add(u"", std::move(member));
        d->AddItem(raw, node->Prop(u"pos"));
      }
      d->Finalize();
      return d;
    };
    fsSetCompilerHooks(std::move(hooks));
  }
  ~TLateBinder() { fsSetCompilerHooks(FSaved); }
  TLateBinder(const TLateBinder&) = delete;
  TLateBinder& operator=(const TLateBinder&) = delete;

  int Builds = 0;

 private:
  TfsCompilerHooks FSaved;
};

// A `dsgn` element with one `node` per name.
inline std::unique_ptr<TfsXMLItem> DsgnSource(std::initializer_list<const char16_t*> Names) {
  auto source = std::make_unique<TfsXMLItem>();
  source->SetName(u"dsgn");
  int32_t column = 1;
  for (const char16_t* name : Names) {
    TfsXMLItem* node = source->Add();
    node->SetName(u"node");
    node->SetProp(u"text", name);
    node->SetProp(u"pos", Pos(column++));
  }
  return source;
}

// A designator waiting for late binding, as the builder leaves one whose
// Variant link was still Null: the first link only, and the source.
inline std::unique_ptr<TfsDesignator> LateDesignator(TfsScript& Program, TfsCustomVariable* First,
                                                     std::unique_ptr<TfsXMLItem> Source) {
  auto d = std::make_unique<TfsDesignator>(&Program);
  d->AddItem(First, u"1:1");
  d->Finalize();
  d->SetLateBindingXmlSource(std::move(Source));
  return d;
}

}  // namespace exectest
