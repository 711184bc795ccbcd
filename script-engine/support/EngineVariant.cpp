// The script value's storage, conversions and operations. Shared buffers
// are reference-counted atomically and never changed while shared.
#include "script-engine/support/EngineVariant.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "script-engine/support/EngineAutomation.h"
#include "script-engine/support/EngineFormat.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "script-engine/support/EngineText.h"

struct Variant::TTextRep {
  explicit TTextRep(std::u16string AText) : Text(std::move(AText)) {}
  std::atomic<int32_t> Refs{1};
  std::u16string Text;
};

// Items holds as many elements as the product of the Bounds lengths. CreateArray and ArrayRedim
// keep the two in step, and ElementOffset relies on it, because it checks indices against Bounds
// and not against Items. When ElementKind is not varVariant, the items are of that kind.
struct Variant::TArrayRep {
  std::atomic<int32_t> Refs{1};
  uint16_t ElementKind = varVariant;
  std::vector<TfsArrayBound> Bounds;
  std::vector<Variant> Items;  // the first index varies fastest
};

namespace {

// The 32-bit limits are held as int64_t so that range checks compare in 64 bits and nothing is
// narrowed before it has been tested.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

bool Fits32(int64_t Value) { return Value >= kInt32Min && Value <= kInt32Max; }

// Round half to even (the default rounding mode), range-checked.
int64_t RoundToInt64(double Value) {
  const double r = std::nearbyint(Value);
  // The upper bound is strict because 2^63 itself does not fit in int64_t, while -2^63 does. The
  // test is written as a negation so that NaN, for which both comparisons are false, is rejected
  // too; casting such a value would be undefined.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) throw EfsVariantOverflowError();
  return static_cast<int64_t>(r);
}

// Rounds an amount in ten-thousandths to a whole number, ties to even, in integer arithmetic so
// that large amounts lose no digits. 25000 (2.5) gives q = 2 with rem = 5000 and stays 2; 35000
// (3.5) has an odd q and becomes 4; -15000 becomes -2, since the step follows the sign of rem.
int64_t RoundCurrency(int64_t Scaled) {
  int64_t q = Scaled / 10000;
  const int64_t rem = Scaled % 10000;
  const int64_t absRem = rem < 0 ? -rem : rem;
  if (absRem > 5000 || (absRem == 5000 && (q % 2) != 0)) q += rem < 0 ? -1 : 1;
  return q;
}

// Writes the whole part, then up to four decimals without trailing zeros. -12500 splits into 1 and
// 2500 and gives "-1.25" with '.' as the separator; a whole amount gets no separator at all.
std::u16string CurrencyToText(int64_t Scaled, char16_t Separator) {
  const bool negative = Scaled < 0;
  // The negation is done in unsigned arithmetic because the lowest int64_t has no positive
  // counterpart, and negating it as a signed value would overflow.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Scaled) : static_cast<uint64_t>(Scaled);
  std::u16string out = negative ? u"-" : u"";
  out += fsToUtf16(std::to_string(magnitude / 10000));
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::u16string digits = fsToUtf16(std::to_string(fraction));
    // The leading zeros lost by to_string are put back before the trailing ones are cut: a
    // fraction of 50 becomes "0050" and then "005". The cutting loop stops in time because the
    // fraction is not zero here.
    digits.insert(0, 4 - digits.size(), u'0');
    while (digits.back() == u'0') digits.pop_back();
    out += Separator;
    out += digits;
  }
  return out;
}

// The result of a floating computation from finite operands must be finite.
double CheckFloat(double Result, double A, double B) {
  // An infinite or NaN operand is allowed to carry through to the result. An error is raised when
  // finite operands produce the problem, so 1e308 * 10 raises EfsOverflow.
  if (std::isfinite(Result) || !std::isfinite(A) || !std::isfinite(B)) return Result;
  if (std::isnan(Result)) throw EfsInvalidOp();
  throw EfsOverflow();
}

// What a value counts as in operations.
enum class K : uint8_t { Empty, Null, Boolean, Integer, Int64, Float, Date, Text, Other };

// Arrays fall to K::Other along with objects and the remaining tags, which makes the operators
// reject them unless a Null beside them settles the result first.
K KindOf(const Variant& V) {
  switch (V.VarType()) {
    case varEmpty:
      return K::Empty;
    case varNull:
      return K::Null;
    case varBoolean:
      return K::Boolean;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      return K::Integer;
    // LongWord counts as Int64 because its upper half does not fit in a signed 32-bit integer;
    // results computed from it therefore stay 64-bit.
    case varLongWord:
    case varInt64:
      return K::Int64;
    case varSingle:
    case varDouble:
    // Currency counts as an ordinary floating operand, so arithmetic on two Currency values gives
    // a Double and not a Currency.
    case varCurrency:
      return K::Float;
    case varDate:
      return K::Date;
    case varUString:
      return K::Text;
    default:
      return K::Other;
  }
}

std::optional<bool> BooleanText(std::u16string_view S) {
  if (fsSameText(S, u"True")) return true;
  if (fsSameText(S, u"False")) return false;
  return std::nullopt;
}

// The operand of a floating operation: texts read as Double.
double FloatOperand(const Variant& V) { return V.AsDouble(); }

// The operand of an integer operation.
int64_t IntegerOperand(const Variant& V) { return V.AsInt64(); }

// Picks the tag of an integer result: Integer when neither operand asked for 64 bits and the value
// fits, otherwise Int64. 2147483647 + 1 therefore widens to an Int64 of 2147483648 and does not
// wrap.
Variant IntegerResult(int64_t Value, bool Wide) {
  if (!Wide && Fits32(Value)) return Variant(static_cast<int32_t>(Value));
  return Variant(Value);
}

// Handles Add, Subtract and Multiply; the default branches below stand for Multiply. The caller
// must have dealt with Null and K::Other already, since the operand conversions raise for them.
Variant Arithmetic(const Variant& L, K KL, TfsVarOp Op, const Variant& R, K KR) {
  if (Op == TfsVarOp::Add) {
    // Adding Empty hands back the other operand with its own tag, so Empty plus a Smallint stays a
    // Smallint and Empty plus a text stays a text. Two Empty values give Empty.
    if (KL == K::Empty) return R;
    if (KR == K::Empty) return L;
    if (KL == K::Text && KR == K::Text) {
      std::u16string text(L.TextView());
      text += R.TextView();
      return Variant(std::move(text));
    }
  }
  // Text reaches this point when it meets a non-text operand or when the operator is not Add, and
  // it is then read as a number: "2" + 3 gives a Double 5, while "2" + "3" was already joined to
  // "23" above.
  const bool floating =
      KL == K::Float || KL == K::Date || KL == K::Text || KR == K::Float || KR == K::Date || KR == K::Text;
  if (floating) {
    const double a = FloatOperand(L);
    const double b = FloatOperand(R);
    double r = 0;
    bool date = false;
    switch (Op) {
      case TfsVarOp::Add:
        r = a + b;
        // Moving a date by a number gives a date. The difference of two dates is a plain Double,
        // and so is a product.
        date = KL == K::Date || KR == K::Date;
        break;
      case TfsVarOp::Subtract:
        r = a - b;
        date = KL == K::Date && KR != K::Date;
        break;
      default:
        r = a * b;
        break;
    }
    r = CheckFloat(r, a, b);
    return date ? Variant::FromDate(r) : Variant(r);
  }
  // Booleans, integers and Empty remain here. True converts to -1, so True + True gives -2.
  const int64_t a = IntegerOperand(L);
  const int64_t b = IntegerOperand(R);
  int64_t r = 0;
  bool overflow = false;
  switch (Op) {
    case TfsVarOp::Add:
      overflow = __builtin_add_overflow(a, b, &r);
      break;
    case TfsVarOp::Subtract:
      overflow = __builtin_sub_overflow(a, b, &r);
      break;
    default:
      overflow = __builtin_mul_overflow(a, b, &r);
      break;
  }
  if (overflow) throw EfsVariantOverflowError();
  return IntegerResult(r, KL == K::Int64 || KR == K::Int64);
}

// Works on truth values when both operands can be read as Boolean, and on bits otherwise. A text
// counts as Boolean if BooleanText recognises it; other text is converted to an integer.
Variant Logic(const Variant& L, K KL, TfsVarOp Op, const Variant& R, K KR) {
  auto boolean = [](const Variant& V, K Kind) -> std::optional<bool> {
    if (Kind == K::Boolean) return V.AsBoolean();
    if (Kind == K::Text) return BooleanText(V.TextView());
    return std::nullopt;
  };
  std::optional<bool> lb = boolean(L, KL);
  std::optional<bool> rb = boolean(R, KR);
  // Empty is false next to a Boolean and 0 next to an integer.
  if (KL == K::Empty && (rb || KR == K::Empty)) lb = false;
  // Depends on the step before it: with two Empty operands, lb has just been set to false, which
  // lets rb become false as well, and the result is a Boolean. Beside an integer, lb stays unset
  // and Empty is converted to 0 below.
  if (KR == K::Empty && lb) rb = false;
  if (lb && rb) {
    switch (Op) {
      case TfsVarOp::And:
        return Variant(*lb && *rb);
      case TfsVarOp::Or:
        return Variant(*lb || *rb);
      default:
        return Variant(*lb != *rb);
    }
  }
  // A Boolean paired with a number becomes a bit mask, with -1 having all bits set: True And 5
  // gives 5, and True Or 5 gives -1.
  const int64_t a = lb ? (*lb ? -1 : 0) : IntegerOperand(L);
  const int64_t b = rb ? (*rb ? -1 : 0) : IntegerOperand(R);
  // A rounded float or a parsed text can exceed 32 bits without being of kind Int64, so the values
  // are tested too. The result then stays Int64 even if its own value is small.
  const bool wide = KL == K::Int64 || KR == K::Int64 || !Fits32(a) || !Fits32(b);
  switch (Op) {
    case TfsVarOp::And:
      return IntegerResult(a & b, wide);
    case TfsVarOp::Or:
      return IntegerResult(a | b, wide);
    default:
      return IntegerResult(a ^ b, wide);
  }
}

// -1, 0, 1, or 2 for unordered values.
int Compare(const Variant& L, const Variant& R) {
  const K kl = KindOf(L);
  const K kr = KindOf(R);
  // Null equals Null and sorts below everything else. It is tested before K::Other so that
  // comparing Null with an array or object gives an answer and does not raise.
  if (kl == K::Null || kr == K::Null) {
    if (kl == kr) return 0;
    return kl == K::Null ? -1 : 1;
  }
  if (kl == K::Other || kr == K::Other) {
    // Objects are equal when they are the same instance. Two different ones have no order, hence 2
    // and not -1 or 1.
    if (L.IsDispatch() && R.IsDispatch()) return L.AsDispatch() == R.AsDispatch() ? 0 : 2;
    throw EfsVariantInvalidOpError();
  }
  if (kl == K::Empty && kr == K::Empty) return 0;
  auto order = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
  if (kl == K::Text || kr == K::Text) {
    const K other = kl == K::Text ? kr : kl;
    // Empty compares with text as the empty text, because TextView returns an empty view for a
    // value that is not text.
    if (other == K::Text || other == K::Empty) {
      const int c = L.TextView().compare(R.TextView());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (other == K::Boolean) return order(L.AsBoolean(), R.AsBoolean());
  } else if ((kl == K::Boolean || kl == K::Empty) && (kr == K::Boolean || kr == K::Empty)) {
    // Compared as bool, False sorts below True. The integer path below would reverse that, because
    // there True is -1.
    return order(L.AsBoolean(), R.AsBoolean());
  }
  const bool integral = (kl == K::Empty || kl == K::Boolean || kl == K::Integer || kl == K::Int64) &&
                        (kr == K::Empty || kr == K::Boolean || kr == K::Integer || kr == K::Int64);
  // Integers are compared as int64_t and not as Double, since above 2^53 neighbouring integers can
  // turn into the same Double and would look equal.
  if (integral) return order(L.AsInt64(), R.AsInt64());
  const double a = L.AsDouble();
  const double b = R.AsDouble();
  if (std::isnan(a) || std::isnan(b)) return 2;
  return order(a, b);
}

// Gives the value that fills a new array slot. It carries the array's element tag, so a slot that
// was not assigned already has the right kind; varVariant slots start as Empty.
Variant DefaultElement(uint16_t Kind) {
  switch (Kind) {
    case varSmallint:
      return Variant::FromSmallint(0);
    case varInteger:
      return Variant(0);
    case varSingle:
      return Variant::FromSingle(0);
    case varDouble:
      return Variant(0.0);
    case varCurrency:
      return Variant::FromCurrencyScaled(0);
    case varDate:
      return Variant::FromDate(0);
    case varBoolean:
      return Variant(false);
    case varShortInt:
      return Variant::FromShortInt(0);
    case varByte:
      return Variant::FromByte(0);
    case varWord:
      return Variant::FromWord(0);
    case varLongWord:
      return Variant::FromLongWord(0);
    case varInt64:
      return Variant(int64_t{0});
    case varUString:
      return Variant(std::u16string_view());
    default:
      return Variant();
  }
}

// The element kinds an array may have; the text kinds become varUString.
std::optional<uint16_t> ElementKind(uint16_t Kind) {
  switch (Kind) {
    case varVariant:
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return Kind;
    case varOleStr:
    case varString:
    case varUString:
      return varUString;
    default:
      return std::nullopt;
  }
}

}  // namespace

// ---- construction and lifetime ----

Variant::Variant(std::u16string_view Value) : FVType(varUString) {
  // Empty text is stored as the varUString tag with FData left at 0 and no buffer. Code that
  // follows the pointer must test for this first, as TextView and AppendText do.
  if (!Value.empty()) FData = FromPointer(new TTextRep(std::u16string(Value)));
}

Variant::Variant(std::u16string&& Value) : FVType(varUString) {
  if (!Value.empty()) FData = FromPointer(new TTextRep(std::move(Value)));
}

// Goes through the 32-bit constructor for storage and then replaces the tag, so the small integer
// kinds share one layout and Int() reads them alike.
Variant Variant::FromSmallint(int16_t Value) noexcept {
  Variant v(static_cast<int32_t>(Value));
  v.FVType = varSmallint;
  return v;
}

Variant Variant::FromShortInt(int8_t Value) noexcept {
  Variant v(static_cast<int32_t>(Value));
  v.FVType = varShortInt;
  return v;
}

Variant Variant::FromByte(uint8_t Value) noexcept {
  Variant v(static_cast<int32_t>(Value));
  v.FVType = varByte;
  return v;
}

Variant Variant::FromWord(uint16_t Value) noexcept {
  Variant v(static_cast<int32_t>(Value));
  v.FVType = varWord;
  return v;
}

Variant Variant::FromLongWord(uint32_t Value) noexcept {
  Variant v(static_cast<int64_t>(Value));
  v.FVType = varLongWord;
  return v;
}

// The float is stored widened to double, so Dbl() reads Single, Double and Date in the same way.
Variant Variant::FromSingle(float Value) noexcept {
  Variant v(static_cast<double>(Value));
  v.FVType = varSingle;
  return v;
}

Variant Variant::FromDate(double Value) noexcept {
  Variant v(Value);
  v.FVType = varDate;
  return v;
}

// Scales to ten-thousandths and rounds, so 1.25 is stored as 12500. As in RoundToInt64, the
// negated range test also catches NaN before the cast.
Variant Variant::FromCurrency(double Value) {
  const double scaled = std::nearbyint(Value * 10000.0);
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) throw EfsVariantOverflowError();
  return FromCurrencyScaled(static_cast<int64_t>(scaled));
}

Variant Variant::FromCurrencyScaled(int64_t Scaled) noexcept {
  Variant v(Scaled);
  v.FVType = varCurrency;
  return v;
}

// A null object gives an Empty value and not a dispatch value holding null. Otherwise the value
// takes its own reference, which ReleaseShared gives back.
Variant Variant::FromDispatch(TfsAutomationObject* Object) noexcept {
  Variant v;
  if (Object == nullptr) return v;
  Object->AddRef();
  v.FVType = varDispatch;
  v.FData = FromPointer(Object);
  return v;
}

Variant Variant::CreateArray(std::span<const TfsArrayBound> Bounds, uint16_t ElementKindCode) {
  const std::optional<uint16_t> kind = ElementKind(ElementKindCode);
  if (Bounds.empty() || !kind) throw EfsVariantArrayCreateError();
  int64_t total = 1;
  for (const TfsArrayBound& bound : Bounds) {
    // Computed in 64 bits because the bounds may span the whole int32_t range. A high bound one
    // below the low bound gives 0, a valid empty dimension; anything lower is rejected.
    const int64_t count = static_cast<int64_t>(bound.HighBound) - bound.LowBound + 1;
    if (count < 0) throw EfsVariantArrayCreateError();
    total *= count;
    // Checking after each dimension keeps the running product small enough that the next
    // multiplication cannot overflow.
    if (total > fsMaxArrayElements) throw EfsVariantArrayCreateError();
  }
  auto* rep = new TArrayRep;
  rep->ElementKind = *kind;
  rep->Bounds.assign(Bounds.begin(), Bounds.end());
  try {
    // No Variant owns the buffer yet, so a failed allocation here has to delete it by hand before
    // passing the exception on.
    rep->Items.assign(static_cast<size_t>(total), DefaultElement(*kind));
  } catch (...) {
    delete rep;
    throw;
  }
  Variant v;
  v.FVType = static_cast<uint16_t>(varArray | *kind);
  v.FData = FromPointer(rep);
  return v;
}

Variant Variant::ArrayOf(std::span<const Variant> Items) {
  // An empty span gives the bounds 0..-1, which CreateArray accepts as an array without elements.
  const TfsArrayBound bound{0, static_cast<int32_t>(Items.size()) - 1};
  Variant v = CreateArray(std::span<const TfsArrayBound>(&bound, 1), varVariant);
  TArrayRep& rep = v.ArrayRep();
  for (size_t i = 0; i < Items.size(); ++i) rep.Items[i] = Items[i];
  return v;
}

// Takes the new reference through a copy and then swaps, so the old content is released last, when
// copy goes out of scope. That order matters when Other lives inside the array this value is about
// to release.
Variant& Variant::AssignShared(const Variant& Other) noexcept {
  if (this != &Other) {
    Variant copy(Other);
    std::swap(FVType, copy.FVType);
    std::swap(FData, copy.FData);
  }
  return *this;
}

// Requires a shared kind with a non-zero FData; an empty text has no buffer to count. Relaxed
// order is enough for an increment because the caller already holds a reference that keeps the
// buffer alive.
void Variant::AddRefShared() const noexcept {
  if (FVType == varUString) {
    static_cast<TTextRep*>(Ptr())->Refs.fetch_add(1, std::memory_order_relaxed);
  } else if (FVType == varDispatch) {
    static_cast<TfsAutomationObject*>(Ptr())->AddRef();
  } else {
    static_cast<TArrayRep*>(Ptr())->Refs.fetch_add(1, std::memory_order_relaxed);
  }
}

// The decrement that finds the count at 1 deletes the buffer. Its acquire-release order makes the
// other threads' earlier use of the buffer visible before the deletion. FVType is left as it was,
// so the caller must set a matching tag and data or drop the value.
void Variant::ReleaseShared() noexcept {
  if (FVType == varUString) {
    auto* rep = static_cast<TTextRep*>(Ptr());
    if (rep->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep;
  } else if (FVType == varDispatch) {
    static_cast<TfsAutomationObject*>(Ptr())->Release();
  } else {
    auto* rep = static_cast<TArrayRep*>(Ptr());
    if (rep->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep;
  }
  FData = 0;
}

// ---- kinds ----

bool Variant::IsOrdinal() const noexcept {
  switch (FVType) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsFloat() const noexcept { return FVType == varSingle || FVType == varDouble || FVType == varCurrency; }

// ---- conversions ----

void Variant::RaiseCast(std::u16string_view TargetName) const {
  throw EfsVariantTypeCastError(fsVarTypeName(FVType), TargetName);
}

// Converts to a signed 64-bit number and then checks it against Low and High, so the narrower
// integer targets share one set of rules. Floats and Currency round half to even: 2.5 gives 2 and
// 3.5 gives 4. Null, arrays and objects raise a cast error naming TargetName, while a value out of
// range raises an overflow error.
int64_t Variant::ToInt64For(std::u16string_view TargetName, int64_t Low, int64_t High) const {
  int64_t value = 0;
  switch (FVType) {
    case varEmpty:
      return 0;
    case varBoolean:
      value = Int() != 0 ? -1 : 0;
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      value = Int();
      break;
    case varSingle:
    case varDouble:
    case varDate:
      value = RoundToInt64(Dbl());
      break;
    case varCurrency:
      value = RoundCurrency(Int());
      break;
    case varUString: {
      // Integer text first (a 32-bit target wraps "$FFFFFFFF" as StrToInt
      // does), then floating text rounded.
      const std::u16string_view text = TextView();
      int32_t narrow = 0;
      double d = 0;
      if (High <= kInt32Max && Low >= kInt32Min && fsTryStrToInt(text, narrow)) {
        value = narrow;
        break;
      }
      if (fsTryStrToInt64(text, value)) break;
      // The decimal separator comes from the current format settings, so whether a text such as
      // "1,5" converts depends on them. A text that is neither an integer nor a float is a cast
      // error and not an overflow.
      if (!fsTryTextToFloat(text, fsFormatSettings().DecimalSeparator, d)) RaiseCast(TargetName);
      value = RoundToInt64(d);
      break;
    }
    default:
      RaiseCast(TargetName);
  }
  if (value < Low || value > High) throw EfsVariantOverflowError();
  return value;
}

int32_t Variant::ConvertToInteger() const {
  if (FVType == varEmpty) return 0;
  return static_cast<int32_t>(ToInt64For(u"Integer", kInt32Min, kInt32Max));
}

int64_t Variant::ConvertToInt64() const { return ToInt64For(u"Int64", kInt64Min, kInt64Max); }

double Variant::ToDoubleFor(std::u16string_view TargetName) const {
  switch (FVType) {
    case varEmpty:
      return 0;
    case varBoolean:
      // True is -1 here as well, in line with ToInt64For, so a Boolean has the same numeric value
      // in integer and floating operations.
      return Int() != 0 ? -1 : 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return static_cast<double>(Int());
    case varSingle:
    case varDouble:
    case varDate:
      return Dbl();
    case varCurrency:
      return static_cast<double>(Int()) / 10000.0;
    case varUString: {
      double d = 0;
      if (!fsTryTextToFloat(TextView(), fsFormatSettings().DecimalSeparator, d)) RaiseCast(TargetName);
      return d;
    }
    default:
      RaiseCast(TargetName);
  }
}

double Variant::AsDouble() const {
  if (FVType == varDouble) return Dbl();
  return ToDoubleFor(u"Double");
}

double Variant::AsDate() const { return ToDoubleFor(u"Date"); }

bool Variant::ConvertToBoolean() const {
  switch (FVType) {
    case varEmpty:
      return false;
    case varBoolean:
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varCurrency:
      return Int() != 0;
    case varSingle:
    case varDouble:
    case varDate:
      return Dbl() != 0;
    case varUString: {
      const std::u16string_view text = TextView();
      // The words are tried first, then an integer, then a float, and a number counts as true when
      // it is not zero. Text that fits none of the three raises a cast error.
      if (const std::optional<bool> b = BooleanText(text)) return *b;
      int64_t i = 0;
      if (fsTryStrToInt64(text, i)) return i != 0;
      double d = 0;
      if (fsTryTextToFloat(text, fsFormatSettings().DecimalSeparator, d)) return d != 0;
      RaiseCast(u"Boolean");
    }
    default:
      RaiseCast(u"Boolean");
  }
}

std::u16string Variant::AsString() const {
  switch (FVType) {
    case varEmpty:
      return {};
    case varBoolean:
      return Int() != 0 ? u"True" : u"False";
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return fsIntToStr(Int());
    case varSingle:
      return fsFloatToStr(Dbl(), 7);
    case varDouble:
      return fsFloatToStr(Dbl(), 15);
    case varCurrency:
      return CurrencyToText(Int(), fsFormatSettings().DecimalSeparator);
    case varDate:
      return fsDateTimeToStr(Dbl());
    case varUString:
      return std::u16string(TextView());
    // Null arrives here with the arrays and objects and raises. Callers that want Null to pass
    // through must test for it first, as fsVarConcat does.
    default:
      RaiseCast(u"UnicodeString");
  }
}

TfsAutomationObject* Variant::AsDispatch() const {
  if (FVType != varDispatch) RaiseCast(u"Dispatch");
  return static_cast<TfsAutomationObject*>(Ptr());
}

// A Currency value is returned as stored, without the detour through double, which could lose
// digits of a large amount. Other kinds are converted to double and then scaled and rounded by
// FromCurrency.
int64_t Variant::CurrencyScaled() const {
  if (FVType == varCurrency) return Int();
  return FromCurrency(ToDoubleFor(u"Currency")).Int();
}

Variant Variant::ToType(uint16_t Kind) const {
  // A value already of the requested kind is returned unconverted. This is also how an array
  // passes when its exact tag is requested; with a different tag it ends in a cast error, except
  // for the targets Empty, Null and Variant.
  if (Kind == FVType && Kind != varVariant) return *this;
  switch (Kind) {
    case varEmpty:
      return Variant();
    case varNull:
      return Null();
    case varVariant:
      return *this;
    case varSmallint:
      return FromSmallint(static_cast<int16_t>(ToInt64For(u"Smallint", -32768, 32767)));
    case varInteger:
      return Variant(AsInteger());
    case varShortInt:
      return FromShortInt(static_cast<int8_t>(ToInt64For(u"ShortInt", -128, 127)));
    case varByte:
      return FromByte(static_cast<uint8_t>(ToInt64For(u"Byte", 0, 255)));
    case varWord:
      return FromWord(static_cast<uint16_t>(ToInt64For(u"Word", 0, 65535)));
    case varLongWord:
      return FromLongWord(static_cast<uint32_t>(ToInt64For(u"LongWord", 0, 4294967295LL)));
    case varInt64:
      return Variant(AsInt64());
    case varSingle: {
      const double d = ToDoubleFor(u"Single");
      // Infinity and NaN are let through, but a finite value beyond the float range raises, since
      // the cast below could not represent it.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) throw EfsVariantOverflowError();
      return FromSingle(static_cast<float>(d));
    }
    case varDouble:
      return Variant(ToDoubleFor(u"Double"));
    case varCurrency:
      return FromCurrency(ToDoubleFor(u"Currency"));
    case varDate:
      return FromDate(ToDoubleFor(u"Date"));
    case varBoolean:
      return Variant(AsBoolean());
    case varOleStr:
    case varString:
    case varUString:
      // The three text kinds end up as varUString; text is returned as it is, and other values are
      // formatted by AsString.
      return IsText() ? *this : Variant(AsString());
    case varDispatch:
      if (!IsDispatch()) RaiseCast(u"Dispatch");
      return *this;
    default:
      RaiseCast(fsVarTypeName(Kind));
  }
}

// ---- text ----

std::u16string_view Variant::TextView() const noexcept {
  if (FVType != varUString || FData == 0) return {};
  return static_cast<const TTextRep*>(Ptr())->Text;
}

// Turns the value into text if it is not text yet, then appends in place when this value is the
// buffer's sole owner. Repeated appends to an unshared text can therefore reuse the string's spare
// capacity and need not copy the whole text each time.
void Variant::AppendText(std::u16string_view Tail) {
  if (FVType != varUString) *this = Variant(AsString());
  if (Tail.empty()) return;
  if (FData == 0) {
    FData = FromPointer(new TTextRep(std::u16string(Tail)));
    return;
  }
  auto* rep = static_cast<TTextRep*>(Ptr());
  // A count of 1 means no other Variant refers to the buffer, so it may be changed. The acquire
  // load pairs with the release in ReleaseShared, so another thread that has just let go is
  // finished with the text.
  if (rep->Refs.load(std::memory_order_acquire) == 1) {
    rep->Text.append(Tail.data(), Tail.size());
    return;
  }
  std::u16string text;
  text.reserve(rep->Text.size() + Tail.size());
  text += rep->Text;
  text += Tail;
  *this = Variant(std::move(text));
}

// The value must hold non-empty text and Index must lie inside it; neither is checked here. A
// shared buffer is copied first so that the other holders keep their old character.
void Variant::SetTextChar(size_t Index, char16_t C) {
  auto* rep = static_cast<TTextRep*>(Ptr());
  if (rep->Refs.load(std::memory_order_acquire) != 1) {
    std::u16string text(rep->Text);
    text[Index] = C;
    *this = Variant(std::move(text));
    return;
  }
  rep->Text[Index] = C;
}

// ---- arrays ----

Variant::TArrayRep& Variant::ArrayRep() const {
  // Tests the array bit of the tag before the cast, because FData of another kind is no TArrayRep.
  // The accessors below rely on this for their error on non-arrays.
  if ((FVType & varArray) == 0) throw EfsVariantNotAnArrayError();
  return *static_cast<TArrayRep*>(Ptr());
}

// Gives a buffer that may be written to, cloning it first when it is shared. References obtained
// earlier from ArrayRep may be stale afterwards, so callers go on with the returned one.
Variant::TArrayRep& Variant::MutableArrayRep() {
  TArrayRep& rep = ArrayRep();
  if (rep.Refs.load(std::memory_order_acquire) == 1) return rep;
  auto* copy = new TArrayRep;
  copy->ElementKind = rep.ElementKind;
  copy->Bounds = rep.Bounds;
  try {
    // The clone is completed before the old buffer is released, so if copying fails the value
    // still holds its original array.
    copy->Items = rep.Items;
  } catch (...) {
    delete copy;
    throw;
  }
  const uint16_t kind = FVType;
  ReleaseShared();
  FVType = kind;
  FData = FromPointer(copy);
  return *copy;
}

// Turns one index per dimension into a position in Items, with the first index varying fastest.
// For bounds 0..2 and 0..1, the indices (1, 1) give 1 * 1 + 1 * 3 = 4. An empty dimension rejects
// every index because its high bound lies below its low bound.
size_t Variant::ElementOffset(const TArrayRep& Rep, std::span<const int32_t> Indices) const {
  if (Indices.size() != Rep.Bounds.size()) throw EfsVariantBadIndexError();
  size_t offset = 0;
  size_t stride = 1;
  for (size_t d = 0; d < Indices.size(); ++d) {
    const TfsArrayBound& bound = Rep.Bounds[d];
    if (Indices[d] < bound.LowBound || Indices[d] > bound.HighBound) throw EfsVariantBadIndexError();
    offset += static_cast<size_t>(static_cast<int64_t>(Indices[d]) - bound.LowBound) * stride;
    stride *= static_cast<size_t>(static_cast<int64_t>(bound.HighBound) - bound.LowBound + 1);
  }
  return offset;
}

int32_t Variant::ArrayDimCount() const { return static_cast<int32_t>(ArrayRep().Bounds.size()); }

int32_t Variant::ArrayLowBound(int32_t Dim) const {
  const TArrayRep& rep = ArrayRep();
  // Dimensions are numbered from 1, while Bounds is indexed from 0.
  if (Dim < 1 || Dim > static_cast<int32_t>(rep.Bounds.size())) throw EfsVariantBadIndexError();
  return rep.Bounds[static_cast<size_t>(Dim - 1)].LowBound;
}

int32_t Variant::ArrayHighBound(int32_t Dim) const {
  const TArrayRep& rep = ArrayRep();
  if (Dim < 1 || Dim > static_cast<int32_t>(rep.Bounds.size())) throw EfsVariantBadIndexError();
  return rep.Bounds[static_cast<size_t>(Dim - 1)].HighBound;
}

uint16_t Variant::ArrayElementKind() const { return ArrayRep().ElementKind; }

Variant Variant::GetElement(std::span<const int32_t> Indices) const {
  const TArrayRep& rep = ArrayRep();
  return rep.Items[ElementOffset(rep, Indices)];
}

void Variant::SetElement(std::span<const int32_t> Indices, const Variant& Value) {
  const TArrayRep& shared = ArrayRep();
  const size_t offset = ElementOffset(shared, Indices);
  // The index check and the conversion come before MutableArrayRep, so a bad index or a failed
  // cast neither changes nor clones the array. Holding the value in a local also keeps it valid if
  // it came from this array.
  Variant converted = shared.ElementKind == varVariant ? Value : Value.ToType(shared.ElementKind);
  MutableArrayRep().Items[offset] = std::move(converted);
}

// Changes the high bound of the last dimension. That dimension varies slowest, so growing or
// shrinking happens at the end of Items and the remaining elements keep their indices. With bounds
// 0..2 and 0..1, a new high bound of 3 takes the array from 6 to 12 elements.
void Variant::ArrayRedim(int32_t HighBound) {
  const TArrayRep& shared = ArrayRep();
  const TfsArrayBound& last = shared.Bounds.back();
  const int64_t count = static_cast<int64_t>(HighBound) - last.LowBound + 1;
  if (count < 0) throw EfsVariantArrayCreateError();
  int64_t total = count;
  for (size_t d = 0; d + 1 < shared.Bounds.size(); ++d) {
    total *= static_cast<int64_t>(shared.Bounds[d].HighBound) - shared.Bounds[d].LowBound + 1;
    if (total > fsMaxArrayElements) break;
  }
  if (total > fsMaxArrayElements) throw EfsVariantArrayCreateError();
  TArrayRep& rep = MutableArrayRep();
  rep.Items.resize(static_cast<size_t>(total), DefaultElement(rep.ElementKind));
  // The bound is changed after the resize has succeeded; if the allocation throws, Bounds still
  // describes the old Items.
  rep.Bounds.back().HighBound = HighBound;
}

// ---- identity ----

bool Variant::IsSame(const Variant& Other) const noexcept {
  if (FVType != Other.FVType) return false;
  switch (FVType) {
    case varEmpty:
    case varNull:
      return true;
    case varSingle:
    case varDouble:
    case varDate:
      return Dbl() == Other.Dbl() || (std::isnan(Dbl()) && std::isnan(Other.Dbl()));
    case varUString:
      return TextView() == Other.TextView();
    case varDispatch:
      return FData == Other.FData;
    default:
      break;
  }
  if (!IsArray()) return FData == Other.FData;
  const auto* a = static_cast<const TArrayRep*>(Ptr());
  const auto* b = static_cast<const TArrayRep*>(Other.Ptr());
  if (a == b) return true;
  if (a->Bounds.size() != b->Bounds.size() || a->Items.size() != b->Items.size()) return false;
  for (size_t d = 0; d < a->Bounds.size(); ++d) {
    if (a->Bounds[d].LowBound != b->Bounds[d].LowBound || a->Bounds[d].HighBound != b->Bounds[d].HighBound) {
      return false;
    }
  }
  for (size_t i = 0; i < a->Items.size(); ++i) {
    if (!a->Items[i].IsSame(b->Items[i])) return false;
  }
  return true;
}

// ---- names ----

std::u16string fsVarTypeName(uint16_t VarType) {
  // Names an array after its elements by stripping the array bit and calling itself again, so
  // varArray with varInteger gives "Array Integer".
  if ((VarType & varArray) != 0) return u"Array " + fsVarTypeName(VarType & varTypeMask);
  switch (VarType) {
    case varEmpty:
      return u"Empty";
    case varNull:
      return u"Null";
    case varSmallint:
      return u"Smallint";
    case varInteger:
      return u"Integer";
    case varSingle:
      return u"Single";
    case varDouble:
      return u"Double";
    case varCurrency:
      return u"Currency";
    case varDate:
      return u"Date";
    case varOleStr:
      return u"OleStr";
    case varDispatch:
      return u"Dispatch";
    case varError:
      return u"Error";
    case varBoolean:
      return u"Boolean";
    case varVariant:
      return u"Variant";
    case varUnknown:
      return u"Unknown";
    case varShortInt:
      return u"ShortInt";
    case varByte:
      return u"Byte";
    case varWord:
      return u"Word";
    case varLongWord:
      return u"LongWord";
    case varInt64:
      return u"Int64";
    case varString:
      return u"String";
    case varUString:
      return u"UnicodeString";
    default:
      return u"Unknown";
  }
}

// Gives the kind followed by the value, or by the bounds for an array, as in "Array Variant
// [0..2]". Elements are not listed. Null, arrays and objects must return early because AsString
// raises for them.
std::u16string fsVarDebugText(const Variant& Value) {
  std::u16string out = fsVarTypeName(Value.VarType());
  if (Value.IsEmpty() || Value.IsNull() || Value.IsDispatch()) return out;
  if (Value.IsArray()) {
    out += u" [";
    for (int32_t d = 1; d <= Value.ArrayDimCount(); ++d) {
      if (d > 1) out += u", ";
      out += fsIntToStr(Value.ArrayLowBound(d)) + u".." + fsIntToStr(Value.ArrayHighBound(d));
    }
    return out + u"]";
  }
  out += u' ';
  switch (Value.VarType()) {
    case varUString:
      out += u'\'';
      out += Value.TextView();
      out += u'\'';
      break;
    case varSingle:
    case varDouble:
    case varDate:
      // The separator is fixed as '.', here and for Currency, so the debug text does not change
      // with the format settings. Dates are shown as their raw number.
      out += fsFloatToStr(Value.AsDouble(), 17, u'.');
      break;
    case varCurrency:
      out += CurrencyToText(Value.CurrencyScaled(), u'.');
      break;
    default:
      out += Value.AsString();
      break;
  }
  return out;
}

// ---- operations ----

Variant fsVarOp(const Variant& Left, TfsVarOp Op, const Variant& Right) {
  const K kl = KindOf(Left);
  const K kr = KindOf(Right);
  // Null wins over the kind check, so Null with an array gives Null, while an array with another
  // non-Null value raises.
  if (kl == K::Null || kr == K::Null) return Variant::Null();
  if (kl == K::Other || kr == K::Other) throw EfsVariantInvalidOpError();
  switch (Op) {
    case TfsVarOp::Add:
    case TfsVarOp::Subtract:
    case TfsVarOp::Multiply:
      return Arithmetic(Left, kl, Op, Right, kr);
    case TfsVarOp::Divide: {
      const double a = FloatOperand(Left);
      const double b = FloatOperand(Right);
      if (b == 0) {
        // Division by zero is split by the dividend: 0 / 0 and NaN / 0 are invalid operations, and
        // other dividends raise the zero-divide error.
        if (a == 0 || std::isnan(a)) throw EfsInvalidOp();
        throw EfsZeroDivide();
      }
      return Variant(CheckFloat(a / b, a, b));
    }
    case TfsVarOp::IntDivide:
    case TfsVarOp::Modulus: {
      // Operands are rounded to integers before dividing, so 7.5 div 2 becomes 8 div 2 and gives
      // 4.
      const int64_t a = IntegerOperand(Left);
      const int64_t b = IntegerOperand(Right);
      if (b == 0) throw EfsDivByZero();
      const bool wide = kl == K::Int64 || kr == K::Int64 || !Fits32(a) || !Fits32(b);
      // The lowest int64_t divided by -1 does not fit in 64 bits, and C++ leaves both / and %
      // undefined for that pair. The remainder is mathematically 0, so Modulus can still answer.
      if (a == kInt64Min && b == -1) {
        if (Op == TfsVarOp::Modulus) return IntegerResult(0, wide);
        throw EfsVariantOverflowError();
      }
      return IntegerResult(Op == TfsVarOp::IntDivide ? a / b : a % b, wide);
    }
    case TfsVarOp::ShiftLeft:
    case TfsVarOp::ShiftRight: {
      const int64_t a = IntegerOperand(Left);
      const int64_t count = IntegerOperand(Right);
      // The left operand alone decides the width, and the result keeps it: 1 shifted left by 31
      // gives -2147483648 and is not widened by IntegerResult.
      if (kl == K::Int64 || !Fits32(a)) {
        const auto bits = static_cast<uint64_t>(a);
        const int shift = static_cast<int>(count & 63);
        return Variant(static_cast<int64_t>(Op == TfsVarOp::ShiftLeft ? bits << shift : bits >> shift));
      }
      const auto bits = static_cast<uint32_t>(static_cast<int32_t>(a));
      // The count is masked to the width, which keeps the C++ shift defined: a count of 33 shifts
      // by 1. The bits are unsigned, so a right shift fills with zeros, and -1 shifted right by 1
      // gives 2147483647.
      const int shift = static_cast<int>(count & 31);
      return Variant(static_cast<int32_t>(Op == TfsVarOp::ShiftLeft ? bits << shift : bits >> shift));
    }
    default:
      return Logic(Left, kl, Op, Right, kr);
  }
}

bool fsVarCompare(const Variant& Left, TfsVarCmp Op, const Variant& Right) {
  const bool ordering = Op != TfsVarCmp::Equal && Op != TfsVarCmp::NotEqual;
  // Must come before Compare, which returns 0 for the same object and would make LessEqual true
  // for it. Null beside an object is let through, since Compare has an order for Null.
  if (ordering && (Left.IsDispatch() || Right.IsDispatch()) && !Left.IsNull() && !Right.IsNull()) {
    throw EfsVariantInvalidOpError();
  }
  // For the unordered result 2, the tests below leave NotEqual as the one operator that is true,
  // which gives NaN its usual behaviour.
  const int c = Compare(Left, Right);
  switch (Op) {
    case TfsVarCmp::Equal:
      return c == 0;
    case TfsVarCmp::NotEqual:
      return c != 0;
    case TfsVarCmp::Less:
      return c == -1;
    case TfsVarCmp::LessEqual:
      return c == -1 || c == 0;
    case TfsVarCmp::Greater:
      return c == 1;
    case TfsVarCmp::GreaterEqual:
      return c == 1 || c == 0;
  }
  return false;
}

Variant fsVarNot(const Variant& Value) {
  switch (KindOf(Value)) {
    case K::Null:
      return Value;
    case K::Boolean:
      return Variant(!Value.AsBoolean());
    case K::Empty:
      // Empty counts as the integer 0 here, and inverting all its bits gives -1.
      return Variant(-1);
    case K::Text:
      if (const std::optional<bool> b = BooleanText(Value.TextView())) return Variant(!*b);
      break;
    case K::Int64:
      return Variant(~Value.AsInt64());
    case K::Other:
      throw EfsVariantInvalidOpError();
    default:
      break;
  }
  // Reached by the small integers, by floats and dates, and by text that is not a Boolean word.
  // The value is rounded to an integer and its bits inverted, so 2.5 becomes 2 and gives -3.
  const int64_t a = Value.AsInt64();
  return IntegerResult(~a, !Fits32(a));
}

Variant fsVarNegate(const Variant& Value) {
  switch (Value.VarType()) {
    case varNull:
      return Value;
    case varEmpty:
      return Variant(0);
    case varSingle:
      return Variant::FromSingle(static_cast<float>(-Value.AsDouble()));
    case varDouble:
      return Variant(-Value.AsDouble());
    case varDate:
      return Variant::FromDate(-Value.AsDate());
    case varCurrency: {
      const int64_t scaled = Value.CurrencyScaled();
      // The lowest value has no positive counterpart in 64 bits, so negating it would overflow;
      // the Int64 case below has the same guard.
      if (scaled == kInt64Min) throw EfsVariantOverflowError();
      return Variant::FromCurrencyScaled(-scaled);
    }
    case varUString:
      return Variant(-Value.AsDouble());
    case varInt64:
    case varLongWord: {
      const int64_t a = Value.AsInt64();
      if (a == kInt64Min) throw EfsVariantOverflowError();
      return Variant(-a);
    }
    default:
      break;
  }
  if (KindOf(Value) == K::Other) throw EfsVariantInvalidOpError();
  // Negation runs in 64 bits and widens when needed: -2147483648 gives an Int64 of 2147483648. A
  // Boolean True is -1 and gives 1.
  return IntegerResult(-Value.AsInt64(), false);
}

// Joins the text forms whatever the kinds are, so 1 and 2 give "12", where fsVarOp with Add gives
// 3. Null is tested first because AsString raises for it; Empty adds nothing.
Variant fsVarConcat(const Variant& Left, const Variant& Right) {
  if (Left.IsNull() || Right.IsNull()) return Variant::Null();
  std::u16string text = Left.AsString();
  text += Right.AsString();
  return Variant(std::move(text));
}

// Gives the same result as adding with fsVarOp, but text followed by text or Empty takes a
// shortcut through AppendText, which can extend the target's buffer without building a new string.
void fsVarAddTo(Variant& Target, const Variant& Value) {
  if (Target.IsText() && (Value.IsText() || Value.IsEmpty())) {
    if (&Target == &Value) {
      // When a text is appended to itself, the tail would be a view into the buffer being changed.
      // The extra reference held by copy makes AppendText build a new buffer and keeps the old
      // text alive until it has been read.
      const Variant copy(Value);
      Target.AppendText(copy.TextView());
    } else {
      Target.AppendText(Value.TextView());
    }
    return;
  }
  Target = fsVarOp(Target, TfsVarOp::Add, Value);
}
