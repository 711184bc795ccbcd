// The runtime items and the program object (statements and designators have
// files of their own). Everything runs on the thread that uses the program;
// only Terminate crosses threads, and it touches atomic flags only.
#include "script-engine/runtime/fs_iinterpreter.h"

#include <algorithm>
#include <utility>

#include "script-engine/support/EngineErrors.h"
#include "script-engine/support/EngineRuntimeErrors.h"
#include "script-engine/support/EngineText.h"
#include "script-engine/base/fs_iconst.h"
#include "script-engine/runtime/ArgumentBuffer.h"
#include "script-engine/runtime/ScopeExit.h"
#include "script-engine/runtime/fs_itools.h"
#include "script-engine/base/fs_xml.h"

namespace {

// Nested script calls of this thread.
thread_local int32_t gCallDepth = 0;

// Guards one script call of this thread: the count rises in the constructor and falls in the
// destructor, so it stays right when the call ends by an exception.
class TCallDepth {
 public:
  TCallDepth() {
    // The test comes before the increment. A constructor that throws gets no destructor call, so
    // raising after the increment would leave the count one too high for the rest of the thread's
    // life.
    if (gCallDepth >= fsMaxCallDepth) throw EfsStackOverflow();
    ++gCallDepth;
  }
  ~TCallDepth() { --gCallDepth; }
  TCallDepth(const TCallDepth&) = delete;
  TCallDepth& operator=(const TCallDepth&) = delete;
};

// A parent chain longer than this is a cycle that a host made.
constexpr int32_t kMaxScopeDepth = 10000;
// Ancestor chains of classes longer than this are cycles.
constexpr int32_t kMaxAncestorDepth = 64;

// A Variant array with Count elements, indexed from 0: for Count = 3 the bounds are 0 and 2.
Variant OneDimArray(int32_t Count) {
  const TfsArrayBound bound{0, Count - 1};
  return Variant::CreateArray(std::span<const TfsArrayBound>(&bound, 1), varVariant);
}

void SetArg(Variant& Array, int32_t Index, const Variant& Value) {
  Array.SetElement(std::span<const int32_t>(&Index, 1), Value);
}

Variant GetArg(const Variant& Array, int32_t Index) { return Array.GetElement(std::span<const int32_t>(&Index, 1)); }

// True for exactly the shape OneDimArray(Count) makes. TfsMethodHelper::GetValue uses it to decide
// whether its kept array still fits and whether a callback has left the argument array in place.
bool IsOneDimArray(const Variant& Array, int32_t Count) {
  return Array.IsArray() && Array.ArrayDimCount() == 1 && Array.ArrayLowBound(1) == 0 &&
         Array.ArrayHighBound(1) == Count - 1;
}

// Empty, Null and the ordinal 0 all count as nil. A class item read without a cast operand gives
// 0, which is how ResolveInstance recognises a constructor called on the class itself.
bool IsNil(const Variant& Value) {
  return Value.IsEmpty() || Value.IsNull() || (Value.IsOrdinal() && Value.AsInt64() == 0);
}

// Every character up to and including the space is cut from both ends, so tabs and line breaks go
// too.
std::u16string TrimBlanks(std::u16string_view S) {
  size_t begin = 0;
  size_t end = S.size();
  while (begin < end && S[begin] <= u' ') ++begin;
  while (end > begin && S[end - 1] <= u' ') --end;
  return std::u16string(S.substr(begin, end - begin));
}

// Splits at commas, trims each part and drops the blank ones: "a, ,b" gives "a" and "b", and an
// empty list gives no names.
std::vector<std::u16string> SplitNames(std::u16string_view Names) {
  std::vector<std::u16string> out;
  size_t start = 0;
  // The comparison is <=, not <, so the part after the last comma gets its turn. For "a,b" (size
  // 3) start runs 0, 2, 4: the second pass finds no comma, takes 3 as the end and moves start past
  // the size.
  while (start <= Names.size()) {
    size_t comma = Names.find(u',', start);
    if (comma == std::u16string_view::npos) comma = Names.size();
    std::u16string name = TrimBlanks(Names.substr(start, comma - start));
    if (!name.empty()) out.push_back(std::move(name));
    start = comma + 1;
  }
  return out;
}

}  // namespace

// ---- TfsItemList ----

TfsItemList::~TfsItemList() { TfsItemList::Clear(); }

// The items are freed first to last while their slots still exist. A slot reads as null from the
// moment its item is being destroyed, so a destructor that looks into the list never meets itself
// or an earlier item.
void TfsItemList::Clear() {
  for (auto& item : FItems) item.reset();
  FItems.clear();
}

void TfsItemList::Add(std::unique_ptr<TObject> Item) { FItems.push_back(std::move(Item)); }

// Takes the item out without destroying it; the caller owns it from then on. The result is nullptr
// when the list does not hold it.
std::unique_ptr<TObject> TfsItemList::Remove(TObject* Item) {
  const auto it = std::find_if(FItems.begin(), FItems.end(), [Item](const auto& p) { return p.get() == Item; });
  if (it == FItems.end()) return nullptr;
  std::unique_ptr<TObject> out = std::move(*it);
  FItems.erase(it);
  return out;
}

// ---- TfsCustomVariable ----

TfsCustomVariable::TfsCustomVariable(std::u16string_view AName, TfsVarType ATyp, std::u16string_view ATypeName)
    : FName(AName), FTyp(ATyp), FTypeName(ATypeName), FUppercaseName(fsUpperCase(AName)) {}

Variant TfsCustomVariable::GetValue() { return FValue; }

// A write to a read-only item is dropped without an error. The value is stored unconverted here;
// conversion to the declared type is the work of TfsVariable.
void TfsCustomVariable::SetValue(const Variant& Value) {
  if (!FIsReadOnly) FValue = Value;
}

void TfsCustomVariable::AddParam(std::unique_ptr<TfsParamItem> Param) { Add(std::move(Param)); }

int32_t TfsCustomVariable::GetNumberOfRequiredParams() const {
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    if (!Params(i)->IsOptional()) ++n;
  }
  return n;
}

// Class and enumeration types have names of their own, so these two leave the switch and answer
// with the declared type name. The others map to a fixed name, with a constructor reading as
// Variant.
std::u16string TfsCustomVariable::GetFullTypeName() const {
  switch (FTyp) {
    case TfsVarType::fvtInt:
      return u"Integer";
    case TfsVarType::fvtBool:
      return u"Boolean";
    case TfsVarType::fvtFloat:
      return u"Extended";
    case TfsVarType::fvtChar:
      return u"Char";
    case TfsVarType::fvtString:
      return u"String";
    case TfsVarType::fvtArray:
      return u"Array";
    case TfsVarType::fvtVariant:
    case TfsVarType::fvtConstructor:
      return u"Variant";
    case TfsVarType::fvtInt64:
      return u"Int64";
    case TfsVarType::fvtClass:
    case TfsVarType::fvtEnum:
      break;
  }
  return FTypeName;
}

// ---- TfsVariable, TfsStringVariable, TfsParamItem ----

Variant TfsVariable::GetValue() {
  // The hook gets the stored value and may replace it. Null from the hook means that it has no
  // answer, so a hook cannot make a variable read as Null unless the stored value is Null.
  if (FOnGetVarValue) {
    Variant hooked = FOnGetVarValue(FName, FTyp, FValue);
    if (!hooked.IsNull()) return hooked;
  }
  return FValue;
}

// Converts the value to the declared type before storing it: an Int variable given a Double keeps
// AsInteger of it. Char, Variant, class, enumeration and array variables fall to the default
// branch and take the value as it comes.
void TfsVariable::SetValue(const Variant& Value) {
  if (FIsReadOnly) return;
  // A value of the right kind is assigned as it is (no temporary copy).
  bool asIs = true;
  switch (FTyp) {
    case TfsVarType::fvtInt:
      if (Value.VarType() != varInteger) {
        FValue = Variant(Value.AsInteger());
        asIs = false;
      }
      break;
    case TfsVarType::fvtBool:
      FValue = Variant(Value.AsBoolean());
      asIs = false;
      break;
    case TfsVarType::fvtFloat:
      // A date written to a Float variable keeps its date kind. Other kinds than Double are turned
      // into one, so the integer 3 is stored as the Double 3.
      if (!Value.IsDate() && Value.VarType() != varDouble) {
        FValue = Variant(Value.AsDouble());
        asIs = false;
      }
      break;
    case TfsVarType::fvtString:
      if (!Value.IsText()) {
        FValue = Variant(Value.AsString());
        asIs = false;
      }
      break;
    case TfsVarType::fvtInt64:
      if (Value.VarType() != varInt64) {
        FValue = Variant(Value.AsInt64());
        asIs = false;
      }
      break;
    default:
      break;
  }
  if (asIs) FValue = Value;
}

TfsStringVariable::TfsStringVariable(std::u16string_view AName, TfsVarType ATyp, std::u16string_view ATypeName)
    : TfsVariable(AName, ATyp, ATypeName) {
  FValue = Variant(std::u16string_view());
}

void TfsStringVariable::SetValue(const Variant& Value) { FValue = Value.IsText() ? Value : Variant(Value.AsString()); }

TfsParamItem::TfsParamItem(std::u16string_view AName, TfsVarType ATyp, std::u16string_view ATypeName, bool AIsOptional,
                           bool AIsVarParam)
    : TfsCustomVariable(AName, ATyp, ATypeName), FIsOptional(AIsOptional), FIsVarParam(AIsVarParam) {}

// ---- TfsProcVariable ----

TfsProcVariable::TfsProcVariable(std::u16string_view AName, TfsVarType ATyp, std::u16string_view ATypeName,
                                 TfsScript* AParent, bool AIsFunc)
    : TfsCustomVariable(AName, ATyp, ATypeName), FIsFunc(AIsFunc), FProgram(std::make_unique<TfsScript>()) {
  // Writes to the procedure item itself are ignored. A function's value lives in the separate
  // Result variable of its local program.
  FIsReadOnly = true;
  FProgram->SetParent(AParent);
  // The setting is copied once, at construction; this constructor sets up no link that would carry
  // a later change of the parent's setting here.
  if (AParent != nullptr) FProgram->SetUseClassLateBinding(AParent->UseClassLateBinding());
  if (AIsFunc) {
    auto result = std::make_unique<TfsVariable>(u"Result", ATyp, ATypeName);
    // A borrowed pointer: the local program owns the Result variable, and GetValue resets and
    // reads it through FRefItem. It is valid as long as the program keeps that entry.
    FRefItem = result.get();
    FProgram->Add(u"Result", std::move(result));
  }
}

TfsProcVariable::~TfsProcVariable() {
  // The local program's entries of the parameters go first; the
  // parameters belong to this item's list.
  for (int32_t i = 0; i < Count(); ++i) (void)FProgram->Remove(Item(i)).release();
  FProgram.reset();
}

// The parameter is owned by this item's list and only linked into the local program, where the
// body finds it by name. Adding the link also changes the program's item version, so the next
// frame save includes the new parameter.
TfsParamItem* TfsProcVariable::AddParameter(std::unique_ptr<TfsParamItem> Param) {
  TfsParamItem* raw = Param.get();
  AddParam(std::move(Param));
  FProgram->AddLink(raw->Name(), raw);
  return raw;
}

// Runs after a call when the main program asks for cleared locals. Parameters are no TfsVariable
// and are skipped, as are Result and variables still Empty; types without a case in the switch
// keep their value.
void TfsProcVariable::ClearLocals(TfsScript* Local) noexcept {
  // Resetting to constants of the variable's own kind cannot fail; a
  // destructor-time reset must not throw in any case.
  try {
    for (const TfsScript::TEntry& entry : Local->FItems) {
      auto* variable = dynamic_cast<TfsVariable*>(entry.Object);
      if (variable == nullptr || fsSameText(variable->Name(), u"Result") || variable->PValue()->IsEmpty()) continue;
      switch (variable->Typ()) {
        case TfsVarType::fvtInt:
        case TfsVarType::fvtFloat:
          variable->SetValue(Variant(0));
          break;
        case TfsVarType::fvtChar:
          variable->SetValue(Variant(std::u16string(1, u'\0')));
          break;
        case TfsVarType::fvtString:
          variable->SetValue(Variant(std::u16string_view()));
          break;
        case TfsVarType::fvtVariant:
          variable->SetValue(Variant::Null());
          break;
        default:
          break;
      }
    }
  } catch (...) {
  }
}

// The caller sets the parameters first, as CallProc and CallHandler do. On the way out, by return
// or exception, the guards unwind in reverse: the local program's running state, then the main
// program's running pointer and the executing flag with the optional clearing of locals, and last
// the call depth.
Variant TfsProcVariable::GetValue() {
  const TCallDepth depth;
  TfsScript* local = FProgram.get();
  TfsScript* const main = local->MainProgram();
  // The old flag is restored rather than set to false. In a recursion the inner return must leave
  // the outer activation marked as executing, because CallProc relies on the flag to know that a
  // frame has to be saved.
  const bool wasExecuting = FExecuting;
  TfsScript* const savedRunning = main != nullptr ? main->FProgRunning : nullptr;
  FExecuting = true;
  const TScopeExit restore([&] {
    if (main != nullptr) main->FProgRunning = savedRunning;
    FExecuting = wasExecuting;
    if (main != nullptr && main->ClearLocalVars()) ClearLocals(local);
  });

  // Without this a function that assigns no result would return the previous call's value. The
  // write goes through SetValue, so a typed Result holds an Empty value converted to its type.
  if (FIsFunc && FRefItem != nullptr) FRefItem->SetValue(Variant());
  // While the body runs, Evaluate hangs its expressions below this program, which lets them see
  // the procedure's parameters and locals. ProgName and SetProgName follow the same pointer.
  if (main != nullptr) main->FProgRunning = local;
  {
    // A stop requested for the run is the main program's flag, which the
    // body's statement lists poll: a procedure entered after Terminate
    // does not run its body.
    local->FExitCalled = false;
    local->FIsRunning = true;
    // The name is referred to, not copied, at every call.
    local->FProgNameOf = &FName;
    const TScopeExit reset([local] {
      local->FExitCalled = false;
      local->FIsRunning = false;
      local->FProgNameOf = nullptr;
      local->FProgName.clear();
    });
    local->FStatement->Execute();
  }
  // The result is read before the guards declared above run, so clearing the locals cannot touch
  // what is returned.
  return FIsFunc && FRefItem != nullptr ? FRefItem->GetValue() : Variant::Null();
}

// Collects what a recursive call has to save: the variables and parameters of the local program,
// including Result. Nested procedures and other items are left out, because they hold no value of
// one activation.
void TfsProcVariable::RebuildFrameItems() {
  FFrameItems.clear();
  FFrameHasVarParams = false;
  for (int32_t i = 0; i < FProgram->Count(); ++i) {
    TObject* object = FProgram->Items(i);
    const auto* param = dynamic_cast<TfsParamItem*>(object);
    if (dynamic_cast<TfsVariable*>(object) == nullptr && param == nullptr) continue;
    const bool isVar = param != nullptr && param->IsVarParam();
    FFrameHasVarParams = FFrameHasVarParams || isVar;
    FFrameItems.push_back(TfsLocalVariablesHelper{Variant(), static_cast<TfsCustomVariable*>(object), isVar});
  }
  for (int32_t i = 0; i < Count(); ++i) FFrameHasVarParams = FFrameHasVarParams || Params(i)->IsVarParam();
  // Remembers which state of the item list was scanned. Insert, Remove and the clearing methods
  // raise the program's version, and the next FrameItems call then scans again.
  FFrameItemsVersion = FProgram->FItemsVersion;
}

// The cached entries hold plain pointers to items, so they may be used only while the version
// matches. An item removed in between would otherwise leave a dangling pointer here.
inline const std::vector<TfsLocalVariablesHelper>& TfsProcVariable::FrameItems() {
  if (FFrameItemsVersion != FProgram->FItemsVersion) RebuildFrameItems();
  return FFrameItems;
}

// FFrameCount counts the frames in use, and the vector may be longer. A frame is appended only
// when all existing ones are in use; otherwise the next free one is resized to fit.
void TfsProcVariable::PrepareFrame(size_t Count) {
  if (FFrameCount == static_cast<int32_t>(FVarsStack.size())) FVarsStack.emplace_back();
  FVarsStack[static_cast<size_t>(FFrameCount)].resize(Count);
}

// Copies the current values into the next free frame and returns that frame's index, which
// RestoreLocalVariables needs. With two frames in use it returns 2 and leaves three in use. The
// variables keep their values, so they can still be read after the save.
int32_t TfsProcVariable::SaveLocalVariables() {
  const std::vector<TfsLocalVariablesHelper>& items = FrameItems();
  // Frames above the ones in use keep their storage: a recursion reuses
  // them instead of allocating per call. A restored frame holds emptied
  // values and is refilled in place.
  const size_t count = items.size();
  // Besides a lack of frames, a kept frame has the wrong size after locals were added or removed
  // since it was last used.
  if (FFrameCount == static_cast<int32_t>(FVarsStack.size()) ||
      FVarsStack[static_cast<size_t>(FFrameCount)].size() != count) {
    PrepareFrame(count);
  }
  TfsLocalVariablesHelper* slot = FVarsStack[static_cast<size_t>(FFrameCount)].data();
  for (const TfsLocalVariablesHelper& item : items) {
    slot->FValue = *item.FVariableLink->PValue();
    slot->FVariableLink = item.FVariableLink;
    slot->FIsVarParam = item.FIsVarParam;
    ++slot;
  }
  return FFrameCount++;
}

void TfsProcVariable::RestoreLocalVariables(int32_t StackIndex, bool bSkipVarParams, TfsDesignatorItem* dItem) {
  // CallProc passes -1 when the procedure was not running and no frame was saved, so an index
  // outside the frames in use means that there is nothing to restore.
  if (StackIndex < 0 || StackIndex >= FFrameCount) return;
  // Frames are restored innermost first; an outer index takes the frames
  // above it out of use as well.
  std::vector<TfsLocalVariablesHelper>& frame = FVarsStack[static_cast<size_t>(StackIndex)];
  if (StackIndex != FFrameCount - 1) std::swap(frame, FVarsStack[static_cast<size_t>(FFrameCount - 1)]);
  std::vector<TfsLocalVariablesHelper>& saved = FVarsStack[static_cast<size_t>(FFrameCount - 1)];
  --FFrameCount;
  // Without var parameters (the usual case) the frame just goes back.
  (void)FrameItems();
  // FrameItems was called for its side effect: it brings FFrameHasVarParams up to date with the
  // item list before the flag is tested.
  if (dItem == nullptr || !FFrameHasVarParams) {
    PutFrameBack(saved, bSkipVarParams);
    return;
  }
  // The inner activation's var results, taken before the frame is back.
  const int32_t paramCount = Count();
  bool varResults = false;
  for (int32_t i = 0; i < paramCount && !varResults; ++i) varResults = Params(i)->IsVarParam();
  TfsArgumentBuffer taken(varResults ? paramCount : 0);
  for (int32_t i = 0; varResults && i < paramCount; ++i) {
    if (Params(i)->IsVarParam()) taken[i] = Params(i)->GetValue();
  }
  PutFrameBack(saved, bSkipVarParams);
  if (!varResults) return;
  // This has to follow PutFrameBack, because an argument may be a local of the outer activation.
  // Say the outer x is 1 and the inner call leaves 5 in its var parameter: the frame first puts 1
  // back, then this write makes x 5. In the other order the 5 would be lost.
  for (int32_t i = 0; i < paramCount && i < dItem->Count(); ++i) {
    if (Params(i)->IsVarParam()) dItem->Items(i)->SetValue(taken[i]);
  }
}

// Values go back through PValue and not SetValue, so read-only items are restored as well and no
// conversion runs.
void TfsProcVariable::PutFrameBack(std::vector<TfsLocalVariablesHelper>& Saved, bool bSkipVarParams) {
  // Each saved value was read from the item's own storage, so it has the
  // kind a write would give it: it goes back as it is. The entries are
  // left empty (no value is held on for the next use of the frame).
  for (TfsLocalVariablesHelper& entry : Saved) {
    // With the skip on, a var parameter keeps what the inner call left in it, and its saved value
    // is dropped.
    if (bSkipVarParams && entry.FIsVarParam) {
      entry.FValue = Variant();
      continue;
    }
    *entry.FVariableLink->PValue() = std::move(entry.FValue);
  }
}

// ---- TfsPropertyHelper ----

namespace {

// Kinds that travel as an integer between script and property. Classes belong here because the
// script holds an object as an integer handle.
bool IsIntegerKind(TfsTypeKind Kind) {
  return Kind == TfsTypeKind::tkInteger || Kind == TfsTypeKind::tkEnumeration || Kind == TfsTypeKind::tkSet ||
         Kind == TfsTypeKind::tkClass;
}

bool IsStringKind(TfsTypeKind Kind) {
  return Kind == TfsTypeKind::tkString || Kind == TfsTypeKind::tkLString || Kind == TfsTypeKind::tkWString ||
         Kind == TfsTypeKind::tkUString;
}

// For writes to character properties: a longer text gives its first character, and an empty one
// raises a range error because there is nothing to store.
Variant FirstCharacter(const Variant& Value) {
  const std::u16string text = Value.AsString();
  if (text.empty()) throw EfsRangeError();
  return Variant(std::u16string_view(text).substr(0, 1));
}

// Turns what a getter returned into the value kind the script expects for the property's kind.
// Kinds without a rule pass through unchanged.
Variant ReadByKind(TfsTypeKind Kind, const Variant& Raw) {
  if (IsIntegerKind(Kind)) return Variant(Raw.AsInteger());
  if (IsStringKind(Kind)) return Raw.IsText() ? Raw : Variant(Raw.AsString());
  switch (Kind) {
    case TfsTypeKind::tkChar:
    case TfsTypeKind::tkWChar:
      // A text gives its first character; an empty text stays empty here instead of raising. A
      // number is taken as a character code, so 65 reads as "A".
      if (Raw.IsText()) return Variant(Raw.TextView().substr(0, 1));
      return Variant(std::u16string(1, static_cast<char16_t>(Raw.AsInteger())));
    case TfsTypeKind::tkFloat:
      return Variant(Raw.AsDouble());
    case TfsTypeKind::tkInt64:
      return Variant(Raw.AsInt64());
    default:
      return Raw;
  }
}

}  // namespace

TObject* TfsPropertyHelper::Instance() const { return fsVariantToObject(FParentValue, FClassRef); }

// Published properties go through the class's property table, others through whichever callback is
// set, the older form first. A published property without an instance, entry or getter reads as
// Null, whereas the callbacks run even when the instance is null and must cope with that.
Variant TfsPropertyHelper::GetValue() {
  TObject* instance = Instance();
  Variant value = Variant::Null();
  if (FIsPublished) {
    if (instance == nullptr) return Variant::Null();
    // The lookup uses the class of the object at hand, not the class the property was registered
    // with, so a descendant's own entry is used for its objects.
    const TfsPropInfo* info = instance->ClassType()->FindProperty(FName);
    if (info == nullptr || !info->Getter) return Variant::Null();
    value = ReadByKind(info->Kind, info->Getter(instance));
  } else if (FOnGetValue) {
    value = FOnGetValue(instance, FClassRef, FUppercaseName);
  } else if (FOnGetValueNew) {
    value = FOnGetValueNew(instance, FClassRef, FUppercaseName, this);
  }
  // A Boolean property may be delivered as a number: 0 becomes False and 2 becomes True. Null
  // stays Null, so a value that is not there is not read as False.
  if (FTyp == TfsVarType::fvtBool && !value.IsNull() && !value.IsBoolean()) {
    value = Variant(fsVarCompare(value, TfsVarCmp::NotEqual, Variant(0)));
  }
  return value;
}

// The mirror of GetValue: the value is first brought to the property's kind, then handed to the
// setter. Read-only properties, and published ones without an instance, entry or setter, ignore
// the write without an error.
void TfsPropertyHelper::SetValue(const Variant& Value) {
  if (FIsReadOnly) return;
  TObject* instance = Instance();
  if (FIsPublished) {
    if (instance == nullptr) return;
    const TfsPropInfo* info = instance->ClassType()->FindProperty(FName);
    if (info == nullptr || !info->Setter) return;
    Variant stored;
    if (IsIntegerKind(info->Kind)) {
      // A Boolean property is an enumeration for its setter, so the truth value is handed over as
      // the integer 1 or 0.
      if (FTyp == TfsVarType::fvtBool) {
        const bool truth = Value.IsBoolean() ? Value.AsBoolean() : fsVarCompare(Value, TfsVarCmp::Equal, Variant(true));
        stored = Variant(truth ? 1 : 0);
      } else {
        stored = Variant(Value.AsInteger());
      }
    } else if (IsStringKind(info->Kind)) {
      stored = Value.IsText() ? Value : Variant(Value.AsString());
    } else if (info->Kind == TfsTypeKind::tkChar || info->Kind == TfsTypeKind::tkWChar) {
      // An empty text raises before the setter is called, which leaves the property as it was.
      stored = FirstCharacter(Value);
    } else if (info->Kind == TfsTypeKind::tkFloat) {
      stored = Variant(Value.AsDouble());
    } else if (info->Kind == TfsTypeKind::tkInt64) {
      stored = Variant(Value.AsInt64());
    } else {
      stored = Value;
    }
    info->Setter(instance, stored);
  } else if (FOnSetValue) {
    FOnSetValue(instance, FClassRef, FUppercaseName, Value);
  } else if (FOnSetValueNew) {
    FOnSetValueNew(instance, FClassRef, FUppercaseName, Value, this);
  }
}

// ---- TfsMethodHelper ----

TfsMethodHelper::TfsMethodHelper(std::u16string_view Syntax, TfsScript* Script)
    : TfsCustomHelper(u"", TfsVarType::fvtVariant, u""), FSyntax(Syntax) {
  // The syntax is parsed into a temporary item, whose name, type and parameters are then taken
  // over. The temporary goes away at the end of the constructor, so the parameters have to be
  // moved into this helper's own list.
  std::unique_ptr<TfsCustomVariable> parsed = ParseMethodSyntax(Syntax, Script);
  FName = parsed->Name();
  FUppercaseName = parsed->UppercaseName();
  FTypeName = parsed->TypeName();
  FTyp = parsed->Typ();
  FIsMacro = parsed->IsMacro();
  // Each Remove shortens the list, so index 0 is always the next parameter. Counting an index up
  // would skip every second one, while this keeps their order.
  while (parsed->Count() > 0) {
    std::unique_ptr<TObject> param = parsed->Remove(parsed->Item(0));
    Add(std::move(param));
  }
  FIsReadOnly = true;
  // The result type name is the mark of a constructor; ConstructorSyntax appends it to the
  // declarations it rewrites.
  FIsConstructor = fsSameText(FTypeName, u"Constructor");
}

bool TfsMethodHelper::IsConstructor() const { return FIsConstructor; }

// One callback serves both directions of an index property, told apart by the name: an index
// property Items is called as ITEMS.GET or ITEMS.SET. Other methods get their bare upper-case
// name.
std::u16string TfsMethodHelper::CallName(std::u16string_view Suffix) const {
  if (!FIndexMethod) return FUppercaseName;
  std::u16string name = FUppercaseName;
  name += Suffix;
  return name;
}

// A constructor called through a class item with a nil parent value makes a new object and reports
// its handle in Created. In every other case, such as a constructor called on an existing object,
// the parent value supplies the instance and Created stays 0.
TObject* TfsMethodHelper::ResolveInstance(int32_t& Created) {
  Created = 0;
  if (IsConstructor()) {
    auto* classItem = dynamic_cast<TfsClassVariable*>(FParentRef);
    if (classItem != nullptr && IsNil(FParentValue)) {
      // The class named in the script comes before the class that declared the constructor, so an
      // inherited constructor called through a descendant creates the descendant.
      const TClass target = classItem->ClassRef() != nullptr ? classItem->ClassRef() : FClassRef;
      if (target == nullptr) throw EfsInvalidPointer::InvalidObject();
      std::unique_ptr<TObject> object = target->CreateInstance();
      TObject* instance = object.get();
      // From here the handle registry owns the object on behalf of the root program, whose Clear
      // frees it. The plain pointer taken before stays usable for the rest of the call.
      Created = fsAdoptScriptObject(std::move(object), FProgram != nullptr ? FProgram->ObjectOwner() : nullptr);
      // The callback will treat the instance as an FClassRef, so any other class is refused. The
      // object is freed here because GetValue calls this method outside its try block and would
      // not clean it up.
      if (FClassRef != nullptr && !instance->InheritsFrom(FClassRef)) {
        fsFreeScriptObject(instance);
        throw EfsInvalidPointer::InvalidObject();
      }
      return instance;
    }
  }
  return fsVariantToObject(FParentValue, FClassRef);
}

// Resolves the instance, passes the parameters to the callback in an array, and copies var
// parameters back. The newer callback form gets no array; it reads the parameters from the helper
// through GetVParam. A helper without a callback returns 0.
Variant TfsMethodHelper::GetValue() {
  int32_t created = 0;
  TObject* instance = ResolveInstance(created);
  try {
    if (FOnCall) {
      const int32_t n = Count();
      // The helper's own array serves the call unless a callback is
      // calling back into the script and reaches this helper again; a
      // callback that kept the array holds a copy of its own.
      Variant local;
      const bool reuse = !FArrayInUse;
      Variant& args = reuse ? FVarArray : local;
      if (n > 0) {
        // The array is kept between calls, so a new one is made only for the first call, for a
        // nested call, or after a callback put something else in its place.
        if (!IsOneDimArray(args, n)) args = OneDimArray(n);
        for (int32_t i = 0; i < n; ++i) SetArg(args, i, Params(i)->GetValue());
      } else {
        args = Variant();
      }
      FArrayInUse = true;
      // Only the call that took the helper's array may release it. A nested call works on its
      // local array, and clearing the flag there would let a further call overwrite the arguments
      // of the outer one.
      const TScopeExit release([this, reuse] {
        if (reuse) FArrayInUse = false;
      });
      // The name is built at the first call and not in the constructor, because SetIndexMethod,
      // which decides the suffix, runs after construction.
      if (FGetName.empty()) FGetName = CallName(u".GET");
      Variant result = FOnCall(instance, FClassRef, FGetName, args);
      // A callback that replaced the array returns no var results.
      if (n > 0 && IsOneDimArray(args, n)) {
        for (int32_t i = 0; i < n; ++i) {
          if (Params(i)->IsVarParam()) Params(i)->SetValue(GetArg(args, i));
          // The arguments are not kept alive until the next call.
          SetArg(args, i, Variant::Null());
        }
      }
      return result;
    }
    if (FGetName.empty()) FGetName = CallName(u".GET");
    if (FOnCallNew) return FOnCallNew(instance, FClassRef, FGetName, this);
    return Variant(0);
  } catch (...) {
    if (created != 0) {
      // The half-made object goes with the failed constructor; the handle
      // is looked up again in case the callback freed the object itself.
      if (TObject* object = fsFindObject(created)) fsFreeScriptObject(object);
    }
    throw;
  }
}

// Only writable index properties can be assigned to. The callback receives the indices followed by
// the new value: for Items[2] := 'x' the array holds 2 and 'x'.
void TfsMethodHelper::SetValue(const Variant& Value) {
  if (!FIndexMethod || FIsReadOnly) return;
  TObject* instance = fsVariantToObject(FParentValue, FClassRef);
  if (FOnCall) {
    const int32_t n = Count();
    Variant args = OneDimArray(n + 1);
    for (int32_t i = 0; i < n; ++i) SetArg(args, i, Params(i)->GetValue());
    SetArg(args, n, Value);
    FOnCall(instance, FClassRef, CallName(u".SET"), args);
  } else if (FOnCallNew) {
    // The newer callback form has no array, so the assigned value waits in FSetValue, where
    // GetVParam(Count()) finds it. The guard empties it afterwards, also when the callback throws.
    FSetValue = Value;
    const TScopeExit reset([this] { FSetValue = Variant::Null(); });
    FOnCallNew(instance, FClassRef, CallName(u".SET"), this);
  }
}

// Indices 0 to Count() - 1 are the parameters, and Count() itself is the value being assigned.
// With two indices, 0 and 1 are the indices and 2 is the value. Anything else raises.
Variant TfsMethodHelper::GetVParam(int32_t Index) {
  if (Index == Count()) return FSetValue;
  if (Index < 0 || Index > Count()) throw EfsListError::IndexOutOfBounds(Index);
  return Params(Index)->GetValue();
}

// The assigned value cannot be replaced, so unlike in GetVParam the index Count() is out of range
// here.
void TfsMethodHelper::SetVParam(int32_t Index, const Variant& Value) {
  if (Index < 0 || Index >= Count()) throw EfsListError::IndexOutOfBounds(Index);
  Params(Index)->SetValue(Value);
}

// ---- component, event, array and string helpers ----

TfsComponentHelper::TfsComponentHelper(TComponent* Component)
    : TfsCustomHelper(Component->Name(), TfsVarType::fvtClass, Component->ClassName()),
      FComponent(fsObjectHandle(Component)) {}

Variant TfsComponentHelper::GetValue() { return Variant(FComponent); }

TfsEventHelper::TfsEventHelper(std::u16string_view AName, TfsEventClass AEvent)
    : TfsCustomHelper(AName, TfsVarType::fvtString, u""), FEvent(std::move(AEvent)) {}

Variant TfsEventHelper::GetValue() { return Variant(std::u16string_view()); }

// The value is the name of a script procedure. The name is resolved at the moment of assignment,
// and an unknown event, a name that is no procedure or an event without a factory raises instead
// of being ignored.
void TfsEventHelper::SetValue(const Variant& Value) {
  TObject* instance = fsCheckedObject(FParentValue, FClassRef);
  const TfsPropInfo* info = instance->ClassType()->FindProperty(FName);
  if (info == nullptr || !info->EventSetter) throw EfsException(u"Event " + FName + u" not found");
  const std::u16string text = Value.AsString();
  // Assigning nil arrives as the number 0, whose text is "0"; it detaches the current handler.
  if (text == u"0") {
    info->EventSetter(instance, TfsEventMethod());
    return;
  }
  auto* handler = FProgram != nullptr ? dynamic_cast<TfsProcVariable*>(FProgram->Find(text)) : nullptr;
  if (handler == nullptr || !FEvent) throw EfsException(std::u16string(SEventError));
  std::unique_ptr<TfsCustomEvent> bridge = FEvent(instance, handler);
  TfsCustomEvent* raw = bridge.get();
  // The program owns the bridge from here, and it lives until the program drops its items. The
  // empty name keeps it out of reach of name lookup, as FindLocal refuses empty names.
  FProgram->Add(u"", std::move(bridge));
  info->EventSetter(instance, raw->GetMethod());
}

TfsArrayHelper::TfsArrayHelper(std::u16string_view AName, int32_t DimCount, TfsVarType Typ,
                               std::u16string_view TypeName)
    : TfsCustomHelper(AName, Typ, TypeName), FDimCount(DimCount) {
  // A negative count stands for an array whose number of dimensions is known only at run time. It
  // gets three index parameters, of which the first is required and the other two are optional.
  const int32_t count = DimCount < 0 ? 3 : DimCount;
  for (int32_t i = 0; i < count; ++i) {
    AddParam(std::make_unique<TfsParamItem>(u"", TfsVarType::fvtInt, u"Integer", DimCount < 0 && i > 0, false));
  }
}

// Collects the index values for the array's actual number of dimensions. The returned span points
// into Buffer, so Buffer must outlive its use.
std::span<const int32_t> TfsArrayHelper::Indices(const Variant& Array, TIndexBuffer& Buffer) const {
  const int32_t dims = Array.ArrayDimCount();
  // A fixed helper needs exactly its number of dimensions; an open one accepts up to as many as it
  // has parameters.
  if (FDimCount >= 0 ? dims != FDimCount : dims > Count()) throw EfsVariantBadIndexError();
  int32_t* out = Buffer.Inline;
  if (dims > TIndexBuffer::kInline) {
    Buffer.Heap.resize(static_cast<size_t>(dims));
    out = Buffer.Heap.data();
  }
  for (int32_t i = 0; i < dims; ++i) out[i] = Params(i)->GetValue().AsInteger();
  // An open helper has three parameters. For a two-dimensional array, A[1, 2] fills two and leaves
  // the third blank, while A[1, 2, 3] supplies a third value and raises.
  for (int32_t i = dims; i < Count(); ++i) {
    const Variant extra = Params(i)->GetValue();
    if (!extra.IsNull() && !extra.IsEmpty()) throw EfsVariantBadIndexError();
  }
  return std::span<const int32_t>(out, static_cast<size_t>(dims));
}

Variant TfsArrayHelper::GetValue() {
  const Variant* stored = FParentRef != nullptr ? FParentRef->PValue() : nullptr;
  // Reads straight from the variable's own storage when that holds an array, which avoids copying
  // the array for one element. Otherwise the array is the value of the part before the brackets.
  const Variant& array = stored != nullptr && stored->IsArray() ? *stored : FParentValue;
  if (!array.IsArray()) throw EfsVariantNotAnArrayError();
  TIndexBuffer buffer;
  return array.GetElement(Indices(array, buffer));
}

// An element can be written only into storage that a parent item exposes. An array that exists
// just as a computed value has no such place, so the write raises.
void TfsArrayHelper::SetValue(const Variant& Value) {
  Variant* stored = FParentRef != nullptr ? FParentRef->PValue() : nullptr;
  if (stored == nullptr || !stored->IsArray()) throw EfsVariantNotAnArrayError();
  // A copy of the array held here would make the write copy the whole
  // array first.
  FParentValue = Variant::Null();
  TIndexBuffer buffer;
  stored->SetElement(Indices(*stored, buffer), Value);
}

TfsStringHelper::TfsStringHelper() : TfsCustomHelper(u"__StringHelper", TfsVarType::fvtChar, u"") {
  AddParam(std::make_unique<TfsParamItem>(u"", TfsVarType::fvtInt, u"Integer", false, false));
}

// Positions count from 1: in "abc" index 1 is "a" and 3 is "c", while 0 and 4 raise a range error.
Variant TfsStringHelper::GetValue() {
  const int32_t index = Params(0)->GetValue().AsInteger();
  const std::u16string text = FParentValue.AsString();
  if (index < 1 || index > static_cast<int32_t>(text.size())) throw EfsRangeError();
  return Variant(std::u16string_view(text).substr(static_cast<size_t>(index - 1), 1));
}

// Builds the whole changed text and assigns it to the parent item. Only the first character of the
// new value is used, so the length of the text never changes.
void TfsStringHelper::SetValue(const Variant& Value) {
  const int32_t index = Params(0)->GetValue().AsInteger();
  std::u16string text = FParentValue.AsString();
  if (index < 1 || index > static_cast<int32_t>(text.size())) throw EfsRangeError();
  const std::u16string character = Value.AsString();
  if (character.empty()) throw EfsRangeError();
  text[static_cast<size_t>(index - 1)] = character[0];
  // The text goes through the parent's SetValue, so a property's setter or a variable's conversion
  // applies as for a plain assignment.
  if (FParentRef != nullptr) FParentRef->SetValue(Variant(std::move(text)));
}

// ---- TfsClassVariable ----

TfsClassVariable::TfsClassVariable(TClass AClass, std::u16string_view Ancestor, TfsScript* AProgram)
    : TfsCustomVariable(AClass->ClassName(), TfsVarType::fvtClass, AClass->ClassName()),
      FAncestor(Ancestor),
      FClassRef(AClass),
      FProgram(AProgram) {
  AddPublishedProperties();
  // This optional parameter is the operand of a type cast: in a cast of x to the class, x arrives
  // here and GetValue hands it back.
  AddParam(std::make_unique<TfsParamItem>(u"", TfsVarType::fvtVariant, u"", true, false));
}

// Turns the class's published properties into members that script code can use. Method properties
// are left out, since events need a factory and come in through AddEvent; kinds without a case are
// treated as Integer.
void TfsClassVariable::AddPublishedProperties() {
  for (const TfsPropInfo* info : FClassRef->Properties()) {
    TfsVarType typ = TfsVarType::fvtInt;
    std::u16string typeName;
    switch (info->Kind) {
      case TfsTypeKind::tkMethod:
        continue;
      case TfsTypeKind::tkChar:
      case TfsTypeKind::tkWChar:
        typ = TfsVarType::fvtChar;
        break;
      case TfsTypeKind::tkEnumeration:
        // In the type information Boolean is an ordinary enumeration, and only its name sets it
        // apart. Missing it here would make the property a number for the script.
        if (fsSameText(info->TypeName, u"Boolean") || fsSameText(info->TypeName, u"bool")) {
          typ = TfsVarType::fvtBool;
        } else {
          typ = TfsVarType::fvtEnum;
          typeName = info->TypeName;
        }
        break;
      case TfsTypeKind::tkFloat:
        typ = TfsVarType::fvtFloat;
        break;
      case TfsTypeKind::tkString:
      case TfsTypeKind::tkLString:
      case TfsTypeKind::tkWString:
      case TfsTypeKind::tkUString:
        typ = TfsVarType::fvtString;
        break;
      case TfsTypeKind::tkSet:
        typ = TfsVarType::fvtEnum;
        typeName = info->TypeName;
        break;
      case TfsTypeKind::tkClass:
        typ = TfsVarType::fvtClass;
        typeName = info->TypeName;
        break;
      case TfsTypeKind::tkVariant:
        typ = TfsVarType::fvtVariant;
        break;
      case TfsTypeKind::tkInt64:
        typ = TfsVarType::fvtInt64;
        break;
      default:
        break;
    }
    auto helper = std::make_unique<TfsPropertyHelper>(info->Name, typ, typeName);
    helper->SetIsPublished(true);
    helper->SetClassRef(FClassRef);
    helper->SetIsReadOnly(!info->Setter);
    FMembers.Add(std::move(helper));
  }
}

// The cast operand is taken and reset to Null at once, so that a later use of the bare class name
// does not return the object of an earlier cast. Without an operand the class reads as 0, which
// counts as nil.
Variant TfsClassVariable::GetValue() {
  TfsParamItem* cast = Params(0);
  Variant value = cast->GetValue();
  cast->SetValue(Variant::Null());
  if (!value.IsNull()) return value;
  return Variant(0);
}

TfsMethodHelper* TfsClassVariable::AddMember(std::unique_ptr<TfsMethodHelper> Helper) {
  Helper->SetClassRef(FClassRef);
  TfsMethodHelper* raw = Helper.get();
  FMembers.Add(std::move(Helper));
  return raw;
}

TfsMethodHelper* TfsClassVariable::AddMethod(std::u16string_view Syntax, TfsCallMethodEvent CallEvent) {
  auto helper = std::make_unique<TfsMethodHelper>(Syntax, FProgram);
  helper->SetOnCall(std::move(CallEvent));
  return AddMember(std::move(helper));
}

TfsMethodHelper* TfsClassVariable::AddMethod(std::u16string_view Syntax, TfsCallMethodNewEvent CallEvent) {
  auto helper = std::make_unique<TfsMethodHelper>(Syntax, FProgram);
  helper->SetOnCallNew(std::move(CallEvent));
  return AddMember(std::move(helper));
}

namespace {

// Rewrites a constructor declaration as a function whose result type marks it: "constructor
// Create(A: Integer)" becomes "function Create(A: Integer): Constructor". The first word is
// replaced whatever it is.
std::u16string ConstructorSyntax(std::u16string_view Syntax) {
  const size_t blank = Syntax.find(u' ');
  std::u16string out = u"function";
  if (blank != std::u16string_view::npos) out += Syntax.substr(blank);
  out += u": Constructor";
  return out;
}

}  // namespace

TfsMethodHelper* TfsClassVariable::AddConstructor(std::u16string_view Syntax, TfsCallMethodEvent CallEvent) {
  return AddMethod(ConstructorSyntax(Syntax), std::move(CallEvent));
}

TfsMethodHelper* TfsClassVariable::AddConstructor(std::u16string_view Syntax, TfsCallMethodNewEvent CallEvent) {
  return AddMethod(ConstructorSyntax(Syntax), std::move(CallEvent));
}

void TfsClassVariable::AddEvent(std::u16string_view Name, TfsEventClass AEvent) {
  auto helper = std::make_unique<TfsEventHelper>(Name, std::move(AEvent));
  helper->SetClassRef(FClassRef);
  FMembers.Add(std::move(helper));
}

void TfsClassVariable::AddProperty(std::u16string_view Name, std::u16string_view Typ, TfsGetValueEvent GetEvent,
                                   TfsSetValueEvent SetEvent) {
  auto helper = std::make_unique<TfsPropertyHelper>(Name, StrToVarType(Typ, FProgram), Typ);
  helper->SetClassRef(FClassRef);
  // The event has to be tested before it is moved into the helper below; a moved-from event can no
  // longer tell whether one was given.
  helper->SetIsReadOnly(!SetEvent);
  helper->SetOnGetValue(std::move(GetEvent));
  helper->SetOnSetValue(std::move(SetEvent));
  FMembers.Add(std::move(helper));
}

void TfsClassVariable::AddPropertyEx(std::u16string_view Name, std::u16string_view Typ, TfsGetValueNewEvent GetEvent,
                                     TfsSetValueNewEvent SetEvent) {
  auto helper = std::make_unique<TfsPropertyHelper>(Name, StrToVarType(Typ, FProgram), Typ);
  helper->SetClassRef(FClassRef);
  helper->SetIsReadOnly(!SetEvent);
  helper->SetOnGetValueNew(std::move(GetEvent));
  helper->SetOnSetValueNew(std::move(SetEvent));
  FMembers.Add(std::move(helper));
}

// Builds a function declaration from the list of index types and lets the method parser read it.
// Items with "Integer, String" and result Variant gives "function Items(p0: Integer; p1: String):
// Variant".
TfsMethodHelper* TfsClassVariable::IndexProperty(std::u16string_view Name, std::u16string_view Params,
                                                 std::u16string_view Typ, bool AReadOnly) {
  std::u16string syntax = u"function ";
  syntax += Name;
  syntax += u'(';
  const std::vector<std::u16string> types = SplitNames(Params);
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) syntax += u"; ";
    syntax += u'p';
    syntax += fsIntToStr(static_cast<int64_t>(i));
    syntax += u": ";
    syntax += types[i];
  }
  syntax += u"): ";
  syntax += Typ;
  auto helper = std::make_unique<TfsMethodHelper>(syntax, FProgram);
  // The TfsMethodHelper constructor marks each method read-only, so a writable index property
  // depends on this call to lift the mark.
  helper->SetIsReadOnly(AReadOnly);
  helper->SetIndexMethod(true);
  TfsMethodHelper* raw = helper.get();
  AddMember(std::move(helper));
  return raw;
}

TfsMethodHelper* TfsClassVariable::AddIndexProperty(std::u16string_view Name, std::u16string_view Params,
                                                    std::u16string_view Typ, TfsCallMethodEvent CallEvent,
                                                    bool AReadOnly) {
  TfsMethodHelper* helper = IndexProperty(Name, Params, Typ, AReadOnly);
  helper->SetOnCall(std::move(CallEvent));
  return helper;
}

TfsMethodHelper* TfsClassVariable::AddIndexProperty(std::u16string_view Name, std::u16string_view Params,
                                                    std::u16string_view Typ, TfsCallMethodNewEvent CallEvent,
                                                    bool AReadOnly) {
  TfsMethodHelper* helper = IndexProperty(Name, Params, Typ, AReadOnly);
  helper->SetOnCallNew(std::move(CallEvent));
  return helper;
}

TfsMethodHelper* TfsClassVariable::AddDefaultProperty(std::u16string_view Name, std::u16string_view Params,
                                                      std::u16string_view Typ, TfsCallMethodEvent CallEvent,
                                                      bool AReadOnly) {
  TfsMethodHelper* helper = AddIndexProperty(Name, Params, Typ, std::move(CallEvent), AReadOnly);
  // A class has one default property, and the latest registration takes its place. Classes
  // registered earlier with this class as ancestor keep the one they copied in AddClass.
  FDefProperty = helper;
  return helper;
}

TfsMethodHelper* TfsClassVariable::AddDefaultProperty(std::u16string_view Name, std::u16string_view Params,
                                                      std::u16string_view Typ, TfsCallMethodNewEvent CallEvent,
                                                      bool AReadOnly) {
  TfsMethodHelper* helper = AddIndexProperty(Name, Params, Typ, std::move(CallEvent), AReadOnly);
  FDefProperty = helper;
  return helper;
}

void TfsClassVariable::AddComponent(TComponent* c) {
  if (c != nullptr) FMembers.Add(std::make_unique<TfsComponentHelper>(c));
}

// Searches the class's own members, then its ancestors' in turn, so a member of a descendant hides
// one of the same name further up. The ancestor is looked up by name on every search.
TfsCustomHelper* TfsClassVariable::Find(std::u16string_view Name) const {
  const std::u16string key = fsUpperCase(Name);
  const TfsClassVariable* cls = this;
  for (int32_t depth = 0; cls != nullptr && depth < kMaxAncestorDepth; ++depth) {
    for (int32_t i = 0; i < cls->MembersCount(); ++i) {
      TfsCustomHelper* member = cls->Members(i);
      // Within one class the first member added wins. Published properties are added by the
      // constructor and so come before anything registered afterwards under the same name.
      if (member->UppercaseName() == key) return member;
    }
    if (cls->FProgram == nullptr || cls->FAncestor.empty()) return nullptr;
    const TfsClassVariable* ancestor = cls->FProgram->FindClass(cls->FAncestor);
    // A class registered as its own ancestor ends the search here; longer cycles are stopped by
    // the depth limit.
    cls = ancestor == cls ? nullptr : ancestor;
  }
  return nullptr;
}

TfsCustomHelper* TfsClassVariable::Members(int32_t Index) const {
  return static_cast<TfsCustomHelper*>(FMembers.Item(Index));
}

// ---- TfsCustomEvent ----

TfsCustomEvent::TfsCustomEvent(TObject* AObject, TfsProcVariable* AHandler)
    : FHandler(AHandler), FInstance(fsObjectHandle(AObject)) {}

TObject* TfsCustomEvent::Instance() const { return fsFindObject(FInstance); }

// The component may keep the returned callable longer than this object lives. The weak token
// expires with the object, and the check then stops the call before it touches freed memory.
TfsEventMethod TfsCustomEvent::GetMethod() {
  std::weak_ptr<char> alive = FAlive;
  return [alive, this](std::vector<Variant>& Params) {
    if (alive.expired()) return;
    CallHandler(Params);
  };
}

// Passes as many arguments as both sides have: surplus ones are ignored, and handler parameters
// without an argument keep their last value. After the run var parameters travel back to the
// caller.
void TfsCustomEvent::CallHandler(std::vector<Variant>& Params) {
  const int32_t n = std::min(static_cast<int32_t>(Params.size()), FHandler->Count());
  for (int32_t i = 0; i < n; ++i) FHandler->Params(i)->SetValue(Params[static_cast<size_t>(i)]);
  FHandler->GetValue();
  for (int32_t i = 0; i < n; ++i) {
    if (FHandler->Params(i)->IsVarParam()) Params[static_cast<size_t>(i)] = FHandler->Params(i)->GetValue();
  }
}

// ---- TfsScript ----

TfsScript::TfsScript(TComponent* AOwner)
    : TComponent(AOwner), FStatement(std::make_unique<TfsStatement>(this, u"", u"")) {
  FIncludePath.Add(u"");
}

TfsScript::~TfsScript() {
  Clear();
  ClearRTTI();
  // Whatever Clear and ClearRTTI left is moved into a local list first, so that an item's
  // destructor that looks at the program finds an empty list and not half-destroyed entries.
  std::vector<TEntry> rest;
  {
    rest.swap(FItems);
  }
  for (TEntry& entry : rest) entry.Owned.reset();
}

// Keeps the entries sorted by upper-case name, on which the binary search in FindLocal depends.
// The item is stamped with the current FAddedBy, by which Clear, RemoveItems and ClearRTTI later
// choose what to drop.
void TfsScript::Insert(TEntry Entry) {
  if (auto* variable = dynamic_cast<TfsCustomVariable*>(Entry.Object)) variable->SetAddedBy(FAddedBy);
  ++FItemsVersion;
  // Before the items of the same name, so that the newest one is found.
  const auto it = std::lower_bound(FItems.begin(), FItems.end(), Entry.Key,
                                   [](const TEntry& e, const std::u16string& key) { return e.Key < key; });
  FItems.insert(it, std::move(Entry));
}

void TfsScript::Add(std::u16string_view Name, std::unique_ptr<TObject> Item) {
  TObject* object = Item.get();
  Insert(TEntry{fsUpperCase(Name), std::u16string(Name), object, std::move(Item)});
}

// The program does not own a linked item. Its owner has to remove the link before the item dies,
// as the destructor of TfsProcVariable does for its parameters.
void TfsScript::AddLink(std::u16string_view Name, TObject* Item) {
  Insert(TEntry{fsUpperCase(Name), std::u16string(Name), Item, nullptr});
}

// nullptr has two meanings: the item was not in the list, or it was only linked. In the second
// case the entry is gone all the same.
std::unique_ptr<TObject> TfsScript::Remove(TObject* Item) {
  const auto it = std::find_if(FItems.begin(), FItems.end(), [Item](const TEntry& e) { return e.Object == Item; });
  if (it == FItems.end()) return nullptr;
  std::unique_ptr<TObject> out = std::move(it->Owned);
  FItems.erase(it);
  ++FItemsVersion;
  return out;
}

// Brings the program back to the state before compiling but keeps the library items, so it can
// compile again without a new registration. Script objects go first, then the statements, and last
// the items that the statements may refer to.
void TfsScript::Clear() {
  fsFreeScriptObjects(this);
  FStatement->Clear();
  std::vector<std::unique_ptr<TObject>> doomed;
  {
    std::vector<TEntry> kept;
    for (TEntry& entry : FItems) {
      const auto* variable = dynamic_cast<const TfsCustomVariable*>(entry.Object);
      // Items that are neither variables nor library modules, such as event bridges, count as the
      // script's own and are dropped.
      const bool library = dynamic_cast<const TfsRTTIModule*>(entry.Object) != nullptr ||
                           (variable != nullptr && variable->AddedBy() == fsAddedByLibrary());
      if (library) {
        kept.push_back(std::move(entry));
      } else {
        doomed.push_back(std::move(entry.Owned));
      }
    }
    FItems.swap(kept);
    ++FItemsVersion;
  }
  // The items die only after the new list is in place, so a destructor that searches the program
  // does not find an item that is being destroyed.
  for (auto& object : doomed) object.reset();
  FUnitLines.clear();
  FErrorPos.clear();
  FErrorMsg.clear();
  FErrorUnit.clear();
}

void TfsScript::ClearItems(const void* Owner) {
  RemoveItems(Owner);
  FStatement->Clear();
  FUnitLines.clear();
}

void TfsScript::RemoveItems(const void* Owner) {
  std::vector<std::unique_ptr<TObject>> doomed;
  {
    // Runs from the end so that an erase does not shift entries still to be visited.
    for (size_t i = FItems.size(); i-- > 0;) {
      const auto* variable = dynamic_cast<const TfsCustomVariable*>(FItems[i].Object);
      if (variable == nullptr || variable->AddedBy() != Owner) continue;
      doomed.push_back(std::move(FItems[i].Owned));
      FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    }
    ++FItemsVersion;
  }
  for (auto& object : doomed) object.reset();
}

// Insert puts a new entry before those of equal name, and the binary search lands on the first of
// them, so the newest one answers.
TfsCustomVariable* TfsScript::FindLocal(std::u16string_view Name) const {
  if (Name.empty()) return nullptr;
  const std::u16string key = fsUpperCase(Name);
  const auto it = std::lower_bound(FItems.begin(), FItems.end(), key,
                                   [](const TEntry& e, const std::u16string& k) { return e.Key < k; });
  if (it == FItems.end() || it->Key != key) return nullptr;
  return dynamic_cast<TfsCustomVariable*>(it->Object);
}

// The nearest program wins: a local hides an item of the same name in an enclosing program or the
// global unit.
TfsCustomVariable* TfsScript::Find(std::u16string_view Name) const {
  int32_t hops = 0;
  for (const TfsScript* p = this; p != nullptr && hops < kMaxScopeDepth; p = p->FParent, ++hops) {
    if (TfsCustomVariable* item = p->FindLocal(Name)) return item;
  }
  return nullptr;
}

// Only the nearest item of that name is looked at. When it is no class, the answer is nullptr even
// if a class of that name exists further up.
TfsClassVariable* TfsScript::FindClass(std::u16string_view Name) const {
  return dynamic_cast<TfsClassVariable*>(Find(Name));
}

// The topmost program below the global unit. An object created inside a procedure thus belongs to
// the whole program and outlives the call: from the procedure's local program the walk reaches the
// main program and stops, because its parent is the global unit.
const TfsScript* TfsScript::ObjectOwner() const {
  const TfsScript* p = this;
  for (int32_t hops = 0; p->FParent != nullptr && !p->FParent->FIsGlobalUnit && hops < kMaxScopeDepth; ++hops) {
    p = p->FParent;
  }
  return p;
}

// ---- registration ----

TfsClassVariable* TfsScript::AddClass(TClass AClass, std::u16string_view Ancestor) {
  // A name already visible here or in a parent is not registered again, and the caller gets
  // nullptr. The result has to be checked before members are added to it.
  if (AClass == nullptr || Find(AClass->ClassName()) != nullptr) return nullptr;
  auto item = std::make_unique<TfsClassVariable>(AClass, Ancestor, this);
  // The ancestor's default property is copied now, so the ancestor and its default property must
  // be registered before the descendant.
  if (const TfsClassVariable* ancestor = FindClass(Ancestor)) item->SetDefProperty(ancestor->DefProperty());
  TfsClassVariable* raw = item.get();
  Add(AClass->ClassName(), std::move(item));
  return raw;
}

void TfsScript::AddConst(std::u16string_view Name, std::u16string_view Typ, const Variant& Value) {
  if (Find(Name) != nullptr) return;
  auto item = std::make_unique<TfsVariable>(Name, StrToVarType(Typ, this), Typ);
  item->SetValue(Value);
  // The flag comes after the value, since SetValue ignores writes to a read-only variable.
  item->SetIsReadOnly(true);
  Add(Name, std::move(item));
}

// Registers the type name and then one read-only constant per name. For "a, b, c" an enumeration
// gets 0, 1, 2 and a set 1, 2, 4. There is no check for existing names, so a repeated one hides
// the earlier item.
void TfsScript::AddEnumValues(std::u16string_view Typ, std::u16string_view Names, bool Set) {
  Add(Typ, std::make_unique<TfsVariable>(Typ, TfsVarType::fvtEnum, Typ));
  int64_t value = Set ? 1 : 0;
  for (const std::u16string& name : SplitNames(Names)) {
    auto item = std::make_unique<TfsVariable>(name, TfsVarType::fvtEnum, Typ);
    // The value is counted in 64 bits and narrowed here: the 32nd name of a set has the value
    // 2147483648, which becomes -2147483648 with just the top bit set.
    item->SetValue(Variant(static_cast<int32_t>(value)));
    item->SetIsReadOnly(true);
    Add(name, std::move(item));
    // One bit per name for sets; names beyond 32 bits keep the last bit.
    if (Set) {
      value = value < (int64_t{1} << 31) ? value * 2 : value;
    } else {
      ++value;
    }
  }
}

void TfsScript::AddEnum(std::u16string_view Typ, std::u16string_view Names) { AddEnumValues(Typ, Names, false); }

void TfsScript::AddEnumSet(std::u16string_view Typ, std::u16string_view Names) { AddEnumValues(Typ, Names, true); }

void TfsScript::AddComponent(TComponent* /*Form*/) {}

void TfsScript::AddForm(TComponent* Form) { AddComponent(Form); }

void TfsScript::AddMethod(std::u16string_view Syntax, TfsCallMethodNewEvent CallEvent, std::u16string_view Category,
                          std::u16string_view Description) {
  auto helper = std::make_unique<TfsMethodHelper>(Syntax, this);
  helper->SetOnCallNew(std::move(CallEvent));
  helper->SetCategory(Category);
  helper->SetDescription(Description.empty() ? std::u16string_view(helper->Name()) : Description);
  // The name is copied first, because the helper is moved away in the call below and the order in
  // which the arguments are evaluated is not fixed.
  const std::u16string name = helper->Name();
  Add(name, std::move(helper));
}

void TfsScript::AddMethod(std::u16string_view Syntax, TfsCallMethodEvent CallEvent, std::u16string_view Category,
                          std::u16string_view Description) {
  auto helper = std::make_unique<TfsMethodHelper>(Syntax, this);
  helper->SetOnCall(std::move(CallEvent));
  helper->SetCategory(Category);
  helper->SetDescription(Description.empty() ? std::u16string_view(helper->Name()) : Description);
  const std::u16string name = helper->Name();
  Add(name, std::move(helper));
}

// Declares a method without an implementation: scripts that use it compile against its syntax, and
// a call returns 0, as TfsMethodHelper::GetValue finds no callback.
void TfsScript::AddMethod(std::u16string_view Syntax, std::nullptr_t, std::u16string_view Category,
                          std::u16string_view Description) {
  AddMethod(Syntax, TfsCallMethodEvent(), Category, Description);
}

void TfsScript::AddObject(std::u16string_view Name, TObject* Obj) {
  AddVariable(Name, Obj != nullptr ? std::u16string_view(Obj->ClassName()) : std::u16string_view(u"TObject"),
              fsObjectToVariant(Obj));
}

// An existing name is left alone, value included; SetVariables is the way to change one. The read
// hook is copied now, so a hook set later does not reach this variable.
void TfsScript::AddVariable(std::u16string_view Name, std::u16string_view Typ, const Variant& Value) {
  if (Find(Name) != nullptr) return;
  auto item = std::make_unique<TfsVariable>(Name, StrToVarType(Typ, this), Typ);
  item->SetValue(Value);
  item->SetOnGetVarValue(FOnGetVarValue);
  Add(Name, std::move(item));
}

void TfsScript::AddType(std::u16string_view TypeName, TfsVarType ParentType) {
  if (Find(TypeName) != nullptr) return;
  Add(TypeName, std::make_unique<TfsTypeVariable>(TypeName, ParentType, TypeName));
}

void TfsScript::AddRTTI() {
  if (FRTTIAdded) return;
  std::vector<TfsRTTIModuleClass>* modules = fsRTTIModules();
  if (modules == nullptr) return;
  const void* saved = FAddedBy;
  // Everything added while the factories run carries the library mark, which lets it survive Clear
  // and lets ClearRTTI find it. The guard puts the former mark back even when a factory throws.
  FAddedBy = fsAddedByLibrary();
  const TScopeExit restore([this, saved] { FAddedBy = saved; });
  for (TfsRTTIModuleClass factory : *modules) Add(u"", factory(this));
  FRTTIAdded = true;
}

// The counterpart of Clear: library items go and the script's own stay. Resetting the flag at the
// end allows AddRTTI to register the modules again.
void TfsScript::ClearRTTI() {
  if (!FRTTIAdded) return;
  std::vector<std::unique_ptr<TObject>> doomed;
  {
    std::vector<TEntry> kept;
    for (TEntry& entry : FItems) {
      const auto* variable = dynamic_cast<const TfsCustomVariable*>(entry.Object);
      const bool library = dynamic_cast<const TfsRTTIModule*>(entry.Object) != nullptr ||
                           (variable != nullptr && variable->AddedBy() == fsAddedByLibrary());
      if (library) {
        doomed.push_back(std::move(entry.Owned));
      } else {
        kept.push_back(std::move(entry));
      }
    }
    FItems.swap(kept);
    ++FItemsVersion;
  }
  for (auto& object : doomed) object.reset();
  FRTTIAdded = false;
}

// ---- compilation ----

namespace {

// Created at first use, so hooks can be installed from the static initialiser of another source
// file whatever the order of initialisation.
TfsCompilerHooks& CompilerHooks() {
  static TfsCompilerHooks hooks;
  return hooks;
}

}  // namespace

void fsSetCompilerHooks(TfsCompilerHooks Hooks) { CompilerHooks() = std::move(Hooks); }

const TfsCompilerHooks& fsCompilerHooks() { return CompilerHooks(); }

// Two steps, each done by an installed hook: the source becomes an intermediate document, and the
// document becomes the program's items and statements. Absent hooks raise, whereas errors in the
// script return false and leave the text in FErrorMsg.
bool TfsScript::Compile() {
  FErrorMsg.clear();
  const TfsCompilerHooks& hooks = fsCompilerHooks();
  if (!hooks.MakeILScript || !hooks.ParseILScript) throw EfsException(fsFormatMessage(SLangNotFound, FSyntaxType));
  TfsXMLDocument il;
  bool ok = hooks.MakeILScript(*this, il);
  // A hook may report an error through the message alone, so a message stops the second step even
  // when the first returned true.
  if (ok && FErrorMsg.empty()) ok = hooks.ParseILScript(*this, il);
  // A hook that fails without a message must not read as success.
  if (!ok || !FErrorMsg.empty()) return false;
  FErrorPos.clear();
  return true;
}

bool TfsScript::Run() {
  const bool compiled = Compile();
  if (compiled) Execute();
  return compiled;
}

bool TfsScript::GetILCode(TStream& Stream) {
  FErrorMsg.clear();
  const TfsCompilerHooks& hooks = fsCompilerHooks();
  if (!hooks.MakeILScript) throw EfsException(fsFormatMessage(SLangNotFound, FSyntaxType));
  TfsXMLDocument il;
  if (!hooks.MakeILScript(*this, il) || !FErrorMsg.empty()) return false;
  il.SaveToStream(Stream);
  FErrorPos.clear();
  return true;
}

// Runs only the second half of Compile, on a document saved by GetILCode.
bool TfsScript::SetILCode(TStream& Stream) {
  FErrorMsg.clear();
  const TfsCompilerHooks& hooks = fsCompilerHooks();
  if (!hooks.ParseILScript) throw EfsException(fsFormatMessage(SLangNotFound, FSyntaxType));
  TfsXMLDocument il;
  try {
    il.LoadFromStream(Stream);
  } catch (const EfsException& e) {
    // An unreadable document is reported like a compile error, through the message and a false
    // result, and not as an exception.
    FErrorMsg = e.Message();
    return false;
  }
  if (!hooks.ParseILScript(*this, il) || !FErrorMsg.empty()) return false;
  FErrorPos.clear();
  return true;
}

// ---- running ----

void TfsScript::Execute() {
  FBreakCalled = false;
  FContinueCalled = false;
  FExitCalled = false;
  FTerminated = false;
  // The stop flag polled is the root's, which is a parent when this program
  // hangs below a unit other than the global one: clear that one too, or a
  // Terminate would stop every later run under that unit.
  TfsScript* root = Root();
  root->FExitCalled = false;
  root->FTerminated = false;
  FIsRunning = true;
  // The mark stays after the run. It changes only on the first Execute, so repeated runs do not
  // throw away the cached scope lookups.
  SetMainProg(true);
  const TScopeExit reset([this, root] {
    FExitCalled = false;
    FTerminated = false;
    root->FExitCalled = false;
    root->FTerminated = false;
    FIsRunning = false;
  });
  FStatement->Execute();
}

void TfsScript::Terminate() {
  // Any thread: only the atomic flags are written, and the parent chain is
  // walked without the caches (which belong to the running thread).
  TfsScript* root = this;
  for (int32_t hops = 0; root->FParent != nullptr && !root->FParent->FIsGlobalUnit && hops < kMaxScopeDepth; ++hops) {
    root = root->FParent;
  }
  FExitCalled = true;
  root->FExitCalled = true;
  root->FTerminated = true;
}

// The hook may belong to an enclosing program, but it is told which program is running. The two
// texts are copied only when there is a hook.
void TfsScript::RunLine(std::u16string_view UnitName, std::u16string_view SourcePos) {
  if (TfsScript* owner = HookOwner()) owner->FOnRunLine(this, std::u16string(UnitName), std::u16string(SourcePos));
}

// One walk up the parents finds three things: the nearest program with a line hook, the nearest
// main program, and the topmost program that is not the global unit. Starting from a procedure in
// a main program below the global unit, the main program is the root.
void TfsScript::RefreshCache() const {
  // Read before the walk. If a parent, hook or main mark changes meanwhile, the cache is stored
  // under the old number and is seen as outdated at the next use.
  const uint64_t generation = CurrentGeneration();
  TfsScript* self = const_cast<TfsScript*>(this);
  TfsScript* root = self;
  TfsScript* hook = nullptr;
  TfsScript* main = nullptr;
  int32_t hops = 0;
  for (TfsScript* p = self; p != nullptr && hops < kMaxScopeDepth; p = p->FParent, ++hops) {
    if (hook == nullptr && p->FOnRunLine) hook = p;
    if (main == nullptr && p->FMainProg) main = p;
    if (p != self && !p->FIsGlobalUnit) root = p;
  }
  FRootCache = root;
  FHookCache = hook;
  FMainCache = main;
  FCacheGeneration = generation;
}

void TfsScript::SetMainProg(bool Value) {
  if (FMainProg == Value) return;
  FMainProg = Value;
  // One counter serves all programs, because a change here can alter what any program below this
  // one has cached.
  fsdetail::ScopeGeneration.fetch_add(1, std::memory_order_relaxed);
}

void TfsScript::SetParent(TfsScript* Value) {
  FParent = Value;
  fsdetail::ScopeGeneration.fetch_add(1, std::memory_order_relaxed);
}

void TfsScript::SetOnRunLine(TfsRunLineEvent Value) {
  FOnRunLine = std::move(Value);
  fsdetail::ScopeGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Only the part before the colon is kept: "12:5" is recorded as line "12". A position without a
// colon is kept whole.
void TfsScript::AddCodeLine(std::u16string_view UnitName, std::u16string_view APos) {
  FUnitLines[fsUpperCase(UnitName)].insert(std::u16string(APos.substr(0, APos.find(u':'))));
}

bool TfsScript::IsExecutableLine(int32_t LineN, std::u16string_view UnitName) const {
  const auto it = FUnitLines.find(fsUpperCase(UnitName));
  // Lines are compared as text, so 12 matches an entry "12" but not "012".
  return it != FUnitLines.end() && it->second.count(fsIntToStr(LineN)) != 0;
}

// ---- host access ----

Variant TfsScript::Variables(std::u16string_view Name) const {
  TfsCustomVariable* item = Find(Name);
  return item != nullptr ? item->GetValue() : Variant::Null();
}

// An item found here or in a parent is written through its own SetValue, with its conversion and
// read-only rule. An unknown name becomes a new Variant variable of this program.
void TfsScript::SetVariables(std::u16string_view Name, const Variant& Value) {
  if (TfsCustomVariable* item = Find(Name)) {
    item->SetValue(Value);
    return;
  }
  AddVariable(Name, u"Variant", Value);
}

// Sets the parameters from the array, runs the procedure and, with CopyBack, writes all parameter
// values back into the same array. Parameters beyond the array's end keep their former value.
Variant TfsScript::CallProc(TfsProcVariable* Proc, Variant* Params, bool CopyBack) {
  if (Proc == nullptr) return Variant::Null();
  // A host callback may call a function that is running: its activation's
  // values are saved and restored as for a recursive call.
  const int32_t frame = Proc->Executing() ? Proc->SaveLocalVariables() : -1;
  // Also runs when an argument or the body raises, so the interrupted activation gets its values
  // back. With frame -1 it does nothing.
  const TScopeExit restore([Proc, frame] {
    try {
      Proc->RestoreLocalVariables(frame, false, nullptr);
    } catch (...) {
      // Writing back values of the variables' own kinds cannot fail.
    }
  });
  if (Params != nullptr && Params->IsArray()) {
    const int32_t high = Params->ArrayHighBound(1);
    for (int32_t i = 0; i <= high; ++i) {
      // More arguments than parameters is an error, raised when the first surplus one is reached
      // and before the body runs.
      if (i >= Proc->Count()) throw EfsListError::IndexOutOfBounds(i);
      Proc->Params(i)->SetValue(GetArg(*Params, i));
    }
  }
  Variant result = Proc->GetValue();
  // The parameters' values come back (var results) before the frame of a
  // running activation is restored.
  if (CopyBack && Params != nullptr && Params->IsArray()) {
    const int32_t high = Params->ArrayHighBound(1);
    for (int32_t i = 0; i <= high && i < Proc->Count(); ++i) SetArg(*Params, i, Proc->Params(i)->GetValue());
  }
  return result;
}

// Works on a copy, so the caller's array stays as it was; CallFunction1 is the variant that
// returns var results in it. With sGlobal off only this program is searched, and a name that is no
// procedure gives Null.
Variant TfsScript::CallFunction(std::u16string_view Name, const Variant& Params, bool sGlobal) {
  auto* proc = dynamic_cast<TfsProcVariable*>(sGlobal ? Find(Name) : FindLocal(Name));
  Variant params = Params;
  return CallProc(proc, &params, false);
}

Variant TfsScript::CallFunction1(std::u16string_view Name, Variant& Params, bool sGlobal) {
  auto* proc = dynamic_cast<TfsProcVariable*>(sGlobal ? Find(Name) : FindLocal(Name));
  Variant result = CallProc(proc, &Params, true);
  return result;
}

Variant TfsScript::CallFunction2(TfsProcVariable* Func, const Variant& Params) {
  Variant params = Params;
  return CallProc(Func, &params, false);
}

// Wraps the expression in a function of the current language, compiles it in a temporary program
// and calls it. A compile error comes back as the result text with FEvaluteRiseError set; an
// exception while running passes to the caller.
Variant TfsScript::Evaluate(std::u16string_view Expression) {
  FEvaluteRiseError = false;
  TfsScript program;
  // Hanging below the running procedure lets the expression see its locals; when none is running
  // it sees this program's items.
  program.SetParent(FProgRunning != nullptr ? FProgRunning : this);
  program.FOnGetVarValue = FOnGetVarValue;
  bool libraryVisible = false;
  int32_t hops = 0;
  for (const TfsScript* p = program.FParent; p != nullptr && hops < kMaxScopeDepth; p = p->FParent, ++hops) {
    libraryVisible = libraryVisible || p->FRTTIAdded;
  }
  // The library is registered in the temporary program only when no program above it has it, which
  // spares the work at each evaluation.
  if (!libraryVisible) program.AddRTTI();
  program.FSyntaxType = FSyntaxType;

  const std::u16string expression(Expression);
  std::u16string source;
  if (fsSameText(FSyntaxType, u"PascalScript")) {
    // For the expression a + 1 the body becomes "Result := a + 1". The empty main block is there
    // because the language asks for one.
    source = u"function fsEvaluateFUNC: Variant; begin Result := " + expression + u" end; begin end.";
  } else if (fsSameText(FSyntaxType, u"C++Script")) {
    source = u"Variant fsEvaluateFUNC() { return " + expression + u"; } {}";
  } else if (fsSameText(FSyntaxType, u"BasicScript")) {
    source = u"function fsEvaluateFUNC\r\nreturn " + expression + u"\r\nend function";
  } else if (fsSameText(FSyntaxType, u"JScript")) {
    source = u"function fsEvaluateFUNC() { return (" + expression + u"); }";
  }
  program.FLines.SetText(source);

  TfsRunLineEvent savedRunLine = FOnRunLine;
  // This program's line hook is off during the evaluation, so a host that evaluates from inside
  // the hook is not called again for the expression's own lines.
  SetOnRunLine(nullptr);
  const TScopeExit restore([this, &savedRunLine] { SetOnRunLine(std::move(savedRunLine)); });
  if (program.Compile()) return program.CallFunction(u"fsEvaluateFUNC", Variant());
  FEvaluteRiseError = true;
  return Variant(program.ErrorMsg());
}

// ---- properties ----

void TfsScript::SetLines(const TStrings& Value) { FLines.SetText(Value.Text()); }

// While a procedure runs its name is reported, otherwise the program's own. During a call the name
// is only pointed to, so the pointer comes before the stored text.
std::u16string TfsScript::ProgName() const {
  const TfsScript* program = FProgRunning != nullptr && FProgRunning != this ? FProgRunning : this;
  return program->FProgNameOf != nullptr ? *program->FProgNameOf : program->FProgName;
}

void TfsScript::SetProgName(std::u16string_view Value) {
  TfsScript* program = FProgRunning != nullptr && FProgRunning != this ? FProgRunning : this;
  program->FProgName = Value;
  // Drops the pointer to the procedure's name, which would otherwise hide the new text. For a
  // running procedure the change lasts until the call ends and GetValue clears both.
  program->FProgNameOf = nullptr;
}

// ---- the global unit and the module list ----

namespace {

struct TGlobalState {
  std::mutex Lock;
  std::unique_ptr<TfsScript> Unit;
  bool Finalized = false;
  // Filled by fsInitEngine before the global unit is first created.
  std::vector<TfsRTTIModuleClass> Modules;
};

TGlobalState& GlobalState() {
  // Never destroyed; the finaliser below frees the unit at exit and marks
  // the end of life.
  static auto* state = new TGlobalState;
  return *state;
}

struct TFinalizer {
  ~TFinalizer() {
    TGlobalState& state = GlobalState();
    std::unique_ptr<TfsScript> unit;
    {
      std::lock_guard lock(state.Lock);
      state.Finalized = true;
      // The unit is only moved out under the lock and destroyed after it. Its destructor may come
      // back to fsGlobalUnit, and locking this mutex a second time on the same thread would hang.
      unit = std::move(state.Unit);
    }
    unit.reset();
    fsFreeScriptObjects(nullptr);
  }
};

const TFinalizer gFinalizer;

}  // namespace

TfsScript* fsGlobalUnit() {
  TGlobalState& state = GlobalState();
  std::lock_guard lock(state.Lock);
  // After the end of life callers get nullptr and must cope with it; creating a new unit now would
  // leave it without anyone to free it.
  if (state.Finalized) return nullptr;
  if (state.Unit == nullptr) {
    auto unit = std::make_unique<TfsScript>();
    unit->FIsGlobalUnit = true;
    unit->AddRTTI();
    // Stored only after the modules are registered. If one of them throws, no half-filled unit
    // remains and the next call starts afresh.
    state.Unit = std::move(unit);
  }
  return state.Unit.get();
}

// Takes no lock on purpose: fsGlobalUnit calls AddRTTI, and through it this function, while it
// holds the lock. After the end of life the result is nullptr, which AddRTTI treats as nothing to
// add.
std::vector<TfsRTTIModuleClass>* fsRTTIModules() {
  TGlobalState& state = GlobalState();
  return state.Finalized ? nullptr : &state.Modules;
}
