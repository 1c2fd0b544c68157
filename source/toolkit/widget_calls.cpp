/*
 * Turns each call's arguments into a WidgetDesc and passes it to AddWidget, which keeps its own
 * copy. Each call starts from MakeDefaultWidgetDesc, so a field it leaves alone keeps the struct's
 * default. Pointers to the caller's objects are stored as they are, so those objects must still
 * exist when the widget's draw callback reads them. No state is held here; just the button and the
 * clickable image return AddWidget's result, the others drop it.
 */
#include "toolkit/widget_calls.h"

#include "toolkit/frame_cycle.h"

namespace {

// Assigning a null char pointer to a std::string is undefined behaviour, so incoming texts pass
// through here first.
const char* OrEmpty(const char* text) {
    return text ? text : "";
}

} // namespace

WidgetDesc MakeDefaultWidgetDesc(const char* typeName, bool interactive) {
    WidgetDesc desc;
    desc.typeName = OrEmpty(typeName);
    desc.interactive = interactive;
    return desc;
}

// The descriptor's own rect stays zero; the caller's rectangle is reached through rectRef, so
// later changes to it take effect without another copy.
void AddWindow(const char* title, GuiRect* rect, bool* visible, uint64_t flags, NVGcolor fillColor) {
    WidgetDesc desc = MakeDefaultWidgetDesc("Window", true);
    desc.text = OrEmpty(title);
    desc.rectRef = rect;
    desc.visibleRef = visible;
    desc.flags = flags;
    desc.fillColor = fillColor;
    AddWidget(desc);
}

void AddLabel(const char* text, bool centred, const char* fontFace, const GuiRect& rect, NVGcolor textColor,
              float fontSize) {
    WidgetDesc desc = MakeDefaultWidgetDesc("Label", false);
    desc.text = OrEmpty(text);
    desc.centred = centred;
    desc.fontFace = OrEmpty(fontFace);
    desc.rect = rect;
    desc.textColor = textColor;
    desc.fontSize = fontSize;
    AddWidget(desc);
}

bool AddButton(const char* text, bool interactive, int32_t icon, uint64_t id, uint64_t parentId,
               const GuiRect& rect, NVGcolor fillColor, float value) {
    WidgetDesc desc = MakeDefaultWidgetDesc("Button", interactive);
    desc.text = OrEmpty(text);
    desc.icon = icon;
    desc.id = id;
    desc.parentId = parentId;
    desc.rect = rect;
    desc.fillColor = fillColor;
    // The float shares its union slot with data and so enters a derived id: with id 0, the same
    // caption with values 0.0 and 0.5 gives two different inputs.
    SetWidgetValue(desc, value);
    return AddWidget(desc);
}

void AddImage(int32_t image, uint64_t parentId, const GuiRect& rect, const GuiRect& imageRect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("Image", false);
    desc.image = image;
    desc.parentId = parentId;
    desc.rect = rect;
    // Width 0 still counts as given: an imageRect of {0, 0, -1, 0} is replaced by rect, while {0,
    // 0, 0, 0} is kept.
    desc.imageRect = imageRect[2] < 0.0f ? rect : imageRect;
    AddWidget(desc);
}

bool AddClickableImage(int32_t image, uint64_t parentId, const GuiRect& rect, float angle) {
    WidgetDesc desc = MakeDefaultWidgetDesc("Image", true);
    desc.image = image;
    desc.parentId = parentId;
    desc.rect = rect;
    desc.imageRect = rect;
    SetWidgetValue(desc, angle);
    desc.redrawAlways = true;
    return AddWidget(desc);
}

void AddEditBox(const char* placeholder, std::string* value, bool masked, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("EditBox", true);
    desc.text = OrEmpty(placeholder);
    desc.data = value;
    // Bit 0 means masked to the edit box's draw callback; the WidgetFlags names apply to windows
    // only.
    desc.flags = masked ? 1 : 0;
    desc.rect = rect;
    AddWidget(desc);
}

void AddEditBoxNum(float* value, const char* unit, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("EditBoxNum", true);
    desc.data = value;
    desc.text = OrEmpty(unit);
    desc.rect = rect;
    AddWidget(desc);
}

void AddSearchBox(const char* text, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("SearchBox", true);
    desc.text = OrEmpty(text);
    desc.rect = rect;
    AddWidget(desc);
}

void AddCheckBox(const char* text, bool* value, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("CheckBox", true);
    desc.text = OrEmpty(text);
    desc.data = value;
    desc.rect = rect;
    AddWidget(desc);
}

void AddDropDown(std::vector<std::string>* items, uint64_t* selected, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("DropDown", true);
    desc.data = items;
    // A derived id depends on the list pointer and not on this one, so changing the selection
    // keeps the id.
    desc.data2 = selected;
    desc.rect = rect;
    AddWidget(desc);
}

namespace {

// The calls that bind one object and a rectangle.
void AddBound(const char* typeName, bool interactive, void* data, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc(typeName, interactive);
    desc.data = data;
    desc.parentId = parentId;
    desc.rect = rect;
    AddWidget(desc);
}

} // namespace

void AddSlider(SliderState* state, const GuiRect& rect) {
    AddBound("Slider", true, state, 0, rect);
}

void AddTextView(TextViewState* state, const GuiRect& rect) {
    AddBound("TextView", true, state, 0, rect);
}

void AddGraphView(GraphState* state, const GuiRect& rect) {
    AddBound("GraphView", true, state, 0, rect);
}

void AddThemeColors(const GuiRect& rect) {
    AddBound("ThemeColors", true, nullptr, 0, rect);
}
