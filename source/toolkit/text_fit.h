#pragma once
// Texts cut to a width with the current font of a vector-graphics context, on character boundaries, with
// an ellipsis where they are cut.

#include <string>
#include <string_view>

#include "nanovg.h"

// The text as it is shown: each byte that is not part of a well-formed UTF-8 sequence becomes U+FFFD (the
// font would end the text at the first such byte), the rest unchanged. Drawing only: the bytes themselves
// (a mount point, a path) stay as they are wherever they are used.
std::string ShownText(std::string_view text);

// Both cuts below work on the shown text. The text as it fits in width: whole, or its longest tail after an
// ellipsis; empty when not even the ellipsis fits.
std::string FitTextFromLeft(NVGcontext* nvg, const std::string& text, float width);
// The same cut from the right: whole, or its longest head before an ellipsis; empty when not even the
// ellipsis fits.
std::string FitTextFromRight(NVGcontext* nvg, const std::string& text, float width);
