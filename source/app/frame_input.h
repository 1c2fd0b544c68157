#pragma once
// The frame's input as the application hands it to the toolkit (frame_input.cpp): the key of the frame,
// the wheel and the pointer with the host window's drag.

#include <array>
#include <cstdint>

#include "app/app_state.h"
#include "entry/event.h"

// The key of the frame from the arrow keys' states (Left, Right, Up, Down) and the typed byte (-1 for
// none): an arrow counts once per press, a later row overrides an earlier one and the typed byte.
int32_t LatchArrowKeys(std::array<bool, 4>& canKeyAgain, const std::array<bool, 4>& arrowDown,
                       int32_t typedKey);

// The wheel amount of the snapshot, handed over once: the snapshot's z becomes 0.
int32_t TakeMouseWheel(entry::MouseSnapshot& mouse);

// The pointer of one frame (mouse in pixels): the position handed to the toolkit in interface units,
// and whether the host window's drag begins now. While the toolkit asks for a drag and the left button
// moves, the framework moves the window and the toolkit keeps the previous position.
struct PointerInput {
    float x = 0;
    float y = 0;
    bool beginDrag = false;
};
PointerInput StepPointer(AppState& state, int32_t mouseX, int32_t mouseY, bool leftDown, bool dragSuppressed,
                         bool hostDragRequested);
