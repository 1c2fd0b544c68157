// Keyboard text input shared by the edit boxes and the text view: which typed bytes become text, UTF-8
// character boundaries for Backspace and caret moves, a display copy that nanovg can always lay out, and
// the caret blink.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The toolkit receives one byte of typed text per frame (the first byte of the character). Printable ASCII
// and the control bytes a key types (Tab 9, Return 13, Esc 27) are taken as text, like any other byte;
// a lone lead byte of a multi-byte character would leave invalid UTF-8 behind and is dropped, as are the
// other control bytes.
bool IsTypedTextByte(int key);

// Length of the well-formed UTF-8 sequence that starts at pos (1 to 4), or 0 when the byte there does not
// start one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t Utf8SequenceLength(std::string_view s, size_t pos);

// Start of the character that ends at pos: a whole well-formed sequence when one ends there, else one byte
// back. pos is clamped to the text; 0 stays 0.
size_t PreviousCharBoundary(std::string_view s, size_t pos);

// End of the character that starts at pos: past a whole well-formed sequence, else one byte on. pos is
// clamped to the text; the end stays the end.
size_t NextCharBoundary(std::string_view s, size_t pos);

// A copy of s of the same byte length in which every byte that is not part of a well-formed UTF-8 sequence
// is replaced by '?'. nanovg's decoder stops producing glyphs for good at the first invalid byte; this copy
// keeps the rest of the text visible, and byte offsets into it are byte offsets into s.
std::string SanitizeUtf8ForDisplay(std::string_view s);

// Caret alpha at time t (seconds): 255 for the first five eighths of every second, else 0.
int CaretBlinkAlpha(float t);
