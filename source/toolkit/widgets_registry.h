#pragma once
// The widget-type registry: draw callbacks by type name, kept in the context's widgetTypes (the frame
// cycle looks them up there), and the registration of the thirteen built-in types.

#include <string>

#include "toolkit/widget_desc.h"

// Stores callback under name; a second registration of a name replaces the first.
void RegisterWidgetType(const std::string& name, WidgetDrawFn callback);

// Registers all thirteen built-in types ("Window", "Label", "Image", "Button", ...).
void RegisterStockWidgetTypes();
