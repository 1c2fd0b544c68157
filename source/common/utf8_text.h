// UTF-8 sequence lengths, character boundaries and repair, shared by the disks' tool texts, the upload's
// replies and documents, the toolkit's text input and the application's text cuts.
#pragma once

#include <cstddef>
#include <string>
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

// True when the whole text is well-formed UTF-8 (every sequence as Utf8SequenceLength accepts it).
bool IsValidUtf8(std::string_view text);

// The text with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD, so that a
// JSON parser reads text from tools that print device texts (labels, models) as the device reports them.
std::string ReplaceInvalidUtf8(std::string_view text);
