#include "toolkit/widgets_registry.h"

#include "toolkit/theme.h"
#include "toolkit/widget_painters.h"

void RegisterMoreStockWidgetTypes() {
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
}
