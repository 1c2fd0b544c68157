#include "app/frame_input.h"

#include <cmath>

int32_t LatchArrowKeys(std::array<bool, 4>& canKeyAgain, const std::array<bool, 4>& arrowDown,
                       int32_t typedKey) {
    // GuiKeyCode of Left, Right, Up, Down. A held arrow reaches the toolkit once, in the first frame it
    // is seen down; a later row overrides an earlier one and the typed byte.
    static constexpr int32_t kArrowCodes[4] = {1, 2, 3, 4};
    int32_t key = typedKey;
    for (size_t i = 0; i < 4; ++i) {
        if (!arrowDown[i]) {
            canKeyAgain[i] = true;
        } else if (canKeyAgain[i]) {
            key = kArrowCodes[i];
            canKeyAgain[i] = false;
        }
    }
    return key;
}

int32_t TakeMouseWheel(entry::MouseSnapshot& mouse) {
    const int32_t wheel = mouse.z;
    mouse.z = 0;
    return wheel;
}

PointerInput StepPointer(AppState& state, int32_t mouseX, int32_t mouseY, bool leftDown, bool dragSuppressed,
                         bool hostDragRequested) {
    PointerInput input;
    input.x = float(mouseX);
    input.y = float(mouseY);
    const int32_t previousX = state.lastMouseX;
    const int32_t previousY = state.lastMouseY;
    const int32_t dx = mouseX - previousX;
    const int32_t dy = mouseY - previousY;
    state.lastMouseX = mouseX;
    state.lastMouseY = mouseY;
    if (!dragSuppressed && (dx != 0 || dy != 0) && leftDown && hostDragRequested) {
        // The framework moves the window from here on; the toolkit keeps seeing the position of the
        // press, so the window under the pointer does not follow it a second time.
        input.beginDrag = true;
        state.lastMouseX = previousX;
        state.lastMouseY = previousY;
        input.x = float(previousX);
        input.y = float(previousY);
    }
    float x = 0, y = 0;
    nvgTransformPoint(&x, &y, state.inverseUiTransform.data(), input.x, input.y);
    input.x = x;
    input.y = y;
    return input;
}
