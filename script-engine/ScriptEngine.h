// The engine's one entry point for hosts: fsInitEngine registers the
// libraries in the global unit's module list, installs the compiler hooks
// (parser and builder behind TfsScript::Compile) and reads the user's
// locale into the format settings (fsLocaleFormatSettings). Call it once
// before the first program is created; later calls do nothing. Any thread;
// it serialises itself.
#pragma once

void fsInitEngine();
