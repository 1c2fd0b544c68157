// Registration of the application's widget types, the nested window, and the helpers the widget files
// share.
#include "app/widgets/app_widgets.h"

#include "app/widgets/widget_support.h"
#include "common/utf8_text.h"
#include "nanovg/nanovg_additions.h"
#include "toolkit/gui.h"

void RegisterAppWidgetTypes() {
    RegisterWidgetType("DiskInfo", DrawDiskInfoWidget);
    RegisterWidgetType("VolumeInfo", DrawVolumeInfoWidget);
    RegisterWidgetType("AllDisksInfo", DrawAllDisksInfoWidget);
    RegisterWidgetType("CustomBottomBar", DrawCustomBottomBarWidget);
    RegisterWidgetType("TestInfo", DrawTestInfoWidget);
    RegisterWidgetType("SpeedGauge", DrawSpeedGaugeWidget);
    RegisterWidgetType("BenchmarkGraph", DrawBenchmarkGraphWidget);
    RegisterWidgetType("PerformanceGuidlines", DrawPerformanceGuidlinesWidget);
    // The bar's rectangle spans the strip above it; what it covers is the band image it adds. A gauge's
    // dial is round: its rectangle's corners, over the card's last volume row, show what lies beneath.
    SetWidgetTypeSeeThrough("CustomBottomBar");
    SetWidgetTypeSeeThrough("SpeedGauge");
}

uint64_t AddNestedWindow(const char* title, GuiRect* rect, bool* visible, uint64_t flags,
                         NVGcolor fillColor) {
    WidgetDesc desc = MakeDefaultWidgetDesc("Window", true);
    desc.text = title ? title : "";
    desc.rectRef = rect;
    desc.visibleRef = visible;
    desc.textColor = kGuiWhite;
    desc.fillColor = fillColor;
    desc.fontFace = "sans";
    desc.fontSize = 18;
    desc.flags = flags;
    desc.redrawAlways = true;
    AddWidget(desc);
    return desc.effectiveId; // a window's id is its own parent id
}

std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    // The last character boundary at or before maxBytes.
    size_t end = 0;
    for (size_t next = NextCharBoundary(text, 0); next <= maxBytes; next = NextCharBoundary(text, next)) {
        end = next;
    }
    return text.substr(0, end);
}

namespace app_widgets {

NVGcolor ScaledThemeColor(ThemeColorName name, float factor) {
    return nvgScaleColorRGB(ThemeColor(name), factor);
}

std::string FitValueBuffer(const std::string& value) {
    return CutUtf8(value, 1023);
}

void PaintInfoRows(NVGcontext* nvg, const std::vector<InfoRow>& rows, float y, float labelX, float valueX,
                   NVGcolor labelColor, NVGcolor valueColor) {
    // A value never runs into its label: a long one (a deep test path) keeps its end, after an ellipsis.
    constexpr float kGap = 8;
    nvgFontFace(nvg, "sans");
    nvgFontSize(nvg, 18);
    for (const InfoRow& row : rows) {
        nvgTextAlign(nvg, NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE);
        nvgFillColor(nvg, labelColor);
        const float labelEnd = nvgText(nvg, labelX, y + row.baseline, row.label, nullptr);
        nvgTextAlign(nvg, NVG_ALIGN_RIGHT | NVG_ALIGN_BASELINE);
        nvgFillColor(nvg, valueColor);
        const std::string value = FitTextFromLeft(nvg, row.value, valueX - labelEnd - kGap);
        nvgText(nvg, valueX, y + row.baseline, value.c_str(), nullptr);
    }
}

void WindowOrigin(uint64_t windowId, float& x, float& y) {
    x = 0;
    y = 0;
    if (const WindowRecord* w = FindWindowById(windowId)) {
        x = w->effectiveRect()[0];
        y = w->effectiveRect()[1];
    }
}

bool AddWidgetInWindow(WidgetDesc& desc, uint64_t parentId) {
    // The toolkit puts a widget whose parent it cannot find into the latest window; a widget of a
    // window that is not in this frame is dropped instead.
    if (parentId != 0 && FindWindowById(parentId) == nullptr) {
        return false;
    }
    desc.parentId = parentId;
    return AddWidget(desc);
}

void AddLabelInWindow(const char* text, bool centred, const char* fontFace, const GuiRect& rect,
                      NVGcolor textColor, float fontSize, uint64_t parentId) {
    WidgetDesc desc = MakeDefaultWidgetDesc("Label", false);
    desc.text = text ? text : "";
    desc.centred = centred;
    desc.fontFace = fontFace ? fontFace : "";
    desc.rect = rect;
    desc.textColor = textColor;
    desc.fontSize = fontSize;
    AddWidgetInWindow(desc, parentId);
}

} // namespace app_widgets
