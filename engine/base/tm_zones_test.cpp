/*
 * Checks the zone table and the projection in three ways: literal zone parameters, points whose
 * result is known from geometry, and tabulated reference coordinates. The first two tests use the
 * zone functions directly, while the reference tests enter through kxrTransformation and
 * kxrTransformEnu2EtrsGk. No setup is needed, since looking up a zone builds the table.
 */
#include "engine/base/tm_zones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/base/kxreng_transform.h"

namespace kxr {
namespace {

constexpr double kDeg = 0.017453292519943295;

TEST(ProjectionZonesTest, ZoneNumbersSelectTheirEntries) {
    struct Case {
        int number;
        const char* name;
        int epsg;
        double meridian;
        double scale;
    };
    // 0 and 99 lie beyond both ends of the range, and 32 is the first number past the GK zones;
    // they must fall to GK19 and TM35FIN.
    const Case cases[] = {
        {0, "ETRS89-GK19FIN", 3126, 19, 1.0},   {19, "ETRS89-GK19FIN", 3126, 19, 1.0},
        {24, "ETRS89-GK24FIN", 3131, 24, 1.0},  {31, "ETRS89-GK31FIN", 3138, 31, 1.0},
        {32, "ETRS89-TM35FIN", 3067, 27, 0.9996}, {35, "ETRS89-TM35FIN", 3067, 27, 0.9996},
        {99, "ETRS89-TM35FIN", 3067, 27, 0.9996},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Repeats the index arithmetic of projectZone, so the entry inspected is the one the
        // conversion below uses.
        const ProjectionZone& zone = projectionZone(std::min(std::max(c.number - 19, 0), kProjectionZoneCount - 1));
        EXPECT_STREQ(zone.name, c.name);
        EXPECT_EQ(zone.epsgCode, c.epsg);
        EXPECT_EQ(zone.centralMeridian, c.meridian);
        EXPECT_EQ(zone.scaleFactor, c.scale);
        EXPECT_EQ(zone.falseEasting, 500000.0);
        EXPECT_EQ(zone.inverseFlattening, 298.257223563);

        // A point on the zone's central meridian has easting 500 000 m exactly.
        const double lat = 62 * kDeg, lon = c.meridian * kDeg, a = 6378137.0, e2 = zone.eccentricitySquared;
        // Radius of curvature in the prime vertical at 62 degrees north. With it the next line
        // places a point exactly on the ellipsoid, on the zone's meridian, so the height must come
        // back as 0.
        const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
        Point3Dd p{n * std::cos(lat) * std::cos(lon), n * std::cos(lat) * std::sin(lon), n * (1 - e2) * std::sin(lat)};
        EXPECT_EQ(projectZone(p, c.number), 1);
        // The tolerance covers rounding on the way through Earth-centred coordinates; the easting
        // terms themselves vanish on the meridian.
        EXPECT_NEAR(p.x, 500000.0, 1e-6);
        EXPECT_NEAR(p.z, 0.0, 1e-6);
    }
    EXPECT_TRUE(projectionZonesBuilt());
}

TEST(ProjectionZonesTest, PoleFallsBackToTheTangentFunction) {
    const ProjectionZone& zone = projectionZone(kZoneIndexTm35);
    Point3Dd p{};
    double northing = 0;
    // The cosine of 90 degrees is far below the 0.000001 limit, so this takes the std::tan branch.
    // The tangent is huge, but the powers of the cosine must keep the northing finite and the
    // easting at its false origin. p is only written to, so its zeros do not matter.
    projectTransverseMercator(&northing, p, 90 * kDeg, 27 * kDeg, zone);
    EXPECT_TRUE(std::isfinite(northing));
    EXPECT_NEAR(p.x, 500000.0, 1e-3);
}

// Reference values from PROJ 9 (cs2cs and cct, +proj=tmerc +ellps=WGS84), within
// five degrees of the central meridian.
TEST(ProjectionZonesTest, Tm35finMatchesProjWithinOneMillimetre) {
    struct Case {
        double lon, lat, easting, northing;
    };
    // The rows for 22 and 32 degrees mirror each other about the meridian at 27: their eastings
    // add up to 1 000 000 and their northings are equal.
    const Case cases[] = {
        {27, 60, 500000.000000, 6651411.190363},
        {22, 60, 221288.770248, 6661953.040545},
        {32, 60, 778711.229752, 6661953.040545},
        {24.5, 62.25, 370154.337367, 6904538.462161},
        {29.75, 65.5, 627219.806122, 7266959.340608},
        {23, 69.9, 346678.789044, 7759749.941891},
        {31.99, 59.7, 780672.209058, 6628564.277048},
        {26.123456, 61.987654, 454071.427989, 6873114.963547},
        {22.0001, 70.05, 309790.244176, 7779256.397350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon);
        Point3Dd out{};
        // The call takes latitude before longitude, the reverse of the table's columns.
        kxrTransformation(&out, c.lat * kDeg, c.lon * kDeg, 125.0);
        EXPECT_NEAR(out.x, c.easting, 0.001);
        EXPECT_NEAR(out.y, c.northing, 0.001);
        // Compared exactly, because the height is expected to pass through without any arithmetic
        // that could round it.
        EXPECT_EQ(out.z, 125.0);
    }
}

TEST(ProjectionZonesTest, EnuToGk24MatchesProjWithinOneMillimetre) {
    struct Case {
        double east, north, up;
        double easting, northing, height;
    };
    // Local origin 60.2 N, 24.9 E, 30 m.
    const Case cases[] = {
        {100, -200, 5, 550018.254088, 6676497.198588, 35.003915},
        {0, 0, 0, 549915.534686, 6676695.821937, 30.000000},
        {-1500.5, 2500.25, -12, 548381.049268, 6679175.450724, 18.665683},
        {150000, -80000, 40, 700979.979214, 6598735.810072, 2330.326974},
        {-250000, 300000, 0, 296168.344058, 6972963.038432, 11953.683843},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.east << " " << c.north << " " << c.up);
        glm::dvec3 p(c.east, c.north, c.up);
        // p is converted in place: local metres go in, and easting, northing and height come out.
        kxrTransformEnu2EtrsGk(&p, 60.2 * kDeg, 24.9 * kDeg, 30.0);
        EXPECT_NEAR(p.x, c.easting, 0.001);
        EXPECT_NEAR(p.y, c.northing, 0.001);
        EXPECT_NEAR(p.z, c.height, 0.001);
    }
}

}  // namespace
}  // namespace kxr
