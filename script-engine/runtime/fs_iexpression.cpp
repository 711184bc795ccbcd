// The expression tree: building it from the builder's flat item sequence by
// priority climbing, its static types, and its evaluation. Evaluation is a
// walk of the tree at every use, so the common cases (two Integers, a text
// temporary followed by more text) take short paths that give the same
// values as the general variant operations.
#include "script-engine/runtime/fs_iexpression.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <typeinfo>
#include <utility>

#include "script-engine/base/fs_iconst.h"
#include "script-engine/support/EngineClasses.h"
#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineText.h"

namespace {

using enum TfsVarType;
using enum TfsOperatorType;

[[noreturn]] void InvalidExpression(std::u16string_view Detail) {
  throw EfsException(u"Invalid expression: " + std::u16string(Detail));
}

bool Fits32(int64_t Value) {
  return Value >= std::numeric_limits<int32_t>::min() && Value <= std::numeric_limits<int32_t>::max();
}

bool BothInteger(const Variant& L, const Variant& R) {
  return L.VarType() == varInteger && R.VarType() == varInteger;
}

Variant IntegerResult(int64_t Value) {
  return Fits32(Value) ? Variant(static_cast<int32_t>(Value)) : Variant(Value);
}

Variant Compare(const Variant& l, TfsVarCmp Op, TfsExpressionNode* R) {
  const Variant r = R->GetValue();
  if (BothInteger(l, r)) {
    const int32_t a = l.AsInteger();
    const int32_t b = r.AsInteger();
    switch (Op) {
      case TfsVarCmp::Equal:
        return Variant(a == b);
      case TfsVarCmp::NotEqual:
        return Variant(a != b);
      case TfsVarCmp::Less:
        return Variant(a < b);
      case TfsVarCmp::LessEqual:
        return Variant(a <= b);
      case TfsVarCmp::Greater:
        return Variant(a > b);
      case TfsVarCmp::GreaterEqual:
        return Variant(a >= b);
    }
  }
  return Variant(fsVarCompare(l, Op, r));
}

Variant Operation(const Variant& l, TfsVarOp Op, TfsExpressionNode* R) {
  const Variant r = R->GetValue();
  return fsVarOp(l, Op, r);
}

// Evaluation nests one call per operator node along a left spine; a spine
// that would nest deeper than this is evaluated in a loop instead.
constexpr int32_t kMaxNestedEvaluation = 64;

// An empty vector whose storage the last user on this thread left behind:
// the walks below run for every expression compiled, most of a few nodes,
// and would otherwise allocate anew each time. A nested use takes a vector
// of its own; the storage of a very long expression is not kept.
template <class T>
class TReused {
 public:
  TReused() { FItems.swap(Cache()); }
  ~TReused() {
    if (FItems.capacity() > 4096) return;
    FItems.clear();
    FItems.swap(Cache());
  }
  TReused(const TReused&) = delete;
  TReused& operator=(const TReused&) = delete;
  std::vector<T>& operator*() { return FItems; }

 private:
  static std::vector<T>& Cache() {
    thread_local std::vector<T> cache;
    return cache;
  }
  std::vector<T> FItems;
};

// Visits the tree below Root, every node after its operands (left first),
// with a stack of its own: a flat chain is a left spine as deep as the
// chain is long. Leaf gets every node that is no operator node (nullptr for
// a missing operand), Operator every operator node; Operator may move its
// node to a new place in its parent.
template <class TLeaf, class TOperator>
void PostOrder(TfsExpressionNode* Root, TLeaf&& Leaf, TOperator&& Operator) {
  struct TFrame {
    TfsExpressionNode* Node;
    bool Expanded;
  };
  TReused<TFrame> reused;
  std::vector<TFrame>& stack = *reused;
  stack.push_back({Root, false});
  while (!stack.empty()) {
    const TFrame frame = stack.back();
    TfsOperatorNode* op = frame.Node != nullptr ? frame.Node->AsOperator() : nullptr;
    if (op == nullptr) {
      stack.pop_back();
      Leaf(frame.Node);
    } else if (!frame.Expanded) {
      stack.back().Expanded = true;
      stack.push_back({op->Right(), false});
      stack.push_back({op->Left(), false});
    } else {
      stack.pop_back();
      Operator(op);
    }
  }
}

std::unique_ptr<TfsOperatorNode> MakeOperatorNode(std::u16string_view Op) {
  const std::u16string op = fsUpperCase(Op);
  if (op == u" ") return std::make_unique<TNoneNode>();
  if (op == u">") return std::make_unique<TGreatNode>();
  if (op == u"<") return std::make_unique<TLessNode>();
  if (op == u"<=") return std::make_unique<TLessEqNode>();
  if (op == u">=") return std::make_unique<TGreatEqNode>();
  if (op == u"<>") return std::make_unique<TNonEqNode>();
  if (op == u"=") return std::make_unique<TEqNode>();
  if (op == u"+") return std::make_unique<TPlusNode>();
  if (op == u"STRCAT") return std::make_unique<TStrCatNode>();
  if (op == u"-") return std::make_unique<TMinusNode>();
  if (op == u"OR") return std::make_unique<TOrNode>();
  if (op == u"XOR") return std::make_unique<TXorNode>();
  if (op == u"*") return std::make_unique<TMulNode>();
  if (op == u"/") return std::make_unique<TDivFloatNode>();
  if (op == u"DIV") return std::make_unique<TDivIntNode>();
  if (op == u"MOD") return std::make_unique<TModNode>();
  if (op == u"AND") return std::make_unique<TAndNode>();
  if (op == u"SHL") return std::make_unique<TShlNode>();
  if (op == u"SHR") return std::make_unique<TShrNode>();
  if (op == u"(") return std::make_unique<TLeftBracketNode>();
  if (op == u")") return std::make_unique<TRightBracketNode>();
  if (op == u"NOT") return std::make_unique<TNotNode>();
  if (op == u"UNMINUS") return std::make_unique<TUnMinusNode>();
  if (op == u"IN") return std::make_unique<TInNode>();
  if (op == u"IS") return std::make_unique<TIsNode>();
  InvalidExpression(u"unknown operator '" + std::u16string(Op) + u"'");
}

TfsVarType ConstantType(const Variant& Value) {
  switch (Value.VarType()) {
    case varBoolean:
      return fvtBool;
    case varSingle:
    case varDouble:
    case varCurrency:
      return fvtFloat;
    case varInt64:
      return fvtInt64;
    case varOleStr:
    case varString:
    case varUString:
      return fvtString;
    default:
      return fvtInt;
  }
}

bool IsComparison(TfsOperatorType Op) {
  switch (Op) {
    case opGreat:
    case opLess:
    case opLessEq:
    case opGreatEq:
    case opNonEq:
    case opEq:
      return true;
    default:
      return false;
  }
}

// The operators a left operand of tag Typ allows.
bool OperatorAllowed(TfsVarType Typ, TfsOperatorType Op) {
  switch (Typ) {
    case fvtBool:
      return Op == opNonEq || Op == opEq || Op == opOr || Op == opXor || Op == opAnd || Op == opNot;
    case fvtChar:
    case fvtString:
      return IsComparison(Op) || Op == opPlus || Op == opIn;
    case fvtClass:
    case fvtArray:
      return Op == opEq || Op == opNonEq;
    default:
      return true;
  }
}

}  // namespace

// ---- nodes ----

TfsExpressionNode::TfsExpressionNode(TfsVarType ATyp) : TfsCustomVariable(u"", ATyp, u"") {}

TfsExpressionNode::~TfsExpressionNode() {
  if (FLeft == nullptr && FRight == nullptr) return;
  std::vector<std::unique_ptr<TfsExpressionNode>> pending;
  if (FLeft != nullptr) pending.push_back(std::move(FLeft));
  if (FRight != nullptr) pending.push_back(std::move(FRight));
  while (!pending.empty()) {
    // Each node is freed only after its children were moved out of it.
    std::unique_ptr<TfsExpressionNode> node = std::move(pending.back());
    pending.pop_back();
    if (node->FLeft != nullptr) pending.push_back(std::move(node->FLeft));
    if (node->FRight != nullptr) pending.push_back(std::move(node->FRight));
  }
}

void TfsExpressionNode::AddNode(std::unique_ptr<TfsExpressionNode> Node) {
  if (Node == nullptr) return;
  Node->FParent = this;
  if (FLeft == nullptr) {
    FLeft = std::move(Node);
  } else if (FRight == nullptr) {
    FRight = std::move(Node);
  } else {
    InvalidExpression(u"operand without operator");
  }
}

std::unique_ptr<TfsExpressionNode> TfsExpressionNode::RemoveNode(TfsExpressionNode* Node) {
  std::unique_ptr<TfsExpressionNode> out;
  if (Node == nullptr) return out;
  if (FLeft.get() == Node) {
    out = std::move(FLeft);
  } else if (FRight.get() == Node) {
    out = std::move(FRight);
  }
  if (out != nullptr) out->FParent = nullptr;
  return out;
}

TfsOperandNode::TfsOperandNode(const Variant& AValue) : TfsExpressionNode(ConstantType(AValue)) { FValue = AValue; }

TfsDesignatorNode::TfsDesignatorNode(std::unique_ptr<TfsDesignator> ADesignator)
    : TfsOperandNode(Variant::Null()), FDesignator(std::move(ADesignator)), FVar(FDesignator.get()) {
  if (dynamic_cast<TfsVariableDesignator*>(FDesignator.get()) != nullptr && FDesignator->RefItem() != nullptr) {
    FVar = FDesignator->RefItem();
  }
  FTyp = FDesignator->Typ();
  FTypeName = FDesignator->TypeName();
}

TfsSetNode::TfsSetNode(std::unique_ptr<TfsSetExpression> ASetExpression)
    : TfsOperandNode(Variant::Null()), FSetExpression(std::move(ASetExpression)) {
  FTyp = fvtVariant;
}

TfsOperatorNode::TfsOperatorNode(TfsOperatorType AOp) : FOp(AOp) {}

int32_t TfsOperatorNode::Priority() const {
  switch (FOp) {
    case opNone:
      return 7;
    case opLeftBracket:
      return 6;
    case opRightBracket:
      return 5;
    case opNot:
    case opUnMinus:
      return 1;
    case opMul:
    case opDivFloat:
    case opDivInt:
    case opMod:
    case opAnd:
    case opShl:
    case opShr:
      return 2;
    case opPlus:
    case opMinus:
    case opOr:
    case opXor:
      return 3;
    default:
      return 4;
  }
}

Variant TNoneNode::GetValue() { return FLeft != nullptr ? FLeft->GetValue() : Variant::Null(); }
Variant TNoneNode::Combine(Variant L) { return L; }
Variant TLeftBracketNode::GetValue() { return FLeft != nullptr ? FLeft->GetValue() : Variant::Null(); }
Variant TLeftBracketNode::Combine(Variant L) { return L; }
Variant TRightBracketNode::GetValue() { return FLeft != nullptr ? FLeft->GetValue() : Variant::Null(); }
Variant TRightBracketNode::Combine(Variant L) { return L; }

// Every binary and unary node: its value is Combine of its left operand's
// value (the node classes are final, so the call is direct).
#define FS_COMBINE_LEFT(Name) \
  Variant Name::GetValue() { return Combine(FLeft->GetValue()); }
FS_COMBINE_LEFT(TGreatNode)
FS_COMBINE_LEFT(TLessNode)
FS_COMBINE_LEFT(TLessEqNode)
FS_COMBINE_LEFT(TGreatEqNode)
FS_COMBINE_LEFT(TNonEqNode)
FS_COMBINE_LEFT(TEqNode)
FS_COMBINE_LEFT(TPlusNode)
FS_COMBINE_LEFT(TStrCatNode)
FS_COMBINE_LEFT(TMinusNode)
FS_COMBINE_LEFT(TMulNode)
FS_COMBINE_LEFT(TDivFloatNode)
FS_COMBINE_LEFT(TDivIntNode)
FS_COMBINE_LEFT(TModNode)
FS_COMBINE_LEFT(TShlNode)
FS_COMBINE_LEFT(TShrNode)
FS_COMBINE_LEFT(TXorNode)
FS_COMBINE_LEFT(TOrNode)
FS_COMBINE_LEFT(TAndNode)
FS_COMBINE_LEFT(TNotNode)
FS_COMBINE_LEFT(TUnMinusNode)
FS_COMBINE_LEFT(TIsNode)
#undef FS_COMBINE_LEFT

Variant TGreatNode::Combine(Variant L) { return Compare(L, TfsVarCmp::Greater, FRight.get()); }
Variant TLessNode::Combine(Variant L) { return Compare(L, TfsVarCmp::Less, FRight.get()); }
Variant TLessEqNode::Combine(Variant L) { return Compare(L, TfsVarCmp::LessEqual, FRight.get()); }
Variant TGreatEqNode::Combine(Variant L) { return Compare(L, TfsVarCmp::GreaterEqual, FRight.get()); }
Variant TNonEqNode::Combine(Variant L) { return Compare(L, TfsVarCmp::NotEqual, FRight.get()); }
Variant TEqNode::Combine(Variant L) { return Compare(L, TfsVarCmp::Equal, FRight.get()); }

Variant fsPlusValues(Variant L, const Variant& R) {
  if (BothInteger(L, R)) return IntegerResult(int64_t{L.AsInteger()} + R.AsInteger());
  // The left value is the caller's own copy: a + b + c appends to the
  // first temporary instead of copying it at every step.
  if (L.IsText() && R.IsText()) {
    L.AppendText(R.TextView());
    return L;
  }
  return fsVarOp(L, TfsVarOp::Add, R);
}

Variant TPlusNode::Combine(Variant L) { return fsPlusValues(std::move(L), FRight->GetValue()); }

Variant TStrCatNode::Combine(Variant L) {
  const Variant r = FRight->GetValue();
  if (!L.IsText()) return fsVarOp(L, TfsVarOp::Add, r);
  if (r.IsText()) {
    L.AppendText(r.TextView());
  } else {
    L.AppendText(r.AsString());
  }
  return L;
}

Variant TMinusNode::Combine(Variant L) {
  const Variant r = FRight->GetValue();
  if (BothInteger(L, r)) return IntegerResult(int64_t{L.AsInteger()} - r.AsInteger());
  return fsVarOp(L, TfsVarOp::Subtract, r);
}

Variant TMulNode::Combine(Variant L) {
  const Variant r = FRight->GetValue();
  if (BothInteger(L, r)) return IntegerResult(int64_t{L.AsInteger()} * r.AsInteger());
  return fsVarOp(L, TfsVarOp::Multiply, r);
}

Variant TDivFloatNode::Combine(Variant L) { return Operation(L, TfsVarOp::Divide, FRight.get()); }

Variant TDivIntNode::Combine(Variant L) {
  const Variant r = FRight->GetValue();
  if (BothInteger(L, r) && r.AsInteger() != 0) return IntegerResult(int64_t{L.AsInteger()} / r.AsInteger());
  return fsVarOp(L, TfsVarOp::IntDivide, r);
}

Variant TModNode::Combine(Variant L) {
  const Variant r = FRight->GetValue();
  if (BothInteger(L, r) && r.AsInteger() != 0) return IntegerResult(int64_t{L.AsInteger()} % r.AsInteger());
  return fsVarOp(L, TfsVarOp::Modulus, r);
}
Variant TShlNode::Combine(Variant L) { return Operation(L, TfsVarOp::ShiftLeft, FRight.get()); }
Variant TShrNode::Combine(Variant L) { return Operation(L, TfsVarOp::ShiftRight, FRight.get()); }
Variant TXorNode::Combine(Variant L) { return Operation(L, TfsVarOp::Xor, FRight.get()); }

Variant TOrNode::Combine(Variant L) {
  if (!FOptimizeBool) return Operation(L, TfsVarOp::Or, FRight.get());
  if (L.AsBoolean()) return L;
  return FRight->GetValue();
}

Variant TAndNode::Combine(Variant L) {
  if (!FOptimizeBool) return Operation(L, TfsVarOp::And, FRight.get());
  if (!L.AsBoolean()) return L;
  return FRight->GetValue();
}

Variant TNotNode::Combine(Variant L) { return fsVarNot(L); }

Variant TUnMinusNode::Combine(Variant L) { return fsVarNegate(L); }

Variant TInNode::GetValue() {
  if (auto* set = dynamic_cast<TfsSetNode*>(FRight.get())) {
    return Variant(set->SetExpression()->Check(FLeft->GetValue()));
  }
  const Variant array = FRight->GetValue();
  return InArray(FLeft->GetValue(), array);
}

Variant TInNode::Combine(Variant L) {
  if (auto* set = dynamic_cast<TfsSetNode*>(FRight.get())) return Variant(set->SetExpression()->Check(L));
  return InArray(L, FRight->GetValue());
}

bool TInNode::RightFirst() const { return dynamic_cast<TfsSetNode*>(FRight.get()) == nullptr; }

Variant TInNode::InArray(const Variant& L, const Variant& A) {
  const int32_t high = A.ArrayHighBound(1);
  auto element = [&A](int32_t Index) { return A.GetElement(std::span<const int32_t>(&Index, 1)); };
  bool result = false;
  for (int32_t i = 0; i <= high;) {
    const Variant current = element(i);
    result = fsVarCompare(L, TfsVarCmp::Equal, current);
    if (!result && i < high - 1 && element(i + 1).IsNull()) {
      result = fsVarCompare(L, TfsVarCmp::GreaterEqual, current) &&
               fsVarCompare(L, TfsVarCmp::LessEqual, element(i + 2));
      i += 2;
    }
    if (result) break;
    ++i;
  }
  return Variant(result);
}

Variant TIsNode::Combine(Variant L) {
  // The class comes from the right operand's first link, which is not
  // evaluated: reading a class would make an instance.
  TClass cls = nullptr;
  if (auto* node = dynamic_cast<TfsDesignatorNode*>(FRight.get()); node != nullptr && node->Designator()->Count() > 0) {
    if (auto* item = dynamic_cast<TfsClassVariable*>(node->Designator()->Items(0)->Ref())) cls = item->ClassRef();
  }
  if (cls == nullptr || !L.IsOrdinal()) return Variant(false);
  // A handle that names no live object is false, never a dereference.
  const TObject* object = fsFindObject(L.AsInt64());
  return Variant(object != nullptr && object->InheritsFrom(cls));
}

TfsSpineNode::TfsSpineNode(std::unique_ptr<TfsOperatorNode> Top, int32_t Height) : FHeight(Height) {
  FTyp = Top->Typ();
  FTypeName = Top->TypeName();
  FSourcePos = Top->SourcePos();
  for (auto* op = Top.get(); op != nullptr; op = op->Left() != nullptr ? op->Left()->AsOperator() : nullptr) {
    FSpine.push_back(op);
  }
  for (size_t i = 0; i + 1 < FSpine.size(); ++i) FEarly.push_back(FSpine[i]->RightFirst());
  FRightFirst = std::find(FEarly.begin(), FEarly.end(), true) != FEarly.end();
  AddNode(std::move(Top));
}

Variant TfsSpineNode::GetValue() {
  const size_t count = FSpine.size();
  // An array operand of "in" is read before everything below its node, as
  // the node itself would read it.
  std::vector<Variant> early;
  if (FRightFirst) {
    early.resize(count);
    for (size_t i = 0; i + 1 < count; ++i) {
      if (FEarly[i]) early[i] = FSpine[i]->Right()->GetValue();
    }
  }
  Variant value = FSpine[count - 1]->GetValue();
  for (size_t i = count - 1; i-- > 0;) {
    if (FRightFirst && FEarly[i]) {
      value = TInNode::InArray(value, early[i]);
    } else {
      value = FSpine[i]->Combine(std::move(value));
    }
  }
  return value;
}

// ---- TfsExpression ----

TfsExpression::TfsExpression(TfsScript* Script)
    : TfsCustomExpression(u"", fvtInt, u""), FNode(std::make_unique<TNoneNode>()), FScript(Script) {
  FCurNode = FNode.get();
}

TfsExpression::~TfsExpression() = default;

void TfsExpression::AddOperand(std::unique_ptr<TfsExpressionNode> Node) {
  TfsExpressionNode* raw = Node.get();
  FCurNode->AddNode(std::move(Node));
  FCurNode = raw;
}

void TfsExpression::AddConst(const Variant& AValue) {
  auto node = std::make_unique<TfsOperandNode>(AValue);
  node->SetSourcePos(FSourcePos);
  AddOperand(std::move(node));
}

void TfsExpression::AddConstWithType(const Variant& AValue, TfsVarType aTyp) {
  auto node = std::make_unique<TfsOperandNode>(AValue);
  node->SetSourcePos(FSourcePos);
  if (aTyp == fvtClass) node->SetTyp(fvtVariant);
  AddOperand(std::move(node));
}

void TfsExpression::AddDesignator(std::unique_ptr<TfsDesignator> ADesignator) {
  auto node = std::make_unique<TfsDesignatorNode>(std::move(ADesignator));
  node->SetSourcePos(FSourcePos);
  AddOperand(std::move(node));
}

void TfsExpression::AddSet(std::unique_ptr<TfsSetExpression> ASet) {
  auto node = std::make_unique<TfsSetNode>(std::move(ASet));
  node->SetSourcePos(FSourcePos);
  AddOperand(std::move(node));
}

namespace {

// Node still lacks the operand the next item would give it: the empty root,
// a prefix operator or "(" without its operand, a binary operator without
// its right one.
bool WaitsForOperand(const TfsExpressionNode* Node) {
  const auto* op = dynamic_cast<const TfsOperatorNode*>(Node);
  if (op == nullptr) return false;
  switch (op->Op()) {
    case opNone:
    case opLeftBracket:
    case opNot:
    case opUnMinus:
      return op->Left() == nullptr;
    default:
      return op->Right() == nullptr;
  }
}

}  // namespace

void TfsExpression::AddOperator(std::u16string_view Op) {
  std::unique_ptr<TfsOperatorNode> node = MakeOperatorNode(Op);
  node->SetSourcePos(FSourcePos);
  TfsOperatorNode* raw = node.get();

  if (Op == u"(" || Op == u"unminus" || Op == u"not") {
    AddOperand(std::move(node));
    return;
  }
  // A binary operator or ")" needs the operand before it. A loop pass of the
  // parser that stopped after its operator leaves one in the form, as in
  // "b - k - > k"; attached, it would be evaluated without its right operand.
  if (WaitsForOperand(FCurNode)) throw EfsException(std::u16string(SExpressionExpected));

  if (raw->FOp == opRightBracket) {
    // Up to the nearest enclosing "(": everything below it binds tighter.
    TfsExpressionNode* bracket = FCurNode;
    while (bracket != nullptr && bracket->Priority() <= raw->Priority()) bracket = bracket->Parent();
    auto* left = dynamic_cast<TfsOperatorNode*>(bracket);
    if (left == nullptr || left->FOp != opLeftBracket || left->Parent() == nullptr) {
      InvalidExpression(u"')' without '('");
    }
    TfsExpressionNode* parent = left->Parent();
    std::unique_ptr<TfsExpressionNode> owned = parent->RemoveNode(left);
    std::unique_ptr<TfsExpressionNode> child = owned->RemoveNode(owned->Left());
    if (child == nullptr) InvalidExpression(u"empty brackets");
    TfsExpressionNode* inner = child.get();
    parent->AddNode(std::move(child));
    FCurNode = inner;
    return;
  }

  if (FCurNode == FNode.get()) {
    FNode->AddNode(std::move(node));
    FCurNode = raw;
    return;
  }
  TfsExpressionNode* child = FCurNode;
  TfsExpressionNode* parent = child->Parent();
  if (FCurNode->Priority() == 6) {
    parent = FCurNode;
    child = nullptr;
  }
  // Climb past everything that binds at least as tightly: equal priorities
  // associate to the left.
  while (parent != nullptr && parent->Priority() <= raw->Priority()) {
    child = parent;
    parent = parent->Parent();
  }
  if (parent == nullptr) InvalidExpression(u"operator without place");
  std::unique_ptr<TfsExpressionNode> operand = child != nullptr ? parent->RemoveNode(child) : nullptr;
  parent->AddNode(std::move(node));
  raw->AddNode(std::move(operand));
  FCurNode = raw;
}

TfsTypeRec TfsExpression::NodeType(TfsOperatorNode* Node, const TfsTypeRec& Typ1, const TfsTypeRec& Typ2,
                                    std::u16string& ErrorPos) {
  Node->FOptimizeBool = Typ1.Typ == fvtBool && Typ2.Typ == fvtBool;
  const TfsOperatorType code = Node->FOp;
  bool fits = code == opIs && Typ1.Typ == fvtClass && Typ2.Typ == fvtClass;
  if (!fits) fits = TypesCompatible(Typ1, Typ2, FScript) && OperatorAllowed(Typ1.Typ, code);
  if (!fits) {
    if (ErrorPos.empty()) ErrorPos = Node->SourcePos();
    return Typ1;
  }
  TfsTypeRec result = Typ1;
  auto either = [&](TfsVarType A, TfsVarType B) {
    return (Typ1.Typ == A && Typ2.Typ == B) || (Typ1.Typ == B && Typ2.Typ == A);
  };
  if (either(fvtInt, fvtFloat)) result.Typ = fvtFloat;
  if (code == opDivFloat && Typ1.Typ == fvtInt && Typ2.Typ == fvtInt) result.Typ = fvtFloat;
  if (either(fvtFloat, fvtInt64)) result.Typ = fvtFloat;
  if (code == opDivFloat && (Typ1.Typ == fvtInt || Typ1.Typ == fvtInt64) && Typ2.Typ == fvtInt64) {
    result.Typ = fvtFloat;
  }
  if (IsComparison(code) || code == opIn || code == opIs) result.Typ = fvtBool;
  Node->SetTyp(result.Typ);
  return result;
}

TfsTypeRec TfsExpression::TreeType(std::u16string& ErrorPos) {
  // A missing operand (of "not" and unary minus) is a Variant.
  TReused<TfsTypeRec> reused;
  std::vector<TfsTypeRec>& types = *reused;
  int32_t operators = 0;
  PostOrder(
      FNode.get(),
      [&](TfsExpressionNode* Leaf) {
        types.push_back(Leaf == nullptr ? TfsTypeRec{fvtVariant, u""} : TfsTypeRec{Leaf->Typ(), Leaf->TypeName()});
      },
      [&](TfsOperatorNode* Node) {
        ++operators;
        TfsTypeRec typ2 = std::move(types.back());
        types.pop_back();
        types.back() = NodeType(Node, types.back(), typ2, ErrorPos);
      });
  // Fewer operators cannot nest evaluation calls too deeply.
  FMayNestDeep = operators >= kMaxNestedEvaluation;
  return std::move(types.back());
}

void TfsExpression::BoundDepth() {
  // Per node: the nested calls its evaluation takes (Height), and the most
  // that any right operand along its left spine, or the spine's last left
  // operand, takes (Spine): a spine node evaluating it needs two more.
  struct TDepth {
    int32_t Height;
    int32_t Spine;
  };
  TReused<TDepth> reused;
  std::vector<TDepth>& depths = *reused;
  PostOrder(
      FNode.get(),
      [&](TfsExpressionNode* Leaf) {
        int32_t height = Leaf == nullptr ? 0 : 1;
        if (height != 0 && typeid(*Leaf) == typeid(TfsSpineNode)) height = static_cast<TfsSpineNode*>(Leaf)->Height();
        depths.push_back({height, height});
      },
      [&](TfsOperatorNode* Node) {
        const TDepth right = depths.back();
        depths.pop_back();
        const TDepth left = depths.back();
        TDepth depth{1 + std::max(left.Height, right.Height), std::max(left.Spine, right.Height)};
        // Only the top of a spine is put under a spine node.
        TfsExpressionNode* parent = Node->Parent();
        const bool top = parent == nullptr || parent->Left() != Node || parent->AsOperator() == nullptr;
        if (top && depth.Height > kMaxNestedEvaluation && Node->Left() != nullptr &&
            Node->Left()->AsOperator() != nullptr) {
          depth.Height = depth.Spine + 2;
          depth.Spine = depth.Height;
          std::unique_ptr<TfsExpressionNode> owned = parent != nullptr ? parent->RemoveNode(Node) : std::move(FNode);
          auto spine = std::make_unique<TfsSpineNode>(
              std::unique_ptr<TfsOperatorNode>(static_cast<TfsOperatorNode*>(owned.release())), depth.Height);
          if (parent != nullptr) {
            parent->AddNode(std::move(spine));
          } else {
            FNode = std::move(spine);
          }
        }
        depths.back() = depth;
      });
  FCurNode = FNode.get();
}

std::u16string TfsExpression::Finalize() {
  // The root only collected the tree; a tree without operand keeps it.
  if (FNode->Left() != nullptr && FNode->Right() == nullptr) {
    std::unique_ptr<TfsExpressionNode> tree = FNode->RemoveNode(FNode->Left());
    FNode = std::move(tree);
  }
  FCurNode = FNode.get();
  std::u16string errorPos;
  const TfsTypeRec typ = TreeType(errorPos);
  FTyp = typ.Typ;
  FTypeName = typ.TypeName;
  auto* single = dynamic_cast<TfsDesignatorNode*>(FNode.get());
  FIsReadOnly = single == nullptr || single->Designator()->IsReadOnly();
  if (FMayNestDeep) BoundDepth();
  return errorPos;
}

Variant TfsExpression::GetValue() { return FNode->GetValue(); }

void TfsExpression::SetValue(const Variant& Value) {
  if (FIsReadOnly) return;
  if (auto* single = dynamic_cast<TfsDesignatorNode*>(FNode.get())) single->Designator()->SetValue(Value);
}

std::u16string TfsExpression::Optimize(TfsDesignator* Designator) {
  std::u16string text = OptimizeTree(Designator);
  // What is left of a long chain may need its spine node again.
  if (text != u" " && FMayNestDeep) BoundDepth();
  return text;
}

std::u16string TfsExpression::OptimizeTree(TfsDesignator* Designator) {
  const std::u16string none = u" ";
  auto* target = dynamic_cast<TfsVariableDesignator*>(Designator);
  // A long chain is looked at as built, below its spine node; a new tree
  // replaces the spine node with the rest.
  TfsExpressionNode* top = FNode.get();
  if (typeid(*top) == typeid(TfsSpineNode)) top = top->Left();
  auto* root = dynamic_cast<TfsOperatorNode*>(top);
  if (target == nullptr || root == nullptr || dynamic_cast<TStrCatNode*>(root) != nullptr) return none;
  std::u16string text;
  switch (root->FOp) {
    case opPlus:
      text = u"+";
      break;
    case opMinus:
      text = u"-";
      break;
    case opMul:
      text = u"*";
      break;
    case opDivFloat:
      text = u"/";
      break;
    default:
      return none;
  }
  auto isTarget = [target](TfsExpressionNode* Node) {
    auto* operand = dynamic_cast<TfsDesignatorNode*>(Node);
    return operand != nullptr && dynamic_cast<TfsVariableDesignator*>(operand->Designator()) != nullptr &&
           operand->Designator()->RefItem() == target->RefItem();
  };
  // s := s + a + b on a String: the operands after s, in order, so that
  // the statement can append them to s's own text.
  std::vector<TfsOperatorNode*> chain;
  for (TfsExpressionNode* node = root; node != nullptr && typeid(*node) == typeid(TPlusNode) && node->Right() != nullptr;
       node = node->Left()) {
    chain.push_back(static_cast<TfsOperatorNode*>(node));
  }
  if (chain.size() > 1 && isTarget(chain.back()->Left()) && target->RefItem() != nullptr &&
      target->RefItem()->Typ() == fvtString) {
    std::vector<std::unique_ptr<TfsExpressionNode>> operands;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) operands.push_back((*it)->RemoveNode((*it)->Right()));
    FNode = std::move(operands.front());
    FCurNode = FNode.get();
    FAppendTail.assign(std::make_move_iterator(operands.begin() + 1), std::make_move_iterator(operands.end()));
    return text;
  }
  if (isTarget(root->Left()) && root->Right() != nullptr) {
    FNode = root->RemoveNode(root->Right());
    FCurNode = FNode.get();
    return text;
  }
  // Swapping the operands is safe only where the stored value has the
  // declared kind: a typed variable converts every write, a parameter
  // holds whatever its argument was. Text kinds never: "+" joins texts in
  // order, so c := 'a' + c is no c := c + 'a'.
  const bool typed = dynamic_cast<TfsVariable*>(target->RefItem()) != nullptr;
  const TfsVarType targetTyp = typed ? target->RefItem()->Typ() : fvtVariant;
  if (isTarget(root->Right()) && (root->FOp == opPlus || root->FOp == opMul) && targetTyp != fvtString &&
      targetTyp != fvtChar && targetTyp != fvtVariant && root->Left() != nullptr) {
    FNode = root->RemoveNode(root->Left());
    FCurNode = FNode.get();
    return text;
  }
  return none;
}

TfsCustomVariable* TfsExpression::SingleItem() const {
  TfsExpressionNode* node = FNode.get();
  if (auto* designator = dynamic_cast<TfsDesignatorNode*>(node)) return designator->Var();
  if (dynamic_cast<TfsOperatorNode*>(node) != nullptr || dynamic_cast<TfsSpineNode*>(node) != nullptr) return nullptr;
  return node;
}
