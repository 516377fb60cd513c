/*
 * Converts between calendar dates, day numbers, text and several time scales, and turns ticks of
 * the platform's counter into seconds and back. Dates meet in the day number: JulianDay makes it,
 * JulianDayToDate undoes it, and the month and year lengths, the date check and the GPS weeks
 * build on the two. GPS time is held as seconds since 6 January 1980 or in adjusted form, which is
 * 1000000000 less. TimeConvert chooses the route between scales, and the array functions apply
 * single steps in place.
 */
#include "common/utils/dates.h"

#include <cmath>
#include <ctime>
#include <cwchar>

#include "common/utils/text_utils.h"
#include "common/utils/time_parts.h"
#include "geometry/numeric.h"
#include "platform/threads.h"

namespace {

constexpr int kGpsEpochDay = 2444245;  // 6 January 1980
constexpr double kWeek = 604800.0;
constexpr double kAdjust = 1000000000.0;
// Unix time of the GPS epoch, 6 January 1980, 00:00 UTC.
constexpr double kUnixGpsEpoch = 315964800.0;

// GPS times of every leap second so far, entry i counting the i leap seconds before
// it: 18 entries, from 1 July 1981 to 1 January 2017 (the last two those of 30 June
// 2015 and 31 December 2016; none has been inserted since), so that GPS time runs
// 18 s ahead of UTC from 2017 on. A table that ended in 2012 would put every time
// of a scan made since mid-2015 one or two seconds off. A leap second announced
// later is added here.
constexpr double kLeapSeconds[] = {
    46828800,  78364801,  109900802, 173059203,  252028804,  315187205,
    346723206, 393984007, 425520008, 457056009,  504489610,  551750411,
    599184012, 820108813, 914803214, 1025136015, 1119744016, 1167264017,
};
constexpr int kLeapCount = int(sizeof kLeapSeconds / sizeof kLeapSeconds[0]);

// fmod keeps the sign of the value, so a negative result is moved up: -1 with a week as modulus
// gives 604799.
double positiveRemainder(double value, double modulus) {
    double r = std::fmod(value, modulus);
    if (r < 0) r += modulus;
    return r;
}

// floor, not a plain cast, so that a time just before the epoch falls on the day before it and not
// on the epoch day.
void splitDayNumber(int* day, int* month, int* year, double gpsTime) {
    JulianDayToDate(day, month, year, kGpsEpochDay + int(std::floor(gpsTime / 86400.0)));
}

// Each output may be null. With second given, the fraction is rounded into it and 0 is returned;
// without it, the seconds left after the minutes are returned with their fraction.
double splitDaySeconds(int* hour, int* minute, int* second, double seconds) {
    const int h = int(std::floor(seconds / 3600.0));
    seconds -= h * 3600.0;
    const int m = int(std::floor(seconds / 60.0));
    seconds -= m * 60.0;
    if (hour) *hour = h;
    if (minute) *minute = m;
    if (second) {
        *second = RoundInt(seconds);
        return 0.0;
    }
    return seconds;
}

// Tells week seconds from full GPS times by size alone; both ends of the range count as week
// seconds.
bool isWeekSeconds(double t) { return t >= 0 && t <= kWeek; }

}  // namespace

// ---- dates ------------------------------------------------------------------

int JulianDay(int day, int month, int year) {
    // Two-digit years: 80 to 99 mean 1980 to 1999, and 0 to 79 mean 2000 to 2079. What is then
    // still below 1900 gives 0, the value for no date.
    if (year >= 0 && year < 80)
        year += 2000;
    else if (year >= 80 && year < 100)
        year += 1900;
    if (year < 1900) return 0;
    int m;
    // Years are counted from March, so the leap day comes last and needs no special case. January
    // and February become months 10 and 11 of the year before.
    if (month > 2) {
        m = month - 3;
    } else {
        m = month + 9;
        --year;
    }
    // Whole centuries, years, months and days. 6 January 1980 has m = 10 and year = 1979: 693960 +
    // 28854 + 306 + 6 + 1721119 = 2444245.
    return (year / 100) * 146097 / 4 + (year % 100) * 1461 / 4 + (153 * m + 2) / 5 + day + 1721119;
}

// Undoes JulianDay by taking off centuries, years and months in turn, in quarter days so that leap
// years divide evenly. For 2444245, a is 2892503, which gives century 19, year 79, March-based
// month 10 and day 6, and so 6 January 1980.
void JulianDayToDate(int* day, int* month, int* year, int n) {
    // The smallest number accepted is 1 January 1584. Below it, and so for the 0 of a refused
    // date, all three parts are 0.
    if (n < 2299604) {
        *day = *month = *year = 0;
        return;
    }
    const int64_t a = 4 * int64_t(n) - 6884477;
    const int64_t b = (a % 146097) / 4 * 4 + 3;
    const int64_t c = (b % 1461) / 4 * 5 + 2;
    const int64_t d = c / 153;
    *day = int((c % 153) / 5 + 1);
    *month = int(d > 9 ? d - 9 : d + 3);
    *year = int((a / 146097) * 100 + b / 1461 + (d + 1) / 11);
}

namespace {
int dayOfMonth(int dayNumber) {
    int d, m, y;
    JulianDayToDate(&d, &m, &y, dayNumber);
    return d;
}
}  // namespace

// Looks for the step that leads to the same day of the next month: 31 from 15 January to 15
// February. If that month has no such day, as after 31 January, the result is 30.
int MonthLength(int dayNumber) {
    const int day = dayOfMonth(dayNumber);
    for (int n = 31; n >= 28; --n)
        if (dayOfMonth(dayNumber + n) == day) return n;
    return 30;
}

// Counts from the given day, not from 1 January: 1 January 2020 gives 366, but 15 March 2020 gives
// 365, as the leap day is already past.
int YearLength(int dayNumber) { return dayOfMonth(dayNumber + 365) == dayOfMonth(dayNumber) ? 365 : 366; }

// Reads day, month and year in this order with any single character between them, so 6.1.80 is 6
// January 1980. Fields that are absent stay 0, and the range of day and month isn't checked;
// DateValid does that.
int DateParse(const wchar_t* text) {
    if (!text) return 0;
    int parts[3] = {0, 0, 0};
    const wchar_t* p = text;
    for (int i = 0; i < 3; ++i) {
        while (ChrIsDigit(*p)) {
            parts[i] = parts[i] * 10 + (*p - L'0');
            // Stopping here also keeps the next multiplication by 10 within an int.
            if (parts[i] > 100000) return 0;  // no date has such a field
            ++p;
        }
        if (i < 2) {
            if (!*p) break;
            ++p;  // the one separator
        }
    }
    return JulianDay(parts[0], parts[1], parts[2]);
}

// Day number 0 means no date and gives an empty text.
int DateText(wchar_t* text, int dayNumber) {
    if (dayNumber == 0) {
        text[0] = 0;
        return 0;
    }
    int d, m, y;
    JulianDayToDate(&d, &m, &y, dayNumber);
    return StrFormat(text, 20, L"%02d.%02d.%04d", d, m, y);
}

int DateValid(int day, int month, int year) {
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1980 || year > 2099) return 0;
    // A day the month doesn't have comes back changed: 31 April gets the number of 1 May, so the
    // comparison fails.
    int d, m, y;
    JulianDayToDate(&d, &m, &y, JulianDay(day, month, year));
    return d == day && m == month && y == year;
}

// The target needs room for four wide characters; a month outside 1 to 12 gives an empty text.
void MonthName(wchar_t* text, int month) {
    static const wchar_t* const names[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                           L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    std::wcscpy(text, month >= 1 && month <= 12 ? names[month - 1] : L"");
}

// Weekday 0 is Sunday, the same count as GpsDayOfWeek, since 6 January 1980 was a Sunday.
void DayName(wchar_t* text, int weekday) {
    static const wchar_t* const names[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    std::wcscpy(text, weekday >= 0 && weekday <= 6 ? names[weekday] : L"");
}

// Outputs may be null. The _r functions fill a local struct, so threads don't share the static one
// of localtime and gmtime.
void CalendarParts(int64_t seconds, int local, int* year, int* month, int* day, int* hour, int* minute, int* second) {
    const time_t t = time_t(seconds);
    struct tm tm {};
    if (local)
        localtime_r(&t, &tm);
    else
        gmtime_r(&t, &tm);
    if (year) *year = tm.tm_year + 1900;
    if (month) *month = tm.tm_mon + 1;
    if (day) *day = tm.tm_mday;
    if (hour) *hour = tm.tm_hour;
    if (minute) *minute = tm.tm_min;
    if (second) *second = tm.tm_sec;
}

void DateToday(int* day, int* month, int* year) { CalendarParts(time(nullptr), 1, year, month, day, nullptr, nullptr, nullptr); }

void TimeNow(int* hour, int* minute, int* second) {
    CalendarParts(time(nullptr), 1, nullptr, nullptr, nullptr, hour, minute, second);
}

void LocalTimeParts(int* year, int* month, int* day, int* hour, int* minute, int* second) {
    CalendarParts(time(nullptr), 1, year, month, day, hour, minute, second);
}

void SystemTimeParts(int* year, int* month, int* day, int* hour, int* minute, int* second) {
    CalendarParts(time(nullptr), 0, year, month, day, hour, minute, second);
}

// ---- GPS time -----------------------------------------------------------------

int GpsDayOfWeek(int day, int month, int year) { return (JulianDay(day, month, year) - kGpsEpochDay) % 7; }

// Start of the date's week in adjusted GPS time. The week seconds, if given, correct a date that
// lies just across the week's border: a Sunday date with seconds from Saturday (s = 6, weekday =
// 0) belongs to the week before, and a Saturday date with seconds from Sunday to the next.
double GpsWeekStart(int day, int month, int year, const double* weekSeconds) {
    const int d = JulianDay(day, month, year) - kGpsEpochDay;
    int week = d / 7;
    const int weekday = d % 7;
    if (weekSeconds) {
        const double days = std::trunc(*weekSeconds / 86400.0);
        if (days >= 0 && days <= 6) {
            const int s = int(days);
            if (s + 3 < weekday)
                ++week;
            else if (weekday < s - 3)
                --week;
        }
    }
    return kWeek * week - kAdjust;
}

double GpsWeekSeconds(double t, int adjusted) {
    const double u = adjusted ? t : t - kAdjust;
    // 1000000000 is 1653 weeks and 265600 seconds, so adding 265600 lines adjusted time up with
    // the start of a week.
    return positiveRemainder(u + 265600.0, kWeek);
}

double UnixToAdjustedGps(double unixTime) {
    const double g = unixTime - kUnixGpsEpoch;
    // Searched from the latest entry down, so the first hit counts all leap seconds so far. Entry
    // i already contains i of them, which Unix time lacks: for 1483228800, g is 1167264000, equal
    // to 1167264017 - 17, and 18 seconds are added.
    for (int i = kLeapCount - 1; i >= 0; --i)
        if (g >= kLeapSeconds[i] - i) return g + (i + 1) - kAdjust;
    return g - kAdjust;
}

// Moves the seconds by a week if they lie more than half a week from the reference, so times stay
// in sequence over the week's end: 100 with reference 604000 becomes 604900.
double WeekSecondsToTime(double weekStart, double reference, double seconds) {
    if (seconds < reference - kWeek / 2)
        seconds += kWeek;
    else if (seconds > reference + kWeek / 2)
        seconds -= kWeek;
    return weekStart + seconds;
}

// Week seconds don't tell the week, so they return 0 and leave the outputs alone. Of the rest,
// values below 1000000000 are taken as adjusted time.
int GpsToDate(int* day, int* month, int* year, double t) {
    if (isWeekSeconds(t)) return 0;
    splitDayNumber(day, month, year, t < kAdjust ? t + kAdjust : t);
    return 1;
}

double GpsTimeOfDay(int* hour, int* minute, int* second, double t) {
    double seconds = t;
    if (!isWeekSeconds(t)) seconds = positiveRemainder(t < kAdjust ? t + kAdjust : t, 86400.0);
    return splitDaySeconds(hour, minute, second, seconds);
}

// For callers that know the scale: it also takes values between 0 and 604800, which GpsToDate
// refuses.
void AdjustedGpsToDate(int* day, int* month, int* year, double adjustedGps) {
    splitDayNumber(day, month, year, adjustedGps + kAdjust);
}

double AdjustedGpsTimeOfDay(int* hour, int* minute, int* second, double adjustedGps) {
    return splitDaySeconds(hour, minute, second, positiveRemainder(adjustedGps + kAdjust, 86400.0));
}

double TimeConvert(double t, int from, int to, int day, int month, int year, double extra) {
    // Seconds of the day first become week seconds: 3600 on Tuesday, 8 January 1980, gives 2 *
    // 86400 + 3600 = 176400. A pair of scales without a branch below returns the value as it is.
    if (from == kTimeDaySecondsOffset || from == kTimeDaySeconds) {
        t += GpsDayOfWeek(day, month, year) * 86400.0;
        if (from == kTimeDaySecondsOffset) t += extra;
        from = kTimeWeekSeconds;
    }
    switch (from) {
        case kTimeWeekSecondsOffset:
            t += extra;
            [[fallthrough]];
        case kTimeWeekSeconds:
            // The time goes along so that a date on the other side of the week's border still
            // finds the right week.
            if (to == kTimeAdjustedGps) return GpsWeekStart(day, month, year, &t) + t;
            if (to == kTimeGps) return GpsWeekStart(day, month, year, &t) + t + kAdjust;
            return t;
        case kTimeAdjustedGps:
            if (to == kTimeWeekSeconds) return GpsWeekSeconds(t, 1);
            if (to == kTimeGps) return t + kAdjust;
            return t;
        case kTimeGps:
            if (to == kTimeWeekSeconds) return GpsWeekSeconds(t - kAdjust, 1);
            if (to == kTimeAdjustedGps) return t - kAdjust;
            return t;
        case kTimeUnix:
            if (to == kTimeWeekSeconds) return GpsWeekSeconds(UnixToAdjustedGps(t), 1);
            if (to == kTimeAdjustedGps) return UnixToAdjustedGps(t);
            if (to == kTimeGps) return UnixToAdjustedGps(t) + kAdjust;
            return t;
        default:
            return t;
    }
}

int TimeConvertText(wchar_t* text, double t, int from, int to, int day, int month, int year, double extra) {
    return StrFormat(text, 199, L"%.0f -> %.0f", t, TimeConvert(t, from, to, day, month, year, extra));
}

// The array functions change the values in place and do nothing for a null array or a count below
// 1.
void TimesWeekSecondsToTime(double* values, int count, double weekStart, double reference) {
    for (int i = 0; values && i < count; ++i) values[i] = WeekSecondsToTime(weekStart, reference, values[i]);
}

void TimesToWeekSeconds(double* values, int count, int adjusted) {
    for (int i = 0; values && i < count; ++i) values[i] = GpsWeekSeconds(values[i], adjusted);
}

void TimesUnixToAdjustedGps(double* values, int count) {
    for (int i = 0; values && i < count; ++i) values[i] = UnixToAdjustedGps(values[i]);
}

void TimesUnixToWeekSeconds(double* values, int count) {
    for (int i = 0; values && i < count; ++i) values[i] = GpsWeekSeconds(UnixToAdjustedGps(values[i]), 1);
}

int TimesAddOffset(double* values, int count, double offset) {
    for (int i = 0; values && i < count; ++i) values[i] += offset;
    return count;
}

// ---- timer --------------------------------------------------------------------

namespace {
// Read once; a function-local static is initialised exactly once even when many
// threads ask at the same time.
int64_t counterFrequency() {
    static const int64_t frequency = plat::perfFrequency();
    return frequency;
}
}  // namespace

int64_t TimerNow() { return plat::perfCounter(); }

// Expects a difference of two TimerNow values. A frequency of 0 gives 0 instead of a division by
// zero.
double TimerSeconds(int64_t ticks) {
    const int64_t frequency = counterFrequency();
    return frequency ? double(ticks) / double(frequency) : 0.0;
}

int64_t TimerTicks(double seconds) {
    const int64_t frequency = counterFrequency();
    return frequency ? RoundInt64(seconds * double(frequency)) : 0;
}
