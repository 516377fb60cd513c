// Internal to the utility library: calendar fields of a time in seconds since 1970.
#pragma once

#include <cstdint>

// Local time (local != 0) or UTC; each output may be null.
void CalendarParts(int64_t seconds, int local, int* year, int* month, int* day, int* hour, int* minute, int* second);
