// Automation objects: objects whose members scripts reach by name at run
// time (late binding) and that "CreateOleObject" makes from a programmatic
// identifier. An object answers two questions: the id of a member name, and
// the invocation of an id with flags (method, property get, put, put by
// reference), arguments (last argument first) and named arguments (only the
// property-put id is used). Statuses are 32-bit codes, 0 for success; a
// failed call may describe itself in a TfsExcepInfo.
//
// Objects are reference-counted (atomically): a Variant holding one keeps
// it alive, and it is deleted when the last reference goes. The identifier
// registry is empty by default; a host registers the classes it offers.
// Registry calls are serialised by one lock, so any thread may use them;
// an object itself serves the thread that runs the script.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script-engine/support/EngineVariant.h"

inline constexpr uint16_t fsDispatchMethod = 1;
inline constexpr uint16_t fsDispatchPropertyGet = 2;
inline constexpr uint16_t fsDispatchPropertyPut = 4;
inline constexpr uint16_t fsDispatchPropertyPutRef = 8;
// The named-argument id that marks the value of a property put.
inline constexpr int32_t fsDispIdPropertyPut = -3;
inline constexpr int32_t fsDispIdUnknown = -1;

// Statuses, with the values scripts see in error messages.
inline constexpr int32_t fsAutomationOk = 0;
inline constexpr int32_t fsDispMemberNotFound = static_cast<int32_t>(0x80020003u);
inline constexpr int32_t fsDispTypeMismatch = static_cast<int32_t>(0x80020005u);
inline constexpr int32_t fsDispUnknownName = static_cast<int32_t>(0x80020006u);
inline constexpr int32_t fsDispNoNamedArgs = static_cast<int32_t>(0x80020007u);
inline constexpr int32_t fsDispBadVarType = static_cast<int32_t>(0x80020008u);
inline constexpr int32_t fsDispException = static_cast<int32_t>(0x80020009u);
inline constexpr int32_t fsDispBadParamCount = static_cast<int32_t>(0x8002000Eu);
inline constexpr int32_t fsDispParamNotOptional = static_cast<int32_t>(0x8002000Fu);
inline constexpr int32_t fsClassStringInvalid = static_cast<int32_t>(0x800401F3u);

struct TfsDispParams {
  // Arguments in reverse order: the last argument first.
  std::vector<Variant> Args;
  // Ids of the named arguments, which are the first entries of Args.
  std::vector<int32_t> NamedArgs;
};

struct TfsExcepInfo {
  std::u16string Source;
  std::u16string Description;
  std::u16string HelpFile;
};

class TfsAutomationObject {
 public:
  TfsAutomationObject() = default;
  TfsAutomationObject(const TfsAutomationObject&) = delete;
  TfsAutomationObject& operator=(const TfsAutomationObject&) = delete;

  void AddRef() noexcept { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the object when the last reference goes.
  void Release() noexcept {
    if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // The id of member Name (names compare without regard to case by
  // convention); fsDispUnknownName when there is none.
  virtual int32_t GetIDsOfNames(std::u16string_view Name, int32_t& DispId) = 0;
  // Performs DispId with Flags. Result is nullptr when the caller wants no
  // result. A failure returns its status; fsDispException with ExcepInfo
  // filled when the object describes the failure itself.
  virtual int32_t Invoke(int32_t DispId, uint16_t Flags, TfsDispParams& Params, Variant* Result,
                         TfsExcepInfo& ExcepInfo) = 0;

 protected:
  virtual ~TfsAutomationObject() = default;

 private:
  std::atomic<int32_t> FRefCount{0};
};

// An owning reference to an automation object.
class TfsAutomationPtr {
 public:
  TfsAutomationPtr() = default;
  explicit TfsAutomationPtr(TfsAutomationObject* Object) : FObject(Object) {
    if (FObject != nullptr) FObject->AddRef();
  }
  TfsAutomationPtr(const TfsAutomationPtr& Other) : TfsAutomationPtr(Other.FObject) {}
  TfsAutomationPtr(TfsAutomationPtr&& Other) noexcept : FObject(std::exchange(Other.FObject, nullptr)) {}
  TfsAutomationPtr& operator=(TfsAutomationPtr Other) noexcept {
    std::swap(FObject, Other.FObject);
    return *this;
  }
  ~TfsAutomationPtr() {
    if (FObject != nullptr) FObject->Release();
  }
  TfsAutomationObject* get() const noexcept { return FObject; }
  TfsAutomationObject* operator->() const noexcept { return FObject; }
  explicit operator bool() const noexcept { return FObject != nullptr; }

 private:
  TfsAutomationObject* FObject = nullptr;
};

// The system's text for a status ("Unknown name.", "Member not found.",
// ...; "Unspecified error" for statuses without a text of their own).
std::u16string fsAutomationErrorText(int32_t Status);

using TfsAutomationFactory = std::function<TfsAutomationPtr()>;

// Registers (or replaces) the class behind a programmatic identifier; the
// identifier compares without regard to case.
void fsRegisterAutomationClass(std::u16string_view ProgID, TfsAutomationFactory Factory);
void fsUnregisterAutomationClass(std::u16string_view ProgID);
// A new object of the class registered under ProgID. Raises EfsOleSysError
// "Invalid class string" for an identifier without a class, and when the
// factory gives no object.
TfsAutomationPtr fsCreateAutomationObject(std::u16string_view ProgID);
