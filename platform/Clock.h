// The one replaceable wall clock, local wall-clock seconds, log time stamps
// and the millisecond tick counter. Any thread may call these; SetClock is
// meant for test set-up before threads run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

using SystemTime = std::chrono::system_clock::time_point;

// The current time from the installed clock (the real one by default).
SystemTime Now();
// Installs a clock; an empty function restores the real one.
void SetClock(std::function<SystemTime()> clock);

// A broken-down local date and time.
struct LocalDateTime {
  int Year = 1970;
  int Month = 1;  // 1..12
  int Day = 1;    // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// `t` in the process's local time zone (read from TZ once; whoever changes TZ
// at run time calls tzset() afterwards).
LocalDateTime ToLocalDateTime(SystemTime t);
// "YYYY-MM-DD HH:MM:SS" of `t` in local time.
std::string FormatLocalTimestamp(SystemTime t);

// Milliseconds of a monotonic counter, wrapping at 2^32 like the original
// tick count; compare two readings by unsigned subtraction.
uint32_t TickCount();

}  // namespace platform
