// Runs a piece of a test on a thread with a small stack: code that nests one
// call per element of its input would overflow it long before the input is
// large, where the main thread's 8 MB would hide the fault.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>

namespace smallstack {

// The stack a script thread may have to make do with.
inline constexpr size_t kSmallStack = size_t{1} << 20;

// A million, the length of the longest chains tested; under
// AddressSanitizer, where a million operators take minutes to build,
// Sanitized instead (still many times what overflowed a small stack when
// each operator nested a call).
constexpr int32_t MillionOr([[maybe_unused]] int32_t Sanitized) {
#ifdef __SANITIZE_ADDRESS__
  return Sanitized;
#else
  return 1000000;
#endif
}

// Runs Body on a new thread with a stack of Bytes and waits for it; an
// exception Body raises is raised again here.
inline void OnStack(size_t Bytes, const std::function<void()>& Body) {
  struct TRun {
    const std::function<void()>* Body;
    std::exception_ptr Raised;
  } run{&Body, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, Bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* Arg) -> void* {
        auto* r = static_cast<TRun*>(Arg);
        try {
          (*r->Body)();
        } catch (...) {
          r->Raised = std::current_exception();
        }
        return nullptr;
      },
      &run);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
  if (run.Raised) std::rethrow_exception(run.Raised);
}

}  // namespace smallstack
