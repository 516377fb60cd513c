/*
 * Fits a similarity transformation to two point files, keeps one process-wide transformation for
 * callers, and converts geodetic positions to projected coordinates. The fit takes the scale from
 * point distances, then the centroids, then searches for the rotation on ever finer grids, so each
 * stage works on the output of the one before. It returns its result to the caller and does not
 * store it as the process-wide transformation. Progress and residuals go to the log along the way.
 * The exported functions at the end wrap these steps and skip null outputs.
 */
#include "engine/base/coord_transform.h"

#include <atomic>
#include <cmath>
#include <cwchar>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <vector>

#include "engine/base/kxreng_transform.h"
#include "engine/base/tm_zones.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kxr {
namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Guards gFixed. The whole record is copied under the lock, so a reader cannot get the scale of
// one transformation with the rotation of another.
std::mutex gFixedMutex;
FixedTransformation gFixed;  // the identity (scale 1) from the start

// The fit reports on standard output with the stream's formatting: default
// notation until the fit switches to fixed notation with three decimals, which
// then stays for every later report.
std::atomic<bool> gFixedNotation{false};

// Collects one message and writes it in the destructor. Used as a temporary, it lives to the end
// of the statement, so each statement makes one log write; a named Report, as in printMatrix3,
// holds everything back until its scope ends. The notation is chosen at construction.
class Report {
public:
    Report() {
        if (gFixedNotation.load()) text_ << std::fixed << std::setprecision(3);
    }
    ~Report() { plat::logWrite(text_.str()); }
    template <typename T>
    Report& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

private:
    std::ostringstream text_;
};

double distance(const Point3Dd& a, const Point3Dd& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Point3Dd rotate(const Mat3d& r, const Point3Dd& p) {
    const Vec3d v = r * Vec3d(p.x, p.y, p.z);
    return {v.x, v.y, v.z};
}

bool parsePointLine(const wchar_t* line, Point3Dd& p) {
    // The three leading words are skipped and do not count in the return value, so 3 means that
    // all three coordinates were read. "P0 code 0 1.5 2 3" gives (1.5, 2, 3).
    return swscanf(line, L"%*ls %*ls %*ls %lf %lf %lf", &p.x, &p.y, &p.z) == 3;
}

// Counts the lines of a point file that hold a point; false when it cannot be opened.
bool countPoints(const wchar_t* path, size_t& count) {
    plat::TextReader reader;
    if (!reader.open(path)) return false;
    wchar_t line[1000];
    Point3Dd p{};
    count = 0;
    while (reader.getLine(line, 1000))
        if (parsePointLine(line, p)) ++count;
    return true;
}

// Reads the first count lines of a point file; lines without a point stay zero.
bool readPoints(const wchar_t* path, std::vector<Point3Dd>& points) {
    plat::TextReader reader;
    if (!reader.open(path)) return false;
    wchar_t line[1000];
    for (Point3Dd& p : points) {
        if (!reader.getLine(line, 1000)) break;
        Point3Dd q{};
        // A line that breaks off after one or two numbers may already have written part of q, so
        // the point is copied only after a full parse.
        if (parsePointLine(line, q)) p = q;
    }
    return true;
}

}  // namespace

FixedTransformation fixedTransformation() {
    std::lock_guard<std::mutex> lock(gFixedMutex);
    return gFixed;
}

void setFixedTransformation(const FixedTransformation& transformation) {
    std::lock_guard<std::mutex> lock(gFixedMutex);
    gFixed = transformation;
}

// Locking is left to the setter, because taking this non-recursive mutex here as well would lock
// it twice in one thread.
void resetFixedTransformation() { setFixedTransformation(FixedTransformation{}); }

Mat3d rotationFromAngles(double a, double b, double c) {
    a *= kDegree, b *= kDegree, c *= kDegree;
    // GLM matrices are column-major: m[column][row].
    Mat3d rx(1.0), ry(1.0), rz(1.0);
    rx[1][1] = std::cos(a), rx[2][1] = -std::sin(a), rx[1][2] = std::sin(a), rx[2][2] = std::cos(a);
    ry[0][0] = std::cos(b), ry[2][0] = std::sin(b), ry[0][2] = -std::sin(b), ry[2][2] = std::cos(b);
    rz[0][0] = std::cos(c), rz[1][0] = -std::sin(c), rz[0][1] = std::sin(c), rz[1][1] = std::cos(c);
    return rz * rx * ry;
}

// Scores every grid triple by the sum of distances between rotated source points and their
// targets, paired by index, and returns the triple with the lowest sum. Both point sets must
// already be centred, since only a rotation is tried. On a tie the first triple found stays, and
// if none beats the starting score the centre comes back unchanged.
Vec3d searchRotation(const Vec3d& centre, double range, double step, const Point3Dd* source, const Point3Dd* target,
                     size_t count) {
    double bestScore = 1152921504606846976.0;
    Vec3d best = centre;
    // The upper bounds are exclusive, and x and y cover half the range in half the steps, so each
    // axis gets the same number of values. Around 0 with range 180 and step 10, z runs from -180
    // to 170 and x and y from -90 to 85: 36 values each, 46656 triples.
    for (double z = centre.z - range; z < centre.z + range; z += step) {
        for (double x = centre.x - range / 2; x < centre.x + range / 2; x += step / 2) {
            for (double y = centre.y - range / 2; y < centre.y + range / 2; y += step / 2) {
                const Mat3d r = rotationFromAngles(x, y, z);
                double score = 0.0;
                for (size_t i = 0; i < count; ++i) score += distance(rotate(r, source[i]), target[i]);
                if (score < bestScore) {
                    bestScore = score;
                    best = Vec3d(x, y, z);
                }
            }
        }
        // One dash per z value shows progress; the newline that opens the score report ends the
        // row.
        plat::logWrite("-");
    }
    Report() << "\n" << "Score:" << bestScore << "\n";
    return best;
}

void printVector3(const char* label, const Vec3d& v) {
    Report() << label << "[0]=" << v.x << ";\t" << label << "[1]=" << v.y << ";\t" << label << "[2]=" << v.z << "\n";
}

void printMatrix3(const char* label, const Mat3d& m) {
    Report report;
    report << label << "\n";
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (c == 2) report << " ";
            report << label << "[" << c << "][" << r << "]=" << m[c][r] << ";\t";
        }
        report << "\n";
    }
}

bool fitTransformationFromPoints(FixedTransformation& result, const wchar_t* sourcePath, const wchar_t* targetPath) {
    size_t n = 0, targetCount = 0;
    if (!countPoints(sourcePath, n)) return false;
    Report() << "Read in " << n << "points" << "\n";
    if (!countPoints(targetPath, targetCount)) return false;
    if (targetCount != n) {
        Report() << "Point files differ: " << n << " source and " << targetCount << " target points" << "\n";
        return false;
    }
    // Equal counts have been checked by now, so n stands for both files, and two files without
    // points are refused here, before the mean distance would divide by zero pairs.
    if (n < 3) {
        Report() << "At least 3 point pairs are needed, found " << n << "\n";
        return false;
    }
    std::vector<Point3Dd> source(n, Point3Dd{}), target(n, Point3Dd{}), scaled(n), centred(n);
    if (!readPoints(sourcePath, source) || !readPoints(targetPath, target)) return false;

    double sumSource = 0.0, maxSource = -1.0, maxRatio = 0.0;
    size_t pairs = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double dt = distance(target[i], target[j]), ds = distance(source[i], source[j]);
            Report() << i << "/" << j << " " << dt << "\t  " << ds << "\t  " << dt / ds << "\n";
            sumSource += ds;
            ++pairs;
            // maxSource starts at -1, so the first pair is taken even when its points coincide.
            // The ratio of the longest pair is only reported and does not enter the scale.
            if (ds > maxSource) {
                maxSource = ds;
                maxRatio = dt / ds;
            }
        }
    const double mean = sumSource / double(pairs);
    double sumS = 0.0, sumT = 0.0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double dt = distance(target[i], target[j]), ds = distance(source[i], source[j]);
            // Only pairs longer than the mean count, and the scale is the ratio of the two sums,
            // so long distances weigh more than short ones. Source distances 1, 2 and 6 with
            // targets 2, 4 and 12 have a source mean of 3; only the last pair counts, and the
            // scale is 12 / 6 = 2.
            if (ds > mean) {
                sumS += ds;
                sumT += dt;
                Report() << i << "/" << j << " " << dt << "\t  " << ds << "\t  " << dt / ds << "\n";
            } else {
                Report() << i << "Skipped" << "\n";
            }
        }
    // Coinciding source points give a mean of 0 and no pair above it, so sumS stays 0. The negated
    // comparison also catches a NaN sum.
    if (!(sumS > 0.0) || !std::isfinite(sumT / sumS)) {
        Report() << "The source points give no distance to scale by" << "\n";
        return false;
    }
    const double s = sumT / sumS;
    Report() << "Found scale of " << s << " (max scale) " << maxRatio << "\n";

    // Set after the scale is reported, so the first fit prints its distances and scale in default
    // notation. Nothing here clears the flag.
    gFixedNotation.store(true);
    Vec3d sourceCentroid(0.0), targetCentroid(0.0);
    for (size_t i = 0; i < n; ++i) {
        // The centroid is that of the scaled points, because the offset "from" is subtracted after
        // scaling.
        sourceCentroid += Vec3d(source[i].x, source[i].y, source[i].z) * s;
        targetCentroid += Vec3d(target[i].x, target[i].y, target[i].z);
    }
    sourceCentroid /= double(n);
    targetCentroid /= double(n);
    Report() << "Found offset of " << targetCentroid.x << " " << targetCentroid.y << " " << targetCentroid.z << "\n";
    Report() << "Found centroid of " << sourceCentroid.x << " " << sourceCentroid.y << " " << sourceCentroid.z << "\n";
    for (size_t i = 0; i < n; ++i) {
        scaled[i] = {source[i].x * s - sourceCentroid.x, source[i].y * s - sourceCentroid.y,
                     source[i].z * s - sourceCentroid.z};
        centred[i] = {target[i].x - targetCentroid.x, target[i].y - targetCentroid.y, target[i].z - targetCentroid.z};
        Report() << scaled[i].x << "  \t" << scaled[i].y << "  \t" << scaled[i].z << "  \t->\t" << centred[i].x << "  \t"
                 << centred[i].y << "  \t" << centred[i].z << "\n";
    }

    Vec3d angles(0.0);
    // Each pass searches around the best angles of the previous one, with a range of twice the
    // previous step: step 10 is followed by range 20, step 1 by range 2. The neighbouring grid
    // cells are thus searched again, and the last pass resolves z to 0.001 degrees and x and y to
    // 0.0005.
    const double passes[5][2] = {{180, 10}, {20, 1}, {2, 0.1}, {0.2, 0.01}, {0.02, 0.001}};
    for (const auto& pass : passes) angles = searchRotation(angles, pass[0], pass[1], scaled.data(), centred.data(), n);
    printVector3("XYZ", angles);
    const Mat3d r = rotationFromAngles(angles.x, angles.y, angles.z);
    printMatrix3("R", r);
    for (size_t i = 0; i < n; ++i) {
        const Point3Dd moved = rotate(r, scaled[i]);
        const Vec3d v(moved.x + targetCentroid.x, moved.y + targetCentroid.y, moved.z + targetCentroid.z);
        Report() << "ERR:" << distance({v.x, v.y, v.z}, target[i]) << "\n";
        printVector3("t", Vec3d(target[i].x, target[i].y, target[i].z));
        printVector3("v", v);
    }
    // The result is written only once nothing can fail any more, so a refused fit leaves it as it
    // was.
    result.scale = s;
    result.from = sourceCentroid;
    result.to = targetCentroid;
    result.rotation = r;
    return true;
}

}  // namespace kxr

// ---- exports -------------------------------------------------------------------

void kxrInitTransformation() { kxr::resetFixedTransformation(); }

void kxrClearTransformation() { kxr::resetFixedTransformation(); }

void kxrSetTransformationFixed(double scale, glm::detail::tvec3<double> from, glm::detail::tvec3<double> to,
                               glm::detail::tmat3x3<double> rotation) {
    kxr::setFixedTransformation({scale, from, to, rotation});
}

void kxrGetTransformationFixed(double* scale, glm::detail::tvec3<double>* from, glm::detail::tvec3<double>* to,
                               glm::detail::tmat3x3<double>* rotation) {
    const kxr::FixedTransformation t = kxr::fixedTransformation();
    kxr::Report() << "Getting Transformation. Scale:" << t.scale << "\n";
    if (scale) *scale = t.scale;
    if (from) *from = t.from;
    if (to) *to = t.to;
    if (rotation) *rotation = t.rotation;
}

bool kxrGetTransformationFromPoints(double* scale, glm::detail::tvec3<double>* from, glm::detail::tvec3<double>* to,
                                    glm::detail::tmat3x3<double>* rotation, const wchar_t* sourcePath,
                                    const wchar_t* targetPath) {
    if (!sourcePath || !targetPath) return false;
    kxr::FixedTransformation t;
    if (!kxr::fitTransformationFromPoints(t, sourcePath, targetPath)) return false;
    if (scale) *scale = t.scale;
    if (from) *from = t.from;
    if (to) *to = t.to;
    if (rotation) *rotation = t.rotation;
    return true;
}

// Latitude and longitude are in radians. The position is turned into Cartesian coordinates and
// projected in place; x and y come from the projection, while the height is handed through
// unchanged.
void kxrTransformation(Point3Dd* out, double latitude, double longitude, double height) {
    if (!out) return;
    constexpr double a = 6378137.0, e2 = 0.00669437999014133;
    const double sinPhi = std::sin(latitude), cosPhi = std::cos(latitude);
    const double N = a / std::sqrt(1.0 - e2 * sinPhi * sinPhi);
    Point3Dd p{(N + height) * cosPhi * std::cos(longitude), (N + height) * cosPhi * std::sin(longitude),
               (N * (1.0 - e2) + height) * sinPhi};
    kxr::projectZone(p, 35);
    out->x = p.x;
    out->y = p.y;
    out->z = height;
}

// Takes a local east, north, up offset from the given origin (angles in radians) and overwrites it
// with projected x, y and a height.
void kxrTransformEnu2EtrsGk(glm::detail::tvec3<double>* point, double latitude, double longitude, double height) {
    if (!point) return;
    constexpr double a = 6378137.0, e2 = 0.0066943799901413165;
    const double sp = std::sin(latitude), cp = std::cos(latitude), sl = std::sin(longitude), cl = std::cos(longitude);
    const double N = a / std::sqrt(1.0 - e2 * sp * sp);
    const double E = point->x, Nn = point->y, U = point->z;
    // Adds the offset, turned into Cartesian axes, to the origin's own position; the factor in the
    // last row is 1 - e2. At latitude, longitude and height 0, the offset (1, 2, 3) gives
    // (6378140, 1, 2).
    const Point3Dd xyz{(N + height) * cp * cl - sl * E - sp * cl * Nn + cp * cl * U,
                       (N + height) * cp * sl + cl * E - sp * sl * Nn + cp * sl * U,
                       (N * 0.9933056200098587 + height + U) * sp + cp * Nn};
    const kxr::ProjectionZone& zone = kxr::projectionZone(kxr::kZoneIndexGk24);
    double phi = 0, lambda = 0, h = 0;
    // This has to come before the projection, which takes the latitude and longitude found here.
    // The final height is also the one computed here, not the height argument.
    kxr::cartesianToGeodetic(&phi, &lambda, &h, xyz, zone);
    Point3Dd projected = xyz;
    double northing = 0;
    kxr::projectTransverseMercator(&northing, projected, phi, lambda, zone);
    point->x = projected.x;
    point->y = northing;
    point->z = h;
}
