// Bound data of a "Slider" widget, owned by the caller.
#pragma once

struct SliderState {
    float minimum = 0;  // value at the left end of the track
    float maximum = 0;  // value at the right end
    float step = 0;     // value distance between two snap positions
    float value = 0;    // current value; read at the start of every drawing, rewritten at its end
    float stepNorm = 0; // step / (maximum - minimum), recomputed by every drawing
    float position = 0; // knob position 0 (left) to 1 (right), recomputed by every drawing
};

// One drawing's update of the state. Without a drag the caller's value is kept, only clamped into the
// range. While dragging, pointerX (interface units) is mapped over the track (x, w) and snapped to
// minimum + k * step, computed from the step itself so that the value lands exactly on a step value.
// Never produces NaN: an empty range pins the slider at the minimum, a step of 0 (or below) drags without
// snapping, a track of width 0 ignores the pointer, and a non-finite value becomes the minimum.
void UpdateSliderState(SliderState& s, bool dragging, float pointerX, float x, float w);
