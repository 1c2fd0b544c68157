// Keyboard text input shared by the edit boxes and the text view: which typed bytes become text, a display
// copy that nanovg can always lay out, and the caret blink. The UTF-8 character boundaries for Backspace
// and caret moves are the common ones (common/utf8_text.h).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8_text.h"

// The toolkit receives one byte of typed text per frame (the first byte of the character). Printable ASCII
// and the control bytes a key types (Tab 9, Return 13, Esc 27) are taken as text, like any other byte;
// a lone lead byte of a multi-byte character would leave invalid UTF-8 behind and is dropped, as are the
// other control bytes.
bool IsTypedTextByte(int key);

// A copy of s of the same byte length in which every byte that is not part of a well-formed UTF-8 sequence
// is replaced by '?'. nanovg's decoder stops producing glyphs for good at the first invalid byte; this copy
// keeps the rest of the text visible, and byte offsets into it are byte offsets into s.
std::string SanitizeUtf8ForDisplay(std::string_view s);

// Caret alpha at time t (seconds): 255 for the first five eighths of every second, else 0.
int CaretBlinkAlpha(float t);
