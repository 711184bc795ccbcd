// The replaceable clock, local time with a pinned TZ, time stamps and the tick
// counter. Tests that change TZ restore it; one test races SetClock with Now.
#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::SystemTime;

SystemTime At(int64_t unixSeconds, int64_t millis = 0) {
  return SystemTime(std::chrono::seconds(unixSeconds) + std::chrono::milliseconds(millis));
}

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) FOld = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (FOld) {
      setenv("TZ", FOld->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> FOld;
};

// Restores the real clock however a test ends.
struct ClockGuard {
  ~ClockGuard() { platform::SetClock({}); }
};

TEST(Clock, InstalledClockAndRestore) {
  ClockGuard guard;
  platform::SetClock([] { return At(1700000000, 250); });
  EXPECT_EQ(platform::Now(), At(1700000000, 250));

  platform::SetClock({});
  const SystemTime before = std::chrono::system_clock::now();
  const SystemTime now = platform::Now();
  const SystemTime after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(Clock, SetClockWhileOtherThreadsReadIt) {
  ClockGuard guard;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const int64_t s =
            std::chrono::duration_cast<std::chrono::seconds>(platform::Now().time_since_epoch()).count();
        // Either an installed clock (1000..1999) or the real one.
        if (s < 1000) bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // Each clock owns captured state that dies when it is replaced.
    auto value = std::make_shared<int64_t>(1000 + i % 1000);
    platform::SetClock([value] { return At(*value); });
    if (i % 7 == 0) platform::SetClock({});
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

struct LocalCase {
  const char* Zone;
  int64_t Unix;
  int64_t Millis;
  const char* Stamp;
  int Millisecond;
};

TEST(Clock, LocalDateTimeAndTimestampInPinnedZones) {
  const std::vector<LocalCase> cases = {
      {"UTC", 0, 0, "1970-01-01 00:00:00", 0},
      {"UTC", 1700000000, 123, "2023-11-14 22:13:20", 123},
      {"UTC", 981173106, 999, "2001-02-03 04:05:06", 999},
      // Before 1970 the second rounds down and the millisecond stays positive.
      {"UTC", -1, 999, "1969-12-31 23:59:59", 999},
      {"UTC", 0, -1, "1969-12-31 23:59:59", 999},
      {"UTC", 951782400, 0, "2000-02-29 00:00:00", 0},
      // POSIX zone rules need no time-zone database.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, 0, "2023-11-14 23:13:20", 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, 0, "2023-07-22 06:26:40", 0},
      {"EST5EDT,M3.2.0,M11.1.0", 1700000000, 0, "2023-11-14 17:13:20", 0},
      {"<+0545>-5:45", 0, 0, "1970-01-01 05:45:00", 0},
  };
  for (const LocalCase& c : cases) {
    ScopedTimeZone zone(c.Zone);
    const SystemTime t = At(c.Unix, c.Millis);
    EXPECT_EQ(platform::FormatLocalTimestamp(t), c.Stamp) << c.Zone << " " << c.Unix;
    const platform::LocalDateTime d = platform::ToLocalDateTime(t);
    char built[64];
    snprintf(built, sizeof built, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour,
             d.Minute, d.Second);
    EXPECT_EQ(std::string(built), c.Stamp) << c.Zone << " " << c.Unix;
    EXPECT_EQ(d.Millisecond, c.Millisecond) << c.Zone << " " << c.Unix;
  }
}

TEST(Clock, TickCountIsTheSteadyClockInMillisecondsModulo2To32) {
  const auto ms = [] {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  const uint32_t before = ms();
  const uint32_t tick = platform::TickCount();
  const uint32_t after = ms();
  // Unsigned differences, as the callers compute them across the wrap.
  EXPECT_LE(static_cast<uint32_t>(tick - before), static_cast<uint32_t>(after - before));
}

}  // namespace
