#pragma once
// The whole widget toolkit interface.

#include "toolkit/frame_cycle.h"
#include "toolkit/gui_context.h"
#include "toolkit/theme.h"
#include "toolkit/widget_calls.h"
#include "toolkit/widgets_registry.h"
#include "toolkit/window_button.h"
