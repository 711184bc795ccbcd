// Automation objects: the identifier registry, reference counting through
// script values, the calling convention (arguments last first, the
// property-put named argument) and the values' rules for such objects.
// Single-threaded.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "script-engine/support/EngineAutomation.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "tests/script-engine/ValueTestSupport.h"

namespace {

using namespace valuetest;

// Number of TCounter objects now alive: the constructor raises it and the destructor lowers it.
// The tests compare it with exact values, so an object still held when one test ends would upset
// the counts of the next.
std::atomic<int> gAlive{0};

// "Value" (property) and "Add(a, b)" (method adding both to Value).
class TCounter : public TfsAutomationObject {
 public:
  TCounter() { ++gAlive; }
  int32_t GetIDsOfNames(std::u16string_view Name, int32_t& DispId) override {
    if (fsSameText(Name, u"Value")) DispId = 1;
    if (fsSameText(Name, u"Add")) DispId = 2;
    // For an unknown name DispId keeps whatever the caller had put there, so the returned status
    // must be checked before the id is used.
    if (!fsSameText(Name, u"Value") && !fsSameText(Name, u"Add")) return fsDispUnknownName;
    return fsAutomationOk;
  }
  int32_t Invoke(int32_t DispId, uint16_t Flags, TfsDispParams& Params, Variant* Result,
                 TfsExcepInfo& ExcepInfo) override {
    // This branch has to come before the plain test for id 1, which would answer a put as a read
    // and return success without storing the value.
    if (DispId == 1 && (Flags & fsDispatchPropertyPut) != 0) {
      if (Params.NamedArgs.size() != 1 || Params.NamedArgs[0] != fsDispIdPropertyPut) return fsDispParamNotOptional;
      FValue = Params.Args[0];
      return fsAutomationOk;
    }
    if (DispId == 1) {
      if (Result != nullptr) *Result = FValue;
      return fsAutomationOk;
    }
    if (DispId == 2) {
      if (Params.Args.size() != 2) return fsDispBadParamCount;
      // Arguments arrive last first: Args[1] is a.
      if (Params.Args[1].IsText()) {
        // The exception details are filled in before the status is returned, and FValue has not
        // been touched yet, so a refused call leaves the total as it was.
        ExcepInfo.Source = u"Counter";
        ExcepInfo.Description = u"numbers only";
        return fsDispException;
      }
      // The sum is stored as well as returned, so calls accumulate: with Value at 10, Add(1, 2)
      // gives 10 + 1 + 2 = 13, and a further call starts from 13.
      FValue = FValue + Params.Args[1] + Params.Args[0];
      if (Result != nullptr) *Result = FValue;
      return fsAutomationOk;
    }
    return fsDispMemberNotFound;
  }

 protected:
  // Being protected, the destructor keeps outside code from deleting a counter directly; it goes
  // when its last reference is released.
  ~TCounter() override { --gAlive; }

 private:
  Variant FValue = Variant(0);
};

class Automation : public ::testing::Test {
 protected:
  Automation() {
    fsRegisterAutomationClass(u"Zoma.Counter", [] { return TfsAutomationPtr(new TCounter); });
  }
  // Also runs after a test that has already unregistered the class itself, so removing an absent
  // name must do no harm.
  ~Automation() override { fsUnregisterAutomationClass(u"zoma.counter"); }
};

TEST_F(Automation, RegistryMakesObjectsThatLiveAsLongAsAValueHoldsThem) {
  {
    // The pointer returned by the create call is a temporary that ends with this statement; from
    // then on the Variant's own reference keeps the object alive.
    const Variant counter = Variant::FromDispatch(fsCreateAutomationObject(u"ZOMA.COUNTER").get());
    EXPECT_EQ(gAlive.load(), 1);
    EXPECT_EQ(counter.VarType(), varDispatch);
    Variant copy = counter;
    EXPECT_TRUE(fsVarCompare(copy, TfsVarCmp::Equal, counter));
    EXPECT_EQ(Raised([&] { counter.AsString(); }),
              "!EVariantTypeCastError: Could not convert variant of type (Dispatch) into type (UnicodeString)");
    EXPECT_EQ(Outcome([&] { return counter + Variant(1); }), "!EVariantInvalidOpError: Invalid variant operation");
    EXPECT_EQ(Raised([&] { fsVarCompare(copy, TfsVarCmp::Less, counter); }),
              "!EVariantInvalidOpError: Invalid variant operation");
    // Both counters hold 0, yet they compare as different: equality goes by object identity, not
    // by content.
    const Variant other = Variant::FromDispatch(fsCreateAutomationObject(u"Zoma.Counter").get());
    EXPECT_TRUE(fsVarCompare(other, TfsVarCmp::NotEqual, counter));
    EXPECT_EQ(gAlive.load(), 2);
  }
  // The inner block has ended, releasing all three Variants and with them both objects.
  EXPECT_EQ(gAlive.load(), 0);

  try {
    fsCreateAutomationObject(u"Zoma.Missing");
    FAIL() << "no error";
  } catch (const EfsOleSysError& e) {
    EXPECT_STREQ(e.ClassName(), "EOleSysError");
    EXPECT_EQ(S(e.Message()), "Invalid class string");
    EXPECT_EQ(e.ErrorCode(), fsClassStringInvalid);
  }
  fsUnregisterAutomationClass(u"Zoma.Counter");
  EXPECT_EQ(Raised([] { fsCreateAutomationObject(u"Zoma.Counter"); }), "!EOleSysError: Invalid class string");
}

TEST_F(Automation, MembersAreReachedByIdWithArgumentsLastFirst) {
  const TfsAutomationPtr object = fsCreateAutomationObject(u"Zoma.Counter");
  int32_t value = 0;
  int32_t add = 0;
  ASSERT_EQ(object->GetIDsOfNames(u"value", value), fsAutomationOk);
  ASSERT_EQ(object->GetIDsOfNames(u"ADD", add), fsAutomationOk);
  int32_t none = 0;
  EXPECT_EQ(object->GetIDsOfNames(u"Missing", none), fsDispUnknownName);

  TfsExcepInfo info;
  TfsDispParams put{{Variant(10)}, {fsDispIdPropertyPut}};
  EXPECT_EQ(object->Invoke(value, fsDispatchPropertyPut, put, nullptr, info), fsAutomationOk);
  TfsDispParams args{{Variant(2), Variant(1)}, {}};  // Add(1, 2)
  Variant result;
  EXPECT_EQ(object->Invoke(add, fsDispatchMethod | fsDispatchPropertyGet, args, &result, info), fsAutomationOk);
  EXPECT_EQ(Text(result), "Integer 13");
  // The text is in Args[1], which is a, so Add raises its own exception.
  TfsDispParams text{{Variant(2), Variant(u"x")}, {}};
  EXPECT_EQ(object->Invoke(add, fsDispatchMethod, text, nullptr, info), fsDispException);
  EXPECT_EQ(S(info.Description), "numbers only");
  EXPECT_EQ(S(fsAutomationErrorText(fsDispUnknownName)), "Unknown name.");
  EXPECT_EQ(S(fsAutomationErrorText(12345)), "Unspecified error");
}

}  // namespace
