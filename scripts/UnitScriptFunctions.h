// The host functions that scripts of the script module call: eighteen
// declarations in the PascalScript header form, whatever language the script
// is written in, all served by one callback (the worker's FS_CallMethod).
// The configuration tool registers the same declarations without a callback
// so that its syntax check knows the names. Call on the thread that owns the
// program object.
#pragma once

#include "script-engine/runtime/fs_iinterpreter.h"

// Registers the eighteen host functions on Scripter, in their fixed order,
// each with CallMethod (which may be empty: a syntax check only).
void AddMethods(TfsScript& Scripter, const TfsCallMethodEvent& CallMethod);

// Registers the host variables; this system has none.
void AddVariablesMain(TfsScript& Scripter);
