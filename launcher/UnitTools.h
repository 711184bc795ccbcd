// Running an allowed command: as an argument vector (never through a shell),
// in its working folder, with the fixed safe PATH and otherwise the
// launcher's environment. Any thread.
#pragma once

#include "launcher/AllowList.h"

// Starts APlan's program and waits for its end. Returns its exit code, or 128
// + the signal number when a signal ended it. Raises platform::Exception
// when it cannot be started (missing program or working folder, no right to
// run it).
int ExecuteAndWait(const TLaunchPlan& APlan);

// Starts APlan's program to run on its own (a session of its own, standard
// input from /dev/null) and returns at once. Raises platform::Exception when
// it cannot be started.
void ExecuteDetached(const TLaunchPlan& APlan);
