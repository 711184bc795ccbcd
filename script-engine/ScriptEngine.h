// The engine's one entry point for hosts: fsInitEngine registers the
// libraries in the global unit's module list and installs the compiler
// hooks (parser and builder behind TfsScript::Compile). Call it once before
// the first program is created; later calls do nothing. Any thread; it
// serialises itself.
#pragma once

void fsInitEngine();
