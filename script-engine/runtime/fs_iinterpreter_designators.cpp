// Designators of the object model (fs_iinterpreter): the chain walk that
// reads and writes variables, members, elements and calls, the three
// shortcut forms for the common chains, and late binding through the
// builder's hook. Runs on the thread that runs the script.
#include <algorithm>
#include <utility>
#include <vector>

#include "script-engine/base/fs_xml.h"
#include "script-engine/runtime/ArgumentBuffer.h"
#include "script-engine/runtime/fs_iexpression.h"
#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineRuntimeErrors.h"

namespace {

// A parent chain longer than this is a cycle that a host made.
constexpr int32_t kMaxScopeDepth = 10000;

// The value of argument Arg, or its source text for a macro parameter.
Variant ArgumentValue(TfsCustomVariable* Arg, bool Macro) {
  if (!Macro) return Arg->GetValue();
  const auto* expression = dynamic_cast<const TfsExpression*>(Arg);
  return Variant(expression != nullptr ? std::u16string_view(expression->Source()) : std::u16string_view());
}

}  // namespace

// ---- TfsDesignatorItem ----

void TfsDesignatorItem::SetRef(TfsCustomVariable* Value) {
  FRef = Value;
  if (dynamic_cast<TfsDesignator*>(Value) != nullptr) {
    FRefKind = TfsLinkKind::lkDesignator;
  } else if (dynamic_cast<TfsProcVariable*>(Value) != nullptr) {
    FRefKind = TfsLinkKind::lkProcedure;
  } else if (dynamic_cast<TfsCustomHelper*>(Value) != nullptr) {
    FRefKind = TfsLinkKind::lkHelper;
  } else {
    FRefKind = TfsLinkKind::lkPlain;
  }
}

// ---- TfsDesignator ----

TfsDesignator::TfsDesignator(TfsScript* AProgram)
    : TfsCustomVariable(u"", TfsVarType::fvtInt, u""), FMainProg(AProgram), FProgram(AProgram) {
  int32_t hops = 0;
  for (TfsScript* p = AProgram; p != nullptr && hops < kMaxScopeDepth; p = p->Parent(), ++hops) {
    if (p->MainProg()) {
      FMainProg = p;
      break;
    }
  }
  if (AProgram != nullptr && FMainProg != nullptr) AProgram->SetUseClassLateBinding(FMainProg->UseClassLateBinding());
}

TfsDesignator::~TfsDesignator() = default;

TfsDesignatorItem* TfsDesignator::AddItem(TfsCustomVariable* Ref, std::u16string_view SourcePos) {
  auto item = std::make_unique<TfsDesignatorItem>();
  item->SetRef(Ref);
  item->SetSourcePos(SourcePos);
  TfsDesignatorItem* raw = item.get();
  Add(std::move(item));
  return raw;
}

TfsDesignatorItem* TfsDesignator::InsertItem(int32_t Index, TfsCustomVariable* Ref, std::u16string_view SourcePos) {
  if (Index < 0 || Index > Count()) throw EfsListError::IndexOutOfBounds(Index);
  auto item = std::make_unique<TfsDesignatorItem>();
  item->SetRef(Ref);
  item->SetSourcePos(SourcePos);
  TfsDesignatorItem* raw = item.get();
  FItems.insert(FItems.begin() + Index, std::move(item));
  return raw;
}

void TfsDesignator::RemoveLastItem() {
  if (!FItems.empty()) FItems.pop_back();
}

void TfsDesignator::SetLateBindingXmlSource(std::unique_ptr<TfsXMLItem> Value) {
  FLateBindingXmlSource = std::move(Value);
}

void TfsDesignator::Finalize() {
  const int32_t count = Count();
  if (count == 0) return;
  TfsCustomVariable* last = Items(count - 1)->Ref();
  FTyp = last->Typ();
  FTypeName = last->TypeName();
  // A constructor's result is an object of the class before it.
  if (FTyp == TfsVarType::fvtConstructor) {
    FTyp = TfsVarType::fvtClass;
    if (count > 1) FTypeName = Items(count - 2)->Ref()->TypeName();
  }
  FIsReadOnly = last->IsReadOnly();
  FKind = TfsDesignatorKind::dkOther;
  FRef1 = nullptr;
  FRef2 = nullptr;
  TfsCustomVariable* first = Items(0)->Ref();
  // A parameter is read and written like a variable (its base read and
  // write are what the chain walk would do with it).
  const bool variable = dynamic_cast<TfsVariable*>(first) != nullptr ||
                        (dynamic_cast<TfsParamItem*>(first) != nullptr && Items(0)->Count() == 0);
  if (count == 1 && variable) {
    FKind = TfsDesignatorKind::dkVariable;
    FRefItem = first;
  } else if (count == 2 && dynamic_cast<TfsStringVariable*>(first) != nullptr && Items(1)->Count() > 0) {
    FKind = TfsDesignatorKind::dkStringArray;
    FRefItem = first;
    FRef1 = Items(1)->Items(0);
  } else if (count == 2 && dynamic_cast<TfsVariable*>(first) != nullptr && first->Typ() == TfsVarType::fvtArray &&
             dynamic_cast<TfsCustomHelper*>(first->RefItem()) != nullptr) {
    FKind = TfsDesignatorKind::dkArray;
    FRefItem = first;
    FRef1 = first->RefItem();
    FRef2 = Items(1);
  }
}

void TfsDesignator::Borrow(TfsDesignator* ADesignator) {
  std::swap(FItems, ADesignator->FItems);
  FKind = ADesignator->FKind;
  FRef1 = ADesignator->FRef1;
  FRef2 = ADesignator->FRef2;
  FTyp = ADesignator->FTyp;
  FTypeName = ADesignator->FTypeName;
  FIsReadOnly = ADesignator->FIsReadOnly;
  FRefItem = ADesignator->FRefItem;
}

void TfsDesignator::CheckLateBinding() {
  if (FLateBindingXmlSource == nullptr || FLateBindingNext > 0) return;
  const auto& build = fsCompilerHooks().BuildDesignator;
  if (!build) throw EfsException(u"Late binding needs the program builder");
  // A failed rebuild keeps the source: the next use tries again with the
  // values of that moment.
  std::unique_ptr<TfsDesignator> fresh = build(*FProgram, *FLateBindingXmlSource);
  if (fresh == nullptr) throw EfsException(u"Late binding needs the program builder");
  Borrow(fresh.get());
  FLateBindingNext = fresh->FLateBindingNext;
  if (FLateBindingNext == 0) FLateBindingXmlSource.reset();
}

inline void TfsDesignator::Walk(int32_t From, Variant& Value, TfsCustomVariable*& Previous, const Variant& AValue,
                                bool Flag, bool Complete) {
  const int32_t count = Count();
  for (int32_t i = From; i < count; ++i) {
    TfsDesignatorItem* link = Items(i);
    TfsCustomVariable* ref = link->Ref();
    const bool last = Complete && i == count - 1;
    const TfsLinkKind kind = link->RefKind();
    if (kind == TfsLinkKind::lkDesignator) {
      Value = ref->GetValue();
      continue;
    }

    // A procedure that runs already: its activation's locals are saved
    // around this call and restored, with the var results, afterwards.
    TfsProcVariable* recursive = nullptr;
    int32_t frame = -1;
    if (kind == TfsLinkKind::lkProcedure && static_cast<TfsProcVariable*>(ref)->Executing()) {
      recursive = static_cast<TfsProcVariable*>(ref);
      frame = recursive->SaveLocalVariables();
    }
    try {
      const int32_t params = std::min(ref->Count(), link->Count());
      if (params == 1) {
        // One argument: read, then written, without a buffer between.
        ref->Params(0)->SetValue(ArgumentValue(link->Items(0), ref->IsMacro()));
      } else if (params > 0) {
        // Every argument is read before any parameter is written, so an
        // argument may read a parameter of the callee's running activation.
        TfsArgumentBuffer args(params);
        const bool macro = ref->IsMacro();
        for (int32_t k = 0; k < params; ++k) args[k] = ArgumentValue(link->Items(k), macro);
        for (int32_t k = 0; k < params; ++k) ref->Params(k)->SetValue(args[k]);
      }
      if (kind == TfsLinkKind::lkHelper) {
        auto* helper = static_cast<TfsCustomHelper*>(ref);
        helper->SetParentRef(Previous);
        // Moved: the current value is replaced below in any case, and an
        // element write must not find a second holder of the array.
        helper->SetParentValue(std::move(Value));
        helper->SetProgram(FProgram);
      }
      if (Flag && last) {
        ref->SetValue(AValue);
      } else {
        ref->SetNeedResult(last ? FNeedResult : true);
        Value = ref->GetValue();
      }
      for (int32_t k = 0; k < params; ++k) {
        TfsParamItem* param = ref->Params(k);
        if (param->IsVarParam()) link->Items(k)->SetValue(param->GetValue());
      }
    } catch (...) {
      if (recursive != nullptr) {
        try {
          recursive->RestoreLocalVariables(frame, false, link);
        } catch (...) {
          // The call's own error is the one to report.
        }
      }
      throw;
    }
    if (recursive != nullptr) recursive->RestoreLocalVariables(frame, false, link);
    Previous = ref;
  }
}

Variant TfsDesignator::GetValue() {
  if (FLateBindingXmlSource != nullptr) return LateCalc(Variant(), false);
  return DoCalc(Variant(), false);
}

void TfsDesignator::SetValue(const Variant& Value) {
  if (FLateBindingXmlSource != nullptr) {
    LateCalc(Value, true);
    return;
  }
  DoCalc(Value, true);
}

Variant TfsDesignator::LateCalc(const Variant& AValue, bool Flag) {
  CheckLateBinding();
  Variant value = Variant::Null();
  TfsCustomVariable* previous = nullptr;
  int32_t done = 0;
  while (FLateBindingXmlSource != nullptr) {
    // Bound up to a call or element: it runs once, here, and its value
    // binds the rest.
    const auto& resume = fsCompilerHooks().ContinueDesignator;
    if (!resume) throw EfsException(u"Late binding needs the program builder");
    const int32_t bound = Count();
    Walk(done, value, previous, AValue, false, false);
    done = bound;
    // A use of this chain inside the call (recursion) bound it meanwhile.
    if (FLateBindingXmlSource == nullptr) break;
    int32_t next = 0;
    try {
      next = resume(*this, *FLateBindingXmlSource, FLateBindingNext, value);
    } catch (...) {
      // Unbound again: the next use runs the call and tries anew.
      while (Count() > done) RemoveLastItem();
      Finalize();
      throw;
    }
    FLateBindingNext = next;
    if (next == 0) FLateBindingXmlSource.reset();
  }
  Walk(done, value, previous, AValue, Flag, true);
  return value;
}

Variant TfsDesignator::DoCalc(const Variant& AValue, bool Flag) {
  Variant value = Variant::Null();
  TfsCustomVariable* previous = nullptr;
  Walk(0, value, previous, AValue, Flag, true);
  return value;
}

// ---- shortcuts ----

Variant TfsVariableDesignator::GetValue() { return FRefItem->GetValue(); }

void TfsVariableDesignator::SetValue(const Variant& Value) { FRefItem->SetValue(Value); }

size_t TfsStringDesignator::Index(size_t Length) {
  const int32_t index = FRef1->GetValue().AsInteger();
  if (index < 1 || static_cast<size_t>(index) > Length) throw EfsRangeError();
  return static_cast<size_t>(index - 1);
}

Variant TfsStringDesignator::GetValue() {
  const Variant text = FRefItem->GetValue();
  if (text.IsText()) {
    const std::u16string_view view = text.TextView();
    return Variant(view.substr(Index(view.size()), 1));
  }
  const std::u16string converted = text.AsString();
  return Variant(std::u16string_view(converted).substr(Index(converted.size()), 1));
}

void TfsStringDesignator::SetValue(const Variant& Value) {
  Variant* stored = FRefItem->PValue();
  if (!stored->IsText()) *stored = Variant(stored->AsString());
  const size_t index = Index(stored->TextView().size());
  char16_t c = 0;
  if (Value.IsText()) {
    if (Value.TextView().empty()) throw EfsRangeError();
    c = Value.TextView()[0];
  } else {
    const std::u16string text = Value.AsString();
    if (text.empty()) throw EfsRangeError();
    c = text[0];
  }
  stored->SetTextChar(index, c);
}

void TfsArrayDesignator::Prepare() {
  auto* helper = static_cast<TfsCustomHelper*>(FRef1);
  helper->SetParentRef(FRefItem);
  helper->SetParentValue(Variant::Null());
  helper->SetProgram(FProgram);
  const int32_t count = std::min(FRef2->Count(), helper->Count());
  TfsArgumentBuffer indices(count);
  for (int32_t k = 0; k < count; ++k) indices[k] = FRef2->Items(k)->GetValue();
  for (int32_t k = 0; k < count; ++k) helper->Params(k)->SetValue(indices[k]);
}

Variant TfsArrayDesignator::GetValue() {
  Prepare();
  return FRef1->GetValue();
}

void TfsArrayDesignator::SetValue(const Variant& Value) {
  Prepare();
  FRef1->SetValue(Value);
}
