// Time for the engine: a monotonic millisecond clock and the local wall-clock time.
#pragma once

#include <cstdint>

namespace velmira::platform {

// Milliseconds of a monotonic clock; only differences mean anything.
std::uint64_t milliseconds();

struct local_time {
    int year = 0;    // e.g. 2026
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    int second = 0;  // 0 to 60
    int millisecond = 0;
};

// The current local time.
local_time now_local();

}  // namespace velmira::platform
