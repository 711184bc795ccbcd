// Temporaries of one call (argument values, var results): on the stack for
// the usual few, constructed only as far as they are used. Internal to the
// runtime; one call on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "script-engine/support/EngineVariant.h"

class TfsArgumentBuffer {
 public:
  // Room for Count values, all empty.
  explicit TfsArgumentBuffer(int32_t Count) : FCount(Count) {
    if (Count > kInline) {
      FHeap.resize(static_cast<size_t>(Count));
      FData = FHeap.data();
      return;
    }
    FData = reinterpret_cast<Variant*>(FInline);
    std::uninitialized_value_construct_n(FData, Count);
  }
  ~TfsArgumentBuffer() {
    if (FHeap.empty()) std::destroy_n(FData, FCount);
  }
  TfsArgumentBuffer(const TfsArgumentBuffer&) = delete;
  TfsArgumentBuffer& operator=(const TfsArgumentBuffer&) = delete;

  Variant& operator[](int32_t Index) { return FData[Index]; }

 private:
  static constexpr int32_t kInline = 8;
  alignas(Variant) unsigned char FInline[kInline * sizeof(Variant)];
  std::vector<Variant> FHeap;
  Variant* FData;
  int32_t FCount;
};
