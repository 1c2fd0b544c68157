#pragma once
// A nanovg context without a GPU: a render backend that records every fill, stroke and triangle
// batch (text) with its paint colours, scissor and vertex bounds, for drawing tests.

#include <string>
#include <vector>

#include "nanovg.h"

struct RecordedDraw {
    enum Kind { Fill, Stroke, Triangles };
    Kind kind = Fill;
    NVGcolor innerColor{}; // paint colours as nanovg hands them over (not premultiplied)
    NVGcolor outerColor{};
    int image = 0;                              // paint image; text batches carry the font atlas
    float scissorExtent[2] = {-1.0f, -1.0f};    // -1, -1 when no scissor is set
    float bounds[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // min x, min y, max x, max y of the vertices (pixels)
    int pathCount = 0;
    int vertexCount = 0;
    float strokeWidth = 0.0f;
};

class RecordingNvg {
public:
    RecordingNvg();
    ~RecordingNvg();
    RecordingNvg(const RecordingNvg&) = delete;
    RecordingNvg& operator=(const RecordingNvg&) = delete;

    NVGcontext* context() const { return vg_; }

    // Loads "sans", "sans-bold", "icons" (with the symbols fallback) from
    // $VELTRIM_RESOURCES_DIR/assets/fonts (else the build's resources folder); false when one is missing.
    bool loadFonts();

    std::vector<RecordedDraw> draws;
    int textureCount = 0;

private:
    NVGcontext* vg_ = nullptr;
};

// Colour equality within one byte step.
bool SameColor(const NVGcolor& a, const NVGcolor& b, float tolerance = 0.5f / 255.0f);
std::string DescribeColor(const NVGcolor& c);
