// Running an allowed command: as an argument vector (never through a
// shell), in "/", with a fixed minimal environment (the safe PATH alone).
// Any thread.
#pragma once

#include <chrono>
#include <optional>

#include "launcher/AllowList.h"

// Starts APlan's program and waits for its end, at most ATimeout when one is
// given. Returns its exit code, or 128 + the signal number when a signal
// ended it; nothing when it still ran at the time limit: it is then ended
// with every process it started (it runs in a process group of its own).
// Raises platform::Exception when it cannot be started (a missing program,
// no right to run it).
std::optional<int> ExecuteAndWait(const TLaunchPlan& APlan,
                                  std::optional<std::chrono::milliseconds> ATimeout = std::nullopt);

// Starts APlan's program to run on its own (a session of its own, standard
// input, output and error on /dev/null, so that it holds nothing of its
// caller's open) and returns at once. Raises platform::Exception when it
// cannot be started.
void ExecuteDetached(const TLaunchPlan& APlan);
