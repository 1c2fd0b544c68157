// The ten easing curves and the interface scale step.
#include "app/easing.h"

#include <climits>
#include <cmath>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "recording_nvg.h"

namespace {

// Checks Ease against fixed values, then the transform that ApplyUiScale leaves in AppState. The
// expected numbers follow from + (to - from) * e(t), and the tests cover both ends, three inner
// fractions, type values outside this table, and t outside 0 to 1. The last test opens a frame on
// a recording NanoVG context for each scale and maps a pixel back through the stored inverse.
constexpr EaseType kAllCurves[] = {Linear,   QuadIn,     QuadOut, QuadInOut, CubicIn,
                                   CubicOut, CubicInOut, QuartIn, QuartOut,  QuartInOut};

// One pair falls and the other rises through zero, so a wrong sign in to - from would miss an end.
TEST(Ease, EveryCurveStartsAtFromAndEndsAtTo) {
    for (const EaseType type : kAllCurves) {
        SCOPED_TRACE(int(type));
        EXPECT_FLOAT_EQ(Ease(320, 40, type, 0.0f), 320.0f);
        EXPECT_FLOAT_EQ(Ease(320, 40, type, 1.0f), 40.0f);
        EXPECT_FLOAT_EQ(Ease(-5, 5, type, 0.0f), -5.0f);
        EXPECT_FLOAT_EQ(Ease(-5, 5, type, 1.0f), 5.0f);
    }
}

TEST(Ease, FractionsInsideTheCurves) {
    // e(t) of each curve at a quarter, a half and three quarters (Ease from 0 to 1).
    struct Row {
        EaseType type;
        float quarter, half, threeQuarters;
    };
    // An Out curve is its In curve mirrored: QuadIn at 0.25 gives 0.0625, and QuadOut gives 1 -
    // 0.75 * 0.75 = 0.4375.
    const Row rows[] = {
        {Linear, 0.25f, 0.5f, 0.75f},
        {QuadIn, 0.0625f, 0.25f, 0.5625f},
        {QuadOut, 0.4375f, 0.75f, 0.9375f},
        {QuadInOut, 0.125f, 0.5f, 0.875f}, // second formula from t = 0.5 on
        {CubicIn, 0.015625f, 0.125f, 0.421875f},
        {CubicOut, 0.578125f, 0.875f, 0.984375f},
        {CubicInOut, 0.0625f, 0.5f, 0.9375f},
        {QuartIn, 0.00390625f, 0.0625f, 0.31640625f},
        {QuartOut, 0.68359375f, 0.9375f, 0.99609375f},
        {QuartInOut, 0.03125f, 0.5f, 0.96875f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.type));
        EXPECT_FLOAT_EQ(Ease(0, 1, row.type, 0.25f), row.quarter);
        EXPECT_FLOAT_EQ(Ease(0, 1, row.type, 0.5f), row.half);
        EXPECT_FLOAT_EQ(Ease(0, 1, row.type, 0.75f), row.threeQuarters);
    }
}

TEST(Ease, TheGraphSlideAtHalfTime) {
    // e(0.5) = 0.25, so 320 + (40 - 320) * 0.25 = 250.
    EXPECT_FLOAT_EQ(Ease(320, 40, QuadIn, 0.5f), 250.0f);
}

TEST(Ease, UnknownCurvesStayAtFrom) {
    for (const int32_t type : {10, 11, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(type);
        // At t = 1 a real curve would give 99, so a fallback to one of them would show here.
        for (const float t : {0.0f, 0.5f, 1.0f, 2.0f}) {
            EXPECT_FLOAT_EQ(Ease(7, 99, EaseType(type), t), 7.0f);
        }
    }
}

TEST(Ease, TimeIsNotClamped) {
    EXPECT_FLOAT_EQ(Ease(0, 10, Linear, 2.0f), 20.0f);
    // Squaring drops the sign: e(-1) = 1, which lands on the end value.
    EXPECT_FLOAT_EQ(Ease(0, 10, QuadIn, -1.0f), 10.0f);
}

TEST(ApplyUiScale, KeepsTheInverseOfTheScaledAndRotatedTransform) {
    RecordingNvg recording;
    NVGcontext* vg = recording.context();
    ASSERT_NE(vg, nullptr);
    struct Row {
        float scale, angle;
        float px, py;       // a point in pixels
        float wantX, wantY; // where it lies in interface units
    };
    const Row rows[] = {
        {2.0f, 0.0f, 200, 100, 100, 50},
        {0.75f, 0.0f, 75, 30, 100, 40},
        {1.0f, float(M_PI / 2), 0, 10, 10, 0}, // a quarter turn: interface x runs down the screen
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scale);
        AppState state;
        // NanoVG resets its transform when a frame begins, so one row's scale and rotation do not
        // add to the next row's.
        nvgBeginFrame(vg, 860, 620, 1.0f);
        ApplyUiScale(vg, state, row.scale, row.angle);
        nvgEndFrame(vg);
        float x = 0, y = 0;
        nvgTransformPoint(&x, &y, state.inverseUiTransform.data(), row.px, row.py);
        EXPECT_NEAR(x, row.wantX, 1e-4);
        EXPECT_NEAR(y, row.wantY, 1e-4);
    }
    AppState untouched;
    // With no context the state must keep its identity inverse, even though the scale is 2.
    ApplyUiScale(nullptr, untouched, 2.0f, 0.0f);
    EXPECT_EQ(untouched.inverseUiTransform, (std::array<float, 6>{1, 0, 0, 1, 0, 0}));
}

} // namespace
