#pragma once
// The widget-type registry: draw callbacks by type name, kept in the context's widgetTypes (the frame
// cycle looks them up there), and the registration of the thirteen built-in types.

#include <string>

#include "toolkit/widget_desc.h"

// Stores callback under name; a second registration of a name replaces the first.
void RegisterWidgetType(const std::string& name, WidgetDrawFn callback);

// Marks a type whose drawing covers nothing (text only, or a painter whose surface is a widget of its
// own): a non-interactive widget of it does not hide from the pointer the widgets drawn before it.
// Every other type covers its rectangle. Kept apart from the callback, which may be replaced.
void SetWidgetTypeSeeThrough(const std::string& name);

// Registers all thirteen built-in types ("Window", "Label", "Image", "Button", ...); "Label" is
// see-through.
void RegisterStockWidgetTypes();
