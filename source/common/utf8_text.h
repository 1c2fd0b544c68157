// UTF-8 sequence lengths and character boundaries, shared by the disks' tool texts, the toolkit's text
// input and the application's text cuts.
#pragma once

#include <cstddef>
#include <string_view>

// Length of the well-formed UTF-8 sequence that starts at pos (1 to 4), or 0 when the byte there does not
// start one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short) or pos is at
// or past the end.
size_t Utf8SequenceLength(std::string_view s, size_t pos);

// Start of the character that ends at pos: a whole well-formed sequence when one ends there, else one byte
// back. pos is clamped to the text; 0 stays 0.
size_t PreviousCharBoundary(std::string_view s, size_t pos);

// End of the character that starts at pos: past a whole well-formed sequence, else one byte on. pos is
// clamped to the text; the end stays the end.
size_t NextCharBoundary(std::string_view s, size_t pos);
