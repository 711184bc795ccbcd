// Linked into every engine test program: the engine is set up once before
// any test runs, as a host would at start; the tests then format with the
// fixed defaults, whatever locale the environment names.
#include "script-engine/ScriptEngine.h"
#include "script-engine/support/EngineFormat.h"

namespace {
const bool gEngineReady = (fsInitEngine(), fsSetFormatSettings(TfsFormatSettings()), true);
}  // namespace
