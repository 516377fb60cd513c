// The surfel kernels nvoKernel (channel 21, 12-byte SurfelValue) and nvoKernelGs
// (channel 26, 16-byte GaussianValue). Included by analysis_kernels.cuh inside
// KXR_KERNEL_NS, after the neighbour search and walk it defines.
//
// One thread per point (4 per thread block) fits an ellipsoid to the point's
// neighbours: a ring radius from the density, chosen between an outer and an inner
// ring (by a histogram of the neighbours' timestamps where the scanner's period is
// known, else by the mean offsets) and refined in three rounds; a first fit gives
// each neighbour a normalised distance e and the band of e the final fit keeps.

// The neighbour nodes of a search radius.
struct NvoNodes {
    GridC32Handle nodes[8];
    float steps[8];
};

KXR_DEVICE inline void findNvoNodes(NvoNodes& out, const GridC8* items, const kxr::NvoConst& k, const Point3Di& point,
                                    int32_t r) {
    const int target = analysisTargetLevel(r);
    for (int o = 0; o < 8; ++o) {
        out.nodes[o] = neighbourNode(items, k.root, point, r, k.signX[o], k.signY[o], k.signZ[o], target);
        const uint64_t c = kxr::tree::countOf(out.nodes[o]);
        out.steps[o] = c > 5000 ? sqrtf(float(c) / 5000.0f) : 1.0f;
    }
    dropNestedNodes(out.nodes, k.pairFirst, k.pairSecond);
}

// One search: the outer ring 4 <= d^2 < a^2 and the inner d^2 <= b^2 with their
// counts and mean offsets, and the neighbours' timestamps within b in 20 bins.
struct NvoPass {
    unsigned ca = 0, cb = 0;
    float ma[3] = {0, 0, 0}, mb[3] = {0, 0, 0};
    unsigned bins[20] = {0};
};

KXR_DEVICE inline float lengthOf(const float v[3]) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

KXR_DEVICE inline void nvoPass(NvoPass& p, NvoNodes& nodes, const Point3Di* points, const GridC8* items,
                               const kxr::NvoConst& k, const Point3Di& point, uint64_t index, float a, float b) {
    findNvoNodes(nodes, items, k, point, int32_t(a));
    const double* times = reinterpret_cast<const double*>(uintptr_t(k.source));
    const bool timed = times && k.period != 0;
    const double window = 9.1 * k.period;
    const double start = timed ? times[index] - window / 2 : 0;
    const float b2 = b * b;
    p = NvoPass{};
    walkNodeRuns(points, point, nodes.nodes, nodes.steps, 4.0f, a * a, [&](uint64_t i, const float d[3], float d2) {
        ++p.ca;
        for (int x = 0; x < 3; ++x) p.ma[x] += d[x];
        if (d2 > b2) return;
        ++p.cb;
        for (int x = 0; x < 3; ++x) p.mb[x] += d[x];
        if (!timed) return;
        const double bin = floor((times[i] - start) / (window / 20));
        if (bin >= 0 && bin <= 19) ++p.bins[int(bin)];
    });
    for (int x = 0; x < 3; ++x) {
        p.ma[x] = p.ca ? p.ma[x] / float(p.ca) : 0.0f;
        p.mb[x] = p.cb ? p.mb[x] / float(p.cb) : 0.0f;
    }
}

// The inner radius where the inner ring is a single pass of the scanner (or, without
// timestamps, is better centred), else the outer one.
KXR_DEVICE inline float nvoChoice(const NvoPass& p, const kxr::NvoConst& k, float a, float b) {
    if (k.source != 0 && k.period != 0) {
        unsigned early = 0, middle = 0, late = 0;
        for (int i = 1; i <= 7; ++i) early += p.bins[i];
        for (int i = 8; i <= 11; ++i) middle += p.bins[i];
        for (int i = 12; i <= 18; ++i) late += p.bins[i];
        const unsigned all = early + middle + late;
        const unsigned least = early < late ? early : late;
        return least >= 2 && all > 0 && float(early + late) / float(all) > 0.1f && p.cb >= 20 ? b : a;
    }
    return lengthOf(p.ma) > lengthOf(p.mb) && p.cb >= 20 ? b : a;
}

// Scatter of the offsets about mean over the visited neighbours, its eigenvalues
// ascending (those below lambda2 / 10000 raised to it) and eigenvectors (columns).
struct NvoFit {
    float mean[3] = {0, 0, 0};
    float lambda[3] = {0, 0, 0};
    float vectors[9] = {0};
    unsigned count = 0;

    KXR_DEVICE void solve(float scatter[9]) {
        kxr::jacobiEigen3f(lambda, vectors, scatter);
        kxr::sortEigen3f(lambda, vectors);
        for (int i = 0; i < 2; ++i)
            if (lambda[i] < lambda[2] / 10000.0f) lambda[i] = lambda[2] * 0.0001f;
    }
    // The normalised distance of an offset from the mean: sqrt(10000 sum (v . e_k)^2 / lambda_k), at most 255.
    KXR_DEVICE int distance(const float v[3]) const {
        float sum = 0;
        for (int c = 0; c < 3; ++c) {
            const float p = v[0] * vectors[c] + v[1] * vectors[3 + c] + v[2] * vectors[6 + c];
            sum += p * p / lambda[c];
        }
        const float e = sqrtf(10000.0f * sum);
        return !(e < 255.0f) ? 255 : int(e);
    }
};

// The band [low, high] of distances around the point's own that the final fit keeps.
KXR_DEVICE inline void nvoBand(int* low, int* high, const unsigned histogram[256], unsigned ring, int own) {
    const unsigned Q = unsigned(0.01f * float(ring) * 40.0f);
    unsigned sum = 0;
    int k = 0;
    while (k < 254 && sum < Q) sum += histogram[k++];
    if (k >= own) {
        *low = 0, *high = k;
    } else if (Q < 2 || own > 253) {
        *low = *high = own;
    } else {
        unsigned around = 0;
        int j = 0;
        for (;; ++j) {
            around += histogram[own + j];
            if (j >= 1 && j <= own) around += histogram[own - j];
            if (around >= Q / 2 || j >= 126 || own + j >= 253) break;
        }
        const int widened = j + 1;
        *low = own - widened > 0 ? own - widened : 0;
        *high = own + widened;
    }
}

// The surfel of one point into out (12 bytes, or 16 for the Gaussian form).
KXR_DEVICE inline void nvoPointValue(uint8_t* out, bool gaussians, const Point3Di* points, const GridC8* items,
                                     uint64_t index, uint32_t K) {
    const kxr::NvoConst& k = nvoConst_c;
    const uint32_t* density = reinterpret_cast<const uint32_t*>(uintptr_t(k.density));
    const uint32_t v = density ? density[index] : 0;
    const Point3Di point = points[index];
    float rp = 3.0f * float(K);
    if (v > 14) rp = floorf(float(K) / ((0.1f * float(v) - 0.5f) * 0.31498f));
    else if (v == 14) rp = 4.0f * float(K);
    const float m = float(k.minimumRadius);
    NvoNodes nodes;
    NvoPass pass;
    float a = 1.2f * rp > m ? 1.2f * rp : m, b = 0.8f * rp > m ? 0.8f * rp : m;
    nvoPass(pass, nodes, points, items, k, point, index, a, b);
    const float first = nvoChoice(pass, k, a, b);
    float inner = first * (first < rp ? 0.9f : 0.95f), outer = first * (first < rp ? 1.05f : 1.1f);
    float previous = first;
    for (int round = 0; round < 3; ++round) {
        if (inner < m) inner = m;
        if (outer < m) outer = m;
        a = floorf(outer), b = floorf(inner);
        nvoPass(pass, nodes, points, items, k, point, index, a, b);
        const float chosen = nvoChoice(pass, k, a, b);
        if (first >= rp) {
            inner = 0.95f * chosen;
            if (chosen > previous) outer = 1.1f * chosen;
        } else if (chosen >= previous) {
            outer = 1.05f * chosen;
        } else {
            inner = 0.9f * chosen;
            outer = 1.05f * chosen;
        }
        previous = chosen;
    }
    // The first fit, over the last outer ring, and the band of distances from it.
    NvoFit fit;
    for (int x = 0; x < 3; ++x) fit.mean[x] = pass.ma[x];
    float scatter[9] = {0};
    walkNodeRuns(points, point, nodes.nodes, nodes.steps, 4.0f, a * a, [&](uint64_t, const float d[3], float) {
        const float o[3] = {d[0] - fit.mean[0], d[1] - fit.mean[1], d[2] - fit.mean[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) scatter[3 * r + c] += o[r] * o[c];
    });
    fit.solve(scatter);
    unsigned histogram[256] = {0};
    walkNodeRuns(points, point, nodes.nodes, nodes.steps, 4.0f, a * a, [&](uint64_t, const float d[3], float) {
        const float o[3] = {d[0] - fit.mean[0], d[1] - fit.mean[1], d[2] - fit.mean[2]};
        ++histogram[fit.distance(o)];
    });
    int low, high;
    nvoBand(&low, &high, histogram, pass.ca, fit.distance(fit.mean));

    // The final fit over the neighbours of the band within the last chosen radius.
    const float s = previous > m ? previous : m;
    findNvoNodes(nodes, items, k, point, int32_t(s));
    auto selected = [&](const float d[3]) {
        const float o[3] = {d[0] - fit.mean[0], d[1] - fit.mean[1], d[2] - fit.mean[2]};
        const int e = fit.distance(o);
        return e >= low && e <= high;
    };
    NvoFit last;
    float sum[3] = {0, 0, 0};
    walkNodeRuns(points, point, nodes.nodes, nodes.steps, 4.0f, s * s, [&](uint64_t, const float d[3], float) {
        if (!selected(d)) return;
        ++last.count;
        for (int x = 0; x < 3; ++x) sum[x] += d[x];
    });
    const int width = gaussians ? 16 : 12;
    for (int i = 0; i < width; ++i) out[i] = 0;
    if (last.count == 0) return;  // no neighbour: the empty value
    for (int x = 0; x < 3; ++x) last.mean[x] = sum[x] / float(last.count);
    float finalScatter[9] = {0};
    walkNodeRuns(points, point, nodes.nodes, nodes.steps, 4.0f, s * s, [&](uint64_t, const float d[3], float) {
        if (!selected(d)) return;
        const float o[3] = {d[0] - last.mean[0], d[1] - last.mean[1], d[2] - last.mean[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) finalScatter[3 * r + c] += o[r] * o[c];
    });
    last.solve(finalScatter);
    float rows[9];  // row k: the eigenvector of lambda_k
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[3 * r + c] = last.vectors[3 * c + r];
    // The eigenvectors may form a mirrored frame, which no rotation code or
    // quaternion can hold: the third axis is turned round then.
    const float det = rows[0] * (rows[4] * rows[8] - rows[5] * rows[7]) - rows[1] * (rows[3] * rows[8] - rows[5] * rows[6]) +
                      rows[2] * (rows[3] * rows[7] - rows[4] * rows[6]);
    if (det < 0)
        for (int c = 6; c < 9; ++c) rows[c] = -rows[c];
    const uint8_t densityByte = uint8_t(v & 0xFF);
    if (gaussians) {
        float q[4];
        kxr::quaternionOf(q, rows);
        for (int i = 0; i < 4; ++i) out[i] = uint8_t(kxr::quaternionByteOf(q[i]));
        const float total = last.lambda[0] + last.lambda[1] + last.lambda[2];
        for (int c = 0; c < 3; ++c) {
            const uint16_t h = kxr::halfOf(logf(sqrtf(last.lambda[c]) / (s * s)));
            out[4 + 2 * c] = uint8_t(h & 0xFF);
            out[5 + 2 * c] = uint8_t(h >> 8);
        }
        const float opacity = 255.0f / (1.0f + expf((3 * last.lambda[0] - last.lambda[2] - last.lambda[1]) / total));
        out[10] = uint8_t(opacity > 255 ? 255 : (opacity > 0 ? opacity : 0));
        out[11] = 255, out[12] = 128, out[13] = 0, out[14] = 10;
        out[15] = densityByte;
        return;
    }
    // Coverage of the neighbours' directions about the fitted normal (not turned upward).
    const float* n = rows;
    const float* t = rows + 3;
    const float* bt = rows + 6;
    uint64_t bitmap[32] = {0};
    unsigned weight = 0;
    walkNodeRuns(points, point, nodes.nodes, nodes.steps, 4.0f, s * s, [&](uint64_t, const float d[3], float d2) {
        if (!selected(d) || !(d2 > 0)) return;
        const float l = sqrtf(d2);
        const float u[3] = {d[0] / l, d[1] / l, d[2] / l};
        int row, column;
        kxr::directionCellOf(&row, &column, u, n, t, bt);
        bitmap[row] |= uint64_t(1) << column;
        const float un = u[0] * n[0] + u[1] * n[1] + u[2] * n[2];
        const float ut = u[0] * t[0] + u[1] * t[1] + u[2] * t[2];
        const float ub = u[0] * bt[0] + u[1] * bt[1] + u[2] * bt[2];
        weight += unsigned(l * fabsf(un) + 0.5f * l * sqrtf(ut * ut + ub * ub));
    });
    float up, down;
    kxr::coverageOf(&up, &down, bitmap);
    const float q = 1.0f / float(last.count + 1) * float(weight) / float(weight + 1);
    auto quality = [q](float c) {
        const float value = 255.0f * powf(powf(c, 1.5f) * q, 0.25f);
        return value < 0 ? 0.0f : (value > 255 ? 255.0f : value);
    };
    int8_t code[3];
    kxr::rotationCodeOf(code, rows);
    for (int i = 0; i < 3; ++i) out[i] = uint8_t(code[i]);
    const float lows[3] = {0.01f, 0.2f, 0.8f}, highs[3] = {5.0f, 7.5f, 11.25f};
    for (int c = 0; c < 3; ++c) {
        const float sigma = sqrtf(last.lambda[c] * rp / s);
        const float lo = logf(lows[c] * s), hi = logf(highs[c] * s);
        const float size = logf(lows[c] * s + sigma);
        const float byte = floorf(((size < hi ? size : hi) - lo) / (hi - lo) * 255.0f);
        out[3 + c] = uint8_t(!(byte >= 1) ? 1 : (byte > 255 ? 255 : byte));
    }
    const float meanLength = lengthOf(last.mean);
    if (meanLength > 0) {
        const float z = last.mean[2] / meanLength;
        out[6] = uint8_t(int8_t(int32_t(atan2f(last.mean[0], last.mean[1]) * 40.425354f)));
        out[7] = uint8_t(int8_t(int32_t(asinf(z < -1 ? -1.0f : (z > 1 ? 1.0f : z)) * 80.85071f)));
    }
    out[8] = uint8_t(meanLength < 254.9f ? meanLength : 254.9f);
    out[9] = uint8_t(quality(up));
    out[10] = uint8_t(quality(down));
    out[11] = densityByte;
}

// Surfel of every point (12 bytes per point).
KXR_KERNEL void nvoKernel(const Point3Di* points, uint8_t* output, const GridC8* items, const GridC32Handle* lists,
                          uint32_t radius) {
    const GridC32Handle& list = lists[blockIdx.y];
    const uint64_t count = kxr::tree::countOf(list), first = kxr::tree::firstOf(list);
    const uint64_t p = 4ull * blockIdx.x + threadIdx.x;
    if (threadIdx.x >= 4 || p >= count) return;
    nvoPointValue(output + (first + p) * 12, false, points, items, first + p, radius);
}

// Surfel as a Gaussian of every point (16 bytes per point).
KXR_KERNEL void nvoKernelGs(const Point3Di* points, uint8_t* output, const GridC8* items, const GridC32Handle* lists,
                            uint32_t radius) {
    const GridC32Handle& list = lists[blockIdx.y];
    const uint64_t count = kxr::tree::countOf(list), first = kxr::tree::firstOf(list);
    const uint64_t p = 4ull * blockIdx.x + threadIdx.x;
    if (threadIdx.x >= 4 || p >= count) return;
    nvoPointValue(output + (first + p) * 16, true, points, items, first + p, radius);
}
