// Source text to a compiled program in each of the four languages, on the
// caller's thread as the tool's syntax check runs it: whatever the text,
// Compile succeeds or reports an error, and never crashes.
#include "tests/fuzz/ScriptFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TfsScript program;
  if (!scriptfuzz::Prepare(program, data, size)) return 0;
  (void)scriptfuzz::Compile(program);
  return 0;
}
