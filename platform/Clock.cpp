// The replaceable wall clock, local time conversion and the tick counter.
// The installed clock sits behind a mutex, so SetClock may race with Now()
// on other threads; the clock function itself is called outside the lock.
#include "platform/Clock.h"

#include <time.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {

namespace {

using ClockFunction = std::function<SystemTime()>;

std::mutex& ClockMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty pointer: the real clock.
std::shared_ptr<const ClockFunction>& InstalledClock() {
  static std::shared_ptr<const ClockFunction> clock;
  return clock;
}

}  // namespace

SystemTime Now() {
  std::shared_ptr<const ClockFunction> clock;
  {
    std::lock_guard<std::mutex> lock(ClockMutex());
    clock = InstalledClock();
  }
  if (!clock) return std::chrono::system_clock::now();
  return (*clock)();
}

void SetClock(std::function<SystemTime()> clock) {
  std::shared_ptr<const ClockFunction> installed;
  if (clock) installed = std::make_shared<const ClockFunction>(std::move(clock));
  std::lock_guard<std::mutex> lock(ClockMutex());
  InstalledClock().swap(installed);
  // The previous clock is released after the lock, in `installed`'s destructor.
}

LocalDateTime ToLocalDateTime(SystemTime t) {
  // Whole seconds rounded down, so times before 1970 keep a positive
  // millisecond part.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t - seconds);
  const time_t tt = static_cast<time_t>(seconds.time_since_epoch().count());
  struct tm parts {};
  LocalDateTime result;
  // A system_clock time point spans a few hundred years around 1970, well
  // inside what localtime_r converts; should it fail, the epoch defaults stay.
  if (localtime_r(&tt, &parts) == nullptr) return result;
  result.Year = parts.tm_year + 1900;
  result.Month = parts.tm_mon + 1;
  result.Day = parts.tm_mday;
  result.Hour = parts.tm_hour;
  result.Minute = parts.tm_min;
  result.Second = parts.tm_sec;
  result.Millisecond = static_cast<int>(millis.count());
  return result;
}

std::string FormatLocalTimestamp(SystemTime t) {
  const LocalDateTime d = ToLocalDateTime(t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour,
                d.Minute, d.Second);
  return text;
}

uint32_t TickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Truncation to 32 bits is the wrap the tick arithmetic expects.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

}  // namespace platform
