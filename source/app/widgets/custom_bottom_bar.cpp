// "CustomBottomBar": the tiled image band along the bottom of the main window, with a dark line and a
// faint sheen above it.
#include "app/widgets/app_widgets.h"
#include "app/widgets/widget_support.h"
#include "toolkit/gui.h"

using namespace app_widgets;

void PaintBottomBar(NVGcontext* nvg, int32_t image, uint64_t parentId, float x, float y, float w) {
    // The image has a fixed place in the window; one 8 x 8 copy anchored at the band's corner.
    WidgetDesc band = MakeDefaultWidgetDesc("Image", false);
    band.image = image;
    band.rect = GuiRect{0, 350, w, 270};
    band.imageRect = GuiRect{0, 0, 8, 8};
    AddWidgetInWindow(band, parentId);

    nvgBeginPath(nvg);
    nvgRect(nvg, x, y + 308, w, 2);
    nvgFillColor(nvg, nvgRGBA(0, 0, 0, 64));
    nvgFill(nvg);

    nvgBeginPath(nvg);
    nvgRect(nvg, x, y + 310, w, 5);
    nvgFillPaint(nvg, nvgLinearGradient(nvg, 0, y + 310, 0, y + 315, nvgRGBA(255, 255, 255, 32),
                                        nvgRGBA(255, 255, 255, 0)));
    nvgFill(nvg);

    nvgBeginPath(nvg);
    nvgRect(nvg, x, y + 310, w, 270);
    nvgFillPaint(nvg, nvgLinearGradient(nvg, x, y + 310, w, 230, nvgRGBA(255, 255, 255, 32),
                                        nvgRGBA(255, 255, 255, 0)));
    nvgFill(nvg);
}

void AddCustomBottomBar(int32_t image, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("CustomBottomBar", false);
    desc.image = image;
    desc.rect = rect;
    AddWidgetInWindow(desc, parentId);
}

void DrawCustomBottomBarWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    NVGcontext* nvg = GetNvgContext();
    if (nvg == nullptr) {
        return;
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintBottomBar(nvg, desc.image, desc.parentId, r[0], r[1], r[2]);
}
