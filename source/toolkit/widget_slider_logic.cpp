/*
 * Turns a pointer position into a slider value and derives the knob position back from that value,
 * so snapping and clamping move the knob too. Without a drag it still repairs a non-finite or
 * out-of-range value.
 */
#include "toolkit/slider_state.h"

#include <cmath>

void UpdateSliderState(SliderState& s, bool dragging, float pointerX, float x, float w) {
    const double lo = s.minimum;
    const double range = static_cast<double>(s.maximum) - lo;
    const bool usableRange = std::isfinite(range) && range > 0;
    s.stepNorm = usableRange ? static_cast<float>(s.step / range) : 0.0f;
    if (!std::isfinite(s.stepNorm))
        s.stepNorm = 0;

    double value = std::isfinite(s.value) ? s.value : lo;
    if (!usableRange) {
        s.position = 0;
        s.value = s.minimum;
        return;
    }

    if (dragging && w > 0 && std::isfinite(pointerX) && std::isfinite(x)) {
        const double p = (static_cast<double>(pointerX) - x) / w;
        if (s.step > 0 && std::isfinite(s.step) && s.stepNorm > 0) {
            // n = p / stepNorm rounded half away from zero; the value is counted from minimum in whole steps.
            const double n = std::round(p * range / s.step);
            // With minimum 0, maximum 10 and step 4, p = 0.9 rounds 2.25 to 2 and gives 8. At p =
            // 1, 2.5 rounds to 3 and gives 12, which the clamp below brings to 10.
            value = lo + n * static_cast<double>(s.step);
        } else {
            value = lo + p * range;
        }
    }

    if (value <= lo) {
        value = lo;
    } else if (value >= s.maximum) {
        value = s.maximum;
    }
    s.value = static_cast<float>(value);
    s.position = static_cast<float>((value - lo) / range);
    if (s.position < 0)
        s.position = 0;
    if (s.position > 1)
        s.position = 1;
}
