// Statements of the object model (fs_iinterpreter): statement lists, set
// expressions and every statement class. A compiled script is a tree of
// these, run once per pass for years, so the per-statement work is kept
// small: positions are packed integers formatted only on error, the line
// hook and the stop flag are found through the program's cached pointers,
// and loops store their counters straight into the variable.
//
// Runs on the thread that runs the script; only the stop flag, which
// Terminate sets from any thread, is read atomically.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>
#include <utility>

#include "script-engine/runtime/ArgumentBuffer.h"
#include "script-engine/runtime/fs_iexpression.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"

// ---- positions ----

TfsSourcePos fsPackPos(std::u16string_view Pos) {
  const size_t colon = Pos.find(u':');
  if (colon == std::u16string_view::npos || colon == 0 || colon + 1 == Pos.size()) return 0;
  uint64_t line = 0;
  uint64_t column = 0;
  for (size_t i = 0; i < Pos.size(); ++i) {
    if (i == colon) continue;
    const char16_t c = Pos[i];
    if (c < u'0' || c > u'9') return 0;
    uint64_t& part = i < colon ? line : column;
    part = part * 10 + static_cast<uint64_t>(c - u'0');
    if (part > 0xFFFFFFFFu) return 0;
  }
  return (line << 32) | column;
}

std::u16string fsPosText(TfsSourcePos Pos) {
  if (Pos == 0) return {};
  std::u16string out = fsIntToStr(static_cast<int64_t>(Pos >> 32));
  out += u':';
  out += fsIntToStr(static_cast<int64_t>(Pos & 0xFFFFFFFFu));
  return out;
}

// ---- TfsStatement ----

TfsStatement::TfsStatement(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos)
    : FProgram(AProgram), FPos(fsPackPos(SourcePos)), FUnitName(UnitName) {
  if (FPos == 0) FPosText = SourcePos;
}

std::u16string TfsStatement::SourcePos() const { return FPos != 0 ? fsPosText(FPos) : FPosText; }

void TfsStatement::Execute() {
  TfsScript* const program = FProgram;
  if (!program->FErrorPos.empty()) program->FErrorPos.clear();
  const TfsScript* const root = program->Root();
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    if (root->FTerminated.load(std::memory_order_relaxed)) break;
    TfsStatement* statement = Statements(i);
    program->FLastPos = statement->FPos;
    try {
      statement->Execute();
    } catch (...) {
      // The first list the exception leaves records the statement it was
      // running; outer lists of this program keep that position.
      if (program->FErrorPos.empty()) program->FErrorPos = statement->SourcePos();
      throw;
    }
    if (program->FBreakCalled || program->FContinueCalled || program->FExitCalled.load(std::memory_order_relaxed)) {
      break;
    }
  }
}

void TfsStatement::RunLine() {
  if (TfsScript* owner = FProgram->HookOwner()) owner->FOnRunLine(FProgram, FUnitName, SourcePos());
}

// Inline in the statements below: the test runs before every statement.
inline bool TfsStatement::RunLineStopped() {
  // One look at the program's cache serves both questions when no hook
  // runs; a hook may change the chain, so the flag is looked up anew then.
  TfsScript* const program = FProgram;
  if (program->FCacheGeneration != TfsScript::CurrentGeneration()) program->RefreshCache();
  if (program->FHookCache != nullptr) return RunHookStopped();
  return program->FRootCache->FTerminated.load(std::memory_order_relaxed);
}

bool TfsStatement::RunHookStopped() {
  TfsScript* const program = FProgram;
  program->FHookCache->FOnRunLine(program, FUnitName, SourcePos());
  return program->Terminated();
}

// ---- TfsSetExpression ----

TfsSetExpression::TfsSetExpression() : TfsCustomVariable(u"", TfsVarType::fvtVariant, u"") {}

void TfsSetExpression::AddElement(std::unique_ptr<TfsCustomVariable> Expression) { Add(std::move(Expression)); }

void TfsSetExpression::AddRange() { Add(nullptr); }

bool TfsSetExpression::Check(const Variant& Value) {
  const int32_t count = Count();
  int32_t i = 0;
  while (i < count) {
    TfsCustomVariable* element = Element(i);
    if (i + 2 < count && Item(i + 1) == nullptr && element != nullptr && Element(i + 2) != nullptr) {
      if (fsVarCompare(Value, TfsVarCmp::GreaterEqual, element->GetValue()) &&
          fsVarCompare(Value, TfsVarCmp::LessEqual, Element(i + 2)->GetValue())) {
        return true;
      }
      i += 3;
      continue;
    }
    // A marker without two bounds around it matches nothing.
    if (element != nullptr && fsVarCompare(Value, TfsVarCmp::Equal, element->GetValue())) return true;
    ++i;
  }
  return false;
}

Variant TfsSetExpression::GetValue() {
  const int32_t count = Count();
  const TfsArrayBound bound{0, count - 1};
  Variant out = Variant::CreateArray(std::span<const TfsArrayBound>(&bound, 1), varVariant);
  for (int32_t i = 0; i < count; ++i) {
    TfsCustomVariable* element = Element(i);
    out.SetElement(std::span<const int32_t>(&i, 1), element != nullptr ? element->GetValue() : Variant::Null());
  }
  return out;
}

// ---- assignments ----

namespace {

// Whether Target stores a written text as it is: then an append may
// happen in the stored value itself.
bool StoresTextAsIs(const TfsCustomVariable* Target) {
  if (Target->IsReadOnly()) return false;
  if (dynamic_cast<const TfsParamItem*>(Target) != nullptr) return true;
  const auto* variable = dynamic_cast<const TfsVariable*>(Target);
  if (variable == nullptr) return false;
  // Typed writes convert only for these tags; a text stays a text.
  switch (variable->Typ()) {
    case TfsVarType::fvtInt:
    case TfsVarType::fvtBool:
    case TfsVarType::fvtFloat:
    case TfsVarType::fvtInt64:
      return false;
    default:
      return true;
  }
}

}  // namespace


void TfsAssignmentStmt::SetDesignator(std::unique_ptr<TfsDesignator> Value) {
  FDesignator = std::move(Value);
  FVar = FDesignator.get();
  FAppendInPlace = false;
  FTyped = nullptr;
}

void TfsAssignmentStmt::SetExpression(std::unique_ptr<TfsCustomExpression> Value) {
  FExpression = std::move(Value);
  FExpr = FExpression.get();
}

void TfsAssignmentStmt::Optimize() {
  FVar = FDesignator.get();
  FExpr = FExpression.get();
  if (dynamic_cast<TfsVariableDesignator*>(FDesignator.get()) != nullptr && FDesignator->RefItem() != nullptr) {
    FVar = FDesignator->RefItem();
  }
  FAppendTail.clear();
  if (auto* expression = dynamic_cast<TfsExpression*>(FExpression.get())) {
    if (TfsCustomVariable* single = expression->SingleItem()) FExpr = single;
    for (const auto& node : expression->AppendTail()) FAppendTail.push_back(node.get());
  }
  FAppendInPlace = FVar != nullptr && StoresTextAsIs(FVar);
  // Exactly the base class: a subclass may read or write otherwise.
  FTyped = FVar != nullptr && typeid(*FVar) == typeid(TfsVariable) ? static_cast<TfsVariable*>(FVar) : nullptr;
}

void TfsAssignmentStmt::Execute() {
  if (RunLineStopped()) return;
  FVar->SetValue(FExpr->GetValue());
}


namespace {

// Current op Value for the compound assignments; Integers and Int64s
// combine without the general rules' dispatch, with the same result (an
// Int64 when either is one or the result leaves the Integer range; an
// Int64 overflow takes the general path, which raises it).
Variant Combine(const Variant& Current, TfsVarOp Op, const Variant& Value) {
  const uint16_t kl = Current.VarType();
  const uint16_t kr = Value.VarType();
  if (Op == TfsVarOp::Divide) return fsVarOp(Current, Op, Value);
  if (kl == varInteger && kr == varInteger) {
    const int64_t a = Current.AsInteger();
    const int64_t b = Value.AsInteger();
    const int64_t r = Op == TfsVarOp::Add ? a + b : (Op == TfsVarOp::Subtract ? a - b : a * b);
    if (r >= INT32_MIN && r <= INT32_MAX) return Variant(static_cast<int32_t>(r));
    return Variant(r);
  }
  if ((kl == varInteger || kl == varInt64) && (kr == varInteger || kr == varInt64)) {
    const int64_t a = Current.AsInt64();
    const int64_t b = Value.AsInt64();
    int64_t r = 0;
    const bool overflow = Op == TfsVarOp::Add        ? __builtin_add_overflow(a, b, &r)
                          : Op == TfsVarOp::Subtract ? __builtin_sub_overflow(a, b, &r)
                                                     : __builtin_mul_overflow(a, b, &r);
    if (!overflow) return Variant(r);
  }
  return fsVarOp(Current, Op, Value);
}

}  // namespace

TfsVariable* TfsAssignmentStmt::DirectTarget() const {
  // A read hook decides the value read; it is looked at on every run.
  return FTyped != nullptr && !FTyped->OnGetVarValue() ? FTyped : nullptr;
}

void TfsAssignmentStmt::Store(Variant&& Value, TfsVariable* Direct) {
  if (Direct != nullptr && Direct->StoresAsIs(Value)) {
    *Direct->PValue() = std::move(Value);
  } else {
    FVar->SetValue(Value);
  }
}

void TfsAssignmentStmt::ExecuteCompound(TfsVarOp Op) {
  if (RunLineStopped()) return;
  TfsVariable* const direct = DirectTarget();
  // Read before the expression runs, which may change the variable.
  const Variant current = direct != nullptr ? *direct->PValue() : FVar->GetValue();
  Store(Combine(current, Op, FExpr->GetValue()), direct);
}

void TfsAssignPlusStmt::ExecuteChain(Variant Current, const Variant& First, TfsVariable* Direct) {
  const int32_t count = static_cast<int32_t>(FAppendTail.size());
  TfsArgumentBuffer parts(count + 1);
  parts[0] = First;
  bool texts = Current.IsText() && First.IsText();
  int32_t read = 1;
  // Operands are read in order; the texts read so far are combined only
  // once it is clear whether all are texts (joining texts has no effect
  // that could be seen earlier).
  for (; texts && read <= count; ++read) {
    parts[read] = FAppendTail[static_cast<size_t>(read - 1)]->GetValue();
    texts = parts[read].IsText();
  }
  if (texts && FAppendInPlace) {
    Variant* stored = FVar->PValue();
    if (stored->SharesBuffer(Current)) {
      Current = Variant();
      for (int32_t k = 0; k <= count; ++k) stored->AppendText(parts[k].TextView());
      return;
    }
  }
  Variant sum = std::move(Current);
  for (int32_t k = 0; k < read; ++k) sum = fsPlusValues(std::move(sum), parts[k]);
  for (; read <= count; ++read) sum = fsPlusValues(std::move(sum), FAppendTail[static_cast<size_t>(read - 1)]->GetValue());
  Store(std::move(sum), Direct);
}

void TfsAssignPlusStmt::Execute() {
  if (RunLineStopped()) return;
  TfsVariable* const direct = DirectTarget();
  Variant current = direct != nullptr ? *direct->PValue() : FVar->GetValue();
  const Variant value = FExpr->GetValue();
  if (!FAppendTail.empty()) {
    ExecuteChain(std::move(current), value, direct);
    return;
  }
  if (FAppendInPlace && current.IsText() && value.IsText()) {
    // s := s + t: when the variable still holds the text read above, drop
    // this copy and append in the variable's own buffer (in place when it
    // is the only holder), so a loop of appends is not quadratic.
    Variant* stored = FVar->PValue();
    if (stored->SharesBuffer(current)) {
      current = Variant();
      stored->AppendText(value.TextView());
      return;
    }
  }
  Store(Combine(current, TfsVarOp::Add, value), direct);
}

void TfsAssignMinusStmt::Execute() { ExecuteCompound(TfsVarOp::Subtract); }

void TfsAssignMulStmt::Execute() { ExecuteCompound(TfsVarOp::Multiply); }

void TfsAssignDivStmt::Execute() { ExecuteCompound(TfsVarOp::Divide); }

// ---- call ----

void TfsCallStmt::Execute() {
  if (RunLineStopped()) return;
  if (FModificator.empty()) {
    FDesignator->SetNeedResult(false);
    FDesignator->GetValue();
    return;
  }
  if (FModificator == u"+") {
    FDesignator->SetValue(fsVarOp(FDesignator->GetValue(), TfsVarOp::Add, Variant(1)));
  } else if (FModificator == u"-") {
    FDesignator->SetValue(fsVarOp(FDesignator->GetValue(), TfsVarOp::Subtract, Variant(1)));
  }
}

// ---- branches ----

TfsIfStmt::TfsIfStmt(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos)
    : TfsStatement(AProgram, UnitName, SourcePos),
      FElseStmt(std::make_unique<TfsStatement>(AProgram, UnitName, SourcePos)) {}

void TfsIfStmt::Execute() {
  if (RunLineStopped()) return;
  if (FCondition->GetValue().AsBoolean()) {
    TfsStatement::Execute();
  } else {
    FElseStmt->Execute();
  }
}

TfsCaseSelector::TfsCaseSelector(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos)
    : TfsStatement(AProgram, UnitName, SourcePos), FSetExpression(std::make_unique<TfsSetExpression>()) {}

TfsCaseStmt::TfsCaseStmt(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos)
    : TfsStatement(AProgram, UnitName, SourcePos),
      FElseStmt(std::make_unique<TfsStatement>(AProgram, UnitName, SourcePos)) {}

void TfsCaseStmt::Execute() {
  const Variant value = FCondition->GetValue();
  if (RunLineStopped()) return;
  for (int32_t i = 0; i < Count(); ++i) {
    auto* selector = static_cast<TfsCaseSelector*>(Item(i));
    if (selector->Check(value)) {
      selector->TfsStatement::Execute();
      return;
    }
  }
  FElseStmt->Execute();
}

// ---- loops ----

void TfsRepeatStmt::Execute() {
  if (RunLineStopped()) return;
  for (;;) {
    TfsStatement::Execute();
    if (FProgram->LeaveLoop()) break;
    FProgram->SetContinueCalled(false);
    // Plain repeat ends when the condition holds, the inverse form when it
    // fails.
    if (FCondition->GetValue().AsBoolean() != FInverseCondition) break;
  }
  FProgram->SetBreakCalled(false);
}

void TfsWhileStmt::Execute() {
  if (RunLineStopped()) return;
  for (;;) {
    if (!FCondition->GetValue().AsBoolean()) break;
    TfsStatement::Execute();
    if (FProgram->LeaveLoop()) break;
    FProgram->SetContinueCalled(false);
  }
  FProgram->SetBreakCalled(false);
}

void TfsForStmt::Execute() {
  int32_t first = 0;
  int32_t last = 0;
  try {
    first = FBeginValue->GetValue().AsInteger();
    last = FEndValue->GetValue().AsInteger();
  } catch (...) {
    // The hook sees the statement even when its bounds failed.
    RunLine();
    throw;
  }
  if (RunLineStopped()) return;
  const bool up = !FDown;
  if (up ? first > last : first < last) return;
  // 64 bits: the whole 32-bit range is 2^32 passes.
  const int64_t passes = (up ? int64_t{last} - first : int64_t{first} - last) + 1;
  Variant* stored = FVariable->PValue();
  for (int64_t k = 0; k < passes; ++k) {
    *stored = Variant(static_cast<int32_t>(up ? first + k : first - k));
    TfsStatement::Execute();
    if (FProgram->LeaveLoop()) break;
    FProgram->SetContinueCalled(false);
  }
  FProgram->SetBreakCalled(false);
}

void TfsVbForStmt::Execute() {
  const Variant first = FBeginValue->GetValue();
  const Variant last = FEndValue->GetValue();
  const Variant step = FStep != nullptr ? FStep->GetValue() : Variant(1);
  const bool down = fsVarCompare(step, TfsVarCmp::Less, Variant(0));
  if (RunLineStopped()) return;
  Variant counter = first;
  Variant* stored = FVariable->PValue();
  for (;;) {
    if (!fsVarCompare(counter, down ? TfsVarCmp::GreaterEqual : TfsVarCmp::LessEqual, last)) break;
    *stored = counter;
    TfsStatement::Execute();
    if (FProgram->LeaveLoop()) break;
    FProgram->SetContinueCalled(false);
    counter = fsVarOp(counter, TfsVarOp::Add, step);
  }
  FProgram->SetBreakCalled(false);
}

TfsCppForStmt::TfsCppForStmt(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos)
    : TfsStatement(AProgram, UnitName, SourcePos),
      FFirstStmt(std::make_unique<TfsStatement>(AProgram, UnitName, SourcePos)),
      FSecondStmt(std::make_unique<TfsStatement>(AProgram, UnitName, SourcePos)) {}

void TfsCppForStmt::Execute() {
  if (RunLineStopped()) return;
  FFirstStmt->Execute();
  for (;;) {
    // A loop head without condition runs until break, exit or stop.
    if (FExpression != nullptr && !FExpression->GetValue().AsBoolean()) break;
    if (FExpression == nullptr && FProgram->Terminated()) break;
    TfsStatement::Execute();
    if (FProgram->LeaveLoop()) break;
    FProgram->SetContinueCalled(false);
    FSecondStmt->Execute();
  }
  FProgram->SetBreakCalled(false);
}

// ---- try ----

TfsTryStmt::TfsTryStmt(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos)
    : TfsStatement(AProgram, UnitName, SourcePos),
      FExceptStmt(std::make_unique<TfsStatement>(AProgram, UnitName, SourcePos)) {}

void TfsTryStmt::RunFinally() {
  // The finally part runs whole, whatever jump left the protected part (a
  // raised flag would stop its list after the first statement); the jump
  // takes effect afterwards. An exit inside the finally part is undone; a
  // break or continue there still acts on the loop.
  TfsScript* const program = FProgram;
  const bool exitCalled = program->ExitCalled();
  const bool breakCalled = program->BreakCalled();
  const bool continueCalled = program->ContinueCalled();
  program->SetExitCalled(false);
  program->SetBreakCalled(false);
  program->SetContinueCalled(false);
  FExceptStmt->Execute();
  program->SetExitCalled(exitCalled);
  program->SetBreakCalled(breakCalled || program->BreakCalled());
  program->SetContinueCalled(continueCalled || program->ContinueCalled());
}

void TfsTryStmt::Execute() {
  if (RunLineStopped()) return;
  if (!FIsExcept) {
    try {
      TfsStatement::Execute();
    } catch (...) {
      RunFinally();
      throw;
    }
    RunFinally();
    return;
  }
  std::u16string className;
  std::u16string message;
  try {
    TfsStatement::Execute();
    return;
  } catch (const std::exception& e) {
    className = fsExceptionClassName(e);
    message = fsExceptionMessage(e);
  }
  // The handler runs after the exception object is gone, so that it may
  // raise again or run deep.
  FProgram->SetVariables(u"ExceptionClassName", Variant(std::move(className)));
  FProgram->SetVariables(u"ExceptionMessage", Variant(std::move(message)));
  FExceptStmt->Execute();
}

// ---- jumps and with ----

void TfsBreakStmt::Execute() { FProgram->SetBreakCalled(true); }

void TfsContinueStmt::Execute() { FProgram->SetContinueCalled(true); }

void TfsExitStmt::Execute() {
  if (RunLineStopped()) return;
  FProgram->SetExitCalled(true);
}

void TfsWithStmt::Execute() {
  TfsStatement::Execute();
  FVariable->SetValue(FDesignator->GetValue());
}
