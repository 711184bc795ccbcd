// The program builder's walk over the intermediate form. Element names are
// read ignoring case; the grammars write them in lower case, so the common
// path compares them as they are.
#include "script-engine/builder/fs_iilbuilder.h"

#include <algorithm>
#include <utility>

#include "script-engine/support/EngineClasses.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineStreams.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/base/fs_iconst.h"
#include "script-engine/base/fs_xml.h"
#include "script-engine/frontend/fs_igrammar.h"
#include "script-engine/runtime/fs_idisp.h"
#include "script-engine/runtime/fs_iexpression.h"
#include "script-engine/runtime/fs_itools.h"

using enum TfsVarType;

namespace {

// DoWith appends a number to this prefix to name the hidden variable behind a with target, so the
// first one in a program is "_WithList_0". FindInWithList and late binding later look the variable
// up by that name.
constexpr std::u16string_view kWithPrefix = u"_WithList_";

// The element's name in lower case (names are lower case already but for
// hand-written forms).
std::u16string LowerName(const TfsXMLItem& xi) {
  // Lower-casing is done just when an ASCII capital turns up. The names compared against here are
  // plain ASCII, so a name without such a capital can be returned as it is.
  const std::u16string& name = xi.Name();
  for (char16_t c : name) {
    if (c >= u'A' && c <= u'Z') return fsLowerCase(name);
  }
  return name;
}

bool IsNamed(const TfsXMLItem& xi, std::u16string_view Name) {
  return xi.Name() == Name || fsSameText(xi.Name(), Name);
}

// Items raises EfsListError for an index outside the list. A form that lacks an expected child
// therefore ends in an exception, and callers may index required children without testing Count
// first.
const TfsXMLItem& Child(const TfsXMLItem& xi, int32_t Index) { return *xi.Items(Index); }

// A value read at build time: variables and parameters only. Reading any
// other item would run a call or a member with whatever its arguments and
// parent last held.
bool ReadableAtBuildTime(const TfsCustomVariable* Item) {
  return dynamic_cast<const TfsVariable*>(Item) != nullptr || dynamic_cast<const TfsParamItem*>(Item) != nullptr;
}

// An object reference that holds no object: Null, Empty or the handle 0.
bool IsNilValue(const Variant& Value) {
  // The handle 0 matters because CreateVar starts class variables with the integer 0, so an object
  // variable that was never assigned is recognised here too.
  return Value.IsNull() || Value.IsEmpty() || (Value.IsOrdinal() && Value.AsInt64() == 0);
}

}  // namespace

TfsILBuilder::TfsILBuilder(TfsScript& AProgram, const TfsGrammar& Grammar, bool NeedDeclareVars,
                           std::u16string_view SourceText)
    : FProgram(AProgram), FGrammar(Grammar), FNeedDeclareVars(NeedDeclareVars), FSourceText(SourceText) {
  FLineStarts.push_back(0);
  for (size_t i = 0; i < FSourceText.size(); ++i) {
    const char16_t c = FSourceText[i];
    // A CR directly before an LF is not counted, so that the pair makes one line break. In "a",
    // CR, LF, "b" the CR at 1 is skipped and the LF at 2 adds 3, giving the starts 0 and 3. A lone
    // CR ends a line by itself.
    if (c == u'\n' || (c == u'\r' && (i + 1 >= FSourceText.size() || FSourceText[i + 1] != u'\n'))) {
      FLineStarts.push_back(i + 1);
    }
  }
}

TfsILBuilder::~TfsILBuilder() = default;

// ---- entry points ----

bool TfsILBuilder::ParseILScript(const TfsXMLItem& Root) {
  // Builds the whole program and turns an exception from any depth into the program's error
  // message, position and unit. Nothing is rolled back on failure: what was added to the program
  // before the error is still there when false is returned.
  FWithList.clear();
  FUsesList.clear();
  FProgram.SetErrorUnit(u"");
  FUnitName.clear();
  FErrorPos.clear();
  try {
    DoProgram(Root, &FProgram, FProgram.Statement());
  } catch (const EfsException& e) {
    FProgram.SetErrorMsg(e.Message());
    FProgram.SetErrorPos(FErrorPos);
    // DoUses puts the unit name back just on its normal way out. After an exception FUnitName
    // therefore still names the unit being built when the error arose, and that is the unit to
    // report.
    FProgram.SetErrorUnit(FUnitName);
    return false;
  } catch (const platform::Exception& e) {
    FProgram.SetErrorMsg(fsToUtf16(e.what()));
    FProgram.SetErrorPos(FErrorPos);
    FProgram.SetErrorUnit(FUnitName);
    return false;
  }
  FProgram.SetErrorPos(u"");
  return true;
}

std::unique_ptr<TfsDesignator> TfsILBuilder::BuildDesignator(const TfsXMLItem& Source, TfsScript* Prog) {
  // From here on BuildLinks works with the values variables hold at run time: an empty Variant
  // raises its conversion error instead of being put off again, and a chain that would have to
  // read a call or property stops there for ContinueDesignator.
  FLateBuild = true;
  return DoDesignator(Source, Prog);
}

// ---- declarations ----

void TfsILBuilder::DoProgram(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  // FindType looks for a "types" child in FProgRoot, so the root has to follow the program being
  // built. DoRoutineBody and DoUses come back into this method with their own element, and the
  // outer root is restored afterwards.
  const TfsXMLItem* saved = FProgRoot;
  FProgRoot = &xi;
  // All routines are declared before any statement is built, so a call may stand above the routine
  // it names. The bodies follow in the second walk, when DoStmt reaches the same elements again.
  DoFirstPass(xi, Prog);
  for (int32_t i = 0; i < xi.Count(); ++i) DoStmt(Child(xi, i), Prog, Statement);
  FProgRoot = saved;
}

void TfsILBuilder::DoFirstPass(const TfsXMLItem& xi, TfsScript* Prog) {
  for (int32_t i = 0; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    const std::u16string name = LowerName(c);
    if (name == u"compoundstmt") {
      // Blocks are the one construct searched inside. Routines nested in another routine are left
      // to the first pass that DoProgram makes over that routine's own element.
      DoFirstPass(c, Prog);
    } else if (name == u"procedure") {
      DoProc1(c, Prog);
    } else if (name == u"function") {
      DoFunc1(c, Prog);
    }
  }
}

void TfsILBuilder::DoProc1(const TfsXMLItem& xi, TfsScript* Prog) {
  DeclareRoutine(xi, Prog, Child(xi, 0), fvtInt, u"", false);
}

void TfsILBuilder::DoFunc1(const TfsXMLItem& xi, TfsScript* Prog) {
  // A function that names no type returns a Variant. With the type "void" it is declared with
  // IsFunc false, although the type name is still resolved like any other.
  TfsVarType typ = fvtVariant;
  std::u16string typeName;
  bool isFunc = true;
  const int32_t typeIndex = xi.Find(u"type");
  if (typeIndex >= 0) {
    const TfsXMLItem& t = Child(xi, typeIndex);
    Here(t);
    typeName = t.Prop(u"text");
    isFunc = !fsSameText(typeName, u"void");
    // The same string may serve as argument and result, because FindType copies the name before it
    // writes Resolved.
    typ = FindType(typeName, &typeName);
  }
  // The name is searched for because a type may stand before it. A form without a "name" child is
  // taken to start with the name.
  const int32_t nameIndex = xi.Find(u"name");
  DeclareRoutine(xi, Prog, Child(xi, nameIndex >= 0 ? nameIndex : 0), typ, typeName, isFunc);
}

void TfsILBuilder::DeclareRoutine(const TfsXMLItem& xi, TfsScript* Prog, const TfsXMLItem& NameItem, TfsVarType Typ,
                                  std::u16string_view TypeName, bool IsFunc) {
  Here(NameItem);
  const std::u16string name = NameItem.Prop(u"text");
  CheckIdent(Prog, name);
  auto proc = std::make_unique<TfsProcVariable>(name, Typ, TypeName, Prog, IsFunc);
  // Position and unit identify this declaration. DoRoutineBody compares both with the element it
  // is about to build, so they have to be taken from the routine's element and not from its name.
  proc->SetSourcePos(xi.Prop(u"pos"));
  proc->SetSourceUnit(FUnitName);
  TfsProcVariable* p = proc.get();
  Prog->Add(name, std::move(proc));
  // The parameters come after Prog has taken ownership of the routine, which is why the raw
  // pointer p is used. They are declared in the routine's own program, not in Prog.
  for (int32_t i = 0; i < xi.Count(); ++i) {
    if (IsNamed(Child(xi, i), u"parameters")) DoParameters(Child(xi, i), p);
  }
}

void TfsILBuilder::DoParameters(const TfsXMLItem& xi, TfsProcVariable* Proc) {
  bool varParams = false;
  for (int32_t i = 0; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    if (IsNamed(c, u"varparams")) {
      // The mark covers just the next "var" group. With the children varparams, var, var, the
      // first group is passed by reference and the second by value.
      varParams = true;
    } else if (IsNamed(c, u"var")) {
      DoParam(c, Proc, varParams);
      varParams = false;
    }
  }
}

void TfsILBuilder::DoParam(const TfsXMLItem& xi, TfsProcVariable* Proc, bool VarParams) {
  bool byRef = VarParams;
  for (int32_t i = 0; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    if (IsNamed(c, u"varparam")) {
      // Unlike "varparams", this mark covers a single name. After each parameter byRef falls back
      // to what the whole group was given.
      byRef = true;
    } else if (IsNamed(c, u"ident")) {
      Here(c);
      const std::u16string name = c.Prop(u"text");
      if (Proc->Program()->FindLocal(name) != nullptr) Error(fsMessageWithName(SIdRedeclared, name));
      std::unique_ptr<TfsCustomVariable> item = CreateVar(xi, Proc->Program(), byRef, true, nullptr, c);
      // The cast holds because CreateVar makes a TfsParamItem whenever IsParam is true.
      auto* param = static_cast<TfsParamItem*>(item.release());
      // At this point the value is either the evaluated initialiser or the starting value of the
      // type, so a parameter written without a default gets a default value as well.
      param->SetDefValue(param->GetValue());
      Proc->AddParameter(std::unique_ptr<TfsParamItem>(param));
      byRef = VarParams;
    }
  }
}

void TfsILBuilder::DoRoutineBody(const TfsXMLItem& xi, TfsScript* Prog) {
  const int32_t nameIndex = xi.Find(u"name");
  const TfsXMLItem& nameItem = Child(xi, nameIndex >= 0 ? nameIndex : 0);
  const std::u16string name = nameItem.Prop(u"text");
  // A routine written where the first pass does not look (inside a branch
  // or loop body) was never declared: report it instead of building into
  // whatever else carries the name.
  auto* proc = dynamic_cast<TfsProcVariable*>(Prog->Find(name));
  // Find may return something else that carries the name, so the item must be a routine with the
  // same position and unit as this element before a body is built into it.
  if (proc == nullptr || proc->SourcePos() != xi.Prop(u"pos") || proc->SourceUnit() != FUnitName) {
    Here(nameItem);
    Error(fsMessageWithName(SIdUndeclared, name));
  }
  // The body is built in the routine's own program. Its local variables, nested routines and
  // statements therefore stay apart from those of Prog.
  DoProgram(xi, proc->Program(), proc->Program()->Statement());
}

void TfsILBuilder::DoVar(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  for (int32_t i = 0; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    if (!IsNamed(c, u"ident")) continue;
    Here(c);
    const std::u16string name = c.Prop(u"text");
    CheckIdent(Prog, name);
    // The variable is added to Prog after CreateVar has built its initialiser, so an initialiser
    // that mentions the same name does not find the variable being declared. The type, array and
    // init children skipped by this loop are read by CreateVar.
    std::unique_ptr<TfsCustomVariable> v = CreateVar(xi, Prog, false, false, Statement, c);
    Prog->Add(name, std::move(v));
  }
}

// Makes the variable or parameter for one name of a declaration. xi is the whole declaration and
// NameItem must be one of its direct children, because IndexOf finds it by address. Callers call
// Here on the name first, since the position current on entry becomes the item's source position.
std::unique_ptr<TfsCustomVariable> TfsILBuilder::CreateVar(const TfsXMLItem& xi, TfsScript* Prog, bool IsVarParam,
                                                           bool IsParam, TfsStatement* Statement,
                                                           const TfsXMLItem& NameItem) {
  // Saved now because Here on the type element below moves FErrorPos away from the name.
  const std::u16string declPos = FErrorPos;
  const std::u16string name = NameItem.Prop(u"text");
  std::u16string typeName = u"Variant";
  const int32_t typeIndex = xi.Find(u"type");
  // Pascal and Basic write the type after the names, C++ before them.
  const bool typeAfter = typeIndex > 0;
  if (typeIndex >= 0) {
    Here(Child(xi, typeIndex));
    typeName = Child(xi, typeIndex).Prop(u"text");
  }
  TfsVarType typ = FindType(typeName, &typeName);

  Variant value;
  switch (typ) {
    case fvtBool:
      value = Variant(false);
      break;
    case fvtChar:
    case fvtString:
      value = Variant(std::u16string_view());
      break;
    case fvtArray:
    case fvtVariant:
    case fvtEnum:
    case fvtConstructor:
      value = Variant::Null();
      break;
    default:
      // Class references fall under this default too: an object variable starts as handle 0, which
      // IsNilValue takes for no object.
      value = Variant(int32_t{0});
      break;
  }

  // The array and initialiser of this name: the children after it, up to
  // the end (type after the names) or the next name (type first).
  const TfsXMLItem* arrayItem = nullptr;
  const TfsXMLItem* initItem = nullptr;
  // Take the children type, a, array, b, init. For a the walk finds the array and stops at b, so a
  // gets no initialiser; for b it finds init. With a, b, type, init the walk does not stop at
  // names, and both variables get the initialiser.
  for (int32_t i = xi.IndexOf(&NameItem) + 1; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    if (!typeAfter && IsNamed(c, u"ident")) break;
    if (IsNamed(c, u"array")) arrayItem = &c;
    if (IsNamed(c, u"init")) initItem = &c;
  }

  std::unique_ptr<TfsCustomVariable> item;
  // An array of strings becomes a plain TfsVariable, since DoArray turns the variable itself into
  // an array and leaves the string type to the helper for its elements.
  if (IsParam) {
    item = std::make_unique<TfsParamItem>(name, typ, typeName, initItem != nullptr, IsVarParam);
  } else if (arrayItem == nullptr && (typ == fvtChar || typ == fvtString)) {
    item = std::make_unique<TfsStringVariable>(name, typ, typeName);
  } else {
    item = std::make_unique<TfsVariable>(name, typ, typeName);
  }
  item->SetValue(value);
  item->SetSourcePos(declPos);
  item->SetSourceUnit(FUnitName);
  item->SetOnGetVarValue(FProgram.OnGetVarValue());

  // The array has to exist before the initialiser is handled, because DoArray changes the type
  // that CheckTypeCompatibility sees below.
  if (arrayItem != nullptr) DoArray(*arrayItem, Prog, item.get());
  if (initItem != nullptr) {
    // No statement list means that a parameter is being declared. Its initialiser is evaluated now
    // as the default, whereas a variable's becomes an assignment in the list.
    if (Statement == nullptr) {
      if (auto* param = dynamic_cast<TfsParamItem*>(item.get())) DoInit(*initItem, Prog, param);
    } else {
      // The initial value is assigned each time the list runs, at the
      // declaration's place.
      auto stmt = std::make_unique<TfsAssignmentStmt>(Prog, FUnitName, xi.Prop(u"pos"));
      auto designator = std::make_unique<TfsVariableDesignator>(Prog);
      // The designator keeps a plain pointer to the variable. It stays valid when the owning
      // pointer is returned and moved into the program, because the object itself does not move.
      designator->AddItem(item.get(), declPos);
      designator->Finalize();
      std::unique_ptr<TfsExpression> expr = DoExpression(Child(*initItem, 0), Prog);
      CheckTypeCompatibility(item.get(), expr.get());
      stmt->SetDesignator(std::move(designator));
      stmt->SetExpression(std::move(expr));
      stmt->Optimize();
      Append(Statement, std::move(stmt), xi.Prop(u"pos"));
    }
  }
  return item;
}

void TfsILBuilder::DoArray(const TfsXMLItem& xi, TfsScript* Prog, TfsCustomVariable* Var) {
  // Bounds are evaluated now, with whatever host functions they call.
  std::vector<TfsArrayBound> bounds;
  for (int32_t i = 0; i < xi.Count(); ++i) {
    const TfsXMLItem& dim = Child(xi, i);
    if (!IsNamed(dim, u"dim")) continue;
    Here(dim);
    // Bounds are inclusive. A single value is a size, so 5 gives 0 to 4, while two values are the
    // first and last index, so 1 and 3 give three elements. Without any dimension the array gets
    // the one element 0.
    const int32_t first = EvaluateNow(Child(dim, 0), Prog).AsInteger();
    if (dim.Count() > 1) {
      bounds.push_back({first, EvaluateNow(Child(dim, 1), Prog).AsInteger()});
    } else {
      bounds.push_back({0, first - 1});
    }
  }
  if (bounds.empty()) bounds.push_back({0, 0});
  // The helper takes the variable's type as its element type, so it must be made before SetTyp
  // below replaces that type with fvtArray.
  auto helper = std::make_unique<TfsArrayHelper>(u"", static_cast<int32_t>(bounds.size()), Var->Typ(), Var->TypeName());
  TfsArrayHelper* h = helper.get();
  Prog->Add(u"", std::move(helper));
  Var->SetTyp(fvtArray);
  Var->SetValue(Variant::CreateArray(bounds));
  // BuildLinks follows this reference when a script indexes the variable. Without it the access is
  // refused with SArrayRequired. The helper itself belongs to Prog and has no name that could
  // clash.
  Var->SetRefItem(h);
}

void TfsILBuilder::DoInit(const TfsXMLItem& xi, TfsScript* Prog, TfsParamItem* Param) {
  // A parameter default is evaluated once, now.
  std::unique_ptr<TfsExpression> expr = DoExpression(Child(xi, 0), Prog);
  CheckTypeCompatibility(Param, expr.get());
  const Variant value = expr->GetValue();
  Param->SetValue(value);
  Param->SetDefValue(value);
}

void TfsILBuilder::DoConst(const TfsXMLItem& xi, TfsScript* Prog) {
  const TfsXMLItem& nameItem = Child(xi, 0);
  Here(nameItem);
  const std::u16string name = nameItem.Prop(u"text");
  CheckIdent(Prog, name);
  // Evaluated now, once.
  std::unique_ptr<TfsExpression> expr = DoExpression(Child(xi, 1), Prog);
  // The constant takes its type from the expression. It is added to the program last, so the
  // expression cannot refer to the constant it defines.
  auto v = std::make_unique<TfsVariable>(name, expr->Typ(), expr->TypeName());
  v->SetValue(expr->GetValue());
  v->SetIsReadOnly(true);
  v->SetSourcePos(nameItem.Prop(u"pos"));
  v->SetSourceUnit(FUnitName);
  Prog->Add(name, std::move(v));
}

void TfsILBuilder::DoUses(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string saved = FUnitName;
  // While the unit is built, declarations and statements record this name as their unit, and
  // errors are reported under it.
  FUnitName = xi.Prop(u"unit");
  const bool seen = std::any_of(FUsesList.begin(), FUsesList.end(),
                                [&](const std::u16string& u) { return fsSameText(u, FUnitName); });
  if (!seen) {
    // The unit is listed before it is built, so two units that use each other end here instead of
    // recursing without end. A second use, in whatever letter case, builds nothing.
    FUsesList.push_back(FUnitName);
    std::u16string text;
    // The host may supply the unit's intermediate form as XML text, which then replaces the
    // children stored under this element. Either way the unit is built into the same program and
    // statement list as its user, so its statements run where the "uses" stands.
    if (FProgram.OnGetILUnit()) FProgram.OnGetILUnit()(&FProgram, FUnitName, text);
    if (!text.empty()) {
      auto doc = std::make_unique<TfsXMLDocument>();
      TMemoryStream stream;
      const std::string bytes = fsToUtf8(text);
      stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
      // The XML reader starts at the stream's current position. Without the rewind it would stand
      // behind the bytes just written and find no header.
      stream.SetPosition(0);
      doc->LoadFromStream(stream);
      DoProgram(*doc->Root(), Prog, Statement);
      FUnitDocs.push_back(std::move(doc));
    } else {
      for (int32_t i = 0; i < xi.Count(); ++i) DoProgram(Child(xi, i), Prog, Statement);
    }
  }
  FUnitName = saved;
}

// ---- statements ----

void TfsILBuilder::Append(TfsStatement* Statement, std::unique_ptr<TfsStatement> Stmt, const std::u16string& Pos) {
  // Adding a statement and registering its position go together here, so that the program knows
  // which lines carry code. Case selectors bypass this method, so their lines are not registered
  // by it.
  Statement->Add(std::move(Stmt));
  FProgram.AddCodeLine(FUnitName, Pos);
}

void TfsILBuilder::DoStmt(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  // An element with a name not listed below is passed over without an error. DoProgram relies on
  // this: it hands over all children of a routine, including its name, type and parameters, which
  // are not statements.
  const std::u16string name = LowerName(xi);
  // Break, continue and exit take their position from FErrorPos, which this call has just set from
  // their own element.
  Here(xi);
  if (name == u"assignstmt") {
    DoAssign(xi, Prog, Statement);
  } else if (name == u"callstmt") {
    DoCall(xi, Prog, Statement);
  } else if (name == u"ifstmt") {
    DoIf(xi, Prog, Statement);
  } else if (name == u"casestmt") {
    DoCase(xi, Prog, Statement);
  } else if (name == u"forstmt") {
    DoFor(xi, Prog, Statement, false);
  } else if (name == u"vbforstmt") {
    DoFor(xi, Prog, Statement, true);
  } else if (name == u"cppforstmt") {
    DoCppFor(xi, Prog, Statement);
  } else if (name == u"whilestmt") {
    DoWhile(xi, Prog, Statement);
  } else if (name == u"repeatstmt") {
    DoRepeat(xi, Prog, Statement);
  } else if (name == u"trystmt") {
    DoTry(xi, Prog, Statement);
  } else if (name == u"break") {
    Append(Statement, std::make_unique<TfsBreakStmt>(Prog, FUnitName, FErrorPos), FErrorPos);
  } else if (name == u"continue") {
    Append(Statement, std::make_unique<TfsContinueStmt>(Prog, FUnitName, FErrorPos), FErrorPos);
  } else if (name == u"exit") {
    Append(Statement, std::make_unique<TfsExitStmt>(Prog, FUnitName, FErrorPos), FErrorPos);
  } else if (name == u"return") {
    DoReturn(xi, Prog, Statement);
  } else if (name == u"with") {
    DoWith(xi, Prog, Statement);
  } else if (name == u"delete") {
    DoDelete(xi, Prog, Statement);
  } else if (name == u"compoundstmt") {
    DoCompoundStmt(xi, Prog, Statement);
  } else if (name == u"uses") {
    DoUses(xi, Prog, Statement);
  } else if (name == u"var") {
    DoVar(xi, Prog, Statement);
  } else if (name == u"const") {
    DoConst(xi, Prog);
  } else if (name == u"procedure" || name == u"function") {
    DoRoutineBody(xi, Prog);
  }
}

void TfsILBuilder::DoCompoundStmt(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  // A block opens no scope of its own. Its variables go into Prog, so a name declared in one block
  // of a routine is already taken in the next.
  for (int32_t i = 0; i < xi.Count(); ++i) DoStmt(Child(xi, i), Prog, Statement);
}

void TfsILBuilder::DoAssign(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  // BasicScript's "Set x = value" wraps the plain assignment in another:
  // the inner one is the statement.
  if (xi.Count() == 1 && IsNamed(Child(xi, 0), u"assignstmt")) {
    Here(Child(xi, 0));
    DoAssign(Child(xi, 0), Prog, Statement);
    return;
  }
  const std::u16string pos = xi.Prop(u"pos");
  std::u16string op;
  int32_t exprIndex = 1;
  // The children are target, optional operator and value. With an operator there are three and the
  // value is at index 2, otherwise it is at index 1.
  if (xi.Count() > 2 && IsNamed(Child(xi, 1), u"modificator")) {
    op = Child(xi, 1).Prop(u"text");
    exprIndex = 2;
  }
  BuildAssignment(Child(xi, 0), op, Child(xi, exprIndex), pos, Prog, Statement);
}

void TfsILBuilder::BuildAssignment(const TfsXMLItem& Target, std::u16string Op, const TfsXMLItem& Value,
                                   const std::u16string& Pos, TfsScript* Prog, TfsStatement* Statement) {
  std::unique_ptr<TfsDesignator> designator = DoDesignator(Target, Prog);
  // Tested before the value is built, so that a target which cannot be written is reported ahead
  // of errors in the expression.
  if (designator->IsReadOnly()) Error(std::u16string(SLeftCantAssigned));
  std::unique_ptr<TfsExpression> expr = DoExpression(Value, Prog);
  CheckTypeCompatibility(designator.get(), expr.get());
  // For a plain assignment the expression may offer an operator of its own, after which the
  // statement is built as if the script had written that operator. An operator given in the source
  // is kept.
  if (Op.empty()) Op = expr->Optimize(designator.get());
  std::unique_ptr<TfsAssignmentStmt> stmt;
  // Just the first character decides, so "+" and "+=" choose the same statement. An empty operator
  // is replaced by a blank, which leads to the plain assignment.
  switch (Op.empty() ? u' ' : Op[0]) {
    case u'*':
      stmt = std::make_unique<TfsAssignMulStmt>(Prog, FUnitName, Pos);
      break;
    case u'+':
      stmt = std::make_unique<TfsAssignPlusStmt>(Prog, FUnitName, Pos);
      break;
    case u'-':
      stmt = std::make_unique<TfsAssignMinusStmt>(Prog, FUnitName, Pos);
      break;
    case u'/':
      stmt = std::make_unique<TfsAssignDivStmt>(Prog, FUnitName, Pos);
      break;
    default:
      stmt = std::make_unique<TfsAssignmentStmt>(Prog, FUnitName, Pos);
      break;
  }
  stmt->SetDesignator(std::move(designator));
  stmt->SetExpression(std::move(expr));
  stmt->Optimize();
  Append(Statement, std::move(stmt), Pos);
}

void TfsILBuilder::DoCall(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  auto stmt = std::make_unique<TfsCallStmt>(Prog, FUnitName, pos);
  std::unique_ptr<TfsDesignator> designator = DoDesignator(Child(xi, 0), Prog);
  if (xi.Count() > 1) {
    stmt->SetModificator(Child(xi, 1).Prop(u"text"));
    // A second child is an operator applied to the designator itself, so the target must be
    // writable. A plain call makes no such demand.
    if (designator->IsReadOnly()) Error(std::u16string(SLeftCantAssigned));
  }
  stmt->SetDesignator(std::move(designator));
  Append(Statement, std::move(stmt), pos);
}

void TfsILBuilder::DoIf(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  auto stmt = std::make_unique<TfsIfStmt>(Prog, FUnitName, pos);
  stmt->SetCondition(DoExpression(Child(xi, 0), Prog));
  for (int32_t i = 1; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    if (IsNamed(c, u"thenstmt")) {
      // The branches are built straight into the lists the statement already owns. A missing
      // branch just leaves its list empty.
      DoCompoundStmt(c, Prog, stmt.get());
    } else if (IsNamed(c, u"elsestmt")) {
      DoCompoundStmt(c, Prog, stmt->ElseStmt());
    }
  }
  Append(Statement, std::move(stmt), pos);
}

void TfsILBuilder::DoCase(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  auto stmt = std::make_unique<TfsCaseStmt>(Prog, FUnitName, pos);
  stmt->SetCondition(DoExpression(Child(xi, 0), Prog));
  for (int32_t i = 1; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    if (!IsNamed(c, u"caseselector")) continue;
    // A branch without a statement is not built: its values fall to else.
    if (c.Count() != 2) continue;
    Here(c);
    auto selector = std::make_unique<TfsCaseSelector>(Prog, FUnitName, c.Prop(u"pos"));
    selector->SetSetExpression(DoSet(Child(c, 0), Prog));
    DoStmt(Child(c, 1), Prog, selector.get());
    stmt->Add(std::move(selector));
  }
  const TfsXMLItem& last = Child(xi, xi.Count() - 1);
  // A last child that is no selector is the else part. The test on Count keeps a case that has
  // nothing but its condition from building that condition as its else statement.
  if (xi.Count() > 1 && !IsNamed(last, u"caseselector")) DoStmt(last, Prog, stmt->ElseStmt());
  Append(Statement, std::move(stmt), pos);
}

TfsCustomVariable* TfsILBuilder::ForVariable(const TfsXMLItem& Ident, TfsScript* Prog) {
  Here(Ident);
  // Where declarations are optional, FindVar creates an unknown loop variable as a Variant, which
  // passes the type test below.
  TfsCustomVariable* v = FindVar(Prog, Ident.Prop(u"text"));
  const TfsVarType t = v->Typ();
  if (dynamic_cast<TfsVariable*>(v) == nullptr ||
      (t != fvtInt && t != fvtFloat && t != fvtVariant && t != fvtInt64)) {
    Error(std::u16string(SForError));
  }
  return v;
}

void TfsILBuilder::DoFor(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement, bool Vb) {
  const std::u16string pos = xi.Prop(u"pos");
  TfsCustomVariable* v = ForVariable(Child(xi, 0), Prog);
  // i moves over the optional parts. With the children variable, expr, downto, expr, body it goes
  // from 1 to 2, past "downto" to 3, and ends at 4, the body. An empty body leaves no child there,
  // hence the test before DoStmt below.
  int32_t i = 1;
  std::unique_ptr<TfsExpression> begin = DoExpression(Child(xi, i++), Prog);
  CheckTypeCompatibility(v, begin.get());
  bool down = false;
  if (!Vb && i < xi.Count() && IsNamed(Child(xi, i), u"downto")) {
    down = true;
    ++i;
  }
  std::unique_ptr<TfsExpression> end = DoExpression(Child(xi, i++), Prog);
  CheckTypeCompatibility(v, end.get());
  std::unique_ptr<TfsExpression> step;
  // The step is recognised by its element name, since the next child could just as well be the
  // body. Without one the statement keeps its own step.
  if (Vb && i < xi.Count() && IsNamed(Child(xi, i), u"expr")) {
    step = DoExpression(Child(xi, i++), Prog);
    CheckTypeCompatibility(v, step.get());
  }
  std::unique_ptr<TfsStatement> loop;
  if (Vb) {
    auto stmt = std::make_unique<TfsVbForStmt>(Prog, FUnitName, pos);
    stmt->SetVariable(v);
    stmt->SetBeginValue(std::move(begin));
    stmt->SetEndValue(std::move(end));
    if (step) stmt->SetStep(std::move(step));
    loop = std::move(stmt);
  } else {
    auto stmt = std::make_unique<TfsForStmt>(Prog, FUnitName, pos);
    stmt->SetVariable(v);
    stmt->SetDown(down);
    stmt->SetBeginValue(std::move(begin));
    stmt->SetEndValue(std::move(end));
    loop = std::move(stmt);
  }
  if (i < xi.Count()) DoStmt(Child(xi, i), Prog, loop.get());
  Append(Statement, std::move(loop), pos);
}

void TfsILBuilder::DoCppFor(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  auto stmt = std::make_unique<TfsCppForStmt>(Prog, FUnitName, pos);
  // The parts are read around the condition: a head that declares several
  // variables has more than one element before it.
  int32_t cond = -1;
  // The first "expr" child is the condition. With the children var, assignstmt, expr, assignstmt,
  // compoundstmt cond is 2: children 0 and 1 initialise, 3 runs as the second statement and 4 is
  // the body.
  for (int32_t i = 0; i < xi.Count(); ++i) {
    if (IsNamed(Child(xi, i), u"expr")) {
      cond = i;
      break;
    }
  }
  if (cond < 0) {
    // No condition: loop until break or exit.
    auto always = std::make_unique<TfsExpression>(&FProgram);
    always->AddConst(Variant(true));
    always->Finalize();
    stmt->SetExpression(std::move(always));
    if (xi.Count() > 0) DoStmt(Child(xi, 0), Prog, stmt->FirstStmt());
    if (xi.Count() > 1) DoStmt(Child(xi, 1), Prog, stmt->SecondStmt());
    if (xi.Count() > 2) DoStmt(Child(xi, 2), Prog, stmt.get());
  } else {
    for (int32_t i = 0; i < cond; ++i) DoStmt(Child(xi, i), Prog, stmt->FirstStmt());
    stmt->SetExpression(DoExpression(Child(xi, cond), Prog));
    if (cond + 1 < xi.Count()) DoStmt(Child(xi, cond + 1), Prog, stmt->SecondStmt());
    if (cond + 2 < xi.Count()) DoStmt(Child(xi, cond + 2), Prog, stmt.get());
  }
  Append(Statement, std::move(stmt), pos);
}

void TfsILBuilder::DoWhile(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  auto stmt = std::make_unique<TfsWhileStmt>(Prog, FUnitName, pos);
  stmt->SetCondition(DoExpression(Child(xi, 0), Prog));
  if (xi.Count() > 1) DoStmt(Child(xi, 1), Prog, stmt.get());
  Append(Statement, std::move(stmt), pos);
}

void TfsILBuilder::DoRepeat(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  auto stmt = std::make_unique<TfsRepeatStmt>(Prog, FUnitName, pos);
  // The condition is the last child, or the one before a closing "inverse" mark. With two
  // statements, expr and inverse, cond goes from 3 to 2 and children 0 and 1 form the body.
  int32_t cond = xi.Count() - 1;
  if (IsNamed(Child(xi, cond), u"inverse")) {
    stmt->SetInverseCondition(true);
    --cond;
  }
  for (int32_t i = 0; i < cond; ++i) DoStmt(Child(xi, i), Prog, stmt.get());
  stmt->SetCondition(DoExpression(Child(xi, cond), Prog));
  Append(Statement, std::move(stmt), pos);
}

void TfsILBuilder::DoTry(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  auto stmt = std::make_unique<TfsTryStmt>(Prog, FUnitName, pos);
  for (int32_t i = 0; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    if (IsNamed(c, u"exceptstmt")) {
      // Both kinds of handler fill the same list, and this flag alone tells an except block from a
      // finally block.
      stmt->SetIsExcept(true);
      DoCompoundStmt(c, Prog, stmt->ExceptStmt());
    } else if (IsNamed(c, u"finallystmt")) {
      DoCompoundStmt(c, Prog, stmt->ExceptStmt());
    } else {
      DoStmt(c, Prog, stmt.get());
    }
  }
  Append(Statement, std::move(stmt), pos);
}

void TfsILBuilder::DoReturn(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  if (xi.Count() == 1) {
    // return value: Result := value.
    const TfsXMLItem& value = Child(xi, 0);
    // The target is built by hand as a designator element holding the one node "Result", so that
    // type checks and late binding work as for a written assignment. It may live on the stack,
    // since SetLateBinding copies the element if it has to outlast this call.
    TfsXMLItem target;
    target.SetName(u"dsgn");
    target.SetProp(u"pos", value.Prop(u"pos"));
    TfsXMLItem* node = target.Add();
    node->SetName(u"node");
    node->SetProp(u"text", u"Result");
    node->SetProp(u"pos", value.Prop(u"pos"));
    BuildAssignment(target, u"", value, pos, Prog, Statement);
  }
  Here(xi);
  Append(Statement, std::make_unique<TfsExitStmt>(Prog, FUnitName, pos), pos);
}

void TfsILBuilder::DoWith(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  const size_t depth = FWithList.size();
  // The body is the last child; an empty one leaves no element, and every
  // child is a designator to check.
  const int32_t count = xi.Count();
  const bool hasBody = count > 0 && !IsNamed(Child(xi, count - 1), u"dsgn");
  // The targets are handled in order and each is listed before the next is built, so in "with a,
  // b" the name b may be a member of a.
  for (int32_t i = 0; i < (hasBody ? count - 1 : count); ++i) {
    std::unique_ptr<TfsDesignator> designator = DoDesignator(Child(xi, i), Prog);
    if (designator->Typ() != fvtClass && designator->Typ() != fvtVariant) Error(std::u16string(SClassRequired));
    std::u16string name;
    for (int32_t n = 0;; ++n) {
      name = std::u16string(kWithPrefix) + fsToUtf16(std::to_string(n));
      const bool listed = std::any_of(FWithList.begin(), FWithList.end(),
                                      [&](const TWithEntry& e) { return fsSameText(e.Name, name); });
      // The hidden variable stays in the program after the with ends, so the number must be free
      // in the program and not just in FWithList. A second with in the same routine therefore gets
      // "_WithList_1".
      if (!listed && Prog->FindLocal(name) == nullptr) break;
    }
    auto v = std::make_unique<TfsVariable>(name, designator->Typ(), designator->TypeName());
    TfsVariable* hidden = v.get();
    Prog->Add(name, std::move(v));
    auto stmt = std::make_unique<TfsWithStmt>(Prog, FUnitName, pos);
    stmt->SetVariable(hidden);
    stmt->SetDesignator(std::move(designator));
    TfsWithStmt* with = stmt.get();
    // The with statement fills the hidden variable when it runs, so the target is evaluated once,
    // before the body, however many names in the body refer to it.
    Append(Statement, std::move(stmt), pos);
    FWithList.push_back({name, with});
  }
  // The body follows the with statements in the same list.
  if (hasBody) DoStmt(Child(xi, count - 1), Prog, Statement);
  // Cuts off the entries added here, so that names after the body are no longer looked up in these
  // targets. Those of an enclosing with stay.
  FWithList.resize(depth);
}

void TfsILBuilder::DoDelete(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement) {
  const std::u16string pos = xi.Prop(u"pos");
  auto stmt = std::make_unique<TfsCallStmt>(Prog, FUnitName, pos);
  // With emFree the designator gets a call of Free as its last link, so deleting is an ordinary
  // call statement.
  stmt->SetDesignator(DoDesignator(Child(xi, 0), Prog, TfsEmitOp::emFree));
  Append(Statement, std::move(stmt), pos);
}

// ---- expressions ----

std::unique_ptr<TfsExpression> TfsILBuilder::DoExpression(const TfsXMLItem& xi, TfsScript* Prog) {
  Here(xi);
  auto expr = std::make_unique<TfsExpression>(&FProgram);
  AddExpressionItems(*expr, xi, Prog);
  expr->SetSource(SourceBetween(xi.Prop(u"pos"), xi.Prop(u"pos1")));
  // Finalize returns the position of a type conflict, or an empty text when there is none. That
  // position is more exact than FErrorPos, which by now belongs to the last part read.
  const std::u16string conflict = expr->Finalize();
  if (!conflict.empty()) {
    FErrorPos = conflict;
    Error(std::u16string(SIncompatibleTypes));
  }
  return expr;
}

void TfsILBuilder::AddExpressionItems(TfsExpression& Expr, const TfsXMLItem& xi, TfsScript* Prog) {
  const int32_t count = xi.Count();
  for (int32_t i = 0; i < count; ++i) {
    const TfsXMLItem& c = Child(xi, i);
    Here(c);
    // Set before the item is built, because building a nested designator or set moves FErrorPos
    // further on.
    Expr.SetSourcePos(FErrorPos);
    const std::u16string name = LowerName(c);
    if (name == u"op") {
      const std::u16string op = fsLowerCase(c.Prop(u"text"));
      // An operator left without its operand (the parser's last loop pass
      // stopped after it) is an error, not dropped.
      if (op != u")" && i == count - 1) Error(std::u16string(SExpressionExpected));
      // Brackets arrive as operators too, which is why a closing one may stand last above.
      Expr.AddOperator(op);
    } else if (name == u"number" || name == u"string") {
      Expr.AddConst(ParserStringToVariant(c.Prop(u"text")));
    } else if (name == u"dsgn") {
      Expr.AddDesignator(DoDesignator(c, Prog));
    } else if (name == u"set") {
      Expr.AddSet(DoSet(c, Prog));
    } else if (name == u"new") {
      Expr.AddDesignator(DoDesignator(Child(c, 0), Prog, TfsEmitOp::emCreate));
    } else if (name == u"expr") {
      // A nested expression adds its items to the same Expr instead of forming an object of its
      // own, so operators inside and outside it are settled by one Finalize.
      AddExpressionItems(Expr, c, Prog);
    }
  }
}

Variant TfsILBuilder::EvaluateNow(const TfsXMLItem& xi, TfsScript* Prog) {
  std::unique_ptr<TfsExpression> expr = DoExpression(xi, Prog);
  return expr->GetValue();
}

std::unique_ptr<TfsSetExpression> TfsILBuilder::DoSet(const TfsXMLItem& xi, TfsScript* Prog) {
  auto set = std::make_unique<TfsSetExpression>();
  for (int32_t i = 0; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    if (IsNamed(c, u"expr")) {
      // Elements and range marks are passed on in source order. For the children 1, 3, range, 5
      // the calls are AddElement, AddElement, AddRange, AddElement, so the mark has to stand
      // between its two bounds.
      set->AddElement(DoExpression(c, Prog));
    } else if (IsNamed(c, u"range")) {
      set->AddRange();
    }
  }
  return set;
}

// ---- designators ----

void TfsILBuilder::SetLateBinding(TfsDesignator& Designator, const TfsXMLItem& xi, std::u16string_view HiddenName) {
  auto source = std::make_unique<TfsXMLItem>();
  // The element is copied because the chain is bound when it runs, by which time its document or a
  // temporary target from DoReturn may be gone.
  source->Assign(&xi);
  if (!HiddenName.empty()) {
    TfsXMLItem* node = source->Add();
    node->SetName(u"node");
    node->SetProp(u"text", HiddenName);
    node->SetProp(u"pos", FErrorPos);
    // Add put the node at the end, and InsertItem moves it to the front since it is already a
    // child. A name "Caption" inside a with is thus stored as "_WithList_0" followed by "Caption":
    // the builder used at run time starts with an empty FWithList and could not find the target
    // otherwise.
    source->InsertItem(0, node);
  }
  Designator.SetLateBindingXmlSource(std::move(source));
  // The member still to come decides; a routine the chain ends in for now
  // would refuse an assignment to its result's property.
  Designator.SetIsReadOnly(false);
}

int32_t TfsILBuilder::FindInWithList(std::u16string_view Name, TfsDesignator& Designator, const TfsXMLItem& xi,
                                     TfsScript* Prog) {
  // Searches the innermost with first. The result is 0 when the name is to be looked up as usual,
  // 1 when the hidden variable and the member were added as links, and 2 when the chain was
  // finished for late binding and the caller must stop.
  for (auto it = FWithList.rbegin(); it != FWithList.rend(); ++it) {
    TfsCustomVariable* hidden = Prog->FindLocal(it->Name);
    // An entry whose variable is not local to Prog belongs to another program's with and does not
    // apply here.
    if (hidden == nullptr) continue;
    if (hidden->Typ() == fvtVariant) {
      // The members of a Variant are not known yet, so a name the program already knows wins over
      // it. This also ends the search, and entries further out are not consulted. With a class it
      // is the other way round: its member wins over a variable of the same name.
      if (Prog->Find(Name) != nullptr) return 0;
      Designator.AddItem(hidden, FErrorPos);
      Designator.Finalize();
      SetLateBinding(Designator, xi, it->Name);
      return 2;
    }
    TfsClassVariable* cls = FindClass(hidden->TypeName());
    if (TfsCustomHelper* member = cls->Find(Name)) {
      Designator.AddItem(hidden, FErrorPos);
      Designator.AddItem(member, FErrorPos);
      return 1;
    }
  }
  return 0;
}

void TfsILBuilder::CreateOLEHelpers(TfsDesignator& Designator, const TfsXMLItem& xi, int32_t Index,
                                    TfsScript* Prog) {
  for (int32_t i = Index; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    Here(c);
    if (IsNamed(c, u"node")) {
      const std::u16string text = c.Prop(u"text");
      // The bracket makes no link of its own. The index expression after it is attached to the
      // link before it, like the arguments of a call.
      if (text == u"[") continue;
      auto helper = std::make_unique<TfsOLEHelper>(text);
      TfsOLEHelper* h = helper.get();
      Prog->Add(u"", std::move(helper));
      Designator.AddItem(h, FErrorPos);
    } else if (IsNamed(c, u"expr") && Designator.Count() > 0) {
      TfsDesignatorItem* last = Designator.Items(Designator.Count() - 1);
      last->Add(DoExpression(c, Prog));
      // The helper starts without parameters, so it gets one Variant parameter for each argument
      // attached to the link.
      last->Ref()->AddParam(std::make_unique<TfsParamItem>(u"", fvtVariant, u"", false, false));
    }
  }
}

std::unique_ptr<TfsDesignator> TfsILBuilder::DoDesignator(const TfsXMLItem& xi, TfsScript* Prog, TfsEmitOp EmitOp) {
  // A designator without its name is a malformed form: the list error of
  // the missing child, as for any other.
  if (xi.Count() == 0) (void)Child(xi, 0);
  auto designator = std::make_unique<TfsDesignator>(Prog);
  // False means that the chain was already finalized as it stands, for late binding or for a
  // dispatch object. It then stays a plain TfsDesignator and skips FinishDesignator.
  if (!BuildLinks(*designator, xi, 0, Prog, EmitOp, nullptr)) return designator;
  return FinishDesignator(std::move(designator), Prog, EmitOp);
}

int32_t TfsILBuilder::ContinueDesignator(const TfsXMLItem& Source, TfsDesignator& Designator, int32_t Next,
                                         const Variant& Value) {
  FLateBuild = true;
  // 0 stands for a complete chain. It cannot be mistaken for a place to resume, because BuildLinks
  // stops just where a link already exists, which is at child 1 or later.
  Designator.SetLateBindingNext(0);
  if (BuildLinks(Designator, Source, Next, Designator.Program(), TfsEmitOp::emNone, &Value)) {
    Designator.Finalize();
    CheckArguments(Designator);
  }
  return Designator.LateBindingNext();
}

bool TfsILBuilder::BuildLinks(TfsDesignator& Designator, const TfsXMLItem& xi, int32_t From, TfsScript* Prog,
                              TfsEmitOp EmitOp, const Variant* Known) {
  // Adds a link for each name from child From on, choosing it by the type of the link before. True
  // leaves the chain open for the caller to finalize; false means it was finalized here, because
  // the rest is bound later or goes through dispatch helpers.
  TfsDesignator* designator = &Designator;
  for (int32_t i = From; i < xi.Count(); ++i) {
    const TfsXMLItem& c = Child(xi, i);
    Here(c);
    const std::u16string name = LowerName(c);
    if (name == u"node") {
      const std::u16string text = c.Prop(u"text");
      if (designator->Count() == 0) {
        const int32_t with = FindInWithList(text, *designator, xi, Prog);
        if (with == 2) return false;
        if (with == 0) designator->AddItem(FindVar(Prog, text), FErrorPos);
        if (EmitOp == TfsEmitOp::emCreate) {
          auto* cls = dynamic_cast<TfsClassVariable*>(designator->Items(designator->Count() - 1)->Ref());
          if (cls == nullptr) Error(std::u16string(SClassRequired));
          // The constructor follows the class name as a link of its own, so the argument
          // expressions that come next are attached to Create and not to the class.
          designator->AddItem(Required(cls->Find(u"Create"), u"Create"), FErrorPos);
        }
        continue;
      }
      TfsDesignatorItem* prevItem = designator->Items(designator->Count() - 1);
      TfsCustomVariable* prev = prevItem->Ref();
      TfsVarType typ = prev->Typ();
      // The class of an object met in a Variant; kept here rather than
      // written into the item, which may be a library item other programs
      // share.
      std::u16string className = prev->TypeName();
      auto* method = dynamic_cast<TfsMethodHelper*>(prev);
      // An index method must be followed by a bracket. Flag records that the bracket has been met,
      // so that the next name is applied to the method's result instead of being taken for the
      // missing bracket.
      const bool indexMethod = method != nullptr && method->IndexMethod() && !prevItem->Flag();
      if (typ == fvtVariant && !indexMethod) {
        Variant value;
        if (Known != nullptr && i == From) {
          // Value is what the chain yielded up to this link at run time. It holds for the first
          // child handled here; Variants met further on are judged anew.
          value = *Known;
        } else if (ReadableAtBuildTime(prev)) {
          value = prev->GetValue();
        } else if (!FLateBuild) {
          // While compiling, such a link is not run. Null leads to the branch below that stores
          // the chain for late binding.
          value = Variant::Null();
        } else {
          // Read here, a call would run twice and an element or property be
          // read ahead of the run: the chain stops after this link, and what
          // follows is bound by the value the link yields when the chain
          // runs (ContinueDesignator).
          designator->Finalize();
          CheckArguments(*designator);
          designator->SetLateBindingNext(i);
          return false;
        }
        if (FLateBuild && IsNilValue(value) && fsSameText(text, u"Free") && i == xi.Count() - 1) {
          // Free of nothing does nothing, as for a typed object; later values
          // reach the same member of TObject.
          designator->AddItem(Required(FindClass(u"TObject")->Find(u"Free"), u"Free"), FErrorPos);
          continue;
        }
        if (value.IsNull() || value.IsEmpty()) {
          // Still nothing when the chain is first used: binding now would
          // leave the chain cut before this member, so that a write would
          // replace the Variant itself. The value's conversion error is
          // raised instead, and the next use tries again.
          if (FLateBuild) (void)value.AsDispatch();
          designator->Finalize();
          SetLateBinding(*designator, xi);
          return false;
        }
        if (value.IsText()) {
          // With the type set to string the chain goes on in the string branch below, so a text in
          // a Variant is indexed like a declared string.
          typ = fvtString;
        } else if (value.IsDispatch()) {
          CreateOLEHelpers(*designator, xi, i, Prog);
          designator->Finalize();
          return false;
        } else if (value.IsArray()) {
          if (text != u"[") Error(std::u16string(SIndexRequired));
          // The bounds are not known from a declaration, so the program's general array helper is
          // used in place of the one DoArray makes for a declared array.
          designator->AddItem(Required(Prog->Find(u"__ArrayHelper"), u"__ArrayHelper"), FErrorPos);
          continue;
        } else {
          // Objects are held as integer handles. A value that is no ordinal, or a handle for which
          // no object is found, ends in SClassRequired.
          TObject* object = value.IsOrdinal() ? fsFindObject(value.AsInt64()) : nullptr;
          if (object == nullptr) Error(std::u16string(SClassRequired));
          typ = fvtClass;
          className = object->ClassName();
        }
      }
      if (indexMethod) {
        prevItem->SetFlag(true);
        if (text != u"[") {
          FErrorPos = prevItem->SourcePos();
          Error(std::u16string(SIndexRequired));
        }
        continue;
      }
      if (typ == fvtString) {
        if (text != u"[") Error(std::u16string(SStringError));
        designator->AddItem(Required(Prog->Find(u"__StringHelper"), u"__StringHelper"), FErrorPos);
      } else if (typ == fvtClass) {
        TfsClassVariable* cls = FindClass(className);
        if (text == u"[") {
          if (cls->DefProperty() == nullptr) Error(fsFormatMessage(SClassError, className));
          // The bracket has just been used up, so the flag is set at once. For "Grid[1].Text" the
          // index goes to the default property, and "Text" is then looked up in its result instead
          // of failing as a missing bracket.
          designator->AddItem(cls->DefProperty(), FErrorPos)->SetFlag(true);
          continue;
        }
        TfsCustomVariable* member = cls->Find(text);
        if (member == nullptr) {
          const Variant value = ReadableAtBuildTime(prev) ? prev->GetValue() : Variant::Null();
          if (IsNilValue(value) && !FProgram.IsRunning() && FProgram.UseClassLateBinding()) {
            while (designator->Count() > 1) designator->RemoveLastItem();
            // The type of the object met at run time may have the member. The chain is cut back to
            // its first link, made a Variant and stored whole, to be built again on first use.
            designator->Finalize();
            designator->SetTyp(fvtVariant);
            SetLateBinding(*designator, xi);
            return false;
          }
          TObject* object = value.IsOrdinal() ? fsFindObject(value.AsInt64()) : nullptr;
          // A name that is no member may still be a component owned by the object the variable
          // holds now. It is bound as an unnamed item with that component's handle, so the link
          // keeps to this component even if the variable later holds another object.
          if (auto* owner = dynamic_cast<TComponent*>(object)) {
            if (TComponent* component = owner->FindComponent(text)) {
              auto item = std::make_unique<TfsCustomVariable>(text, fvtClass, component->ClassName());
              item->SetValue(Variant(fsObjectHandle(component)));
              member = item.get();
              Prog->Add(u"", std::move(item));
            }
          }
          if (member == nullptr) Error(fsMessageWithName(SIdUndeclared, text));
        }
        designator->AddItem(member, FErrorPos);
      } else {
        // An array declared in the script carries its helper as RefItem. A name or bracket after a
        // simple value such as an integer ends here with an error.
        if (typ != fvtArray || prev->RefItem() == nullptr) Error(std::u16string(SArrayRequired));
        designator->AddItem(prev->RefItem(), FErrorPos);
      }
    } else if (name == u"expr") {
      std::unique_ptr<TfsExpression> arg = DoExpression(c, Prog);
      if (designator->Count() > 0) designator->Items(designator->Count() - 1)->Add(std::move(arg));
    } else if (name == u"addr") {
      if (xi.Count() != 2) Error(std::u16string(SVarRequired));
      const TfsXMLItem& routine = Child(xi, 1);
      Here(routine);
      auto item = std::make_unique<TfsStringVariable>(u"", fvtString, u"String");
      // Taking the address of a routine gives its name as a string. The name is not looked up
      // here, and the loop ends because child 1 has been read already.
      item->SetValue(Variant(routine.Prop(u"text")));
      designator->AddItem(item.get(), FErrorPos);
      Prog->Add(u"", std::move(item));
      break;
    }
  }
  return true;
}

std::unique_ptr<TfsDesignator> TfsILBuilder::FinishDesignator(std::unique_ptr<TfsDesignator> Designator,
                                                              TfsScript* Prog, TfsEmitOp EmitOp) {
  if (EmitOp == TfsEmitOp::emFree) {
    TfsCustomVariable* last = Designator->Items(Designator->Count() - 1)->Ref();
    if (last->Typ() != fvtClass && last->Typ() != fvtVariant) Error(std::u16string(SClassRequired));
    Designator->AddItem(Required(FindClass(u"TObject")->Find(u"Free"), u"Free"), FErrorPos);
  }
  // Kind is read after Finalize, which must come after the added Free link so that the link is
  // counted in.
  Designator->Finalize();
  std::unique_ptr<TfsDesignator> result;
  switch (Designator->Kind()) {
    case TfsDesignatorKind::dkVariable:
      result = std::make_unique<TfsVariableDesignator>(Prog);
      break;
    case TfsDesignatorKind::dkStringArray:
      result = std::make_unique<TfsStringDesignator>(Prog);
      break;
    case TfsDesignatorKind::dkArray:
      result = std::make_unique<TfsArrayDesignator>(Prog);
      break;
    default:
      break;
  }
  if (result) {
    // The specialised designator takes the links over before the general one is destroyed by the
    // assignment below. CheckArguments comes last, so that defaults are added to the object that
    // is returned.
    result->Borrow(Designator.get());
    Designator = std::move(result);
  }
  CheckArguments(*Designator);
  return Designator;
}

void TfsILBuilder::CheckArguments(TfsDesignator& Designator) {
  for (int32_t i = 0; i < Designator.Count(); ++i) {
    TfsDesignatorItem* link = Designator.Items(i);
    TfsCustomVariable* ref = link->Ref();
    if (ref == nullptr || dynamic_cast<TfsDesignator*>(ref) != nullptr) continue;
    if (!link->SourcePos().empty()) FErrorPos = link->SourcePos();
    // The count is taken before defaults are added, because link->Add below raises it. For a
    // routine with three parameters, one of them required, a call with two arguments passes both
    // tests, gets the third default, and has just its own two arguments checked for type.
    const int32_t args = link->Count();
    if (args < ref->GetNumberOfRequiredParams()) Error(std::u16string(SNotEnoughParams));
    if (args > ref->Count()) Error(std::u16string(STooManyParams));
    for (int32_t p = args; p < ref->Count(); ++p) {
      TfsParamItem* param = ref->Params(p);
      auto def = std::make_unique<TfsExpression>(&FProgram);
      // The default is given the parameter's own type, so it needs no compatibility check.
      def->AddConstWithType(param->DefValue(), param->Typ());
      def->Finalize();
      link->Add(std::move(def));
    }
    for (int32_t p = 0; p < args; ++p) {
      TfsCustomVariable* arg = link->Items(p);
      if (!arg->SourcePos().empty()) FErrorPos = arg->SourcePos();
      CheckTypeCompatibility(ref->Params(p), arg);
    }
  }
}

// ---- lookup and checks ----

TfsVarType TfsILBuilder::FindType(std::u16string_view TypeName, std::u16string* Resolved) {
  std::u16string name(TypeName);
  bool mapped = false;
  if (FProgRoot != nullptr) {
    const int32_t types = FProgRoot->Find(u"types");
    if (types >= 0) {
      // The program's own types come before those of the grammar, and a name is mapped once: a
      // result found here is not looked up again in the grammar. A name in neither list is used as
      // written.
      const int32_t entry = Child(*FProgRoot, types).Find(name);
      if (entry >= 0) {
        name = Child(Child(*FProgRoot, types), entry).Prop(u"type");
        mapped = true;
      }
    }
  }
  if (!mapped && FGrammar.Types() != nullptr) {
    const int32_t entry = FGrammar.Types()->Find(name);
    if (entry >= 0) name = FGrammar.Types()->Items(entry)->Prop(u"type");
  }
  const TfsVarType typ = StrToVarType(name, &FProgram);
  // A class type counts as known just when the program can find the class. Otherwise a misspelt
  // type name could pass as a class.
  if (typ == fvtClass && FProgram.FindClass(name) == nullptr) Error(fsMessageWithName(SUnknownType, name));
  if (Resolved != nullptr) *Resolved = name;
  return typ;
}

TfsCustomVariable* TfsILBuilder::FindVar(TfsScript* Prog, std::u16string_view Name) {
  if (TfsCustomVariable* v = Prog->Find(Name)) return v;
  if (FNeedDeclareVars) Error(fsMessageWithName(SIdUndeclared, Name));
  // Where declarations are optional, an unknown name is a Variant of the
  // main program, shared by every routine.
  auto v = std::make_unique<TfsVariable>(Name, fvtVariant, u"");
  TfsVariable* result = v.get();
  // Added to FProgram and not to Prog. The method does not return null: the name is found, refused
  // or created, so callers use the result without a test.
  FProgram.Add(Name, std::move(v));
  return result;
}

TfsClassVariable* TfsILBuilder::FindClass(std::u16string_view Name) {
  TfsClassVariable* cls = FProgram.FindClass(Name);
  if (cls == nullptr) Error(fsMessageWithName(SUnknownType, Name));
  return cls;
}

TfsCustomVariable* TfsILBuilder::Required(TfsCustomVariable* Item, std::u16string_view Name) const {
  // Used for library items the build itself depends on, such as "Create" or "__StringHelper".
  // Their absence becomes a script error instead of a null link in the chain.
  if (Item == nullptr) Error(fsMessageWithName(SIdUndeclared, Name));
  return Item;
}

void TfsILBuilder::CheckIdent(TfsScript* Prog, std::u16string_view Name) {
  // Just the program's own names count, so a routine may declare a variable that hides one of an
  // outer program.
  if (Prog->FindLocal(Name) != nullptr) Error(fsMessageWithName(SIdRedeclared, Name));
}

void TfsILBuilder::CheckTypeCompatibility(const TfsCustomVariable* Target, const TfsCustomVariable* Source) {
  if (!AssignCompatible(Target, Source, &FProgram)) {
    Error(fsIncompatibleTypesMessage(Target->GetFullTypeName(), Source->GetFullTypeName()));
  }
}

void TfsILBuilder::Error(std::u16string Message) const { throw EfsException(std::move(Message)); }

void TfsILBuilder::Here(const TfsXMLItem& xi) {
  std::u16string pos = xi.Prop(u"pos");
  // An element without a position leaves the last one in place, so an error in it is reported at
  // the nearest known place before it.
  if (!pos.empty()) FErrorPos = std::move(pos);
}

// Returns the source text from Pos up to but not including Pos1. A malformed position, a reversed
// pair or an end beyond the text gives an empty result rather than an error.
std::u16string TfsILBuilder::SourceBetween(std::u16string_view Pos, std::u16string_view Pos1) const {
  const auto offset = [this](std::u16string_view P) -> int64_t {
    const size_t colon = P.find(u':');
    if (colon == std::u16string_view::npos) return -1;
    int64_t line = 0;
    int64_t col = 0;
    for (char16_t c : P.substr(0, colon)) {
      if (c < u'0' || c > u'9') return -1;
      line = line * 10 + (c - u'0');
      // Checked after each digit, so that a long run of digits cannot overflow the 64-bit number.
      if (line > 1'000'000'000) return -1;
    }
    for (char16_t c : P.substr(colon + 1)) {
      if (c < u'0' || c > u'9') return -1;
      col = col * 10 + (c - u'0');
      if (col > 1'000'000'000) return -1;
    }
    if (line < 1 || col < 1 || static_cast<size_t>(line) > FLineStarts.size()) return -1;
    // Lines and columns count from 1. With line starts 0 and 6, the position "2:3" becomes 6 + 3 -
    // 1 = 8. An empty number stays 0 and was refused above.
    return static_cast<int64_t>(FLineStarts[static_cast<size_t>(line - 1)]) + col - 1;
  };
  const int64_t from = offset(Pos);
  const int64_t to = offset(Pos1);
  // A failed end position is -1 and so falls under to < from, since from is at least 0 by then.
  if (from < 0 || to < from || static_cast<size_t>(to) > FSourceText.size()) return {};
  return std::u16string(FSourceText.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}
