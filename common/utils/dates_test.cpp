/*
 * These tests pin down the date, GPS time and timer functions by comparing them with fixed numbers
 * worked out by hand. Calendar results are checked against known day numbers, and time scales
 * against leap-second edges and week boundaries. The clock and timer tests can't know the exact
 * value, so they check ranges and consistency instead. Most time comparisons are exact, which
 * works because whole seconds of this size are held in a double without rounding.
 */
#include "common/utils/dates.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(DateTest, JulianDaysBothWays) {
    struct Case {
        // The two-digit years probe both ends of the century rule: 79 becomes 2079, while 80 and
        // 99 become 1980 and 1999. Year 1850 lies below 1900 and gives 0.
        int day, month, year, number;
    } cases[] = {
        {1, 1, 2000, 2451545}, {1, 1, 0, 2451545},   {6, 1, 1980, 2444245}, {6, 1, 80, 2444245},
        {1, 1, 1850, 0},       {29, 2, 2024, 2460370}, {31, 12, 79, 2480764}, {1, 1, 99, 2451180},
    };
    for (const Case& c : cases) EXPECT_EQ(JulianDay(c.day, c.month, c.year), c.number) << c.day << "." << c.month << "." << c.year;

    int d = -1, m = -1, y = -1;
    JulianDayToDate(&d, &m, &y, 2460370);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(y, 2024);
    // 2299603 is one day below the lowest supported day number, so all three outputs must be
    // overwritten with 0; the sum detects leftovers from the date before.
    JulianDayToDate(&d, &m, &y, 2299603);
    EXPECT_EQ(d + m + y, 0);
    JulianDayToDate(&d, &m, &y, 2299604);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(y, 1584);
}

TEST(DateTest, MonthAndYearLengths) {
    EXPECT_EQ(MonthLength(JulianDay(1, 2, 2024)), 29);
    EXPECT_EQ(MonthLength(JulianDay(1, 2, 2023)), 28);
    // The result depends on the day passed in and not on the month alone: 31 January is expected
    // to give 30, although January has 31 days.
    EXPECT_EQ(MonthLength(JulianDay(31, 1, 2023)), 30);
    EXPECT_EQ(MonthLength(JulianDay(1, 4, 2023)), 30);
    EXPECT_EQ(MonthLength(JulianDay(1, 12, 2023)), 31);
    EXPECT_EQ(YearLength(JulianDay(1, 1, 2024)), 366);
    // The year is counted from the given date, so starting at 1 March 2023 it takes in 29 February
    // 2024 and has 366 days.
    EXPECT_EQ(YearLength(JulianDay(1, 3, 2023)), 366);
    EXPECT_EQ(YearLength(JulianDay(1, 1, 2023)), 365);
}

TEST(DateTest, TextsNamesAndValidity) {
    wchar_t text[20];
    EXPECT_EQ(DateText(text, 2451545), 10);
    EXPECT_STREQ(text, L"01.01.2000");
    EXPECT_EQ(DateText(text, 0), 0);
    EXPECT_STREQ(text, L"");
    EXPECT_EQ(DateParse(L"24.12.2023"), JulianDay(24, 12, 2023));
    EXPECT_EQ(DateParse(L"24/12/23"), JulianDay(24, 12, 2023));
    EXPECT_EQ(DateParse(L"1-2-1850"), 0);

    EXPECT_EQ(DateValid(29, 2, 2023), 0);
    EXPECT_EQ(DateValid(29, 2, 2024), 1);
    EXPECT_EQ(DateValid(31, 4, 2024), 0);
    EXPECT_EQ(DateValid(1, 1, 1979), 0);
    EXPECT_EQ(DateValid(1, 13, 2000), 0);

    // Three letters and the terminator fill this buffer exactly.
    wchar_t name[4];
    MonthName(name, 1);
    EXPECT_STREQ(name, L"Jan");
    MonthName(name, 12);
    EXPECT_STREQ(name, L"Dec");
    MonthName(name, 13);
    EXPECT_STREQ(name, L"");
    DayName(name, 0);
    EXPECT_STREQ(name, L"Sun");
    DayName(name, 6);
    EXPECT_STREQ(name, L"Sat");
    DayName(name, 7);
    EXPECT_STREQ(name, L"");
}

TEST(DateTest, ClockReadsAreInRange) {
    int d, m, y, h, mi, s;
    DateToday(&d, &m, &y);
    EXPECT_EQ(DateValid(d, m, y), 1);
    TimeNow(&h, &mi, &s);
    // Second 60 is accepted because a clock may report a leap second.
    EXPECT_TRUE(h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s <= 60);
    // The null arguments check that each output can be left out on its own.
    SystemTimeParts(&y, nullptr, nullptr, &h, nullptr, nullptr);
    EXPECT_GE(y, 2024);
    LocalTimeParts(nullptr, &m, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(m >= 1 && m <= 12);
}

TEST(GpsTimeTest, LeapSecondsIncludeTheLastTwo) {
    struct Case {
        // Expected values are Unix time minus 315964800, plus the leap seconds so far, minus
        // 1,000,000,000. For 1700000000 that is 1384035200 + 18 - 1000000000 = 384035218.
        double unix, adjusted;
    } cases[] = {
        {1700000000, 384035218},                   // 2023: 18 leap seconds
        {315964800, -1000000000},                  // the GPS epoch itself
        {362793600, 46828800 + 1 - 1000000000.0},  // 1 July 1981: the first leap second
        {1435708799, 1119743999 + 16 - 1000000000.0},  // just before 1 July 2015
        {1435708800, 1119744000 + 17 - 1000000000.0},
        {1483228799, 1167263999 + 17 - 1000000000.0},  // just before 1 January 2017
        {1483228800, 1167264000 + 18 - 1000000000.0},
    };
    for (const Case& c : cases) EXPECT_EQ(UnixToAdjustedGps(c.unix), c.adjusted) << c.unix;
    // 1384035218 is 2288 whole weeks (1383782400 s) plus 252818 s.
    EXPECT_EQ(GpsWeekSeconds(UnixToAdjustedGps(1700000000), 1), 252818);
    EXPECT_EQ(TimeConvert(1700000000, kTimeUnix, kTimeWeekSeconds, 0, 0, 0, 0), 252818);
    EXPECT_EQ(TimeConvert(1700000000, kTimeUnix, kTimeGps, 0, 0, 0, 0), 1384035218);
    double values[] = {1700000000, 1700000001};
    TimesUnixToWeekSeconds(values, 2);
    EXPECT_EQ(values[0], 252818);
    EXPECT_EQ(values[1], 252819);
}

TEST(GpsTimeTest, WeeksAndWeekSeconds) {
    EXPECT_EQ(GpsDayOfWeek(6, 1, 1980), 0);
    EXPECT_EQ(GpsDayOfWeek(12, 1, 1980), 6);
    const double sundayStamp = 3600;
    // 12 January 1980 is a Saturday, but a stamp of 3600 s lies early on a Sunday, so the result
    // moves on to the next week, 604800 s after the epoch.
    EXPECT_EQ(GpsWeekStart(12, 1, 1980, &sundayStamp), 604800 - 1000000000.0);
    EXPECT_EQ(GpsWeekStart(12, 1, 1980, nullptr), -1000000000.0);
    const double saturdayStamp = 6 * 86400 + 10;
    EXPECT_EQ(GpsWeekStart(13, 1, 1980, &saturdayStamp), -1000000000.0);  // Sunday, stamp of the week before

    const double w = 5000.0 * 604800;
    // 100 s after a reference of 604000 s means the week has rolled over, giving 604800 + 100 =
    // 604900. The next line is the reverse case, which lands in the week before.
    EXPECT_EQ(WeekSecondsToTime(w, 604000, 100), w + 604900);
    EXPECT_EQ(WeekSecondsToTime(w, 100, 604000), w + 604000 - 604800);
    EXPECT_EQ(WeekSecondsToTime(w, 1000, 2000), w + 2000);

    // Adjusted 0 is GPS 1000000000, which is 1653 weeks (999734400 s) plus 265600 s. Going back
    // 265601 s therefore ends on the last second of the previous week, 604799.
    EXPECT_EQ(GpsWeekSeconds(0, 1), 265600);
    EXPECT_EQ(GpsWeekSeconds(1000000000, 0), 265600);
    EXPECT_EQ(GpsWeekSeconds(-265601, 1), 604799);
}

TEST(GpsTimeTest, DatesAndTimesOfDay) {
    int d = 0, m = 0, y = 0;
    // A value this small is taken as seconds of week, which carry no date, so the outputs stay
    // untouched.
    EXPECT_EQ(GpsToDate(&d, &m, &y, 100000), 0);  // seconds of week
    EXPECT_EQ(d, 0);
    // 384035218 adjusted = GPS 1384035218 s after 6 January 1980 = 16019 days.
    EXPECT_EQ(GpsToDate(&d, &m, &y, 384035218), 1);
    EXPECT_EQ(d, 14);
    EXPECT_EQ(m, 11);
    EXPECT_EQ(y, 2023);
    EXPECT_EQ(GpsToDate(&d, &m, &y, 1384035218), 1);
    EXPECT_EQ(d, 14);
    AdjustedGpsToDate(&d, &m, &y, -1000000000.0 + 86400 * 7);
    EXPECT_EQ(d, 13);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(y, 1980);

    int h = -1, mi = -1, s = -1;
    // Seconds of week are not reduced to one day: 100000.25 s is 27 h (97200 s), 46 min (2760 s)
    // and 40.25 s.
    EXPECT_DOUBLE_EQ(GpsTimeOfDay(&h, &mi, nullptr, 100000.25), 40.25);
    EXPECT_EQ(h, 27);
    EXPECT_EQ(mi, 46);
    // With a seconds output the remaining 40.6 s are rounded to 41 and nothing is returned as a
    // remainder.
    EXPECT_EQ(GpsTimeOfDay(&h, &mi, &s, 100000.6), 0.0);
    EXPECT_EQ(s, 41);
    // 1384035218 mod 86400 = 80018 s = 22:13:38.
    GpsTimeOfDay(&h, &mi, &s, 1384035218);
    EXPECT_EQ(h * 10000 + mi * 100 + s, 221338);
    AdjustedGpsTimeOfDay(&h, &mi, &s, 384035218);
    EXPECT_EQ(h * 10000 + mi * 100 + s, 221338);
}

TEST(GpsTimeTest, ConversionTable) {
    // Tuesday 14 November 2023: GPS week 2288 starts on Sunday 12 November.
    const double weekStart = 2288 * 604800.0 - 1000000000.0;
    const double gpsWeekStart = weekStart + 1000000000.0;
    // The date passed for each row is a Tuesday, so seconds of day gain 2 * 86400 s. The rows with
    // target kTimeUnix or source 9 show that the value is not converted, though an offset is still
    // added: 200000 + 5 stays 200005.
    struct Case {
        double t;
        int from, to;
        double extra, expected;
    } cases[] = {
        {200000, kTimeWeekSeconds, kTimeAdjustedGps, 0, weekStart + 200000},
        {200000, kTimeWeekSeconds, kTimeGps, 0, gpsWeekStart + 200000},
        {3600, kTimeDaySeconds, kTimeAdjustedGps, 0, weekStart + 2 * 86400 + 3600},
        {3600, kTimeDaySecondsOffset, kTimeGps, 10, gpsWeekStart + 2 * 86400 + 3610},
        {3600, kTimeDaySeconds, kTimeWeekSeconds, 0, 2 * 86400 + 3600},
        {200000, kTimeWeekSecondsOffset, kTimeAdjustedGps, 5, weekStart + 200005},
        {200000, kTimeWeekSecondsOffset, kTimeUnix, 5, 200005},
        {weekStart + 77, kTimeAdjustedGps, kTimeWeekSeconds, 0, 77},
        {weekStart + 77, kTimeAdjustedGps, kTimeGps, 0, gpsWeekStart + 77},
        {gpsWeekStart + 77, kTimeGps, kTimeWeekSeconds, 0, 77},
        {gpsWeekStart + 77, kTimeGps, kTimeAdjustedGps, 0, weekStart + 77},
        {123, kTimeGps, kTimeUnix, 0, 123},
        {123, 9, kTimeGps, 0, 123},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TimeConvert(c.t, c.from, c.to, 14, 11, 2023, c.extra), c.expected)
            << c.from << " -> " << c.to;

    wchar_t text[199];
    TimeConvertText(text, 1700000000, kTimeUnix, kTimeAdjustedGps, 0, 0, 0, 0);
    EXPECT_STREQ(text, L"1700000000 -> 384035218");
}

TEST(GpsTimeTest, ArrayOperations) {
    double values[] = {1, 2, 3};
    EXPECT_EQ(TimesAddOffset(values, 3, 0.5), 3);
    EXPECT_EQ(values[2], 3.5);
    // A null array and a count of 0 must both be harmless; values[0] staying 1.5 proves that the
    // 100 was not added.
    TimesAddOffset(nullptr, 3, 1);
    TimesAddOffset(values, 0, 100);
    EXPECT_EQ(values[0], 1.5);
    double adjusted[] = {-1000000000.0 + 10};
    TimesToWeekSeconds(adjusted, 1, 1);
    EXPECT_EQ(adjusted[0], 10);
    double weeks[] = {100, 604000};
    TimesWeekSecondsToTime(weeks, 2, 0, 604000);
    EXPECT_EQ(weeks[0], 604900);
    EXPECT_EQ(weeks[1], 604000);
    double unix[] = {1700000000};
    TimesUnixToAdjustedGps(unix, 1);
    EXPECT_EQ(unix[0], 384035218);
}

TEST(TimerTest, TicksAndSecondsAgree) {
    const int64_t a = TimerNow();
    const int64_t b = TimerNow();
    // Two reads may fall on the same tick, so equality is allowed.
    EXPECT_GE(b, a);
    const int64_t perSecond = TimerTicks(1.0);
    EXPECT_GT(perSecond, 0);
    EXPECT_DOUBLE_EQ(TimerSeconds(perSecond), 1.0);
    EXPECT_EQ(TimerTicks(-0.5), -TimerTicks(0.5));
}
