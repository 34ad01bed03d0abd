// Wall clock for GetLocalTime/GetSystemTime callers; tests inject a fixed one.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The local date-time fields of an instant (milliseconds since the Unix epoch).
LocalTime LocalTimeFromUtcMillis(int64_t utcMillis);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const;      // local date-time fields
  virtual int64_t UtcMillis() const;  // milliseconds since the Unix epoch
  static const Clock& System();
};

// A clock that always answers the same instant.
class FixedClock : public Clock {
 public:
  FixedClock(LocalTime local, int64_t utcMillis) : m_local(local), m_utc(utcMillis) {}
  LocalTime Now() const override { return m_local; }
  int64_t UtcMillis() const override { return m_utc; }

 private:
  LocalTime m_local;
  int64_t m_utc;
};

}  // namespace platform
