// The wall clock and the fixed one tests inject (see clock.h).
#include "platform/clock.h"

#include <ctime>

namespace platform {

LocalTime LocalTimeFromUtcMillis(int64_t utcMillis) {
  const time_t seconds = static_cast<time_t>(utcMillis / 1000);
  tm fields{};
  localtime_r(&seconds, &fields);
  LocalTime t;
  t.year = fields.tm_year + 1900;
  t.month = fields.tm_mon + 1;
  t.day = fields.tm_mday;
  t.hour = fields.tm_hour;
  t.minute = fields.tm_min;
  t.second = fields.tm_sec;
  t.millisecond = static_cast<int>(utcMillis % 1000);
  return t;
}

LocalTime Clock::Now() const { return LocalTimeFromUtcMillis(Clock::UtcMillis()); }

int64_t Clock::UtcMillis() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const Clock& Clock::System() {
  // Never destroyed: a thread still logging while the process exits reads it.
  static const Clock* clock = new Clock;
  return *clock;
}

}  // namespace platform
