/*
 * Turns Earth-centred coordinates into plane coordinates and height in one of 14 zones.
 * projectZone picks the zone, cartesianToGeodetic finds latitude, longitude and height on its
 * ellipsoid, and projectTransverseMercator maps the angles to the plane. Each look-up through
 * projectionZone first makes sure the shared table is filled. An entry gets its defining values
 * first and its derived constants last, because the projection works from the derived ones. Angles
 * passed between the steps are in radians.
 */
#include "engine/base/tm_zones.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace kxr {
namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84InverseFlattening = 298.257223563;

ProjectionZone gZones[kProjectionZoneCount];
// Kept beside the once flag because buildProjectionZones can also be called directly;
// ensureProjectionZones then sees the finished table and does not write it again.
std::atomic<bool> gZonesBuilt{false};
std::once_flag gZonesOnce;

}  // namespace

// Needs the axis, flattening, scale and origin fields set beforehand, and must run again if one of
// them changes. The scale factor goes into scaledAxis and the arc constants here, so the
// projection does not apply it a second time.
void deriveProjectionConstants(ProjectionZone& z) {
    if (z.kind != 0) return;
    const double a = z.semiMajorAxis;
    const double b = (1.0 - 1.0 / z.inverseFlattening) * a;
    z.eccentricitySquared = (a * a - b * b) / (a * a);
    z.oneMinusE2 = 1.0 - z.eccentricitySquared;
    z.centralMeridianRad = z.centralMeridian * kDegree;
    z.originLatitudeRad = z.originLatitude * kDegree;
    z.scaledAxis = a * z.scaleFactor;
    // n is the third flattening; the arc constants are series in it that later multiply the
    // latitude difference and the sines of one, two and three times that difference.
    const double n = (a - b) / (a + b), n2 = n * n, n3 = n2 * n;
    const double B = b * z.scaleFactor;
    z.arc1 = B * (1.0 + n + 1.25 * (n2 + n3));
    z.arc2 = B * (3.0 * (n + n2) + 2.625 * n3);
    z.arc3 = B * 1.875 * (n2 + n3);
    z.arc4 = B * 1.4583333333333333 * n3;
}

void initProjectionZone(ProjectionZone& z, int zoneNumber) {
    z = ProjectionZone{};
    if (zoneNumber == 35) {
        snprintf(z.name, sizeof z.name, "ETRS89-TM35FIN");
        z.epsgCode = 3067;
        z.centralMeridian = 27.0;
        z.scaleFactor = 0.9996;
    } else {
        snprintf(z.name, sizeof z.name, "ETRS89-GK%02dFIN", zoneNumber);
        // For the GK zones both code and meridian follow from the number: zone 24 gets 3131 and 24
        // degrees east.
        z.epsgCode = zoneNumber + 3107;
        z.centralMeridian = zoneNumber;
        z.scaleFactor = 1.0;
    }
    z.kind = 0;
    z.semiMajorAxis = kWgs84A;
    z.inverseFlattening = kWgs84InverseFlattening;
    z.originLatitude = 0.0;
    z.falseNorthing = 0.0;
    z.falseEasting = 500000.0;
    deriveProjectionConstants(z);
}

void buildProjectionZones() {
    // GK19 lands in slot 0, GK24 in 5 and GK31 in 12, which leaves slot 13 for TM35FIN.
    for (int n = 19; n <= 31; ++n) initProjectionZone(gZones[n - 19], n);
    initProjectionZone(gZones[kZoneIndexTm35], 35);
    // Set only after the last entry is complete, so a reader that sees true finds a filled table.
    gZonesBuilt.store(true);
}

bool projectionZonesBuilt() { return gZonesBuilt.load(); }

void ensureProjectionZones() {
    std::call_once(gZonesOnce, [] {
        if (!gZonesBuilt.load()) buildProjectionZones();
    });
}

const ProjectionZone& projectionZone(int index) {
    ensureProjectionZones();
    // An index outside the table yields the first or last zone, never a read past the array.
    return gZones[std::clamp(index, 0, kProjectionZoneCount - 1)];
}

void cartesianToGeodetic(double* latitude, double* longitude, double* height, const Point3Dd& point,
                         const ProjectionZone& zone) {
    const double a = zone.semiMajorAxis;
    const double b = (1.0 - 1.0 / zone.inverseFlattening) * a;
    const double e2 = zone.eccentricitySquared;
    const double X = point.x, Y = point.y, Z = point.z;
    const double p = std::sqrt(X * X + Y * Y);
    // Starting angle for the single step, the reduced latitude. atan2 avoids a division by p,
    // which is 0 on the Earth's axis.
    const double theta = std::atan2(Z * a, p * b);
    // Cubes of sine and cosine taken from the triple-angle identities, sin 3x = 3 sin x - 4 sin^3
    // x and its cosine twin.
    const double sin3 = (3.0 * std::sin(theta) - std::sin(3.0 * theta)) / 4.0;
    const double cos3 = (3.0 * std::cos(theta) + std::cos(3.0 * theta)) / 4.0;
    // The two quotients multiply to (a^2 - b^2) / b^2, the second eccentricity squared.
    const double phi = std::atan2(Z + ((a - b) / b) * ((a + b) / b) * b * sin3, p - e2 * a * cos3);
    const double sin2phi = (1.0 - std::cos(2.0 * phi)) / 2.0;
    *latitude = phi;
    *longitude = std::atan2(Y, X);
    *height = p / std::cos(phi) - a / std::sqrt(1.0 - e2 * sin2phi);
}

void projectTransverseMercator(double* northing, Point3Dd& point, double phi, double lambda, const ProjectionZone& z) {
    const double s = std::sin(phi), c = std::cos(phi);
    // Close to a pole the quotient would divide by almost nothing, so the library tangent is used
    // there.
    const double t = std::fabs(c) > 0.000001 ? s / c : std::tan(phi);
    const double t2 = t * t, t4 = t2 * t2;
    const double e2 = z.eccentricitySquared;
    const double w = 1.0 - e2 * s * s;
    const double nu = z.scaledAxis / std::sqrt(w);
    const double nuOverRho = w / (1.0 - e2);
    const double eta2 = nuOverRho - 1.0;
    const double dPhi = phi - z.originLatitudeRad, sPhi = phi + z.originLatitudeRad;
    // The difference is not wrapped to a half turn, so lambda has to be given in the same turn as
    // the central meridian.
    const double L = lambda - z.centralMeridianRad;
    const double L2 = L * L, L3 = L2 * L, L4 = L2 * L2, L5 = L4 * L, L6 = L4 * L2;
    const double c3 = c * c * c, c5 = c3 * c * c;
    // Scaled meridian arc from the origin latitude to phi; it is 0 when the two are equal.
    const double M = z.arc1 * dPhi - z.arc2 * std::sin(dPhi) * std::cos(sPhi) +
                     z.arc3 * std::sin(2.0 * dPhi) * std::cos(2.0 * sPhi) -
                     z.arc4 * std::sin(3.0 * dPhi) * std::cos(3.0 * sPhi);
    *northing = M + z.falseNorthing + (nu / 2.0) * s * c * L2 + (nu / 24.0) * s * c3 * (5.0 - t2 + 9.0 * eta2) * L4 +
                (nu / 720.0) * s * c5 * (61.0 - 58.0 * t2 + t4) * L6;
    // Only odd powers of L occur, so a point on the central meridian gets exactly the false
    // easting and points mirrored about it lie equally far to either side. The northing has even
    // powers and is the same for both.
    point.x = z.falseEasting + nu * c * L + (nu / 6.0) * c3 * (nuOverRho - t2) * L3 +
              (nu / 120.0) * c5 * (5.0 - 18.0 * t2 + t4 + 14.0 * eta2 - 58.0 * t2 * eta2) * L5;
}

int projectZone(Point3Dd& point, int zoneNumber) {
    // Zone 24 becomes index 5; 35 gives 16, which is limited to 13, the TM35FIN slot.
    const ProjectionZone& zone = projectionZone(std::min(std::max(zoneNumber - 19, 0), kProjectionZoneCount - 1));
    double phi = 0, lambda = 0, h = 0;
    cartesianToGeodetic(&phi, &lambda, &h, point, zone);
    // The height may replace z only now, after the conversion has read all three Earth-centred
    // coordinates.
    point.z = h;
    double northing = 0;
    projectTransverseMercator(&northing, point, phi, lambda, zone);
    point.y = northing;
    return 1;
}

}  // namespace kxr
