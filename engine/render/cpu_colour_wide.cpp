// adjustRgbColours16 (cpu_colour.h), compiled once per vector target by Highway's
// foreach_target and dispatched to the widest the processor runs.
#include "engine/base/simd_targets.h"

#include "engine/render/cpu_colour.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/cpu_colour_wide.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

// Lanes of 32-bit integers as many as of doubles: every quotient is taken in double.
using DD = hn::ScalableTag<double>;
using DI = hn::Rebind<int32_t, DD>;
using VI = hn::Vec<DI>;
using VD = hn::Vec<DD>;

// floor(x / d) of lanes 0 <= x <= X (as unsigned) as floor(x m / 2^s) in 64 bits,
// which is exact where X (m d - 2^s) < 2^s (the multiplier m = ceil(2^s / d) below 2^32).
template <uint32_t m, int s>
HWY_INLINE VI DivideBy(VI x) {
    const hn::Rebind<uint32_t, DD> du;
#if HWY_TARGET == HWY_SCALAR
    const auto product = hn::MulEven(hn::BitCast(du, x), hn::Set(du, m));
#else
    const hn::Rebind<uint64_t, DD> d64;
    const hn::Repartition<uint32_t, decltype(d64)> dPairs;  // the 64-bit lanes' halves
    const auto product = hn::MulEven(hn::BitCast(dPairs, hn::PromoteTo(d64, hn::BitCast(du, x))), hn::Set(dPairs, m));
#endif
    return hn::BitCast(DI(), hn::TruncateTo(du, hn::ShiftRight<s>(product)));
}

// trunc(a / b) toward zero through doubles: exact for |a| below 2^27 and b below
// 2^17 (a quotient that is not a whole number lies at least 1 / b from one).
HWY_INLINE VI Quotient(VI a, VI b) {
    return hn::DemoteTo(DI(), hn::Div(hn::PromoteTo(DD(), a), hn::PromoteTo(DD(), b)));
}

}  // namespace

// Lanes of adjustRgbColour through the curve, `count` (a multiple of the lanes)
// colours: rules::rgbToHsv, the curve's value and rules::rgbFromHsv, each integer
// quotient and double operation as they have it.
void AdjustRgbColours(uint32_t* red, uint32_t* green, uint32_t* blue, const RgbValueCurve& curve,
                      int16_t saturationOffset, size_t count) {
    const DI di;
    const DD dd;
    const VI zero = hn::Zero(di), one = hn::Set(di, 1), sixty = hn::Set(di, 60);
    for (size_t at = 0; at < count; at += hn::Lanes(di)) {
        const VI r16 = hn::ShiftLeft<8>(hn::LoadU(di, reinterpret_cast<const int32_t*>(red + at)));
        const VI g16 = hn::ShiftLeft<8>(hn::LoadU(di, reinterpret_cast<const int32_t*>(green + at)));
        const VI b16 = hn::ShiftLeft<8>(hn::LoadU(di, reinterpret_cast<const int32_t*>(blue + at)));
        const VI high = hn::Max(hn::Max(r16, g16), b16);
        const VI low = hn::Min(hn::Min(r16, g16), b16);
        // rgbToHsv: value = (high x 1000 + 327670) / 65535 (below 65,607,671).
        const VI value = DivideBy<67109889u, 42>(hn::Add(hn::Mul(high, hn::Set(di, 1000)), hn::Set(di, 327670)));
        const auto grey = hn::Or(hn::Eq(high, zero), hn::Eq(high, low));
        const VI d = hn::Sub(high, low), d2 = hn::ShiftRight<1>(d);
        // A grey lane divides by 1 and is set to 0 after.
        VI saturation = Quotient(hn::Mul(hn::Add(hn::Mul(d, hn::Set(di, 100)), d2), hn::Set(di, 10)),
                                 hn::IfThenElse(grey, one, high));
        // The hue from the highest component (red before green before blue).
        const auto redHigh = hn::Eq(r16, high), greenHigh = hn::Eq(g16, high);
        VI from = hn::Sub(r16, g16), base = hn::Set(di, 240);
        from = hn::IfThenElse(greenHigh, hn::Sub(b16, r16), from);
        base = hn::IfThenElse(greenHigh, hn::Set(di, 120), base);
        from = hn::IfThenElse(redHigh, hn::Sub(g16, b16), from);
        base = hn::IfThenElse(redHigh, zero, base);
        VI hue = hn::Add(base, Quotient(hn::Add(hn::Mul(from, sixty), d2), hn::IfThenElse(grey, one, d)));
        hue = hn::Add(hue, hn::IfThenElseZero(hn::Lt(hue, zero), hn::Set(di, 360)));
        hue = hn::IfThenElseZero(hn::Not(grey), hue);
        saturation = hn::IfThenElseZero(hn::Not(grey), saturation);
        // The curve's value (the table holds every byte colour's value), read as the
        // low half of the 32-bit word at each value.
        const VI powered = hn::And(
            hn::GatherOffset(di, reinterpret_cast<const int32_t*>(curve.value), hn::ShiftLeft<1>(value)),
            hn::Set(di, 0xFFFF));
        // rgbFromHsv
        saturation = hn::Min(hn::Max(hn::Add(saturation, hn::Set(di, saturationOffset)), zero), hn::Set(di, 1000));
        const VD poweredD = hn::PromoteTo(dd, powered);
        // powered x 65535 + 500 lies below 2^32: taken unsigned.
        const hn::Rebind<uint32_t, DD> du;
        const VI level = DivideBy<68719477u, 36>(
            hn::BitCast(di, hn::Add(hn::Mul(hn::BitCast(du, powered), hn::Set(du, 65535u)), hn::Set(du, 500u))));
        const VI sector = DivideBy<547u, 15>(hue);
        const VI fraction = hn::Sub(hue, hn::Mul(sector, sixty));
        const VD scaled = hn::Mul(poweredD, hn::Set(dd, 0.65535));
        const VD levelD = hn::PromoteTo(dd, level), saturationD = hn::PromoteTo(dd, saturation);
        const VD share = hn::PromoteTo(dd, DivideBy<55925u, 25>(hn::Mul(saturation, fraction)));
        const VD tenth = hn::Set(dd, 0.1);
        const VI p = hn::DemoteTo(di, hn::Sub(levelD, hn::Mul(hn::Mul(scaled, saturationD), tenth)));
        const VI q = hn::DemoteTo(di, hn::Sub(levelD, hn::Mul(scaled, hn::Sub(hn::Mul(saturationD, tenth), share))));
        const VI t = hn::DemoteTo(di, hn::Sub(levelD, hn::Mul(scaled, share)));
        const auto unsaturated = hn::Eq(saturation, zero);
        // Each component by the hue's sector (the sixth is the default), the level
        // where there is no saturation, then toByte: / 255 toward zero, clamped to a byte.
        const VI parts[3][6] = {{level, t, p, p, q, level}, {q, level, level, t, p, p}, {p, p, q, level, level, t}};
        uint32_t* out[3] = {red + at, green + at, blue + at};
        for (int component = 0; component < 3; ++component) {
            VI c = parts[component][5];
            for (int k = 0; k < 5; ++k) c = hn::IfThenElse(hn::Eq(sector, hn::Set(di, k)), parts[component][k], c);
            c = hn::Max(hn::IfThenElse(unsaturated, level, c), zero);
            const VI byte = hn::Min(DivideBy<32897u, 23>(hn::Min(c, hn::Set(di, 65535))), hn::Set(di, 255));
            hn::StoreU(byte, di, reinterpret_cast<int32_t*>(out[component]));
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace kxr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kxr {

HWY_EXPORT(AdjustRgbColours);

void adjustRgbColours16(uint32_t* red, uint32_t* green, uint32_t* blue, const RgbValueCurve& curve,
                        int16_t saturationOffset) {
    HWY_DYNAMIC_DISPATCH(AdjustRgbColours)(red, green, blue, curve, saturationOffset, 16);
}

}  // namespace kxr
#endif
