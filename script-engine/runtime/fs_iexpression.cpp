// The expression tree: building it from the builder's flat item sequence by
// priority climbing, its static types, and its evaluation. Evaluation is a
// walk of the tree at every use, so the common cases (two Integers, a text
// temporary followed by more text) take short paths that give the same
// values as the general variant operations.
#include "script-engine/runtime/fs_iexpression.h"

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

Variant Compare(TfsExpressionNode* L, TfsVarCmp Op, TfsExpressionNode* R) {
  const Variant l = L->GetValue();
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

Variant Operation(TfsExpressionNode* L, TfsVarOp Op, TfsExpressionNode* R) {
  const Variant l = L->GetValue();
  const Variant r = R->GetValue();
  return fsVarOp(l, Op, r);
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
Variant TLeftBracketNode::GetValue() { return FLeft != nullptr ? FLeft->GetValue() : Variant::Null(); }
Variant TRightBracketNode::GetValue() { return FLeft != nullptr ? FLeft->GetValue() : Variant::Null(); }

Variant TGreatNode::GetValue() { return Compare(FLeft.get(), TfsVarCmp::Greater, FRight.get()); }
Variant TLessNode::GetValue() { return Compare(FLeft.get(), TfsVarCmp::Less, FRight.get()); }
Variant TLessEqNode::GetValue() { return Compare(FLeft.get(), TfsVarCmp::LessEqual, FRight.get()); }
Variant TGreatEqNode::GetValue() { return Compare(FLeft.get(), TfsVarCmp::GreaterEqual, FRight.get()); }
Variant TNonEqNode::GetValue() { return Compare(FLeft.get(), TfsVarCmp::NotEqual, FRight.get()); }
Variant TEqNode::GetValue() { return Compare(FLeft.get(), TfsVarCmp::Equal, FRight.get()); }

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

Variant TPlusNode::GetValue() {
  Variant l = FLeft->GetValue();
  return fsPlusValues(std::move(l), FRight->GetValue());
}

Variant TStrCatNode::GetValue() {
  Variant l = FLeft->GetValue();
  const Variant r = FRight->GetValue();
  if (!l.IsText()) return fsVarOp(l, TfsVarOp::Add, r);
  if (r.IsText()) {
    l.AppendText(r.TextView());
  } else {
    l.AppendText(r.AsString());
  }
  return l;
}

Variant TMinusNode::GetValue() {
  const Variant l = FLeft->GetValue();
  const Variant r = FRight->GetValue();
  if (BothInteger(l, r)) return IntegerResult(int64_t{l.AsInteger()} - r.AsInteger());
  return fsVarOp(l, TfsVarOp::Subtract, r);
}

Variant TMulNode::GetValue() {
  const Variant l = FLeft->GetValue();
  const Variant r = FRight->GetValue();
  if (BothInteger(l, r)) return IntegerResult(int64_t{l.AsInteger()} * r.AsInteger());
  return fsVarOp(l, TfsVarOp::Multiply, r);
}

Variant TDivFloatNode::GetValue() { return Operation(FLeft.get(), TfsVarOp::Divide, FRight.get()); }
Variant TDivIntNode::GetValue() {
  const Variant l = FLeft->GetValue();
  const Variant r = FRight->GetValue();
  if (BothInteger(l, r) && r.AsInteger() != 0) return IntegerResult(int64_t{l.AsInteger()} / r.AsInteger());
  return fsVarOp(l, TfsVarOp::IntDivide, r);
}

Variant TModNode::GetValue() {
  const Variant l = FLeft->GetValue();
  const Variant r = FRight->GetValue();
  if (BothInteger(l, r) && r.AsInteger() != 0) return IntegerResult(int64_t{l.AsInteger()} % r.AsInteger());
  return fsVarOp(l, TfsVarOp::Modulus, r);
}
Variant TShlNode::GetValue() { return Operation(FLeft.get(), TfsVarOp::ShiftLeft, FRight.get()); }
Variant TShrNode::GetValue() { return Operation(FLeft.get(), TfsVarOp::ShiftRight, FRight.get()); }
Variant TXorNode::GetValue() { return Operation(FLeft.get(), TfsVarOp::Xor, FRight.get()); }

Variant TOrNode::GetValue() {
  if (!FOptimizeBool) return Operation(FLeft.get(), TfsVarOp::Or, FRight.get());
  Variant l = FLeft->GetValue();
  if (l.AsBoolean()) return l;
  return FRight->GetValue();
}

Variant TAndNode::GetValue() {
  if (!FOptimizeBool) return Operation(FLeft.get(), TfsVarOp::And, FRight.get());
  Variant l = FLeft->GetValue();
  if (!l.AsBoolean()) return l;
  return FRight->GetValue();
}

Variant TNotNode::GetValue() { return fsVarNot(FLeft->GetValue()); }

Variant TUnMinusNode::GetValue() { return fsVarNegate(FLeft->GetValue()); }

Variant TInNode::GetValue() {
  if (auto* set = dynamic_cast<TfsSetNode*>(FRight.get())) {
    return Variant(set->SetExpression()->Check(FLeft->GetValue()));
  }
  const Variant array = FRight->GetValue();
  const int32_t high = array.ArrayHighBound(1);
  const Variant value = FLeft->GetValue();
  auto element = [&array](int32_t Index) { return array.GetElement(std::span<const int32_t>(&Index, 1)); };
  bool result = false;
  for (int32_t i = 0; i <= high;) {
    const Variant current = element(i);
    result = fsVarCompare(value, TfsVarCmp::Equal, current);
    if (!result && i < high - 1 && element(i + 1).IsNull()) {
      result = fsVarCompare(value, TfsVarCmp::GreaterEqual, current) &&
               fsVarCompare(value, TfsVarCmp::LessEqual, element(i + 2));
      i += 2;
    }
    if (result) break;
    ++i;
  }
  return Variant(result);
}

Variant TIsNode::GetValue() {
  const Variant value = FLeft->GetValue();
  // The class comes from the right operand's first link, which is not
  // evaluated: reading a class would make an instance.
  TClass cls = nullptr;
  if (auto* node = dynamic_cast<TfsDesignatorNode*>(FRight.get()); node != nullptr && node->Designator()->Count() > 0) {
    if (auto* item = dynamic_cast<TfsClassVariable*>(node->Designator()->Items(0)->Ref())) cls = item->ClassRef();
  }
  if (cls == nullptr || !value.IsOrdinal()) return Variant(false);
  // A handle that names no live object is false, never a dereference.
  const TObject* object = fsFindObject(value.AsInt64());
  return Variant(object != nullptr && object->InheritsFrom(cls));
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

TfsTypeRec TfsExpression::NodeType(TfsExpressionNode* Node, std::u16string& ErrorPos) {
  if (Node == nullptr) return TfsTypeRec{fvtVariant, u""};
  auto* op = dynamic_cast<TfsOperatorNode*>(Node);
  if (op == nullptr) return TfsTypeRec{Node->Typ(), Node->TypeName()};
  const TfsTypeRec typ1 = NodeType(Node->Left(), ErrorPos);
  const TfsTypeRec typ2 = NodeType(Node->Right(), ErrorPos);
  op->FOptimizeBool = typ1.Typ == fvtBool && typ2.Typ == fvtBool;
  const TfsOperatorType code = op->FOp;
  bool fits = code == opIs && typ1.Typ == fvtClass && typ2.Typ == fvtClass;
  if (!fits) fits = TypesCompatible(typ1, typ2, FScript) && OperatorAllowed(typ1.Typ, code);
  if (!fits) {
    if (ErrorPos.empty()) ErrorPos = Node->SourcePos();
    return typ1;
  }
  TfsTypeRec result = typ1;
  auto either = [&](TfsVarType A, TfsVarType B) {
    return (typ1.Typ == A && typ2.Typ == B) || (typ1.Typ == B && typ2.Typ == A);
  };
  if (either(fvtInt, fvtFloat)) result.Typ = fvtFloat;
  if (code == opDivFloat && typ1.Typ == fvtInt && typ2.Typ == fvtInt) result.Typ = fvtFloat;
  if (either(fvtFloat, fvtInt64)) result.Typ = fvtFloat;
  if (code == opDivFloat && (typ1.Typ == fvtInt || typ1.Typ == fvtInt64) && typ2.Typ == fvtInt64) {
    result.Typ = fvtFloat;
  }
  if (IsComparison(code) || code == opIn || code == opIs) result.Typ = fvtBool;
  Node->SetTyp(result.Typ);
  return result;
}

std::u16string TfsExpression::Finalize() {
  // The root only collected the tree; a tree without operand keeps it.
  if (FNode->Left() != nullptr && FNode->Right() == nullptr) {
    std::unique_ptr<TfsExpressionNode> tree = FNode->RemoveNode(FNode->Left());
    FNode = std::move(tree);
  }
  FCurNode = FNode.get();
  std::u16string errorPos;
  const TfsTypeRec typ = NodeType(FNode.get(), errorPos);
  FTyp = typ.Typ;
  FTypeName = typ.TypeName;
  auto* single = dynamic_cast<TfsDesignatorNode*>(FNode.get());
  FIsReadOnly = single == nullptr || single->Designator()->IsReadOnly();
  return errorPos;
}

Variant TfsExpression::GetValue() { return FNode->GetValue(); }

void TfsExpression::SetValue(const Variant& Value) {
  if (FIsReadOnly) return;
  if (auto* single = dynamic_cast<TfsDesignatorNode*>(FNode.get())) single->Designator()->SetValue(Value);
}

std::u16string TfsExpression::Optimize(TfsDesignator* Designator) {
  const std::u16string none = u" ";
  auto* target = dynamic_cast<TfsVariableDesignator*>(Designator);
  auto* root = dynamic_cast<TfsOperatorNode*>(FNode.get());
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
  // holds whatever its argument was.
  const bool typed = dynamic_cast<TfsVariable*>(target->RefItem()) != nullptr;
  const TfsVarType targetTyp = typed ? target->RefItem()->Typ() : fvtVariant;
  if (isTarget(root->Right()) && (root->FOp == opPlus || root->FOp == opMul) && targetTyp != fvtString &&
      targetTyp != fvtVariant && root->Left() != nullptr) {
    FNode = root->RemoveNode(root->Left());
    FCurNode = FNode.get();
    return text;
  }
  return none;
}

TfsCustomVariable* TfsExpression::SingleItem() const {
  TfsExpressionNode* node = FNode.get();
  if (auto* designator = dynamic_cast<TfsDesignatorNode*>(node)) return designator->Var();
  if (dynamic_cast<TfsOperatorNode*>(node) != nullptr) return nullptr;
  return node;
}
