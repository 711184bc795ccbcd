// Late-bound automation calls: a recording automation object registered in
// this test program, reached through designator links as scripts reach
// them: property reads, method calls as statements, puts and puts by
// reference, the reversed argument order, the error texts and late binding
// of a Variant that holds the object only at run time. Single-threaded.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "script-engine/support/EngineAutomation.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "tests/script-engine/ExecTestSupport.h"

namespace {

using namespace exectest;

std::atomic<int> gRecorders{0};

// "Value" (property), "Items" (indexed property), "Join" (method: its
// arguments' texts in order), "Fail" (fails with exception information).
class TRecorder : public TfsAutomationObject {
 public:
  TRecorder() { ++gRecorders; }

  int32_t GetIDsOfNames(std::u16string_view Name, int32_t& DispId) override {
    const char16_t* names[] = {u"Value", u"Items", u"Join", u"Fail"};
    for (int32_t i = 0; i < 4; ++i) {
      if (fsSameText(Name, names[i])) {
        DispId = i + 1;
        return fsAutomationOk;
      }
    }
    return fsDispUnknownName;
  }

  int32_t Invoke(int32_t DispId, uint16_t Flags, TfsDispParams& Params, Variant* Result,
                 TfsExcepInfo& ExcepInfo) override {
    LastFlags = Flags;
    LastWantedResult = Result != nullptr;
    LastArgs.clear();
    for (const Variant& arg : Params.Args) LastArgs.push_back(Text(arg));
    LastNamed = Params.NamedArgs;
    switch (DispId) {
      case 1:
        if ((Flags & (fsDispatchPropertyPut | fsDispatchPropertyPutRef)) != 0) {
          FValue = Params.Args[0];
        } else if (Result != nullptr) {
          *Result = FValue;
        }
        return fsAutomationOk;
      case 2:
        if (Result != nullptr) *Result = Variant(u"item");
        return fsAutomationOk;
      case 3: {
        std::u16string joined;
        for (size_t i = Params.Args.size(); i-- > 0;) joined += Params.Args[i].AsString();
        if (Result != nullptr) *Result = Variant(joined);
        return fsAutomationOk;
      }
      case 4:
        ExcepInfo.Source = u"Recorder";
        ExcepInfo.Description = u"it failed";
        ExcepInfo.HelpFile = u"recorder.hlp";
        return fsDispException;
      default:
        return fsDispMemberNotFound;
    }
  }

  uint16_t LastFlags = 0;
  bool LastWantedResult = false;
  std::vector<std::string> LastArgs;
  std::vector<int32_t> LastNamed;

 protected:
  ~TRecorder() override { --gRecorders; }

 private:
  Variant FValue = Variant(1);
};

class AutomationCalls : public ExecProgram {
 protected:
  AutomationCalls() {
    fsRegisterAutomationClass(u"Zoma.Recorder", [] { return TfsAutomationPtr(new TRecorder); });
    FObject = fsCreateAutomationObject(u"Zoma.Recorder");
    Obj = Var(u"obj", fvtVariant, u"Variant", Variant::FromDispatch(FObject.get()));
  }
  ~AutomationCalls() override { fsUnregisterAutomationClass(u"Zoma.Recorder"); }

  TRecorder& Recorder() { return *static_cast<TRecorder*>(FObject.get()); }

  // obj.Member(args...) as the builder makes it: one automation member per
  // link, with one Variant parameter per argument.
  std::unique_ptr<TfsDesignator> Member(const char16_t* Name, std::vector<std::u16string> Args = {}) {
    auto d = std::make_unique<TfsDesignator>(&P);
    d->AddItem(Obj);
    auto helper = std::make_unique<TfsOLEHelper>(Name);
    TfsOLEHelper* raw = helper.get();
    P.Add(u"", std::move(helper));
    TfsDesignatorItem* link = d->AddItem(raw);
    for (const std::u16string& arg : Args) {
      link->Add(Expr(P, arg));
      raw->AddParam(std::make_unique<TfsParamItem>(u"", fvtVariant, u"", false, false));
    }
    d->Finalize();
    return d;
  }

  std::string Error(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EfsOleSysError& e) {
      return std::string(e.ClassName()) + " " + std::to_string(static_cast<uint32_t>(e.ErrorCode())) + ": " +
             S(e.Message());
    }
    return "no error";
  }

  TfsAutomationPtr FObject;
  TfsVariable* Obj;
};

TEST_F(AutomationCalls, ReadsCallsAndPutsWithTheirFlags) {
  // A property read in an expression asks for a result: method + get.
  auto e = std::make_unique<TfsExpression>(&P);
  e->AddDesignator(Member(u"Value"));
  ASSERT_TRUE(e->Finalize().empty());
  EXPECT_EQ(e->Typ(), fvtVariant);
  EXPECT_EQ(Text(e->GetValue()), "Integer 1");
  EXPECT_EQ(Recorder().LastFlags, fsDispatchMethod | fsDispatchPropertyGet);
  EXPECT_TRUE(Recorder().LastWantedResult);

  // A method as a statement: method only, no result; arguments last first.
  TB b(P);
  auto call = std::make_unique<TfsCallStmt>(&P, u"", b.NextPos());
  call->SetDesignator(Member(u"Join", {u"1", u"'two'", u"3.5"}));
  Fill(P.Statement(), Body(std::move(call)));
  P.Execute();
  EXPECT_EQ(Recorder().LastFlags, fsDispatchMethod);
  EXPECT_FALSE(Recorder().LastWantedResult);
  EXPECT_EQ(Recorder().LastArgs, (std::vector<std::string>{"Double 3.5", "UnicodeString 'two'", "Integer 1"}));

  // The same method read for its value.
  EXPECT_EQ(Text(Member(u"Join", {u"1", u"'two'"})->GetValue()), "UnicodeString '1two'");

  // A put: the value last, as the put id's named argument.
  P.Statement()->Clear();
  auto e5 = Expr(P, u"5");
  Fill(P.Statement(), Body(b.Assignment(b.NextPos(), Member(u"Value"), std::move(e5))));
  P.Execute();
  EXPECT_EQ(Recorder().LastFlags, fsDispatchPropertyPut);
  EXPECT_EQ(Recorder().LastArgs, (std::vector<std::string>{"Integer 5"}));
  EXPECT_EQ(Recorder().LastNamed, (std::vector<int32_t>{fsDispIdPropertyPut}));
  EXPECT_FALSE(Recorder().LastWantedResult);
  EXPECT_EQ(Text(Member(u"Value")->GetValue()), "Integer 5");

  // An indexed put: index arguments, then the value, all last first.
  Member(u"Items", {u"2", u"'k'"})->SetValue(Variant(u"x"));
  EXPECT_EQ(Recorder().LastFlags, fsDispatchPropertyPut);
  EXPECT_EQ(Recorder().LastArgs, (std::vector<std::string>{"UnicodeString 'x'", "UnicodeString 'k'", "Integer 2"}));

  // Assigning an automation object puts it by reference.
  const Variant other = Variant::FromDispatch(fsCreateAutomationObject(u"zoma.recorder").get());
  Member(u"Value")->SetValue(other);
  EXPECT_EQ(Recorder().LastFlags, fsDispatchPropertyPutRef);
  EXPECT_EQ(Recorder().LastNamed, (std::vector<int32_t>{fsDispIdPropertyPut}));
}

TEST_F(AutomationCalls, FailuresCarryTheStatusTheMemberAndTheObjectsLines) {
  EXPECT_EQ(Error([&] { Member(u"Missing")->GetValue(); }),
            "EOleSysError 2147614723: OLE error 80020003: Missing: Member not found.");
  EXPECT_EQ(Error([&] { Member(u"Fail", {u"1"})->GetValue(); }),
            "EOleSysError 2147614729: OLE error 80020009: Fail: Exception occurred.\r\n"
            "Source        ::  Recorder\r\n"
            "Description ::  it failed\r\n"
            "Help File     ::  recorder.hlp");
  // A value that is no automation object.
  Obj->SetValue(Variant(3));
  EXPECT_EQ(Outcome([&] { return Member(u"Value")->GetValue(); }),
            "!EVariantTypeCastError: Could not convert variant of type (Integer) into type (Dispatch)");
}

TEST_F(AutomationCalls, SixtyFourArgumentsAtMost) {
  std::vector<std::u16string> args(64, u"1");
  EXPECT_EQ(Text(Member(u"Join", args)->GetValue()).size(), std::string("UnicodeString ''").size() + 64);
  args.push_back(u"1");
  EXPECT_EQ(Outcome([&] { return Member(u"Join", args)->GetValue(); }), "!Exception: Too many actual parameters");
}

TEST_F(AutomationCalls, MembersDoNotKeepTheObjectAlive) {
  std::unique_ptr<TfsDesignator> read = Member(u"Value");
  read->GetValue();
  EXPECT_EQ(gRecorders.load(), 1);
  FObject = TfsAutomationPtr();
  Obj->SetValue(Variant());
  EXPECT_EQ(gRecorders.load(), 0);
}

TEST_F(AutomationCalls, AVariantHoldingTheObjectOnlyAtRunTimeBindsOnFirstUse) {
  TLateBinder binder;
  TfsVariable* later = Var(u"later", fvtVariant, u"Variant");
  auto e = std::make_unique<TfsExpression>(&P);
  e->AddDesignator(LateDesignator(P, later, DsgnSource({u"later", u"Value"})));
  ASSERT_TRUE(e->Finalize().empty());
  later->SetValue(Obj->GetValue());
  EXPECT_EQ(Text(e->GetValue()), "Integer 1");
  Recorder().LastFlags = 0;
  EXPECT_EQ(Text(e->GetValue()), "Integer 1");
  EXPECT_EQ(Recorder().LastFlags, fsDispatchMethod | fsDispatchPropertyGet);
  EXPECT_EQ(binder.Builds, 1);
}

}  // namespace
