// The OPC UA binary decoder over a server's bytes: the first byte picks the
// type, the rest is decoded. Whatever decodes must encode again to bytes that
// decode to the same encoding, its times must convert without overflow, and
// what it holds in memory must stay within what its size allows.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/opc/OpcValue.h"
#include "platform/opc/UaCodec.h"

using namespace platform::opcua;

namespace {

// Live heap bytes while a decode runs, counted by the operators below.
std::atomic<bool> gCounting{false};
std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

void* Allocate(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (gCounting) {
    const size_t live = gLive += malloc_usable_size(p);
    size_t peak = gPeak;
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
  }
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  if (gCounting) gLive -= std::min<size_t>(gLive, malloc_usable_size(p));
  std::free(p);
}

void Times(const DataValue& d);

void Times(const Variant& v) {
  for (const Scalar& s : v.Values) {
    if (v.Type == BuiltinType::DateTime) {
      (void)platform::opc::UnixMsToOleDate(DateTimeToUnixMs(std::get<int64_t>(s)));
    } else if (const auto* d = std::get_if<std::shared_ptr<DataValue>>(&s); d != nullptr && *d) {
      Times(**d);
    } else if (const auto* n = std::get_if<std::shared_ptr<Variant>>(&s); n != nullptr && *n) {
      Times(**n);
    }
  }
}

void Times(const DataValue& d) {
  (void)DateTimeToUnixMs(d.SourceTimestamp);
  (void)DateTimeToUnixMs(d.ServerTimestamp);
  Times(d.Value);
}

// Decodes one value of the kind `kind` picks and encodes it again; empty
// when the kind has no encoder.
std::string DecodeEncode(uint8_t kind, UaReader& r) {
  UaWriter w;
  switch (kind % 8) {
    case 0: {
      const Variant v = r.VariantValue();
      Times(v);
      w.VariantValue(v);
      break;
    }
    case 1: {
      const DataValue d = r.DataValueValue();
      Times(d);
      w.DataValueValue(d);
      break;
    }
    case 2: r.SkipDiagnosticInfo(); break;
    case 3: w.ExpandedNodeIdValue(r.ExpandedNodeIdValue()); break;
    case 4: w.NodeIdValue(r.NodeIdValue()); break;
    case 5: w.ExtensionObjectValue(r.ExtensionObjectValue()); break;
    case 6:
      w.LocalizedTextValue(r.LocalizedTextValue());
      w.QualifiedNameValue(r.QualifiedNameValue());
      break;
    case 7: {
      // A run of data values, as a read response holds them.
      const int32_t n = r.ArrayLength(1);
      w.ArrayLength(n);
      for (int32_t i = 0; i < n; ++i) {
        const DataValue d = r.DataValueValue();
        Times(d);
        w.DataValueValue(d);
      }
      break;
    }
  }
  return w.Data();
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t kind = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string encoded;
  gLive = 0;
  gPeak = 0;
  gCounting = true;
  try {
    UaReader r(bytes);
    encoded = DecodeEncode(kind, r);
  } catch (const EUaError& e) {
    if (e.StatusCode() != Status::BadDecodingError) __builtin_trap();
    gCounting = false;
    return 0;
  }
  gCounting = false;
  // The decoder's budget, plus the strings (at most the message again) and
  // the slack of growing vectors.
  const size_t allowed = 2 * std::max(bytes.size(), UaReader::MinDecodedBudget / UaReader::DecodedBytesPerByte) *
                             UaReader::DecodedBytesPerByte +
                         4 * bytes.size() + 65536;
  if (gPeak > allowed) __builtin_trap();
  if (kind % 8 == 2) return 0;
  // What we wrote must read back and write the same bytes.
  try {
    UaReader again(encoded);
    if (DecodeEncode(kind, again) != encoded || again.Remaining() != 0) __builtin_trap();
  } catch (const EUaError&) {
    __builtin_trap();
  }
  return 0;
}
