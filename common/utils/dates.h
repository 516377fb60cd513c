// Dates as integer Julian day numbers with their texts and names; GPS time scales
// (seconds of week, GPS time, adjusted standard GPS time) and their conversions
// from Unix time with the leap-second table; the current date and time; and an
// interval timer on the high-resolution performance counter. Times are seconds
// held in doubles.
#pragma once

#include <cstdint>

// The time scales of TimeConvert.
enum TimeKind {
    kTimeWeekSeconds = 0,        // GPS seconds of week (0 .. 604800), placed by a date
    kTimeAdjustedGps = 1,        // GPS time - 1,000,000,000
    kTimeUnix = 2,               // seconds since 1970-01-01 00:00 UTC without leap seconds
    kTimeGps = 3,                // seconds since 1980-01-06 00:00
    kTimeDaySecondsOffset = 4,   // seconds of the day of a date, plus an extra offset
    kTimeDaySeconds = 5,         // seconds of the day of a date
    kTimeWeekSecondsOffset = 6,  // GPS seconds of week plus an extra offset
};

// ---- dates ------------------------------------------------------------------

// Years 0..79 mean 2000..2079, 80..99 mean 1980..1999; 0 for a year below 1900.
int JulianDay(int day, int month, int year);
// All three 0 for day numbers below 2299604 (1 January 1584).
void JulianDayToDate(int* day, int* month, int* year, int dayNumber);
int MonthLength(int dayNumber);
int YearLength(int dayNumber);
// "24.12.2023" or "24/12/23": three numbers each followed by one non-digit.
int DateParse(const wchar_t* text);
// "dd.mm.yyyy" into 20 characters; an empty text and 0 for day number 0. Returns the length.
int DateText(wchar_t* text, int dayNumber);
int DateValid(int day, int month, int year);
// "Jan".."Dec" for 1..12 and "Sun".."Sat" for 0..6, else empty (4 characters).
void MonthName(wchar_t* text, int month);
void DayName(wchar_t* text, int weekday);
void DateToday(int* day, int* month, int* year);
void TimeNow(int* hour, int* minute, int* second);
// Each output is optional.
void LocalTimeParts(int* year, int* month, int* day, int* hour, int* minute, int* second);
void SystemTimeParts(int* year, int* month, int* day, int* hour, int* minute, int* second);

// ---- GPS time -----------------------------------------------------------------

int GpsDayOfWeek(int day, int month, int year);
// Adjusted standard GPS time of Sunday 00:00 of the GPS week holding the date; a
// time stamp in seconds of week may move it to the neighbouring week.
double GpsWeekStart(int day, int month, int year, const double* weekSeconds);
double GpsWeekSeconds(double t, int adjusted);
double UnixToAdjustedGps(double unixTime);
double WeekSecondsToTime(double weekStart, double reference, double seconds);
// 0 for seconds of week; else the GPS date of t and 1.
int GpsToDate(int* day, int* month, int* year, double t);
// The remaining seconds, or 0.0 with them rounded into *second when given.
double GpsTimeOfDay(int* hour, int* minute, int* second, double t);
void AdjustedGpsToDate(int* day, int* month, int* year, double adjustedGps);
double AdjustedGpsTimeOfDay(int* hour, int* minute, int* second, double adjustedGps);
double TimeConvert(double t, int from, int to, int day, int month, int year, double extra);
// "%.0f -> %.0f" into 199 characters; returns the length.
int TimeConvertText(wchar_t* text, double t, int from, int to, int day, int month, int year, double extra);
void TimesWeekSecondsToTime(double* values, int count, double weekStart, double reference);
void TimesToWeekSeconds(double* values, int count, int adjusted);
void TimesUnixToAdjustedGps(double* values, int count);
void TimesUnixToWeekSeconds(double* values, int count);
int TimesAddOffset(double* values, int count, double offset);

// ---- timer --------------------------------------------------------------------

int64_t TimerNow();
double TimerSeconds(int64_t ticks);
int64_t TimerTicks(double seconds);
