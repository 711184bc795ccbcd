// The expression evaluator. Every expression of a script is one TfsExpression:
// a tree of operator and operand nodes with at most two children each, built
// from the flat left-to-right sequence of operands and operator texts that
// the program builder feeds it (AddConst, AddDesignator, AddSet, AddOperator).
// Finalize fixes the tree, computes each node's static type, checks every
// operator against its operands' types and reports the first node that does
// not fit. Reading the expression evaluates the tree with the value rules of
// the engine's variants. Optimize and SingleItem serve the assignment
// statement: x := x op e runs as a compound assignment, and a lone variable,
// constant or designator is read without the expression layer.
//
// Operator priorities, tightest first: "not", unary minus (1); "*", "/",
// "div", "mod", "and", "shl", "shr" (2); "+", "-", "or", "xor", "strcat" (3);
// the comparisons, "in", "is" (4); ")" (5), "(" (6), the root (7). "not"
// and unary minus take the next operand as their child and bind tighter than
// any binary operator: not a = b is (not a) = b.
//
// An expression belongs to one program and is built and evaluated by the one
// thread that uses that program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/runtime/fs_iinterpreter.h"
#include "script-engine/runtime/fs_itools.h"

enum class TfsOperatorType : uint8_t {
  opNone,
  opGreat,
  opLess,
  opLessEq,
  opGreatEq,
  opNonEq,
  opEq,
  opPlus,
  opMinus,
  opOr,
  opXor,
  opMul,
  opDivFloat,
  opDivInt,
  opMod,
  opAnd,
  opShl,
  opShr,
  opLeftBracket,
  opRightBracket,
  opNot,
  opUnMinus,
  opIn,
  opIs
};

class TfsOperatorNode;

// A node of the tree; it owns its two children.
class TfsExpressionNode : public TfsCustomVariable {
 public:
  explicit TfsExpressionNode(TfsVarType ATyp = TfsVarType::fvtInt);
  // Takes the tree apart without recursion: a flat chain of operators is a
  // left spine as long as the chain.
  ~TfsExpressionNode() override;
  virtual int32_t Priority() const = 0;
  // Into the left slot when it is empty, else into the right; this node
  // becomes Node's parent. Raises an internal error when both are taken.
  void AddNode(std::unique_ptr<TfsExpressionNode> Node);
  // Unlinks Node from whichever slot holds it (the left first) and hands it
  // over; nullptr when neither does.
  std::unique_ptr<TfsExpressionNode> RemoveNode(TfsExpressionNode* Node);

  // This node as an operator node, else nullptr (the walks over a whole
  // tree ask this of every node).
  virtual TfsOperatorNode* AsOperator() { return nullptr; }

  TfsExpressionNode* Left() const { return FLeft.get(); }
  TfsExpressionNode* Right() const { return FRight.get(); }
  TfsExpressionNode* Parent() const { return FParent; }

 protected:
  friend class TfsExpression;
  std::unique_ptr<TfsExpressionNode> FLeft;
  std::unique_ptr<TfsExpressionNode> FRight;
  TfsExpressionNode* FParent = nullptr;
};

// A constant. Its tag follows the value's kind: Boolean; Single, Double
// and Currency are Float; Int64; the text kinds are String; anything else
// (the integers, Date, Null) Integer.
class TfsOperandNode : public TfsExpressionNode {
 public:
  explicit TfsOperandNode(const Variant& AValue);
  int32_t Priority() const override { return 0; }
};

// A designator operand; a plain variable is read directly (Var).
class TfsDesignatorNode : public TfsOperandNode {
 public:
  explicit TfsDesignatorNode(std::unique_ptr<TfsDesignator> ADesignator);
  Variant GetValue() override { return FVar->GetValue(); }
  TfsDesignator* Designator() const { return FDesignator.get(); }
  // The variable itself for a plain-variable designator, else the
  // designator.
  TfsCustomVariable* Var() const { return FVar; }

 private:
  std::unique_ptr<TfsDesignator> FDesignator;
  TfsCustomVariable* FVar;
};

// A set operand: reads as the set's array (Null between range bounds).
class TfsSetNode : public TfsOperandNode {
 public:
  explicit TfsSetNode(std::unique_ptr<TfsSetExpression> ASetExpression);
  Variant GetValue() override { return FSetExpression->GetValue(); }
  TfsSetExpression* SetExpression() const { return FSetExpression.get(); }

 private:
  std::unique_ptr<TfsSetExpression> FSetExpression;
};

class TfsOperatorNode : public TfsExpressionNode {
 public:
  explicit TfsOperatorNode(TfsOperatorType AOp);
  int32_t Priority() const override;
  TfsOperatorNode* AsOperator() override { return this; }
  // The node's value for the value L of its left operand: reads the right
  // operand as the operator needs it. GetValue is Combine of the left
  // operand's value; a long left spine is evaluated through Combine in a
  // loop (TfsSpineNode).
  virtual Variant Combine(Variant L) = 0;
  // The right operand is read before the left one ("in" with an array).
  virtual bool RightFirst() const { return false; }
  TfsOperatorType Op() const { return FOp; }
  // Both operands are statically Boolean: "and" and "or" may stop after
  // the left one.
  bool OptimizeBool() const { return FOptimizeBool; }

 protected:
  friend class TfsExpression;
  TfsOperatorType FOp;
  bool FOptimizeBool = false;
};

// The node classes of the operators. Comparisons give Booleans; the others
// apply the variant operation of their name.
#define FS_OPERATOR_NODE(Name, Code)                     \
  class Name final : public TfsOperatorNode {            \
   public:                                               \
    Name() : TfsOperatorNode(TfsOperatorType::Code) {}   \
    Variant GetValue() override;                         \
    Variant Combine(Variant L) override;                 \
  };
FS_OPERATOR_NODE(TNoneNode, opNone)
FS_OPERATOR_NODE(TGreatNode, opGreat)
FS_OPERATOR_NODE(TLessNode, opLess)
FS_OPERATOR_NODE(TLessEqNode, opLessEq)
FS_OPERATOR_NODE(TGreatEqNode, opGreatEq)
FS_OPERATOR_NODE(TNonEqNode, opNonEq)
FS_OPERATOR_NODE(TEqNode, opEq)
FS_OPERATOR_NODE(TPlusNode, opPlus)
// Concatenation shares the code and priority of "+": a text on the left is
// followed by the right value's text.
FS_OPERATOR_NODE(TStrCatNode, opPlus)
FS_OPERATOR_NODE(TMinusNode, opMinus)
FS_OPERATOR_NODE(TOrNode, opOr)
FS_OPERATOR_NODE(TXorNode, opXor)
FS_OPERATOR_NODE(TMulNode, opMul)
FS_OPERATOR_NODE(TDivFloatNode, opDivFloat)
FS_OPERATOR_NODE(TDivIntNode, opDivInt)
FS_OPERATOR_NODE(TModNode, opMod)
FS_OPERATOR_NODE(TAndNode, opAnd)
FS_OPERATOR_NODE(TShlNode, opShl)
FS_OPERATOR_NODE(TShrNode, opShr)
FS_OPERATOR_NODE(TLeftBracketNode, opLeftBracket)
FS_OPERATOR_NODE(TRightBracketNode, opRightBracket)
FS_OPERATOR_NODE(TNotNode, opNot)
FS_OPERATOR_NODE(TUnMinusNode, opUnMinus)
// The left value as an object handle is an instance of the class that the
// right operand's first link names (or of a descendant); false for nil, an
// unknown or a freed object.
FS_OPERATOR_NODE(TIsNode, opIs)
#undef FS_OPERATOR_NODE

// Membership in a set operand, or in a one-dimensional array whose Null
// elements mark ranges between their neighbours. An array operand is read
// before the value looked for.
class TInNode final : public TfsOperatorNode {
 public:
  TInNode() : TfsOperatorNode(TfsOperatorType::opIn) {}
  Variant GetValue() override;
  Variant Combine(Variant L) override;
  bool RightFirst() const override;
  // L's membership in the array A.
  static Variant InArray(const Variant& L, const Variant& A);
};

// A long left spine of operator nodes (a flat chain such as 1 + 1 + ... + 1,
// or not not ... x) evaluated bottom-up in a loop instead of one nested
// call per node. It owns the spine's top node as its left child; the tree
// keeps its shape, so short spines (every ordinary expression) are
// evaluated by the nodes themselves.
class TfsSpineNode final : public TfsExpressionNode {
 public:
  TfsSpineNode(std::unique_ptr<TfsOperatorNode> Top, int32_t Height);
  int32_t Priority() const override { return 0; }
  Variant GetValue() override;
  // Nested calls its evaluation needs at most, itself included.
  int32_t Height() const { return FHeight; }

 private:
  // Top first; the last one's left operand is no operator node.
  std::vector<TfsOperatorNode*> FSpine;
  // Per node above the last: its right operand is read first.
  std::vector<bool> FEarly;
  bool FRightFirst = false;
  int32_t FHeight;
};

// L + R by the rules of the "+" node: two Integers add (an Int64 beyond
// the Integer range), two texts concatenate (appending to L's own copy),
// anything else takes the general variant addition.
Variant fsPlusValues(Variant L, const Variant& R);

class TfsExpression : public TfsCustomExpression {
 public:
  // Tag Integer, no name; the tree starts as the root node.
  explicit TfsExpression(TfsScript* Script);
  ~TfsExpression() override;

  // Operands, each with the expression's current SourcePos.
  void AddConst(const Variant& AValue);
  // A constant whose tag is Variant when aTyp is a class (so that a nil
  // default fits a class parameter).
  void AddConstWithType(const Variant& AValue, TfsVarType aTyp);
  void AddDesignator(std::unique_ptr<TfsDesignator> ADesignator);
  void AddSet(std::unique_ptr<TfsSetExpression> ASet);
  void AddOperand(std::unique_ptr<TfsExpressionNode> Node);
  // One operator by its lower-case text ("+", "div", "strcat", "(", ...).
  // Raises an internal error for a text outside the table, a ")" without
  // its "(" and an operand without a place.
  void AddOperator(std::u16string_view Op);
  // Drops the root, computes the static types and returns the position of
  // the first node (left subtree, right subtree, node) whose operands do
  // not fit its operator; empty when none. The expression is read-only
  // unless it is one writable designator.
  std::u16string Finalize();

  Variant GetValue() override;
  // Writes through the single designator (ignored when read-only).
  void SetValue(const Variant& Value) override;

  // For an assignment without a compound operator: " " (no change) or the
  // compound operator "+", "-", "*", "/" when the tree is target op e (or
  // e + target, e * target for a typed target that is neither String nor
  // Variant); the tree is then e alone. For a String target and the chain
  // target + e1 + e2 + ... (left to right, "+" only) the tree is e1 and
  // AppendTail holds e2, ... in order.
  std::u16string Optimize(TfsDesignator* Designator);
  const std::vector<std::unique_ptr<TfsExpressionNode>>& AppendTail() const { return FAppendTail; }
  // The item an assignment may read instead of the expression: the
  // variable or designator of a lone designator, a lone constant or set
  // node; nullptr for an operator tree.
  TfsCustomVariable* SingleItem() const;

  const std::u16string& Source() const { return FSource; }
  void SetSource(std::u16string_view Value) { FSource = Value; }
  TfsScript* Script() const { return FScript; }
  TfsExpressionNode* Root() const { return FNode.get(); }

 private:
  // The static type of the tree; ErrorPos receives the first node (left
  // subtree, right subtree, node) whose operands do not fit it.
  TfsTypeRec TreeType(std::u16string& ErrorPos);
  // The type of Node whose operands have the types Typ1 and Typ2.
  TfsTypeRec NodeType(TfsOperatorNode* Node, const TfsTypeRec& Typ1, const TfsTypeRec& Typ2,
                      std::u16string& ErrorPos);
  std::u16string OptimizeTree(TfsDesignator* Designator);
  // Puts every left spine that would nest evaluation calls deeper than a
  // few dozen under a TfsSpineNode.
  void BoundDepth();

  TfsExpressionNode* FCurNode;
  std::unique_ptr<TfsExpressionNode> FNode;
  std::vector<std::unique_ptr<TfsExpressionNode>> FAppendTail;
  // The tree has enough operators to nest evaluation calls too deeply.
  bool FMayNestDeep = false;
  TfsScript* FScript;
  std::u16string FSource;
};
