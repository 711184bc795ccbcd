// Linked into every engine test program: the engine is set up once before
// any test runs, as a host would at start.
#include "script-engine/ScriptEngine.h"

namespace {
const bool gEngineReady = (fsInitEngine(), true);
}  // namespace
