// The tetra check passes: kxrCheckTetra keeps the tetrahedra whose corners are not
// too crowded; kxrCheckTetra2 lets every point vote on the tetrahedra around it and
// keeps the layer of tetrahedra without out votes that borders the outside.
#include <algorithm>
#include <cmath>
#include <new>

#include "engine/analysis/kxreng_tetra.h"
#include "engine/analysis/tetra_passes.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kxr {

namespace {

Point3Dd minus(const Point3Dd& a, const Point3Dd& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double length(const Point3Dd& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Stage 5: the crowding flags of the worker's tetrahedra and statistics on their shape.
void shapeStatistics(const TetraTask& task, const TetraCheckJob& job) {
    const TetraGroup& g = *task.group;
    int32_t eliminations = 0, needles = 0;
    for (uint32_t i = 0, t = task.firstTetra; i < task.tetraCount; ++i, t += task.stride) {
        TetraCheckRecord& r = job.records[t];
        r.processed = r.crowdingA = r.crowdingB = 1;
        const uint32_t* v = job.valences + 4ull * t;
        // The sum is 64 bits wide because four 32-bit valences can overflow 32 bits, and a wrapped
        // sum would make a crowded tetrahedron look sparse.
        const uint64_t sum = uint64_t(v[0]) + v[1] + v[2] + v[3];
        // The two limits are nested. A sum of 91 to 255 clears crowdingA alone; 256 clears both
        // and raises eliminations twice, so that number counts tests hit and not tetrahedra.
        if (sum > 90) {
            r.crowdingA = 0;
            ++eliminations;
        }
        if (sum > 255) {
            r.crowdingB = 0;
            ++eliminations;
        }
        Point3Dd p[4];
        for (int k = 0; k < 4; ++k) p[k] = job.points[g.corners[4ull * t + k]];
        // The volume is a sixth of the triple product of the edges meeting at corner 3, so its
        // sign follows the corner order. It feeds the logged count and changes no flag.
        const Point3Dd a = minus(p[3], p[1]), b = minus(p[3], p[2]), c = minus(p[3], p[0]);
        const double volume =
            ((a.y * b.z - a.z * b.y) * c.x + (a.z * b.x - a.x * b.z) * c.y + (a.x * b.y - a.y * b.x) * c.z) / 6.0;
        if (volume > 0.05) ++eliminations;
        double e[6];
        int n = 0;
        for (int j = 0; j < 4; ++j)
            for (int k = j + 1; k < 4; ++k) e[n++] = length(minus(p[j], p[k]));
        std::sort(e, e + 6);
        // With the edges sorted, the mean of the three longest is compared with ten times the mean
        // of the three shortest. Only a tetrahedron that is no needle is then tested for its
        // longest edge exceeding ten times its shortest.
        if ((e[3] + e[4] + e[5]) / 3 > 10 * (e[0] + e[1] + e[2]) / 3)
            ++needles;
        else if (e[5] > 10 * e[0])
            ++eliminations;
    }
    plat::logPrintf("Pre-elimination: %d %d\n", eliminations, needles);
}

// Stage 6: the worker's points vote on the tetrahedra of their connection lists.
void vote(const TetraTask& task, const TetraCheckJob& job) {
    const TetraGroup& g = *task.group;
    int32_t ins = 0, outs = 0;
    const uint32_t mine = tetraShare(job.votingPoints, task.worker);
    std::vector<double> distances;
    for (uint32_t i = 0, m = task.worker; i < mine; ++i, m += task.stride) {
        // Points past the end of the density channel vote with density 0, which gives the largest
        // limit in voteRadius, 43.
        const uint8_t d = m < job.density->count ? *job.density->value(m) : 0;
        const uint32_t n = g.counts[m].load();
        const uint32_t* list = g.connectionsOf(m);
        const Point3Dd& p = job.points[m];
        uint32_t histogram[kVoteBins] = {};
        // The distances are kept for a second pass, because the radius is known only once all n of
        // them are in the histogram.
        distances.resize(n);
        for (uint32_t j = 0; j < n; ++j) {
            // The centroid of the face of list[j] opposite p.
            const Point3Dd& c = job.records[list[j]].centroid;
            // The centroid is the mean of four corners, so 4c - p is the sum of the other three
            // and a third of it is their mean. With p.x = 0 and c.x = 3 the face centroid is at x
            // = 4.
            const Point3Dd face{(4 * c.x - p.x) / 3, (4 * c.y - p.y) / 3, (4 * c.z - p.z) / 3};
            distances[j] = length(minus(p, face));
            ++histogram[voteBin(distances[j])];
        }
        const double r = voteRadius(histogram, n, d);
        for (uint32_t j = 0; j < n; ++j) {
            TetraCheckRecord& c = job.records[list[j]];
            if (distances[j] < r) {
                // The count is atomic because the corners of one tetrahedron can vote in different
                // workers at the same time. With four distinct corners, its in and out votes add
                // up to at most 4.
                c.inVotes.fetch_add(1);
                ++ins;
            } else {
                c.outVotes.fetch_add(1);
                ++outs;
            }
        }
    }
    plat::logPrintf("Voted %d in %d out\n", ins, outs);
}

// Stage 7: faces with a neighbour (internal) and without (void).
void sideCounts(const TetraTask& task, const TetraCheckJob& job) {
    int32_t internal = 0, open = 0;
    for (uint32_t i = 0, t = task.firstTetra; i < task.tetraCount; ++i, t += task.stride)
        for (int32_t n : job.records[t].neighbours) (n >= 0 ? internal : open) += 1;
    plat::logPrintf("Thread %d: Internal sides %d Void sides %d\n", int(task.worker), internal, open);
}

}  // namespace

// Bins are 0.006 wide and centred on multiples of that width, because 0.5 is added before
// truncation: bin 1 runs from 0.003 up to 0.009. The negated test also sends NaN to the last bin,
// as converting NaN to int is undefined.
int voteBin(double distance) {
    if (!(distance < 0.3)) return kVoteBins - 1;
    return std::min(int(distance * 166.66666666666669 + 0.5), kVoteBins - 1);
}

// Finds the smallest b whose bins 0 to b - 1 hold the target number of tetrahedra, then turns b
// into a distance. The target is 0.9 n, capped by a limit that shrinks as density grows: density
// 34 gives crowd 20 and limit trunc(43.3) = 43, density 35 gives crowd 22.875 and limit 40. The
// limit never falls below 22.
double voteRadius(const uint32_t histogram[kVoteBins], uint32_t n, uint8_t density) {
    const double d = density;
    const double crowd = std::max(d * d * d / 1000.0 - 20.0, 20.0);
    const double limit = std::max(22.0, std::trunc(5.0 * std::sqrt(1500.0 / crowd)));
    const double target = std::min(0.9 * n, limit);
    int b = kVoteBins;
    uint64_t below = 0;
    // The loop tests before it adds and runs one step past the last bin, so b ranges from 0, for n
    // = 0, to kVoteBins when the last bin is needed too.
    for (int j = 0; j <= kVoteBins; ++j) {
        if (double(below) >= target) {
            b = j;
            break;
        }
        if (j < kVoteBins) below += histogram[j];
    }
    double r = 0.006 * b;
    const double s = r / 2 + 0.05;
    // Below b = 50 the result is s: b = 10 gives r = 0.06 and s = 0.08. At b = 50, r = 0.3 brings
    // s up to 0.2 and r stands. The result is never below 0.05, however close the tetrahedra are.
    if (s > r || s < 0.2) r = s;
    return r;
}

// Runs the stages in the order their data needs: the votes read the connection lists, so worker 0
// releases those only after stage 8. A false from connect or reachStage ends the worker at once.
void tetraCheckWorker(TetraTask& task, TetraCheckJob& job) {
    if (!task.connect() || !task.reachStage(4) || !task.reachStage(5)) return;
    shapeStatistics(task, job);
    if (!task.reachStage(6)) return;
    vote(task, job);
    if (!task.reachStage(7)) return;
    sideCounts(task, job);
    if (!task.reachStage(8)) return;
    if (task.worker == 0) task.group->releaseConnections();
}

// Fills run with the file contents and one record per tetrahedron, then lets the workers update
// the records. When it returns false, run may be partly filled.
bool runTetraCheck(const char* path, TetraCheckRun& run) {
    TetraFileContents& file = run.file;
    if (!readTetraFile(plat::wideFromAnsi(path).c_str(), file)) return false;
    plat::logPrintf("At elimination; starting for %d tetrahedra\n", int(file.tetraCount));
    PointChannelPtr density;
    std::unique_ptr<OctGrid> reference = loadReferenceBlock(&density);
    if (!reference) return false;
    plat::logPrintf("Using %d points tet array - %lld points in the grid\n", int(file.pointCount),
                    (long long)reference->pointCount);
    // Mesh point i votes as block point i; points beyond either count do not vote.
    const uint32_t voting = uint32_t(std::min<uint64_t>(file.pointCount, reference->pointCount));
    if (file.pointCount != reference->pointCount)
        plat::logPrintf("The tetra mesh has %u points, block 0 %llu: only the first %u vote\n", file.pointCount,
                        (unsigned long long)reference->pointCount, voting);
    std::unique_ptr<TetraMesh> mesh =
        TetraMesh::create(*reference, file.points.data(), file.pointCount, file.corners.data(), file.tetraCount);
    if (!mesh) return false;
    mesh->buildGrids(10);
    plat::logPrintf("Prerequisites allocated.\n");

    run.records.reset(new TetraCheckRecord[file.tetraCount ? file.tetraCount : 1]);
    for (uint32_t t = 0; t < file.tetraCount; ++t) {
        TetraCheckRecord& r = run.records[t];
        Point3Dd c{};
        for (int k = 0; k < 4; ++k) {
            const Point3Dd& p = file.points[file.corners[4ull * t + k]];
            c = {c.x + p.x / 4, c.y + p.y / 4, c.z + p.z / 4};
            r.neighbours[k] = file.neighbours[4ull * t + k];
        }
        r.centroid = c;
    }
    plat::logPrintf("Tetra structures created.\n");

    TetraCheckJob job;
    job.points = file.points.data();
    job.records = run.records.get();
    job.valences = file.valences.data();
    job.density = density.get();
    job.votingPoints = voting;
    TetraGroup group(mesh->corners(), file.tetraCount, file.pointCount);
    return group.run(8, [&job](TetraTask& task) { tetraCheckWorker(task, job); });
}

namespace {

// The corners of the kept tetrahedra, in index order.
std::vector<int> keptCorners(const TetraCheckRun& run, const std::vector<uint8_t>& keep) {
    std::vector<int> out;
    for (uint32_t t = 0; t < run.file.tetraCount; ++t)
        if (keep[t])
            for (int k = 0; k < 4; ++k) out.push_back(int(run.file.corners[4ull * t + k]));
    return out;
}

// Tetrahedra per vote value 0 .. most.
std::vector<uint32_t> voteHistogram(const std::vector<uint32_t>& votes, uint32_t most) {
    // most must be at least the largest vote. It is widened first so that adding 1 cannot wrap to
    // 0; an empty list with most 0 still yields one slot holding 0.
    std::vector<uint32_t> counts(uint64_t(most) + 1, 0);
    for (uint32_t v : votes) ++counts[v];
    return counts;
}

}  // namespace

}  // namespace kxr

using namespace kxr;

int kxrCheckTetra(int* vectorCount, Point3Dd** vectors, int* pointCount, int* secondCount, int* keptCount,
                  Point3Dd** points, int** secondArray, int** keptCornersOut, uint32_t** pointValues,
                  const char* path) {
    if (!vectorCount || !vectors || !pointCount || !secondCount || !keptCount || !points || !secondArray ||
        !keptCornersOut || !pointValues || !path)
        return 0;
    // The outputs are written only after the checks and copies have succeeded, so a call that
    // returns 0 leaves the caller's variables as they were. Running out of memory also becomes 0
    // instead of an exception.
    try {
        TetraCheckRun run;
        if (!runTetraCheck(path, run)) return 0;
        const uint32_t t = run.file.tetraCount;
        std::vector<uint8_t> keep(t);
        for (uint32_t i = 0; i < t; ++i) {
            const TetraCheckRecord& r = run.records[i];
            // A cleared crowdingB implies a cleared crowdingA, so the limit that decides here is a
            // valence sum of 255.
            keep[i] = r.processed && (r.crowdingA || r.crowdingB);
        }
        const std::vector<int> corners = keptCorners(run, keep);
        Point3Dd* outPoints = handOutArray(run.file.points.data(), run.file.points.size());
        uint32_t* outValues = handOutArray(run.file.values.data(), run.file.values.size());
        int* outCorners = handOutArray(corners.data(), corners.size());
        *vectorCount = 0;
        *vectors = nullptr;
        *pointCount = int(run.file.pointCount);
        *secondCount = 0;
        *keptCount = int(corners.size() / 4);
        *points = outPoints;
        *secondArray = nullptr;
        *keptCornersOut = outCorners;
        *pointValues = outValues;
        plat::logPrintf("Created %d tetra and %d vecs\n", *keptCount, 0);
        return 1;
    } catch (const std::bad_alloc&) {
        plat::logPrintf("Out of memory checking the tetra file\n");
        return 0;
    }
}

int kxrCheckTetra2(int* pointCount, int* keptCount, Point3Dd** points, int** keptCornersOut, uint32_t** pointValues,
                   uint32_t** colours, const char* path) {
    if (!pointCount || !keptCount || !points || !keptCornersOut || !pointValues || !colours || !path) return 0;
    try {
        TetraCheckRun run;
        if (!runTetraCheck(path, run)) return 0;
        const uint32_t t = run.file.tetraCount;
        std::vector<uint8_t> keep(t);
        std::vector<uint32_t> ins(t), outs(t), keptColours;
        uint32_t mostIn = 0, mostOut = 0;
        // All out votes are gathered first, because the next loop looks up neighbours whose index
        // may be higher than i.
        for (uint32_t i = 0; i < t; ++i) {
            const TetraCheckRecord& r = run.records[i];
            ins[i] = r.inVotes.load();
            outs[i] = r.outVotes.load();
            mostIn = std::max(mostIn, ins[i]);
            mostOut = std::max(mostOut, outs[i]);
        }
        for (uint32_t i = 0; i < t; ++i) {
            // A side without a neighbour never counts as quiet, so a tetrahedron without out votes
            // stays if it lies on the mesh surface or next to one with out votes. Four quiet
            // neighbours make it interior and drop it. Having no votes at all also counts as
            // having no out votes.
            int quietNeighbours = 0;
            for (int32_t n : run.records[i].neighbours)
                if (n >= 0 && outs[uint32_t(n)] == 0) ++quietNeighbours;
            keep[i] = outs[i] == 0 && quietNeighbours < 4;
            // Colours are pushed in the same index order that keptCorners uses, so colour i
            // belongs to kept tetrahedron i. The cap of 255 keeps the value within bits 16 to 23;
            // 0 out votes give 50 << 16.
            if (keep[i]) keptColours.push_back(std::min<uint32_t>(outs[i] + 50, 255) << 16);
        }
        const std::vector<int> corners = keptCorners(run, keep);
        Point3Dd* outPoints = handOutArray(run.file.points.data(), run.file.points.size());
        uint32_t* outValues = handOutArray(run.file.values.data(), run.file.values.size());
        int* outCorners = handOutArray(corners.data(), corners.size());
        uint32_t* outColours = handOutArray(keptColours.data(), keptColours.size());
        *pointCount = int(run.file.pointCount);
        *keptCount = int(keptColours.size());
        *points = outPoints;
        *keptCornersOut = outCorners;
        *pointValues = outValues;
        *colours = outColours;
        plat::logPrintf("Votes:%d %d\n", int(mostIn), int(mostOut));
        plat::logPrintf("\nIn (%d):\n", int(mostIn));
        for (uint32_t c : voteHistogram(ins, mostIn)) plat::logPrintf("VIn:%d ", int(c));
        plat::logPrintf("\nOut (%d):\n", int(mostOut));
        for (uint32_t c : voteHistogram(outs, mostOut)) plat::logPrintf("VOut:%d ", int(c));
        plat::logPrintf("\n");
        plat::logPrintf("Created %d tetra and %d vecs\n", *keptCount, 0);
        return 1;
    } catch (const std::bad_alloc&) {
        plat::logPrintf("Out of memory checking the tetra file\n");
        return 0;
    }
}
