// The script value: a variant of the automation model. Every value a script
// computes, stores or passes is one of these kinds: empty, null, the integer
// kinds, Int64, Single, Double, Currency, Date, Boolean, text (UTF-16),
// automation object, or an array of values with any number of dimensions.
// VarType() gives the kind codes scripts see ("varInteger" 3, "varUString"
// 258, arrays with the flag 8192).
//
// Copies are cheap: texts and arrays live in shared, reference-counted
// buffers that are copied only when a holder changes them (an array element
// write, an append to a text that someone else also holds); appending to a
// text with a single holder happens in place.
//
// Conversion, arithmetic and comparison follow one set of rules, listed
// with the functions below; every failure raises one of the engine's
// run-time errors (EngineRuntimeErrors.h).
//
// A value is a plain object: one thread at a time per value; distinct
// values that share a buffer may be used by different threads (the counts
// are atomic and shared buffers are never changed).
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TfsAutomationObject;

// Kind codes, as VarType returns them.
inline constexpr uint16_t varEmpty = 0x0000;
inline constexpr uint16_t varNull = 0x0001;
inline constexpr uint16_t varSmallint = 0x0002;
inline constexpr uint16_t varInteger = 0x0003;
inline constexpr uint16_t varSingle = 0x0004;
inline constexpr uint16_t varDouble = 0x0005;
inline constexpr uint16_t varCurrency = 0x0006;
inline constexpr uint16_t varDate = 0x0007;
inline constexpr uint16_t varOleStr = 0x0008;
inline constexpr uint16_t varDispatch = 0x0009;
inline constexpr uint16_t varError = 0x000A;
inline constexpr uint16_t varBoolean = 0x000B;
inline constexpr uint16_t varVariant = 0x000C;
inline constexpr uint16_t varUnknown = 0x000D;
inline constexpr uint16_t varShortInt = 0x0010;
inline constexpr uint16_t varByte = 0x0011;
inline constexpr uint16_t varWord = 0x0012;
inline constexpr uint16_t varLongWord = 0x0013;
inline constexpr uint16_t varInt64 = 0x0014;
inline constexpr uint16_t varStrArg = 0x0048;
inline constexpr uint16_t varString = 0x0100;
inline constexpr uint16_t varAny = 0x0101;
inline constexpr uint16_t varUString = 0x0102;
inline constexpr uint16_t varTypeMask = 0x0FFF;
inline constexpr uint16_t varArray = 0x2000;
inline constexpr uint16_t varByRef = 0x4000;

// One dimension of an array.
struct TfsArrayBound {
  int32_t LowBound = 0;
  int32_t HighBound = -1;
};

// An array may hold at most this many elements in all (256 MiB of values):
// a script asking for more gets "Error creating variant or safe array"
// instead of exhausting the process.
inline constexpr int64_t fsMaxArrayElements = int64_t{1} << 24;

class Variant {
 public:
  Variant() noexcept = default;
  // The implicit constructors make script values as literals do.
  Variant(int32_t Value) noexcept : FVType(varInteger), FData(FromInt(Value)) {}
  Variant(int64_t Value) noexcept : FVType(varInt64), FData(FromInt(Value)) {}
  Variant(double Value) noexcept : FVType(varDouble), FData(std::bit_cast<uint64_t>(Value)) {}
  Variant(bool Value) noexcept : FVType(varBoolean), FData(Value ? 1 : 0) {}
  Variant(std::u16string_view Value);
  Variant(const std::u16string& Value) : Variant(std::u16string_view(Value)) {}
  Variant(std::u16string&& Value);
  Variant(const char16_t* Value) : Variant(std::u16string_view(Value)) {}
  // Narrow text and other pointers would silently become Booleans.
  Variant(const char*) = delete;
  Variant(const void*) = delete;

  static Variant Null() noexcept {
    Variant v;
    v.FVType = varNull;
    return v;
  }
  static Variant FromSmallint(int16_t Value) noexcept;
  static Variant FromShortInt(int8_t Value) noexcept;
  static Variant FromByte(uint8_t Value) noexcept;
  static Variant FromWord(uint16_t Value) noexcept;
  static Variant FromLongWord(uint32_t Value) noexcept;
  static Variant FromSingle(float Value) noexcept;
  static Variant FromDate(double Value) noexcept;
  // Currency keeps four decimals exactly; EfsVariantOverflowError outside
  // its range.
  static Variant FromCurrency(double Value);
  static Variant FromCurrencyScaled(int64_t Scaled) noexcept;
  // Holds a reference to Object; nullptr gives Empty.
  static Variant FromDispatch(TfsAutomationObject* Object) noexcept;

  // A new array with one bound per dimension (at least one); the elements
  // are empty for varVariant and zero, false or empty text for the other
  // element kinds (varSmallint .. varInt64, varBoolean, varDate,
  // varCurrency, the text kinds, which become varUString). Raises
  // EfsVariantArrayCreateError for no bound, a high bound below low - 1, more
  // than fsMaxArrayElements elements or another element kind.
  static Variant CreateArray(std::span<const TfsArrayBound> Bounds, uint16_t ElementKind = varVariant);
  // A one-dimensional varVariant array 0 .. size - 1 holding Items.
  static Variant ArrayOf(std::span<const Variant> Items);

  Variant(const Variant& Other) noexcept : FVType(Other.FVType), FData(Other.FData) {
    if (Other.IsShared()) AddRefShared();
  }
  Variant(Variant&& Other) noexcept : FVType(Other.FVType), FData(Other.FData) {
    Other.FVType = varEmpty;
    Other.FData = 0;
  }
  [[gnu::always_inline]] Variant& operator=(const Variant& Other) noexcept {
    // Plain kinds copy without touching counts (the common case in loops).
    if (!IsShared() && !Other.IsShared()) {
      FVType = Other.FVType;
      FData = Other.FData;
      return *this;
    }
    return AssignShared(Other);
  }
  [[gnu::always_inline]] Variant& operator=(Variant&& Other) noexcept {
    // A plain kind held here has nothing to release (inline, no temporary).
    if (this != &Other && !IsShared()) {
      FVType = Other.FVType;
      FData = Other.FData;
      Other.FVType = varEmpty;
      Other.FData = 0;
      return *this;
    }
    if (this != &Other) {
      // Released after the new value is in place.
      Variant old(std::move(*this));
      FVType = Other.FVType;
      FData = Other.FData;
      Other.FVType = varEmpty;
      Other.FData = 0;
    }
    return *this;
  }
  ~Variant() {
    if (IsShared()) ReleaseShared();
  }

  // The kind code; arrays have varArray added to their element kind.
  uint16_t VarType() const noexcept { return FVType; }
  bool IsEmpty() const noexcept { return FVType == varEmpty; }
  bool IsNull() const noexcept { return FVType == varNull; }
  bool IsText() const noexcept { return FVType == varUString; }
  bool IsArray() const noexcept { return (FVType & varArray) != 0; }
  bool IsDispatch() const noexcept { return FVType == varDispatch; }
  bool IsBoolean() const noexcept { return FVType == varBoolean; }
  // The integer kinds, Int64 included.
  bool IsOrdinal() const noexcept;
  // Single, Double, Currency.
  bool IsFloat() const noexcept;
  bool IsDate() const noexcept { return FVType == varDate; }

  // Conversions by the value rules:
  //   Empty: 0, false, the empty text.
  //   Null: EfsVariantTypeCastError "Could not convert variant of type
  //     (Null) into type (...)".
  //   Boolean: -1 and 0 as numbers, "True" and "False" as text.
  //   Float and Date to an integer: rounded half to even; outside the
  //     target's range EfsVariantOverflowError.
  //   Text to an integer: integer text (decimal or "$" hexadecimal), else
  //     floating text rounded; text to Double or Date: floating text with
  //     the regional decimal separator; text to Boolean: "True" or "False"
  //     in any case, or a number (non-zero is true). Any other text raises
  //     EfsVariantTypeCastError "(UnicodeString) into type (...)".
  //   Number to text: integers in decimal, Double with 15 and Single with 7
  //     significant digits (regional separator), Currency with up to four
  //     decimals, Date as date and time in the regional format.
  //   Arrays and automation objects convert to nothing but themselves.
  int32_t AsInteger() const {
    if (FVType == varInteger) return static_cast<int32_t>(Int());
    return ConvertToInteger();
  }
  int64_t AsInt64() const {
    if (FVType == varInteger || FVType == varInt64) return Int();
    return ConvertToInt64();
  }
  double AsDouble() const;
  bool AsBoolean() const {
    if (FVType == varBoolean) return FData != 0;
    return ConvertToBoolean();
  }
  std::u16string AsString() const;
  double AsDate() const;
  // The object of a dispatch value; other kinds raise
  // EfsVariantTypeCastError "(...) into type (Dispatch)".
  TfsAutomationObject* AsDispatch() const;
  int64_t CurrencyScaled() const;

  // The value converted to Kind (the element kinds of CreateArray, plus
  // varEmpty, varNull, varVariant and varDispatch); integer kinds are range
  // checked (EfsVariantOverflowError).
  Variant ToType(uint16_t Kind) const;

  // The text of a text value without a copy; empty for any other kind.
  std::u16string_view TextView() const noexcept;
  // Appends to a text value in place when this value is the text's only
  // holder, otherwise to a fresh copy. The value must be text.
  void AppendText(std::u16string_view Tail);
  // Replaces the code unit at 0-based Index of a text value in place (on
  // a fresh copy when the text has other holders). The caller checks the
  // index against the text's length.
  void SetTextChar(size_t Index, char16_t C);
  // Whether both values hold the same shared buffer (text, array or
  // object) or are the same plain value, without looking at contents.
  bool SharesBuffer(const Variant& Other) const noexcept { return FVType == Other.FVType && FData == Other.FData; }

  // Arrays (EfsVariantNotAnArrayError for other kinds). Dimensions are
  // numbered from 1; EfsVariantBadIndexError for another dimension, for an
  // index outside its bounds and for a count of indices other than the
  // dimension count.
  int32_t ArrayDimCount() const;
  int32_t ArrayLowBound(int32_t Dim) const;
  int32_t ArrayHighBound(int32_t Dim) const;
  uint16_t ArrayElementKind() const;
  Variant GetElement(std::span<const int32_t> Indices) const;
  // Converts Value to the element kind (unless varVariant) and stores it;
  // the array is unshared first.
  void SetElement(std::span<const int32_t> Indices, const Variant& Value);
  // Moves the high bound of the last dimension, keeping the elements that
  // stay and filling new ones as CreateArray does.
  void ArrayRedim(int32_t HighBound);

  // Same kind and same value (texts by content, arrays element by element,
  // automation objects by identity). For tests and caches, not for scripts.
  bool IsSame(const Variant& Other) const noexcept;

 private:
  struct TTextRep;
  struct TArrayRep;

  bool IsShared() const noexcept {
    // Every copy and destruction asks this: the small kinds (numbers,
    // Boolean, Empty, Null) answer with one comparison and one bit test.
    const uint32_t kind = FVType;
    const bool sharedKind = kind < 64 ? ((uint64_t{1} << kind) & (uint64_t{1} << varDispatch)) != 0
                                      : kind == varUString || (kind & varArray) != 0;
    return sharedKind && FData != 0;
  }
  static uint64_t FromInt(int64_t Value) noexcept { return static_cast<uint64_t>(Value); }
  static uint64_t FromPointer(const void* Value) noexcept {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Value));
  }
  int64_t Int() const noexcept { return static_cast<int64_t>(FData); }
  double Dbl() const noexcept { return std::bit_cast<double>(FData); }
  void* Ptr() const noexcept { return reinterpret_cast<void*>(static_cast<uintptr_t>(FData)); }
  void AddRefShared() const noexcept;
  Variant& AssignShared(const Variant& Other) noexcept;
  int32_t ConvertToInteger() const;
  int64_t ConvertToInt64() const;
  bool ConvertToBoolean() const;
  void ReleaseShared() noexcept;
  TArrayRep& ArrayRep() const;
  TArrayRep& MutableArrayRep();
  size_t ElementOffset(const TArrayRep& Rep, std::span<const int32_t> Indices) const;
  int64_t ToInt64For(std::u16string_view TargetName, int64_t Low, int64_t High) const;
  double ToDoubleFor(std::u16string_view TargetName) const;
  [[noreturn]] void RaiseCast(std::u16string_view TargetName) const;

  uint16_t FVType = varEmpty;
  // Integer kinds, Boolean (0 or 1) and Currency (scaled by 10000) as an
  // integer; Single (widened), Double and Date as the bits of a double;
  // text, array and automation object as a pointer (0 for the empty text).
  uint64_t FData = 0;
};

// The kind's name as conversion errors show it: "Integer", "UnicodeString",
// "Array Variant", ...
std::u16string fsVarTypeName(uint16_t VarType);
// Kind and value for logs and test output: "Integer 3", "UnicodeString 'a'".
std::u16string fsVarDebugText(const Variant& Value);

enum class TfsVarOp : uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  IntDivide,
  Modulus,
  ShiftLeft,
  ShiftRight,
  And,
  Or,
  Xor
};
enum class TfsVarCmp : uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// Binary operations by the value rules:
//   Null on either side gives Null. Arrays and automation objects raise
//   EfsVariantInvalidOpError.
//   Add: Empty + x is x; text + text concatenates.
//   Otherwise a text operand converts to Double; Empty is 0, Boolean -1/0.
//   Integer operands compute in 64 bits: Integer op Integer gives Integer
//   when the result fits, else Int64; with an Int64 operand the result is
//   Int64 and leaving its range raises EfsVariantOverflowError.
//   A Single, Double or Currency operand makes the result a Double; Date
//   plus or minus a number stays a Date, Date minus Date is a Double.
//   A finite computation with an infinite result raises EfsOverflow.
//   Divide: always Double; by zero EfsZeroDivide (0 / 0: EfsInvalidOp).
//   IntDivide, Modulus: integers (floats rounded); by zero EfsDivByZero.
//   ShiftLeft, ShiftRight: the count masked to 31 (63 for an Int64 left
//   operand); ShiftRight is logical.
//   And, Or, Xor: two Booleans (Empty counting as false, "True"/"False"
//   texts as Booleans) are logical; otherwise bitwise on integers with
//   True as -1.
Variant fsVarOp(const Variant& Left, TfsVarOp Op, const Variant& Right);
// Comparison: Null equals Null and lies below every other value; texts
// compare by UTF-16 code unit, case-sensitive; a text against a number or
// date converts to Double, against a Boolean to Boolean; Booleans order
// False before True and count -1/0 against numbers; Empty is 0, '' or
// False as the other side needs. Automation objects are equal when they are
// the same object and have no order; arrays do not compare
// (EfsVariantInvalidOpError).
bool fsVarCompare(const Variant& Left, TfsVarCmp Op, const Variant& Right);
// Logical not for a Boolean, bitwise complement for integers (Empty gives
// -1); Null stays Null.
Variant fsVarNot(const Variant& Value);
// Negation: integers widen to Int64 when needed, Date stays Date, text
// converts to Double, Empty gives 0, Null stays Null.
Variant fsVarNegate(const Variant& Value);
// Text of Left followed by the text of Right; Null on either side gives
// Null.
Variant fsVarConcat(const Variant& Left, const Variant& Right);
// Target := Target + Value, appending in place when Target is text with a
// single holder and Value is text (or Empty).
void fsVarAddTo(Variant& Target, const Variant& Value);

inline Variant operator+(const Variant& L, const Variant& R) { return fsVarOp(L, TfsVarOp::Add, R); }
inline Variant operator-(const Variant& L, const Variant& R) { return fsVarOp(L, TfsVarOp::Subtract, R); }
inline Variant operator*(const Variant& L, const Variant& R) { return fsVarOp(L, TfsVarOp::Multiply, R); }
inline Variant operator/(const Variant& L, const Variant& R) { return fsVarOp(L, TfsVarOp::Divide, R); }
