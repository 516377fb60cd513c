// The stereo separation formulas of the host's stereo settings: pure functions.
// Products of two float arguments are taken in float, the rest in double.
#include <cmath>

#include "engine/base/kxreng_view.h"

namespace {

void store(float* out, double value) {
    if (out != nullptr) *out = static_cast<float>(value);
}

}  // namespace

void kxrGetStaticStereo(float* separation, float* screenRatio, float a, float b, float c, float d) {
    const float e = (c * d) * a;
    store(screenRatio, e * 0.5 / b);
    store(separation, e);
}

void kxrGetAutoStereo2(float* separation, float* screenRatio, float a, float b, float /*unused*/, float c, float d,
                       ProjectionImageData* view) {
    if (view == nullptr) return;
    const double width = view->width;
    const double f = (width / (static_cast<double>(c) / view->aspect)) * b *
                     ((static_cast<double>(d) / view->focalLength) * 0.5) * a / width;
    store(screenRatio, f * 0.5 / a);
    store(separation, f);
}

void kxrGetAutoStereo(float* separation, float* screenRatio, float* /*unused*/, float* smoothed, float a, float b,
                      float c, float /*unused2*/, float d, float e, float f, float g) {
    // h follows the target b by at most g per call.
    double h = a;
    if (b > 0.0f) {
        if (std::fabs(h - b) < g)
            h = b;
        else
            h = h > b ? h - g : h + g;
    }
    if (h / (2.0 * f) < 2.0 * e) h = 4.0 * e * f;
    const float m = d * e * c;
    store(screenRatio, m * static_cast<double>(e) * h / (4.0 * e + 4.0 * h));
    store(separation, m * h / (2.0 * f) * (e * f));
    store(smoothed, h);
}
