#include "engine/analysis/density_generators.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/analysis/channel_generation.h"
#include "engine/analysis/neighbour_walk.h"
#include "engine/core/neighbour_cursor.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"

namespace kxr {
namespace {

constexpr float kLog25 = 3.2580965f;  // ln 26: the code's zero

}  // namespace

uint32_t countNeighbours(const OctGrid& block, uint64_t index, const NeighbourCursor& cursor, int32_t radius) {
    const Point3Di p = block.gridPoints[index];
    const float limit = float(int64_t(radius) * radius);
    uint32_t count = 0;
    walkSampled(block, cursor, [&](uint64_t j) {
        const float d2 = squaredDistanceF(block.gridPoints[j], p);
        if (d2 >= 0 && d2 <= limit) ++count;
    });
    return count;
}

int64_t nearestBeyond(int32_t& distance, const OctGrid& block, uint64_t index, const NeighbourCursor& cursor,
                      int32_t radius) {
    const Point3Di p = block.gridPoints[index];
    const float above = float(int64_t(distance) * distance);
    float best = float(int64_t(radius) * radius);
    int64_t found = -1;
    walkSampled(block, cursor, [&](uint64_t j) {
        const float d2 = squaredDistanceF(block.gridPoints[j], p);
        if (d2 > above && d2 <= best && (found < 0 || d2 < best)) {
            best = d2;
            found = int64_t(j);
        }
    });
    if (found >= 0) distance = int32_t(std::sqrt(best));
    return found;
}

void generateElevation(OctGrid& block, uint32_t list, float) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result) || !block.worldPoints) return;
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        const float z = float(block.worldPoints[i].z);
        std::memcpy(result->value(i), &z, sizeof z);
    }
}

void generateDensity(OctGrid& block, uint32_t list, float radius) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result)) return;
    const int32_t r = gridRadius(double(radius) / block.summary.scaleX);
    NeighbourCursor cursor;
    cursor.init(&block);
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        cursor.seek(block.gridPoints[i], r);
        const uint32_t c = countNeighbours(block, i, cursor, r);
        const float value = std::floor(10.0f * std::pow(float(c + 1), 0.33333334f) + 0.5f);
        result->value(i)[0] = uint8_t(std::min(value, 255.0f));
    }
}

void generateMeanVector(OctGrid& block, uint32_t list, float radius) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result) || !block.worldPoints) return;
    const double scale = block.summary.scaleX;
    const PointChannel* density = block.channels[1];
    const float widest = float(4.0f * radius / scale);  // 4R in grid units
    const float codeRange = std::log(widest + 25.0f) - kLog25;
    NeighbourCursor cursor;
    cursor.init(&block);
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        const unsigned d = density && i < density->count ? density->value(i)[0] : 0;
        int64_t budget = 4;
        if (d != 0) budget = std::max<int64_t>(4, int64_t(std::floor(std::pow(double(0.1f) * d - 0.5, 3.0))));
        const double rho = densityScaledRadius(radius, scale, d);
        // The cursor and the searches take at least one grid unit.
        const int32_t r = std::max(gridRadius(rho), 1);
        cursor.seek(block.gridPoints[i], r);
        const Point3Dd& w = block.worldPoints[i];
        double spread[3] = {};
        int32_t distance = 0;
        bool exhausted = false;
        // Looks for the next neighbour; once none is left the distance is the radius.
        auto next = [&] {
            if (exhausted) return;
            const int64_t j = nearestBeyond(distance, block, i, cursor, r);
            if (j < 0) {
                exhausted = true;
                distance = r;
                return;
            }
            const Point3Dd& o = block.worldPoints[j];
            spread[0] = std::max(spread[0], std::fabs(o.x - w.x));
            spread[1] = std::max(spread[1], std::fabs(o.y - w.y));
            spread[2] = std::max(spread[2], std::fabs(o.z - w.z));
        };
        for (int k = 0; k < 3; ++k) next();
        const double threshold = (scale * rho) * (scale * rho) * 0.0025;
        int64_t calls = 3;
        double product = 0.0;
        do {
            next();
            ++calls;
            double s[3] = {spread[0], spread[1], spread[2]};
            std::sort(s, s + 3);
            product = s[2] * s[1];
        } while (!exhausted && product < threshold && calls < budget);
        const float q = 255.0f * (std::log(float(distance) + 25.0f) - kLog25) / codeRange;
        const int64_t code = std::isfinite(q) ? int64_t(q) : 255;
        uint8_t* v = result->value(i);
        std::memset(v, 0, result->width);
        v[0] = code < 0 || code > 255 ? 255 : uint8_t(code);
        if (i % 10000 == 0)
            plat::logPrintf("(%d %d) <%lf %lf %lf> .", int(calls), int(budget), product, threshold, scale * rho);
    }
}

}  // namespace kxr
