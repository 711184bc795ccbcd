// Running an allowed command: as an argument vector (never through a
// shell), in "/" whatever folder the command names, with a fixed minimal
// environment (the safe PATH alone). Any thread.
#pragma once

#include <chrono>
#include <optional>

#include "launcher/AllowList.h"

// Starts APlan's program and waits for its end. Returns its exit code, or 128
// + the signal number when a signal ended it. Raises platform::Exception
// when it cannot be started (missing program or working folder, no right to
// run it).
int ExecuteAndWait(const TLaunchPlan& APlan);
// The same, waiting at most ATimeout: nothing when the program still ran
// then (it is killed).
std::optional<int> ExecuteAndWait(const TLaunchPlan& APlan, std::chrono::milliseconds ATimeout);

// Starts APlan's program to run on its own (a session of its own, standard
// input, output and error on /dev/null, so that it holds nothing of its
// caller's open) and returns at once. Raises platform::Exception when it
// cannot be started.
void ExecuteDetached(const TLaunchPlan& APlan);
