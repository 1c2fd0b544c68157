#pragma once
// Easing curves for the graph's slide-in and the disk cards, and the interface scale step.

#include <cstdint>

#include "nanovg.h"

struct AppState;

enum EaseType : int32_t {
    Linear = 0,
    QuadIn = 1,
    QuadOut = 2,
    QuadInOut = 3,
    CubicIn = 4,
    CubicOut = 5,
    CubicInOut = 6,
    QuartIn = 7,
    QuartOut = 8,
    QuartInOut = 9,
};

// from + (to - from) * e(t) in single precision; any other type gives from. t is not clamped.
float Ease(float from, float to, EaseType type, float t);

// Rotates by angle (radians), scales by scale, and stores the inverse of the resulting transform in
// state.inverseUiTransform.
void ApplyUiScale(NVGcontext* nvg, AppState& state, float scale, float angle);
