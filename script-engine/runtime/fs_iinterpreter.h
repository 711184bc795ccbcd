// The runtime object model and the program object. A compiled script is a
// tree of objects: every named thing a script refers to (variable,
// constant, parameter, procedure, host function, class, class member, type,
// enumeration value) is a TfsCustomVariable that holds a script value and
// knows how to read and write it; TfsScript is the program object that owns
// them, finds them by name along its parent chain, registers host items and
// runs the statement tree. The global unit (fsGlobalUnit) holds the library
// modules and is the parent of every host's program.
//
// The parser uses only ErrorMsg, ErrorPos, ErrorUnit, IncludePath,
// OnGetUnit and ExtendedCharset; the program builder adds items and
// statements and looks names up; both join Compile, and the builder late
// binding, through fsSetCompilerHooks, so the runtime does not depend on
// the front end.
//
// Statements (a statement list and the classes that run assignments,
// calls, branches, loops, try blocks and jumps) and designators (the run-time
// form of a name chain: variable, member, element, call) live here too; the
// expression tree is fs_iexpression, automation members fs_idisp.
//
// Threads: a program and everything reachable from it serve one thread at a
// time; all programs of a process share the global unit, so a process runs
// one script at a time. The one exception is Terminate, which any thread may
// call while the script runs: it only sets atomic flags of the main program,
// which every statement list and loop polls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script-engine/support/EngineClasses.h"
#include "script-engine/support/EngineVariant.h"

class TStream;
class TfsXMLDocument;
class TfsXMLItem;
class TfsScript;
class TfsParamItem;
class TfsProcVariable;
class TfsPropertyHelper;
class TfsMethodHelper;
class TfsClassVariable;
class TfsCustomHelper;
class TfsCustomEvent;
class TfsRTTIModule;
class TfsStatement;
class TfsDesignatorItem;
class TfsDesignator;

// Static type tag of an item, expression or parameter.
enum class TfsVarType : uint8_t {
  fvtInt,          // 32-bit integer, "Integer"
  fvtBool,         // "Boolean"
  fvtFloat,        // "Extended"
  fvtChar,         // "Char"
  fvtString,       // "String"
  fvtClass,        // object handle or class; the item's type name
  fvtArray,        // "Array"
  fvtVariant,      // "Variant"
  fvtEnum,         // enumeration or set; the item's type name
  fvtConstructor,  // result of a constructor member, "Variant"
  fvtInt64         // "Int64"
};

// Event types. The names of their parameters are part of the interface.
using TfsGetVariableValueEvent =
    std::function<Variant(const std::u16string& VarName, TfsVarType VarTyp, const Variant& OldValue)>;
using TfsGetValueEvent = std::function<Variant(TObject* Instance, TClass ClassType, const std::u16string& PropName)>;
using TfsSetValueEvent =
    std::function<void(TObject* Instance, TClass ClassType, const std::u16string& PropName, const Variant& Value)>;
using TfsGetValueNewEvent = std::function<Variant(TObject* Instance, TClass ClassType, const std::u16string& PropName,
                                                  TfsPropertyHelper* Caler)>;
using TfsSetValueNewEvent = std::function<void(TObject* Instance, TClass ClassType, const std::u16string& PropName,
                                               const Variant& Value, TfsPropertyHelper* Caller)>;
// Params is a 0-based array of the arguments; the callee returns var
// results by writing its elements. Without parameters it is Empty.
using TfsCallMethodEvent =
    std::function<Variant(TObject* Instance, TClass ClassType, const std::u16string& MethodName, Variant& Params)>;
using TfsCallMethodNewEvent = std::function<Variant(TObject* Instance, TClass ClassType,
                                                    const std::u16string& MethodName, TfsMethodHelper* Caller)>;
using TfsGetUnitEvent =
    std::function<void(TfsScript* Sender, const std::u16string& UnitName, std::u16string& UnitText)>;
using TfsRunLineEvent =
    std::function<void(TfsScript* Sender, const std::u16string& UnitName, const std::u16string& SourcePos)>;
// Makes the bridge that routes an object's event to a script procedure.
using TfsEventClass = std::function<std::unique_ptr<TfsCustomEvent>(TObject* AObject, TfsProcVariable* AHandler)>;
// A library module class: its factory.
using TfsRTTIModuleClass = std::unique_ptr<TfsRTTIModule> (*)(TfsScript* AScript);

// The AddedBy mark of items that library modules registered.
inline const void* fsAddedByLibrary() { return reinterpret_cast<const void*>(uintptr_t{1}); }

// Script calls may nest this deep; the next call raises EfsStackOverflow
// "Stack overflow", so deep recursion is a script error and not a crash.
// The thread that runs scripts needs a stack of several MiB for it; the
// script module gives its worker a fixed size.
inline constexpr int32_t fsMaxCallDepth = 1000;

// ---- item lists ----

// Base of all engine lists: owns its elements.
class TfsItemList : public TObject {
 public:
  TfsItemList() = default;
  ~TfsItemList() override;
  // Frees every element, first to last, and empties the list.
  virtual void Clear();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TObject* Item(int32_t Index) const { return FItems[static_cast<size_t>(Index)].get(); }
  void Add(std::unique_ptr<TObject> Item);
  // Unlinks the first occurrence without freeing it: the caller takes it
  // over (nullptr when absent).
  [[nodiscard]] std::unique_ptr<TObject> Remove(TObject* Item);

 protected:
  std::vector<std::unique_ptr<TObject>> FItems;
};

// Base of every named thing; its item list holds its parameters
// (TfsParamItem) in declaration order.
class TfsCustomVariable : public TfsItemList {
 public:
  TfsCustomVariable(std::u16string_view AName, TfsVarType ATyp, std::u16string_view ATypeName);

  // Base behaviour: the stored value; a write stores the value unchanged
  // unless the item is read-only.
  virtual Variant GetValue();
  virtual void SetValue(const Variant& Value);

  // Parameters (only for items whose list holds parameters).
  TfsParamItem* Params(int32_t Index) const;
  void AddParam(std::unique_ptr<TfsParamItem> Param);
  int32_t GetNumberOfRequiredParams() const;
  // "Integer", "Boolean", "Extended", "Char", "String", "Array",
  // "Variant", "Int64"; the type name for classes and enumerations.
  std::u16string GetFullTypeName() const;

  const std::u16string& Name() const { return FName; }
  const std::u16string& UppercaseName() const { return FUppercaseName; }
  TfsVarType Typ() const { return FTyp; }
  void SetTyp(TfsVarType Value) { FTyp = Value; }
  const std::u16string& TypeName() const { return FTypeName; }
  void SetTypeName(std::u16string_view Value) { FTypeName = Value; }
  // The stored value itself, for in-place access (array elements).
  Variant* PValue() { return &FValue; }
  bool IsReadOnly() const { return FIsReadOnly; }
  void SetIsReadOnly(bool Value) { FIsReadOnly = Value; }
  bool IsMacro() const { return FIsMacro; }
  void SetIsMacro(bool Value) { FIsMacro = Value; }
  bool NeedResult() const { return FNeedResult; }
  void SetNeedResult(bool Value) { FNeedResult = Value; }
  // Companion: a function's Result, an array variable's element helper.
  TfsCustomVariable* RefItem() const { return FRefItem; }
  void SetRefItem(TfsCustomVariable* Value) { FRefItem = Value; }
  const std::u16string& SourcePos() const { return FSourcePos; }
  void SetSourcePos(std::u16string_view Value) { FSourcePos = Value; }
  const std::u16string& SourceUnit() const { return FSourceUnit; }
  void SetSourceUnit(std::u16string_view Value) { FSourceUnit = Value; }
  const void* AddedBy() const { return FAddedBy; }
  void SetAddedBy(const void* Value) { FAddedBy = Value; }
  const TfsGetVariableValueEvent& OnGetVarValue() const { return FOnGetVarValue; }
  void SetOnGetVarValue(TfsGetVariableValueEvent Value) { FOnGetVarValue = std::move(Value); }

 protected:
  const void* FAddedBy = nullptr;
  bool FIsMacro = false;
  bool FIsReadOnly = false;
  std::u16string FName;
  bool FNeedResult = true;
  TfsCustomVariable* FRefItem = nullptr;
  std::u16string FSourcePos;
  std::u16string FSourceUnit;
  TfsVarType FTyp;
  std::u16string FTypeName;
  std::u16string FUppercaseName;
  Variant FValue = Variant::Null();
  TfsGetVariableValueEvent FOnGetVarValue;
};

// Typed variable or constant.
class TfsVariable : public TfsCustomVariable {
 public:
  using TfsCustomVariable::TfsCustomVariable;
  // The read hook's result unless it is Null, else the stored value.
  Variant GetValue() override;
  // Ignored when read-only; converts by the tag: Integer, Boolean, Double
  // (a Date stays a Date), text, Int64; other tags store the value as it is.
  void SetValue(const Variant& Value) override;
  // Whether this class's SetValue would store Value unchanged.
  bool StoresAsIs(const Variant& Value) const {
    if (FIsReadOnly) return false;
    switch (FTyp) {
      case TfsVarType::fvtInt:
        return Value.VarType() == varInteger;
      case TfsVarType::fvtBool:
        return false;
      case TfsVarType::fvtFloat:
        return Value.IsDate() || Value.VarType() == varDouble;
      case TfsVarType::fvtString:
        return Value.IsText();
      case TfsVarType::fvtInt64:
        return Value.VarType() == varInt64;
      default:
        return true;
    }
  }
};

// Variable of type String or Char: always holds text; writes convert to
// text and ignore the read-only flag.
class TfsStringVariable : public TfsVariable {
 public:
  TfsStringVariable(std::u16string_view AName, TfsVarType ATyp, std::u16string_view ATypeName);
  void SetValue(const Variant& Value) override;
};

// A type name registered with AddType; only its tag matters.
class TfsTypeVariable : public TfsCustomVariable {
 public:
  using TfsCustomVariable::TfsCustomVariable;
};

// Formal parameter: base read and write.
class TfsParamItem : public TfsCustomVariable {
 public:
  TfsParamItem(std::u16string_view AName, TfsVarType ATyp, std::u16string_view ATypeName, bool AIsOptional,
               bool AIsVarParam);
  const Variant& DefValue() const { return FDefValue; }
  void SetDefValue(const Variant& Value) { FDefValue = Value; }
  bool IsOptional() const { return FIsOptional; }
  bool IsVarParam() const { return FIsVarParam; }

 private:
  Variant FDefValue = Variant::Null();
  bool FIsOptional;
  bool FIsVarParam;
};

inline TfsParamItem* TfsCustomVariable::Params(int32_t Index) const {
  // Only parameters are ever added to a variable's list (AddParam).
  return static_cast<TfsParamItem*>(Item(Index));
}

// One saved local value of a recursion frame.
struct TfsLocalVariablesHelper {
  Variant FValue;
  TfsCustomVariable* FVariableLink = nullptr;
  // A var parameter (worked out once, not at every restore).
  bool FIsVarParam = false;
};

// Script procedure or function. Its local program holds its parameters
// (as links: this item owns them), its locals and Result.
class TfsProcVariable : public TfsCustomVariable {
 public:
  // Read-only. The local program's parent is AParent; a function gets a
  // Result variable of its type, in the local program and as RefItem.
  TfsProcVariable(std::u16string_view AName, TfsVarType ATyp, std::u16string_view ATypeName, TfsScript* AParent,
                  bool AIsFunc = true);
  ~TfsProcVariable() override;

  // Calls the procedure (the caller stored the arguments in the
  // parameters): the value of Result for a function, Null otherwise.
  // Raises EfsStackOverflow beyond fsMaxCallDepth nested calls.
  Variant GetValue() override;

  // Appends a parameter and enters it in the local program under its name.
  TfsParamItem* AddParameter(std::unique_ptr<TfsParamItem> Param);

  bool Executing() const { return FExecuting; }
  bool IsFunc() const { return FIsFunc; }
  TfsScript* Program() const { return FProgram.get(); }

  // Recursion: saves every variable and parameter of the local program as a
  // frame and returns its index.
  int32_t SaveLocalVariables();
  // Restores frame StackIndex (nothing for an index without frame): the
  // var parameters' current values are taken first when dItem is given,
  // then every saved value is written back (var parameters skipped with
  // bSkipVarParams), then the taken values go to dItem's arguments; the
  // frame is removed.
  void RestoreLocalVariables(int32_t StackIndex, bool bSkipVarParams, TfsDesignatorItem* dItem);
  int32_t FrameCount() const { return FFrameCount; }

 private:
  bool FExecuting = false;
  bool FIsFunc;
  std::unique_ptr<TfsScript> FProgram;
  // The local program's variables and parameters, as frames save them;
  // rebuilt when the local program's items change.
  const std::vector<TfsLocalVariablesHelper>& FrameItems();
  void RebuildFrameItems();
  // Frame FFrameCount with room for Count items (out of the common path).
  void PrepareFrame(size_t Count);
  // The locals of a finished call back to their kinds' empty values (the
  // main program's ClearLocalVars).
  static void ClearLocals(TfsScript* Local) noexcept;
  // Writes a saved frame back to its items.
  static void PutFrameBack(std::vector<TfsLocalVariablesHelper>& Saved, bool bSkipVarParams);

  // Frames 0 .. FFrameCount-1 are in use; the ones above keep their storage
  // for the next recursive call.
  std::vector<std::vector<TfsLocalVariablesHelper>> FVarsStack;
  int32_t FFrameCount = 0;
  std::vector<TfsLocalVariablesHelper> FFrameItems;
  uint64_t FFrameItemsVersion = ~uint64_t{0};
  // A var parameter among the frame items or the parameters.
  bool FFrameHasVarParams = false;
};

// Base of expressions.
class TfsCustomExpression : public TfsCustomVariable {
 public:
  using TfsCustomVariable::TfsCustomVariable;
};

// Base of members that act on the value of the item before them in a
// designator; the designator fills the three fields before every use.
class TfsCustomHelper : public TfsCustomVariable {
 public:
  using TfsCustomVariable::TfsCustomVariable;
  TfsCustomVariable* ParentRef() const { return FParentRef; }
  void SetParentRef(TfsCustomVariable* Value) { FParentRef = Value; }
  const Variant& ParentValue() const { return FParentValue; }
  void SetParentValue(const Variant& Value) { FParentValue = Value; }
  void SetParentValue(Variant&& Value) { FParentValue = std::move(Value); }
  TfsScript* Program() const { return FProgram; }
  void SetProgram(TfsScript* Value) { FProgram = Value; }

 protected:
  TfsCustomVariable* FParentRef = nullptr;
  Variant FParentValue = Variant::Null();
  TfsScript* FProgram = nullptr;
};

// Class property. The object is the handle in ParentValue; a handle that is
// dead or of another class raises EfsInvalidPointer "Invalid object
// reference". A nil object reads Null from a published property and a write
// does nothing; the events receive nil.
class TfsPropertyHelper : public TfsCustomHelper {
 public:
  using TfsCustomHelper::TfsCustomHelper;
  // Published: the property of the object's class, read by its kind
  // (Null when the class has none). Otherwise the read event, else Null.
  // A Boolean-tagged property reads as a Boolean (non-zero is true).
  Variant GetValue() override;
  // Not when read-only. Published: by the property's kind (Boolean tags
  // write 1 or 0). Otherwise the write event.
  void SetValue(const Variant& Value) override;

  TClass ClassRef() const { return FClassRef; }
  void SetClassRef(TClass Value) { FClassRef = Value; }
  bool IsPublished() const { return FIsPublished; }
  void SetIsPublished(bool Value) { FIsPublished = Value; }
  void SetOnGetValue(TfsGetValueEvent Value) { FOnGetValue = std::move(Value); }
  void SetOnSetValue(TfsSetValueEvent Value) { FOnSetValue = std::move(Value); }
  void SetOnGetValueNew(TfsGetValueNewEvent Value) { FOnGetValueNew = std::move(Value); }
  void SetOnSetValueNew(TfsSetValueNewEvent Value) { FOnSetValueNew = std::move(Value); }

 private:
  TObject* Instance() const;

  TClass FClassRef = nullptr;
  bool FIsPublished = false;
  TfsGetValueEvent FOnGetValue;
  TfsSetValueEvent FOnSetValue;
  TfsGetValueNewEvent FOnGetValueNew;
  TfsSetValueNewEvent FOnSetValueNew;
};

// Host function, class method, constructor or indexed property, made from
// a declaration text.
//
// Call (read): the instance is nil for a member without class; for a class
// member it is the object whose handle ParentValue holds, nil for nil (a
// dead or foreign handle raises "Invalid object reference"; the callback
// decides what nil means, as Free, which does nothing). A constructor applied
// to a class value instantiates that class first (the registry then owns
// the object for the program; it is freed again when the call raises) and
// passes the new object as instance. The name passed is the upper-case
// name, with ".GET" for an indexed property. Classic callback: the
// arguments in a 0-based array, var results copied back from it and the
// elements then set to Null; the helper reuses its array from call to call
// and takes a fresh one while a callback that called back into the script
// still uses it. New callback: arguments through GetVParam and SetVParam.
// Without callback the value is 0.
//
// Write: only indexed properties, with ".SET" and the value after the
// index arguments.
class TfsMethodHelper : public TfsCustomHelper {
 public:
  TfsMethodHelper(std::u16string_view Syntax, TfsScript* Script);
  Variant GetValue() override;
  void SetValue(const Variant& Value) override;

  // Argument Index; Index = parameter count gives the value of an indexed
  // write. EfsListError for any other index.
  Variant GetVParam(int32_t Index);
  void SetVParam(int32_t Index, const Variant& Value);

  const std::u16string& Category() const { return FCategory; }
  void SetCategory(std::u16string_view Value) { FCategory = Value; }
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(std::u16string_view Value) { FDescription = Value; }
  TClass ClassRef() const { return FClassRef; }
  void SetClassRef(TClass Value) { FClassRef = Value; }
  bool IndexMethod() const { return FIndexMethod; }
  void SetIndexMethod(bool Value) {
    FIndexMethod = Value;
    FGetName.clear();
  }
  const std::u16string& Syntax() const { return FSyntax; }
  void SetOnCall(TfsCallMethodEvent Value) { FOnCall = std::move(Value); }
  void SetOnCallNew(TfsCallMethodNewEvent Value) { FOnCallNew = std::move(Value); }
  // Declared with the result type "Constructor".
  bool IsConstructor() const;

 private:
  // The instance of a call; a constructor applied to a class makes it and
  // returns its handle in Created (0 otherwise).
  TObject* ResolveInstance(int32_t& Created);
  std::u16string CallName(std::u16string_view Suffix) const;

  std::u16string FCategory;
  TClass FClassRef = nullptr;
  std::u16string FDescription;
  bool FIndexMethod = false;
  TfsCallMethodEvent FOnCall;
  TfsCallMethodNewEvent FOnCallNew;
  Variant FSetValue = Variant::Null();
  std::u16string FSyntax;
  // The argument array of classic callbacks, reused from call to call.
  Variant FVarArray;
  bool FArrayInUse = false;
  // The name passed to a read, made once.
  std::u16string FGetName;
  bool FIsConstructor = false;
};

// A named sub-component; reads as its handle (which dies with it).
class TfsComponentHelper : public TfsCustomHelper {
 public:
  explicit TfsComponentHelper(TComponent* Component);
  Variant GetValue() override;

 private:
  int32_t FComponent;
};

// Event property of a class. Reads as the empty text; writing "0" clears
// the event, writing a name sets it to a bridge to the script procedure of
// that name (EfsException "Event handler must be a procedure" when the
// name is no procedure). The program owns the bridge.
class TfsEventHelper : public TfsCustomHelper {
 public:
  TfsEventHelper(std::u16string_view AName, TfsEventClass AEvent);
  Variant GetValue() override;
  void SetValue(const Variant& Value) override;
  TClass ClassRef() const { return FClassRef; }
  void SetClassRef(TClass Value) { FClassRef = Value; }

 private:
  TClass FClassRef = nullptr;
  TfsEventClass FEvent;
};

// Element access of an array: the array is ParentRef's stored value (read
// falls back to ParentValue when that is no array). A helper of n
// dimensions takes its indices from parameters 0 .. n-1, and the array
// must have n dimensions; the general helper (DimCount -1: three
// parameters, the last two optional) takes as many as the array has, and
// the rest must be Null. Otherwise EfsVariantBadIndexError, as for an index
// outside the bounds.
class TfsArrayHelper : public TfsCustomHelper {
 public:
  TfsArrayHelper(std::u16string_view AName, int32_t DimCount, TfsVarType Typ, std::u16string_view TypeName);
  Variant GetValue() override;
  void SetValue(const Variant& Value) override;

 private:
  struct TIndexBuffer {
    static constexpr int32_t kInline = 8;
    int32_t Inline[kInline] = {};
    std::vector<int32_t> Heap;
  };
  std::span<const int32_t> Indices(const Variant& Array, TIndexBuffer& Buffer) const;
  int32_t FDimCount;
};

// Character access of a text: parameter 0 is the 1-based index. Reads the
// character as a one-character text; a write replaces it by the first
// character of the value's text and writes the text back through
// ParentRef. An index outside the text, or an empty text written, raises
// EfsRangeError "Range check error".
class TfsStringHelper : public TfsCustomHelper {
 public:
  TfsStringHelper();
  Variant GetValue() override;
  void SetValue(const Variant& Value) override;
};

// A class known to scripts. Its one parameter (optional, untyped, no name)
// receives the value of a type cast.
class TfsClassVariable : public TfsCustomVariable {
 public:
  // Name and type name are the class name; one property helper per
  // published property of the class.
  TfsClassVariable(TClass AClass, std::u16string_view Ancestor, TfsScript* AProgram = nullptr);

  // The type-cast value when one was given (the parameter is then reset),
  // otherwise the Integer 0: reading a class allocates nothing; only a
  // constructor call makes an instance.
  Variant GetValue() override;

  // Registration (the declaration texts are parsed as ParseMethodSyntax
  // does, type names looked up through Program).
  TfsMethodHelper* AddMethod(std::u16string_view Syntax, TfsCallMethodEvent CallEvent);
  TfsMethodHelper* AddMethod(std::u16string_view Syntax, TfsCallMethodNewEvent CallEvent);
  // "constructor Create(...)" becomes "function Create(...): Constructor".
  TfsMethodHelper* AddConstructor(std::u16string_view Syntax, TfsCallMethodEvent CallEvent);
  TfsMethodHelper* AddConstructor(std::u16string_view Syntax, TfsCallMethodNewEvent CallEvent);
  void AddEvent(std::u16string_view Name, TfsEventClass AEvent);
  // Read-only without setter.
  void AddProperty(std::u16string_view Name, std::u16string_view Typ, TfsGetValueEvent GetEvent,
                   TfsSetValueEvent SetEvent = {});
  void AddPropertyEx(std::u16string_view Name, std::u16string_view Typ, TfsGetValueNewEvent GetEvent,
                     TfsSetValueNewEvent SetEvent = {});
  // Registers "function Name(p0: T0; p1: T1): Typ" from the comma-separated
  // parameter types, marked indexed.
  TfsMethodHelper* AddIndexProperty(std::u16string_view Name, std::u16string_view Params, std::u16string_view Typ,
                                    TfsCallMethodEvent CallEvent, bool AReadOnly = false);
  TfsMethodHelper* AddIndexProperty(std::u16string_view Name, std::u16string_view Params, std::u16string_view Typ,
                                    TfsCallMethodNewEvent CallEvent, bool AReadOnly = false);
  // The same, and it becomes the default property.
  TfsMethodHelper* AddDefaultProperty(std::u16string_view Name, std::u16string_view Params, std::u16string_view Typ,
                                      TfsCallMethodEvent CallEvent, bool AReadOnly = false);
  TfsMethodHelper* AddDefaultProperty(std::u16string_view Name, std::u16string_view Params, std::u16string_view Typ,
                                      TfsCallMethodNewEvent CallEvent, bool AReadOnly = false);
  void AddComponent(TComponent* c);

  // The member of that name (without regard to case): this class's first,
  // then the ancestor's through Program's FindClass; nullptr when none.
  TfsCustomHelper* Find(std::u16string_view Name) const;
  TfsCustomHelper* Members(int32_t Index) const;
  int32_t MembersCount() const { return FMembers.Count(); }
  TfsCustomHelper* DefProperty() const { return FDefProperty; }
  void SetDefProperty(TfsCustomHelper* Value) { FDefProperty = Value; }
  TClass ClassRef() const { return FClassRef; }
  const std::u16string& Ancestor() const { return FAncestor; }
  TfsScript* Program() const { return FProgram; }
  void SetProgram(TfsScript* Value) { FProgram = Value; }

 private:
  void AddPublishedProperties();
  TfsMethodHelper* AddMember(std::unique_ptr<TfsMethodHelper> Helper);
  TfsMethodHelper* IndexProperty(std::u16string_view Name, std::u16string_view Params, std::u16string_view Typ,
                                 bool AReadOnly);

  std::u16string FAncestor;
  TClass FClassRef;
  TfsCustomHelper* FDefProperty = nullptr;
  TfsItemList FMembers;
  TfsScript* FProgram;
};

// Base of event bridges: routes an object's event to a script procedure.
class TfsCustomEvent : public TObject {
 public:
  TfsCustomEvent(TObject* AObject, TfsProcVariable* AHandler);
  // The handler method to store in the object's event property. The
  // default passes the event's arguments to the procedure's parameters, runs
  // it and copies var parameters back. Once the bridge is gone the method
  // does nothing.
  virtual TfsEventMethod GetMethod();
  TfsProcVariable* Handler() const { return FHandler; }
  // nullptr once the object is gone.
  TObject* Instance() const;

 protected:
  void CallHandler(std::vector<Variant>& Params);

 private:
  TfsProcVariable* FHandler;
  int32_t FInstance;
  std::shared_ptr<char> FAlive = std::make_shared<char>(0);
};

// Base of library modules: the constructor registers into AScript.
class TfsRTTIModule : public TObject {
 public:
  explicit TfsRTTIModule(TfsScript* AScript) : FScript(AScript) {}
  TfsScript* Script() const { return FScript; }

 protected:
  TfsScript* FScript;
};

// A source position "line:column" packed into one integer (line in the high
// half), so that running a statement copies no text; 0 is "no position".
using TfsSourcePos = uint64_t;
// "12:5" to its packed form; 0 for the empty text and for anything that is
// not two decimal numbers around ":".
TfsSourcePos fsPackPos(std::u16string_view Pos);
// The packed form back to "line:column"; empty for 0.
std::u16string fsPosText(TfsSourcePos Pos);

// A statement list (the root list of a program, a branch, a loop body) and
// base of the statement classes: Execute runs the children in order,
// watching the program's flags.
class TfsStatement : public TfsItemList {
 public:
  TfsStatement(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos);
  // Clears the program's ErrorPos; runs each child unless the run is
  // terminated, with LastSourcePos at the child; records the child's
  // position as ErrorPos when an exception leaves it and none is recorded
  // yet; stops after a child that set break, continue or exit.
  virtual void Execute();
  // The line hook, when one is set up the program chain.
  void RunLine();

  TfsStatement* Statements(int32_t Index) const { return static_cast<TfsStatement*>(Item(Index)); }
  TfsScript* Program() const { return FProgram; }
  std::u16string SourcePos() const;
  TfsSourcePos PackedPos() const { return FPos; }
  const std::u16string& UnitName() const { return FUnitName; }

 protected:
  // The line hook, then whether the run was stopped meanwhile (the
  // statement then does nothing more).
  bool RunLineStopped();
  // RunLineStopped with a hook to call.
  bool RunHookStopped();

  TfsScript* FProgram;
  TfsSourcePos FPos;
  // The position as given when it is not "line:column" (kept for
  // SourcePos; run-time positions use FPos).
  std::u16string FPosText;
  std::u16string FUnitName;
};

// What a designator link refers to, as the chain walk needs it; worked out
// once when the link's referent is set.
enum class TfsLinkKind : uint8_t { lkPlain, lkDesignator, lkProcedure, lkHelper };

// One link of a designator chain: what it refers to and its argument
// expressions (the item list, owned).
class TfsDesignatorItem : public TfsItemList {
 public:
  TfsCustomVariable* Items(int32_t Index) const { return static_cast<TfsCustomVariable*>(Item(Index)); }
  bool Flag() const { return FFlag; }
  void SetFlag(bool Value) { FFlag = Value; }
  TfsCustomVariable* Ref() const { return FRef; }
  void SetRef(TfsCustomVariable* Value);
  TfsLinkKind RefKind() const { return FRefKind; }
  const std::u16string& SourcePos() const { return FSourcePos; }
  void SetSourcePos(std::u16string_view Value) { FSourcePos = Value; }

 private:
  bool FFlag = false;
  TfsCustomVariable* FRef = nullptr;
  TfsLinkKind FRefKind = TfsLinkKind::lkPlain;
  std::u16string FSourcePos;
};

enum class TfsDesignatorKind : uint8_t { dkOther, dkVariable, dkStringArray, dkArray };

// The run-time form of a name chain: a variable, a member of an object, an
// element of an array or string, a call with arguments, or a chain of these.
// The links are the item list, in source order. After Finalize the
// inherited Typ, TypeName, IsReadOnly and RefItem describe the whole chain.
//
// Evaluation walks the links carrying the current value: a link's
// arguments are all evaluated into temporaries before any parameter is
// written; member helpers get the previous referent and value; the last
// link is written (a write) or read (a call happens here); var parameters
// are then written back to their arguments in parameter order. A procedure
// that is running already (recursion) has its locals saved around the link.
//
// A chain the builder could not resolve at compile time keeps its
// intermediate form (LateBindingXmlSource); the first read or write
// rebuilds it through the builder's hook (fsCompilerHooks) with the values
// of that moment and keeps the result.
class TfsDesignator : public TfsCustomVariable {
 public:
  explicit TfsDesignator(TfsScript* AProgram);
  ~TfsDesignator() override;

  // Appends a link referring to Ref at SourcePos (the builder's step).
  TfsDesignatorItem* AddItem(TfsCustomVariable* Ref, std::u16string_view SourcePos = u"");
  // A link referring to Ref at position Index (0 .. Count).
  TfsDesignatorItem* InsertItem(int32_t Index, TfsCustomVariable* Ref, std::u16string_view SourcePos = u"");
  // Removes and frees the last link.
  void RemoveLastItem();
  TfsDesignatorItem* Items(int32_t Index) const { return static_cast<TfsDesignatorItem*>(Item(Index)); }

  // Type, read-only flag and kind of the finished chain: the last
  // referent's tag and type name (a constructor result is the class of the
  // link before it); one TfsVariable or parameter link is dkVariable, a
  // TfsStringVariable and an index dkStringArray, an Array variable and its
  // index dkArray.
  void Finalize();
  // Takes over ADesignator's links, kind, shortcuts, tag, type name,
  // read-only flag and RefItem; ADesignator gets this one's links.
  void Borrow(TfsDesignator* ADesignator);

  Variant GetValue() override;
  void SetValue(const Variant& Value) override;
  // The chain walk; with Flag, AValue is written into the last link.
  Variant DoCalc(const Variant& AValue, bool Flag);
  // Performs pending late binding as far as it goes without running the
  // chain (see LateBindingNext).
  void CheckLateBinding();

  TfsDesignatorKind Kind() const { return FKind; }
  TfsScript* Program() const { return FProgram; }
  TfsScript* MainProg() const { return FMainProg; }
  TfsCustomVariable* Ref1() const { return FRef1; }
  TfsDesignatorItem* Ref2() const { return FRef2; }
  TfsXMLItem* LateBindingXmlSource() const { return FLateBindingXmlSource.get(); }
  void SetLateBindingXmlSource(std::unique_ptr<TfsXMLItem> Value);
  // Non-zero: the chain is bound up to a call whose result decides what
  // follows; the child of the late-binding source where binding resumes
  // once the call has run (at the chain's first run, so that it runs once).
  int32_t LateBindingNext() const { return FLateBindingNext; }
  void SetLateBindingNext(int32_t Value) { FLateBindingNext = Value; }

 protected:
  TfsDesignatorKind FKind = TfsDesignatorKind::dkOther;
  TfsScript* FMainProg;
  TfsScript* FProgram;
  TfsCustomVariable* FRef1 = nullptr;
  TfsDesignatorItem* FRef2 = nullptr;
  std::unique_ptr<TfsXMLItem> FLateBindingXmlSource;
  int32_t FLateBindingNext = 0;

 private:
  // Binds what is pending, running the chain as far as binding needs it,
  // and finishes the walk.
  Variant LateCalc(const Variant& AValue, bool Flag);
  // The chain walk from link From on, carrying the current value and the
  // previous referent; Complete: these links end the chain (the last one is
  // written with Flag and read with the designator's NeedResult). Inlined
  // into DoCalc, whose constant arguments then cost nothing.
  [[gnu::always_inline]] void Walk(int32_t From, Variant& Value, TfsCustomVariable*& Previous, const Variant& AValue,
                                   bool Flag, bool Complete);
};

// dkVariable: reads and writes go straight to RefItem.
class TfsVariableDesignator : public TfsDesignator {
 public:
  using TfsDesignator::TfsDesignator;
  Variant GetValue() override;
  void SetValue(const Variant& Value) override;
};

// dkStringArray: one character of a string variable, the index (Ref1)
// 1-based. A write replaces the character in place by the first character
// of the value's text. An index outside the text, or an empty text
// written, raises EfsRangeError "Range check error".
class TfsStringDesignator : public TfsDesignator {
 public:
  using TfsDesignator::TfsDesignator;
  Variant GetValue() override;
  void SetValue(const Variant& Value) override;

 private:
  size_t Index(size_t Length);
};

// dkArray: one element of an array variable through its element helper.
class TfsArrayDesignator : public TfsDesignator {
 public:
  using TfsDesignator::TfsDesignator;
  Variant GetValue() override;
  void SetValue(const Variant& Value) override;

 private:
  void Prepare();
};

// A set of values and ranges (case selectors, set operands): the item
// list holds element expressions, where a nullptr entry between two
// expressions marks a range from the first to the second.
class TfsSetExpression : public TfsCustomVariable {
 public:
  TfsSetExpression();
  // Appends an element expression.
  void AddElement(std::unique_ptr<TfsCustomVariable> Expression);
  // Appends the marker that makes the elements around it a range.
  void AddRange();
  // Whether Value equals an element or lies in a range (the high bound is
  // evaluated only when the low test passed).
  bool Check(const Variant& Value);
  // A one-dimensional array of the elements' values, Null for range
  // markers.
  Variant GetValue() override;

 private:
  TfsCustomVariable* Element(int32_t Index) const { return static_cast<TfsCustomVariable*>(Item(Index)); }
};

// ---- statements ----
// Every statement is created with its program, unit name and position;
// the builder then fills it. A statement's own item list is its body (the
// then-branch, the loop body, the protected part) unless said otherwise.
// Statements own their expressions, designators and extra lists; the
// variables of loops and with statements belong to the program.

// Target := value, and the four compound forms.
class TfsAssignmentStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
  // After filling: the target variable itself when the designator is a
  // plain-variable shortcut (else the designator), and the expression's
  // single operand when it has only one (else the expression).
  void Optimize();

  TfsDesignator* Designator() const { return FDesignator.get(); }
  void SetDesignator(std::unique_ptr<TfsDesignator> Value);
  TfsCustomExpression* Expression() const { return FExpression.get(); }
  void SetExpression(std::unique_ptr<TfsCustomExpression> Value);

 protected:
  // Line hook; FVar := FVar Op FExpr (the target chain is evaluated twice).
  void ExecuteCompound(TfsVarOp Op);
  // FTyped when its value may be read in place now, else nullptr.
  TfsVariable* DirectTarget() const;
  // Writes Value to the target: in place into Direct (when not nullptr)
  // if its write would store it unchanged, else through FVar.
  void Store(Variant&& Value, TfsVariable* Direct);

  std::unique_ptr<TfsDesignator> FDesignator;
  std::unique_ptr<TfsCustomExpression> FExpression;
  TfsCustomVariable* FVar = nullptr;
  TfsCustomVariable* FExpr = nullptr;
  // FVar stores a written text as it is, so an append may go into its
  // stored value.
  bool FAppendInPlace = false;
  // target := target + FExpr + these, in order (a String target; see
  // TfsExpression::Optimize); owned by the expression.
  std::vector<TfsCustomVariable*> FAppendTail;
  // FVar when it is a plain typed variable: a compound assignment reads
  // and writes its stored value directly where the variable's own read
  // and write would do the same.
  TfsVariable* FTyped = nullptr;
};

// Target := target + value; a text appended to a variable that is its
// text's only holder is appended in place. With further operands (target
// + a + b ...) all are read first; when all are texts they are appended
// to the variable's own text in turn, else the sum is formed left to
// right as the expression would.
class TfsAssignPlusStmt : public TfsAssignmentStmt {
 public:
  using TfsAssignmentStmt::TfsAssignmentStmt;
  void Execute() override;

 private:
  void ExecuteChain(Variant Current, const Variant& First, TfsVariable* Direct);
};

class TfsAssignMinusStmt : public TfsAssignmentStmt {
 public:
  using TfsAssignmentStmt::TfsAssignmentStmt;
  void Execute() override;
};

class TfsAssignMulStmt : public TfsAssignmentStmt {
 public:
  using TfsAssignmentStmt::TfsAssignmentStmt;
  void Execute() override;
};

// Real division.
class TfsAssignDivStmt : public TfsAssignmentStmt {
 public:
  using TfsAssignmentStmt::TfsAssignmentStmt;
  void Execute() override;
};

// A call for its effect (the designator is read with NeedResult off), or
// with the modificator "+" or "-" an increment or decrement by 1.
class TfsCallStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
  TfsDesignator* Designator() const { return FDesignator.get(); }
  void SetDesignator(std::unique_ptr<TfsDesignator> Value) { FDesignator = std::move(Value); }
  const std::u16string& Modificator() const { return FModificator; }
  void SetModificator(std::u16string_view Value) { FModificator = Value; }

 private:
  std::unique_ptr<TfsDesignator> FDesignator;
  std::u16string FModificator;
};

class TfsIfStmt : public TfsStatement {
 public:
  TfsIfStmt(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos);
  void Execute() override;
  TfsCustomVariable* Condition() const { return FCondition.get(); }
  void SetCondition(std::unique_ptr<TfsCustomVariable> Value) { FCondition = std::move(Value); }
  TfsStatement* ElseStmt() const { return FElseStmt.get(); }

 private:
  std::unique_ptr<TfsCustomVariable> FCondition;
  std::unique_ptr<TfsStatement> FElseStmt;
};

// One branch of a case statement: its set, and its statements (the item
// list).
class TfsCaseSelector : public TfsStatement {
 public:
  TfsCaseSelector(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos);
  bool Check(const Variant& Value) { return FSetExpression->Check(Value); }
  TfsSetExpression* SetExpression() const { return FSetExpression.get(); }
  void SetSetExpression(std::unique_ptr<TfsSetExpression> Value) { FSetExpression = std::move(Value); }

 private:
  std::unique_ptr<TfsSetExpression> FSetExpression;
};

// The item list holds TfsCaseSelector objects.
class TfsCaseStmt : public TfsStatement {
 public:
  TfsCaseStmt(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos);
  void Execute() override;
  TfsCustomVariable* Condition() const { return FCondition.get(); }
  void SetCondition(std::unique_ptr<TfsCustomVariable> Value) { FCondition = std::move(Value); }
  TfsStatement* ElseStmt() const { return FElseStmt.get(); }

 private:
  std::unique_ptr<TfsCustomVariable> FCondition;
  std::unique_ptr<TfsStatement> FElseStmt;
};

// repeat ... until condition; with InverseCondition do ... while condition.
class TfsRepeatStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
  TfsCustomVariable* Condition() const { return FCondition.get(); }
  void SetCondition(std::unique_ptr<TfsCustomVariable> Value) { FCondition = std::move(Value); }
  bool InverseCondition() const { return FInverseCondition; }
  void SetInverseCondition(bool Value) { FInverseCondition = Value; }

 private:
  std::unique_ptr<TfsCustomVariable> FCondition;
  bool FInverseCondition = false;
};

class TfsWhileStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
  TfsCustomVariable* Condition() const { return FCondition.get(); }
  void SetCondition(std::unique_ptr<TfsCustomVariable> Value) { FCondition = std::move(Value); }

 private:
  std::unique_ptr<TfsCustomVariable> FCondition;
};

// Counted loop on 32-bit integers, upward or (Down) downward; the counter
// is stored straight into the variable before each pass, so the variable
// keeps the last value and an empty range leaves it untouched.
class TfsForStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
  void SetBeginValue(std::unique_ptr<TfsCustomVariable> Value) { FBeginValue = std::move(Value); }
  void SetEndValue(std::unique_ptr<TfsCustomVariable> Value) { FEndValue = std::move(Value); }
  bool Down() const { return FDown; }
  void SetDown(bool Value) { FDown = Value; }
  TfsCustomVariable* Variable() const { return FVariable; }
  void SetVariable(TfsCustomVariable* Value) { FVariable = Value; }

 private:
  std::unique_ptr<TfsCustomVariable> FBeginValue;
  bool FDown = false;
  std::unique_ptr<TfsCustomVariable> FEndValue;
  TfsCustomVariable* FVariable = nullptr;
};

// Counted loop on values with an optional step (1 when absent): the
// counter runs from begin while it is <= end (>= end for a negative step),
// adding the step after each pass.
class TfsVbForStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
  void SetBeginValue(std::unique_ptr<TfsCustomVariable> Value) { FBeginValue = std::move(Value); }
  void SetEndValue(std::unique_ptr<TfsCustomVariable> Value) { FEndValue = std::move(Value); }
  void SetStep(std::unique_ptr<TfsCustomVariable> Value) { FStep = std::move(Value); }
  TfsCustomVariable* Variable() const { return FVariable; }
  void SetVariable(TfsCustomVariable* Value) { FVariable = Value; }

 private:
  std::unique_ptr<TfsCustomVariable> FBeginValue;
  std::unique_ptr<TfsCustomVariable> FEndValue;
  std::unique_ptr<TfsCustomVariable> FStep;
  TfsCustomVariable* FVariable = nullptr;
};

// for (first; condition; second) body: the body is the item list.
class TfsCppForStmt : public TfsStatement {
 public:
  TfsCppForStmt(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos);
  void Execute() override;
  TfsStatement* FirstStmt() const { return FFirstStmt.get(); }
  TfsCustomVariable* Expression() const { return FExpression.get(); }
  void SetExpression(std::unique_ptr<TfsCustomVariable> Value) { FExpression = std::move(Value); }
  TfsStatement* SecondStmt() const { return FSecondStmt.get(); }

 private:
  std::unique_ptr<TfsStatement> FFirstStmt;
  std::unique_ptr<TfsCustomVariable> FExpression;
  std::unique_ptr<TfsStatement> FSecondStmt;
};

// try: the item list is the protected part; ExceptStmt is the except part
// (IsExcept) or the finally part. An except part catches every exception
// of the engine and the system, setting "ExceptionClassName" and
// "ExceptionMessage" first; a finally part runs in every case, an exit
// inside it undone.
class TfsTryStmt : public TfsStatement {
 public:
  TfsTryStmt(TfsScript* AProgram, std::u16string_view UnitName, std::u16string_view SourcePos);
  void Execute() override;
  bool IsExcept() const { return FIsExcept; }
  void SetIsExcept(bool Value) { FIsExcept = Value; }
  TfsStatement* ExceptStmt() const { return FExceptStmt.get(); }

 private:
  void RunFinally();

  bool FIsExcept = false;
  std::unique_ptr<TfsStatement> FExceptStmt;
};

class TfsBreakStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
};

class TfsContinueStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
};

class TfsExitStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
};

// Stores the with-object into its hidden variable; the with body follows
// in the enclosing list.
class TfsWithStmt : public TfsStatement {
 public:
  using TfsStatement::TfsStatement;
  void Execute() override;
  TfsDesignator* Designator() const { return FDesignator.get(); }
  void SetDesignator(std::unique_ptr<TfsDesignator> Value) { FDesignator = std::move(Value); }
  TfsCustomVariable* Variable() const { return FVariable; }
  void SetVariable(TfsCustomVariable* Value) { FVariable = Value; }

 private:
  std::unique_ptr<TfsDesignator> FDesignator;
  TfsCustomVariable* FVariable = nullptr;
};

// ---- the program object ----

namespace fsdetail {
// Counts changes of any program's parent or line hook; the cached Root and
// line-hook owner of every program compare against it.
inline std::atomic<uint64_t> ScopeGeneration{1};
}  // namespace fsdetail

class TfsScript : public TComponent {
 public:
  explicit TfsScript(TComponent* AOwner = nullptr);
  ~TfsScript() override;

  // Items. The list is sorted by name without regard to case and accepts
  // duplicates; of several items of one name the one added last is found.
  // Unnamed items are owned but never found.
  void Add(std::u16string_view Name, std::unique_ptr<TObject> Item);
  // Enters an item that something else owns (a procedure's parameter in
  // its local program); Clear and destruction drop the entry only.
  void AddLink(std::u16string_view Name, TObject* Item);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TObject* Items(int32_t Index) const { return FItems[static_cast<size_t>(Index)].Object; }
  const std::u16string& ItemNames(int32_t Index) const { return FItems[static_cast<size_t>(Index)].Name; }
  // Unlinks the first entry holding Item and hands over the item when this
  // program owned it (nullptr for a link).
  [[nodiscard]] std::unique_ptr<TObject> Remove(TObject* Item);
  // Frees every item but the library modules and library items, the
  // statements, the executable-line registry, the objects the script made
  // and not freed; clears ErrorMsg, ErrorPos, ErrorUnit.
  virtual void Clear();
  void ClearItems(const void* Owner);
  // Frees every item added while AddedBy was Owner, the last first.
  void RemoveItems(const void* Owner);

  // Lookup.
  TfsCustomVariable* FindLocal(std::u16string_view Name) const;
  TfsCustomVariable* Find(std::u16string_view Name) const;
  TfsClassVariable* FindClass(std::u16string_view Name) const;

  // Registration; overrides are honoured by the others (AddObject and
  // SetVariables go through AddVariable).
  // nullptr when an item named as the class exists up the chain.
  virtual TfsClassVariable* AddClass(TClass AClass, std::u16string_view Ancestor);
  virtual void AddConst(std::u16string_view Name, std::u16string_view Typ, const Variant& Value);
  virtual void AddEnum(std::u16string_view Typ, std::u16string_view Names);
  virtual void AddEnumSet(std::u16string_view Typ, std::u16string_view Names);
  // No host of this system has forms or data modules: these do nothing.
  virtual void AddComponent(TComponent* Form);
  virtual void AddForm(TComponent* Form);
  virtual void AddMethod(std::u16string_view Syntax, TfsCallMethodNewEvent CallEvent,
                         std::u16string_view Category = u"", std::u16string_view Description = u"");
  virtual void AddMethod(std::u16string_view Syntax, TfsCallMethodEvent CallEvent, std::u16string_view Category = u"",
                         std::u16string_view Description = u"");
  // A host function without callback (a syntax check only).
  void AddMethod(std::u16string_view Syntax, std::nullptr_t, std::u16string_view Category = u"",
                 std::u16string_view Description = u"");
  virtual void AddObject(std::u16string_view Name, TObject* Obj);
  // Nothing when the name is found up the chain.
  virtual void AddVariable(std::u16string_view Name, std::u16string_view Typ, const Variant& Value);
  virtual void AddType(std::u16string_view TypeName, TfsVarType ParentType);
  // Adds the library modules once (their items marked as library items).
  void AddRTTI();
  void ClearRTTI();

  // Compilation through the installed hooks (fsSetCompilerHooks).
  bool Compile();
  bool Run();
  bool GetILCode(TStream& Stream);
  bool SetILCode(TStream& Stream);

  // Running. Execute runs the root statement list with the break,
  // continue, exit and stop flags cleared (a break outside any loop does not
  // leak into the next run) and clears exit and stop again afterwards;
  // exceptions of the script reach the caller. Terminate (any thread) sets
  // the stop and exit flags of the run's main program (Root): every
  // statement list stops before its next statement and every loop at its
  // next test, in procedures too, so the whole run unwinds; a running host
  // call or a long expression is not interrupted.
  void Execute();
  void Terminate();
  void RunLine(std::u16string_view UnitName, std::u16string_view SourcePos);
  void AddCodeLine(std::u16string_view UnitName, std::u16string_view APos);
  bool IsExecutableLine(int32_t LineN, std::u16string_view UnitName = u"") const;

  // Host access. Variables reads the value of the item found up the chain
  // (Null when none); SetVariables writes it, or adds a Variant variable.
  // CallFunction writes the elements of an array Params into the
  // procedure's parameters (EfsListError for more elements than
  // parameters) and calls it; Null for a name that is no script procedure
  // (searched here only unless sGlobal). CallFunction1 copies the
  // parameters back into Params afterwards (var results). Evaluate
  // compiles and runs one expression in this program's language and scope;
  // a compile error gives its message as the result and sets
  // EvaluteRiseError.
  Variant Variables(std::u16string_view Name) const;
  void SetVariables(std::u16string_view Name, const Variant& Value);
  Variant CallFunction(std::u16string_view Name, const Variant& Params, bool sGlobal = false);
  Variant CallFunction1(std::u16string_view Name, Variant& Params, bool sGlobal = false);
  Variant CallFunction2(TfsProcVariable* Func, const Variant& Params);
  Variant Evaluate(std::u16string_view Expression);

  // Properties.
  TStrings& Lines() { return FLines; }
  void SetLines(const TStrings& Value);
  const std::u16string& SyntaxType() const { return FSyntaxType; }
  void SetSyntaxType(std::u16string_view Value) { FSyntaxType = Value; }
  const TfsGetUnitEvent& OnGetILUnit() const { return FOnGetILUnit; }
  void SetOnGetILUnit(TfsGetUnitEvent Value) { FOnGetILUnit = std::move(Value); }
  const TfsGetUnitEvent& OnGetUnit() const { return FOnGetUnit; }
  void SetOnGetUnit(TfsGetUnitEvent Value) { FOnGetUnit = std::move(Value); }
  const TfsRunLineEvent& OnRunLine() const { return FOnRunLine; }
  void SetOnRunLine(TfsRunLineEvent Value);
  const TfsGetVariableValueEvent& OnGetVarValue() const { return FOnGetVarValue; }
  void SetOnGetVarValue(TfsGetVariableValueEvent Value) { FOnGetVarValue = std::move(Value); }

  const void* AddedBy() const { return FAddedBy; }
  void SetAddedBy(const void* Value) { FAddedBy = Value; }
  bool ClearLocalVars() const { return FClearLocalVars; }
  void SetClearLocalVars(bool Value) { FClearLocalVars = Value; }
  const std::u16string& ErrorMsg() const { return FErrorMsg; }
  void SetErrorMsg(std::u16string_view Value) { FErrorMsg = Value; }
  const std::u16string& ErrorPos() const { return FErrorPos; }
  void SetErrorPos(std::u16string_view Value) { FErrorPos = Value; }
  const std::u16string& ErrorUnit() const { return FErrorUnit; }
  void SetErrorUnit(std::u16string_view Value) { FErrorUnit = Value; }
  bool EvaluteRiseError() const { return FEvaluteRiseError; }
  bool ExtendedCharset() const { return FExtendedCharset; }
  void SetExtendedCharset(bool Value) { FExtendedCharset = Value; }
  TStrings& IncludePath() { return FIncludePath; }
  bool IsRunning() const { return FIsRunning.load(); }
  TStrings& Macros() { return FMacros; }
  bool MainProg() const { return FMainProg; }
  void SetMainProg(bool Value);
  TfsScript* Parent() const { return FParent; }
  void SetParent(TfsScript* Value);
  // The running procedure's name (through ProgRunning), else this
  // program's; a write goes to the running program when one runs.
  std::u16string ProgName() const;
  void SetProgName(std::u16string_view Value);
  TfsScript* ProgRunning() const { return FProgRunning; }
  TfsStatement* Statement() const { return FStatement.get(); }
  // The stop request of the run this program belongs to (the main
  // program's flag; see Root).
  bool Terminated() const { return Root()->FTerminated.load(std::memory_order_relaxed); }
  bool UseClassLateBinding() const { return FUseClassLateBinding; }
  void SetUseClassLateBinding(bool Value) { FUseClassLateBinding = Value; }

  // Run flags of statements (break, continue, exit) and the position of
  // the statement being run.
  bool BreakCalled() const { return FBreakCalled; }
  void SetBreakCalled(bool Value) { FBreakCalled = Value; }
  bool ContinueCalled() const { return FContinueCalled; }
  void SetContinueCalled(bool Value) { FContinueCalled = Value; }
  bool ExitCalled() const { return FExitCalled.load(std::memory_order_relaxed); }
  void SetExitCalled(bool Value) { FExitCalled.store(Value, std::memory_order_relaxed); }
  // A loop leaves on break, exit or a stop request.
  bool LeaveLoop() const { return FBreakCalled || ExitCalled() || Terminated(); }
  std::u16string LastSourcePos() const { return fsPosText(FLastPos); }
  void SetLastSourcePos(std::u16string_view Value) { FLastPos = fsPackPos(Value); }

  // The main program of this program's run: the outermost program below
  // the global unit (this one when it has no parent). Its stop flag is the
  // one Terminate sets and every statement list polls. Cached; the cache
  // follows changes of any parent or line hook.
  TfsScript* Root() const {
    if (FCacheGeneration != CurrentGeneration()) RefreshCache();
    return FRootCache;
  }

  // The program on whose behalf objects made by this program's scripts are
  // owned: the outermost program below the global unit.
  const TfsScript* ObjectOwner() const;

 private:
  friend class TfsProcVariable;
  friend class TfsStatement;
  friend TfsScript* fsGlobalUnit();

  static uint64_t CurrentGeneration() { return fsdetail::ScopeGeneration.load(std::memory_order_relaxed); }
  void RefreshCache() const;
  // The program whose OnRunLine this one's statements call (itself or the
  // nearest parent with one), nullptr when none.
  TfsScript* HookOwner() const {
    if (FCacheGeneration != CurrentGeneration()) RefreshCache();
    return FHookCache;
  }
  // The nearest main program up the chain (this one included), nullptr
  // when none.
  TfsScript* MainProgram() const {
    if (FCacheGeneration != CurrentGeneration()) RefreshCache();
    return FMainCache;
  }

  struct TEntry {
    std::u16string Key;  // upper case
    std::u16string Name;
    TObject* Object;
    std::unique_ptr<TObject> Owned;  // nullptr for a link
  };
  void Insert(TEntry Entry);

  void AddEnumValues(std::u16string_view Typ, std::u16string_view Names, bool Set);
  Variant CallProc(TfsProcVariable* Proc, Variant* Params, bool CopyBack);

  const void* FAddedBy = nullptr;
  bool FBreakCalled = false;
  bool FContinueCalled = false;
  std::atomic<bool> FExitCalled{false};
  std::u16string FErrorMsg;
  std::u16string FErrorPos;
  std::u16string FErrorUnit;
  bool FExtendedCharset = false;
  std::vector<TEntry> FItems;
  std::atomic<bool> FIsRunning{false};
  TStringList FLines;
  TStringList FMacros;
  bool FMainProg = false;
  TfsGetUnitEvent FOnGetILUnit;
  TfsGetUnitEvent FOnGetUnit;
  TfsRunLineEvent FOnRunLine;
  TfsGetVariableValueEvent FOnGetVarValue;
  TfsScript* FParent = nullptr;
  TfsScript* FProgRunning = nullptr;
  bool FRTTIAdded = false;
  std::unique_ptr<TfsStatement> FStatement;
  std::u16string FSyntaxType = u"PascalScript";
  std::atomic<bool> FTerminated{false};
  std::map<std::u16string, std::set<std::u16string>> FUnitLines;  // upper-case unit name
  TStringList FIncludePath;
  bool FUseClassLateBinding = false;
  bool FEvaluteRiseError = false;
  bool FClearLocalVars = false;
  TfsSourcePos FLastPos = 0;
  std::u16string FProgName;
  // While a procedure runs, its name (instead of FProgName) until a write.
  const std::u16string* FProgNameOf = nullptr;
  bool FIsGlobalUnit = false;
  // Counts changes of FItems (recursion frames cache the variables).
  uint64_t FItemsVersion = 0;
  mutable uint64_t FCacheGeneration = 0;
  mutable TfsScript* FRootCache = nullptr;
  mutable TfsScript* FHookCache = nullptr;
  mutable TfsScript* FMainCache = nullptr;
};

// The global unit: created with the library modules on first call; nullptr
// after the engine's finalisation at process exit.
TfsScript* fsGlobalUnit();
// The library module classes in registration order (the system library
// first); nullptr after finalisation. Filled at start-up, read afterwards.
std::vector<TfsRTTIModuleClass>* fsRTTIModules();

// The compile glue, installed by the parser and the program builder.
struct TfsCompilerHooks {
  // The program's Lines in its SyntaxType to the intermediate form in IL.
  // False with ErrorMsg, ErrorPos and ErrorUnit set; raises EfsException
  // "Language '%s' not found" for an unknown language.
  std::function<bool(TfsScript& Script, TfsXMLDocument& IL)> MakeILScript;
  // IL built into the program's items and statements. False with the error
  // fields set.
  std::function<bool(TfsScript& Script, TfsXMLDocument& IL)> ParseILScript;
  // Late binding: a new designator built for Program from the saved
  // intermediate form of a chain (a `dsgn` element), with the values
  // current now. Raises the builder's errors. A chain that meets a call
  // yielding a Variant ends after the call with LateBindingNext set.
  std::function<std::unique_ptr<TfsDesignator>(TfsScript& Program, const TfsXMLItem& Source)> BuildDesignator;
  // Resumes such a chain at child Next of Source with Value, what its links
  // yielded: appends the links bound by that value; returns where binding
  // resumes next, 0 when complete. Raises the builder's errors.
  std::function<int32_t(TfsDesignator& Designator, const TfsXMLItem& Source, int32_t Next, const Variant& Value)>
      ContinueDesignator;
};
// Install before any compile (start-up); without hooks Compile raises
// "Language '<SyntaxType>' not found".
void fsSetCompilerHooks(TfsCompilerHooks Hooks);
const TfsCompilerHooks& fsCompilerHooks();
