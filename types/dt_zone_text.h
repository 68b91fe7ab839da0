// Zone text: the "GMT+HH:MM" form of the def_timezone setting and of a
// session's TIME_ZONE login parameter.
//
// Accepted: "GMT" in any case, optional spaces, '+' or '-', exactly two
// digits of hours, ':', exactly two digits of minutes, optional trailing
// spaces and nothing else; the offset must lie in -12:59 .. +14:59.
//
// Both routines are pure and may run on any thread.
#pragma once

#include <cstdint>

// Offsets a zone may carry, in minutes east of UTC (-12:59 .. +14:59).
inline constexpr int TZ_MIN_LOW = -779;
inline constexpr int TZ_MIN_HIGH = 899;

// True when `text` is a valid zone text; a null text is not.
bool check_timez(const char *text);
// The zone's offset in seconds east of UTC; error 155 naming the text when
// check_timez refuses it.
int32_t timez2sec(const char *text);
