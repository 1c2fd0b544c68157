/*
 * Fills two tables in the toolkit's context: draw callbacks keyed by type name, and the names of
 * types whose drawing covers nothing. The stock types go in through the same two functions that
 * other callers use, so they get no special path.
 */
#include "toolkit/widgets_registry.h"

#include <utility>

#include "toolkit/gui_context.h"
#include "toolkit/widget_painters.h"
#include "toolkit/window_button.h"

void RegisterWidgetType(const std::string& name, WidgetDrawFn callback) {
    GetGuiContext().widgetTypes[name] = std::move(callback);
}

void SetWidgetTypeSeeThrough(const std::string& name) {
    GetGuiContext().seeThroughTypes.insert(name);
}

// A callback registered earlier under one of these names is replaced here, so a custom painter for
// a stock type must be registered afterwards.
void RegisterStockWidgetTypes() {
    RegisterWidgetType("Window", DrawWindowWidget);
    RegisterWidgetType("Button", DrawButtonWidget);
    RegisterWidgetType("Label", DrawLabelWidget);
    RegisterWidgetType("Image", DrawImageWidget);
    RegisterWidgetType("Slider", DrawSliderWidget);
    RegisterWidgetType("EditBox", DrawEditBoxWidget);
    RegisterWidgetType("EditBoxNum", DrawEditBoxNumWidget);
    RegisterWidgetType("CheckBox", DrawCheckBoxWidget);
    RegisterWidgetType("DropDown", DrawDropDownWidget);
    RegisterWidgetType("TextView", DrawTextViewWidget);
    RegisterWidgetType("GraphView", DrawGraphViewWidget);
    RegisterWidgetType("SearchBox", DrawSearchBoxWidget);
    RegisterWidgetType("ThemeColors", DrawThemeColorsWidget);
    SetWidgetTypeSeeThrough("Label");
}
