// Compiles and runs a script in any of the four languages on a thread with
// the script module's stack, as the module does. A run is bounded: the line
// hook stops it after a number of statements or when the heap has grown by a
// bound, and the calling thread stops it after a time, as a host stops a
// script (a loop with an empty body runs no line hook). Script errors are
// expected; any other exception, a crash, a leak or a run that does not stop
// is a finding.
#include "tests/fuzz/ScriptFuzzSupport.h"

#include <pthread.h>
#include <sanitizer/allocator_interface.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "script-engine/support/EngineErrors.h"

namespace {

constexpr int64_t kMaxStatements = 5000;
constexpr auto kMaxTime = std::chrono::milliseconds(250);
constexpr size_t kMaxHeapGrowth = size_t{256} << 20;
// As the script module's worker.
constexpr size_t kStackSize = size_t{64} << 20;

// Shared by the run thread and the caller; Program is set while it runs.
struct TRun {
  const uint8_t* Data;
  size_t Size;
  std::mutex Lock;
  std::condition_variable Done;
  TfsScript* Program = nullptr;
  std::chrono::steady_clock::time_point Started;
  bool Finished = false;
};

void RunOne(TRun& Run) {
  TfsScript program;
  if (!scriptfuzz::Prepare(program, Run.Data, Run.Size)) return;
  if (!scriptfuzz::Compile(program)) return;
  const size_t heap = __sanitizer_get_current_allocated_bytes();
  int64_t statements = 0;
  program.SetOnRunLine([&](TfsScript*, const std::u16string&, const std::u16string&) {
    if (++statements > kMaxStatements || __sanitizer_get_current_allocated_bytes() > heap + kMaxHeapGrowth) {
      program.Terminate();
    }
  });
  {
    std::lock_guard lock(Run.Lock);
    Run.Program = &program;
    Run.Started = std::chrono::steady_clock::now();
  }
  try {
    program.Execute();
  } catch (const EfsException&) {
    // A script error ends the run, as in the module.
  }
  std::lock_guard lock(Run.Lock);
  Run.Program = nullptr;
}

void* RunThread(void* Arg) {
  auto& run = *static_cast<TRun*>(Arg);
  RunOne(run);
  {
    std::lock_guard lock(run.Lock);
    run.Finished = true;
  }
  run.Done.notify_all();
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRun run;
  run.Data = data;
  run.Size = size;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attr, RunThread, &run) != 0) std::abort();
  pthread_attr_destroy(&attr);
  {
    // The time counts from the start of the run, not of the compile.
    std::unique_lock lock(run.Lock);
    while (!run.Done.wait_for(lock, std::chrono::milliseconds(20), [&] { return run.Finished; })) {
      if (run.Program != nullptr && std::chrono::steady_clock::now() - run.Started > kMaxTime) {
        run.Program->Terminate();
      }
    }
  }
  pthread_join(thread, nullptr);
  scriptfuzz::EmptyFileRoot();
  return 0;
}
