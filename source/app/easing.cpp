/*
 * Ease blends two values by a curve's fraction; ApplyUiScale turns and scales the context and
 * keeps the inverse, with which StepPointer maps pixels to interface units.
 */
#include "app/easing.h"

#include "app/app_state.h"
#include "nanovg/nanovg_additions.h"

namespace {

// The eased fraction e(t) of each curve; an unknown curve gives 0, so Ease returns `from`.
float EasedFraction(EaseType type, float t) {
    switch (uint32_t(type)) {
    case Linear:
        return t;
    case QuadIn:
        return t * t;
    case QuadOut:
        return t * (2.0f - t);
    case QuadInOut:
        // The halves meet at t = 0.5, where the second gives (4 - 1) * 0.5 - 1 = 0.5.
        return t < 0.5f ? 2.0f * t * t : (4.0f - 2.0f * t) * t - 1.0f;
    case CubicIn:
        return t * t * t;
    case CubicOut: {
        const float u = t - 1.0f;
        return u * u * u + 1.0f;
    }
    case CubicInOut: {
        if (t < 0.5f) {
            return 4.0f * t * t * t;
        }
        const float v = 2.0f * t - 2.0f;
        // At t = 0.75, v is -0.5 and the result -0.25 * 0.25 + 1 = 0.9375.
        return (t - 1.0f) * v * v + 1.0f;
    }
    case QuartIn:
        return t * t * t * t;
    case QuartOut: {
        const float u = t - 1.0f;
        return 1.0f - u * u * u * u;
    }
    case QuartInOut: {
        if (t < 0.5f) {
            return 8.0f * t * t * t * t;
        }
        const float u = t - 1.0f;
        return 1.0f - 8.0f * u * u * u * u;
    }
    default:
        return 0.0f;
    }
}

} // namespace

float Ease(float from, float to, EaseType type, float t) {
    return from + (to - from) * EasedFraction(type, t);
}

void ApplyUiScale(NVGcontext* nvg, AppState& state, float scale, float angle) {
    if (nvg == nullptr) {
        return;
    }
    nvgRotate(nvg, angle);
    nvgScale(nvg, scale, scale);
    float transform[6];
    // Read back from the context, so the inverse also undoes transforms set before this call. A
    // scale of 0 has no inverse; nanovg then stores the identity.
    nvgCopyTransform(nvg, transform);
    nvgTransformInverse(state.inverseUiTransform.data(), transform);
}
