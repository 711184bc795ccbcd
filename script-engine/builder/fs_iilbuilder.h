// The program builder: the second half of a compilation. TfsILBuilder walks
// the intermediate form that TfsILParser produced and creates the runtime
// objects of the script (variables, constants, routines with their local
// programs, statements, expressions and designators), adding every named
// item to its scope. Name resolution, type checks and every semantic error
// of a compilation happen here: the first error ends the build and becomes
// the program's ErrorMsg, ErrorPos ("line:column" of the element last read)
// and ErrorUnit.
//
// Constants, array bounds and parameter defaults are evaluated while
// building, so a host function used in them runs at compile time.
//
// fsInstallCompilerHooks joins parser and builder to TfsScript::Compile,
// GetILCode and SetILCode, and gives late-bound designators their rebuild
// at run time. One build on one thread; it reads the shared language
// registry only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/runtime/fs_iinterpreter.h"

class TfsXMLItem;
class TfsXMLDocument;
class TfsGrammar;
class TfsExpression;
class TfsSetExpression;
class TfsDesignator;

// What a designator build adds at its end: nothing, a call of the class's
// "Create" (object construction) or of "Free" (object release).
enum class TfsEmitOp : uint8_t { emNone, emCreate, emFree };

class TfsILBuilder {
 public:
  // AProgram receives the build. Grammar gives the type map and the
  // permission for undeclared names (NeedDeclareVars); SourceText is the
  // text the intermediate form was read from (expression sources, macro
  // arguments). Both must outlive the builder.
  TfsILBuilder(TfsScript& AProgram, const TfsGrammar& Grammar, bool NeedDeclareVars, std::u16string_view SourceText);
  ~TfsILBuilder();
  TfsILBuilder(const TfsILBuilder&) = delete;
  TfsILBuilder& operator=(const TfsILBuilder&) = delete;

  // Builds the intermediate form's root into the program. True on success
  // (ErrorPos cleared); false with ErrorMsg, ErrorPos and ErrorUnit set.
  bool ParseILScript(const TfsXMLItem& Root);

  // Late binding: a designator for Prog built from a saved `dsgn` element
  // with the values current now. Raises the builder's errors. A chain that
  // meets a call yielding a Variant stops after the call, its
  // LateBindingNext naming the child where binding resumes.
  std::unique_ptr<TfsDesignator> BuildDesignator(const TfsXMLItem& Source, TfsScript* Prog);
  // Resumes such a chain at child Next of Source, Value being what its links
  // so far yielded: appends the links that follow, bound by that value (an
  // object's class members, a dispatch interface's automation members), up
  // to the end or the next such call. Returns where binding resumes then, or
  // 0 when the chain is complete. Raises the builder's errors.
  int32_t ContinueDesignator(const TfsXMLItem& Source, TfsDesignator& Designator, int32_t Next, const Variant& Value);

  // The current position: the element last read.
  const std::u16string& ErrorPos() const { return FErrorPos; }

 private:
  struct TWithEntry {
    std::u16string Name;
    TfsWithStmt* Stmt;
  };

  // Declarations.
  void DoProgram(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoFirstPass(const TfsXMLItem& xi, TfsScript* Prog);
  void DoProc1(const TfsXMLItem& xi, TfsScript* Prog);
  void DoFunc1(const TfsXMLItem& xi, TfsScript* Prog);
  void DeclareRoutine(const TfsXMLItem& xi, TfsScript* Prog, const TfsXMLItem& NameItem, TfsVarType Typ,
                      std::u16string_view TypeName, bool IsFunc);
  void DoParameters(const TfsXMLItem& xi, TfsProcVariable* Proc);
  void DoParam(const TfsXMLItem& xi, TfsProcVariable* Proc, bool VarParams);
  void DoRoutineBody(const TfsXMLItem& xi, TfsScript* Prog);
  void DoVar(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoConst(const TfsXMLItem& xi, TfsScript* Prog);
  void DoUses(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  std::unique_ptr<TfsCustomVariable> CreateVar(const TfsXMLItem& xi, TfsScript* Prog, bool IsVarParam,
                                               bool IsParam, TfsStatement* Statement, const TfsXMLItem& NameItem);
  void DoArray(const TfsXMLItem& xi, TfsScript* Prog, TfsCustomVariable* Var);
  void DoInit(const TfsXMLItem& xi, TfsScript* Prog, TfsParamItem* Param);

  // Statements.
  void DoStmt(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoCompoundStmt(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoAssign(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  // Target := Value, with the compound operator Op (empty for a plain one).
  void BuildAssignment(const TfsXMLItem& Target, std::u16string Op, const TfsXMLItem& Value,
                       const std::u16string& Pos, TfsScript* Prog, TfsStatement* Statement);
  void DoCall(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoIf(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoCase(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoFor(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement, bool Vb);
  void DoCppFor(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoWhile(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoRepeat(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoTry(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoReturn(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoWith(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  void DoDelete(const TfsXMLItem& xi, TfsScript* Prog, TfsStatement* Statement);
  // Appends a finished statement and registers its line.
  void Append(TfsStatement* Statement, std::unique_ptr<TfsStatement> Stmt, const std::u16string& Pos);
  // A for-loop variable: a numeric variable found in the scope chain.
  TfsCustomVariable* ForVariable(const TfsXMLItem& Ident, TfsScript* Prog);

  // Expressions and designators.
  std::unique_ptr<TfsExpression> DoExpression(const TfsXMLItem& xi, TfsScript* Prog);
  void AddExpressionItems(TfsExpression& Expr, const TfsXMLItem& xi, TfsScript* Prog);
  // Built, evaluated now and freed.
  Variant EvaluateNow(const TfsXMLItem& xi, TfsScript* Prog);
  std::unique_ptr<TfsSetExpression> DoSet(const TfsXMLItem& xi, TfsScript* Prog);
  std::unique_ptr<TfsDesignator> DoDesignator(const TfsXMLItem& xi, TfsScript* Prog,
                                              TfsEmitOp EmitOp = TfsEmitOp::emNone);
  // The links of xi's children from From on, appended to Designator; Known,
  // when given, is the value of the links already there. False when the
  // designator is complete without the final steps (late binding pending,
  // automation members).
  bool BuildLinks(TfsDesignator& Designator, const TfsXMLItem& xi, int32_t From, TfsScript* Prog, TfsEmitOp EmitOp,
                  const Variant* Known);
  // The finished chain: emFree link, Finalize, shortcut class, argument
  // checks.
  std::unique_ptr<TfsDesignator> FinishDesignator(std::unique_ptr<TfsDesignator> Designator, TfsScript* Prog,
                                                  TfsEmitOp EmitOp);
  void CheckArguments(TfsDesignator& Designator);
  // Saves the chain for late binding; the designator is then complete.
  void SetLateBinding(TfsDesignator& Designator, const TfsXMLItem& xi, std::u16string_view HiddenName = u"");
  // Links from the child at Index on become automation members.
  void CreateOLEHelpers(TfsDesignator& Designator, const TfsXMLItem& xi, int32_t Index, TfsScript* Prog);
  // 1: resolved through a with block; 2: late binding chosen; 0: not found.
  int32_t FindInWithList(std::u16string_view Name, TfsDesignator& Designator, const TfsXMLItem& xi,
                         TfsScript* Prog);

  // Lookup and checks.
  TfsVarType FindType(std::u16string_view TypeName, std::u16string* Resolved = nullptr);
  TfsCustomVariable* FindVar(TfsScript* Prog, std::u16string_view Name);
  TfsClassVariable* FindClass(std::u16string_view Name);
  void CheckIdent(TfsScript* Prog, std::u16string_view Name);
  // Item, or "Undeclared identifier" for a member or helper that is missing.
  TfsCustomVariable* Required(TfsCustomVariable* Item, std::u16string_view Name) const;
  void CheckTypeCompatibility(const TfsCustomVariable* Target, const TfsCustomVariable* Source);
  [[noreturn]] void Error(std::u16string Message) const;
  // Moves the current position to the element.
  void Here(const TfsXMLItem& xi);
  // The source text between two positions of the compiled text; empty when
  // either lies outside it.
  std::u16string SourceBetween(std::u16string_view Pos, std::u16string_view Pos1) const;

  TfsScript& FProgram;
  const TfsGrammar& FGrammar;
  bool FNeedDeclareVars;
  std::u16string_view FSourceText;
  // Offsets of the source text's line starts.
  std::vector<size_t> FLineStarts;
  // Rebuilding a late-bound chain while the program runs.
  bool FLateBuild = false;
  std::u16string FErrorPos;
  std::u16string FUnitName;
  std::vector<std::u16string> FUsesList;
  std::vector<TWithEntry> FWithList;
  const TfsXMLItem* FProgRoot = nullptr;
  // Intermediate forms of units supplied by OnGetILUnit, kept while built.
  std::vector<std::unique_ptr<TfsXMLDocument>> FUnitDocs;
};

// Installs the compile glue of the parser and the builder (TfsScript's
// Compile, GetILCode, SetILCode and late binding). Idempotent; call before
// the first compilation (fsInitEngine does).
void fsInstallCompilerHooks();
