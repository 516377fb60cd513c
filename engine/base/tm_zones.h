// Transverse Mercator zones of the Finnish ETRS89 systems: GK19FIN to GK31FIN and
// TM35FIN, and the conversion of an Earth-centred point into a zone's easting,
// northing and ellipsoidal height. The projection is the series form published by
// the Ordnance Survey (meridian arc to n^3, easting to L^5, northing to L^6).
#pragma once

#include "engine/base/point_types.h"

namespace kxr {

struct ProjectionZone {
    char name[41] = {};
    int32_t kind = 0;  // 0: transverse Mercator
    int32_t epsgCode = 0;
    double semiMajorAxis = 0;
    double inverseFlattening = 0;
    double originLatitude = 0;   // degrees
    double centralMeridian = 0;  // degrees east
    double falseNorthing = 0;
    double falseEasting = 0;
    double scaleFactor = 0;
    // Derived by deriveProjectionConstants.
    double eccentricitySquared = 0;
    double oneMinusE2 = 0;
    double centralMeridianRad = 0;
    double originLatitudeRad = 0;
    double scaledAxis = 0;
    double arc1 = 0, arc2 = 0, arc3 = 0, arc4 = 0;
};

constexpr int kProjectionZoneCount = 14;
constexpr int kZoneIndexGk24 = 5;
constexpr int kZoneIndexTm35 = 13;

// The table, built on first use (ensureProjectionZones) and never changed after.
const ProjectionZone& projectionZone(int index);
void buildProjectionZones();
bool projectionZonesBuilt();
void ensureProjectionZones();

// Fills one entry: GKn for n = 19..31, TM35FIN for 35.
void initProjectionZone(ProjectionZone& zone, int zoneNumber);
void deriveProjectionConstants(ProjectionZone& zone);

// Bowring's formula, one step, on the zone's ellipsoid.
void cartesianToGeodetic(double* latitude, double* longitude, double* height, const Point3Dd& point,
                         const ProjectionZone& zone);
// Writes the northing through northing and the easting into point.x.
void projectTransverseMercator(double* northing, Point3Dd& point, double latitude, double longitude,
                               const ProjectionZone& zone);
// Converts an Earth-centred point in place into easting (x), northing (y) and
// ellipsoidal height (z) of a zone: up to 19 GK19, 20..31 that GK zone, 32 and
// above TM35FIN. Returns 1.
int projectZone(Point3Dd& point, int zoneNumber);

}  // namespace kxr
