// Text from tools that print device texts (labels, models) as the device reports them.
#pragma once

#include <string>
#include <string_view>

// The text with every byte that does not start a well-formed UTF-8 sequence (no overlong forms, no
// surrogates, nothing above U+10FFFF) replaced by U+FFFD, so that a JSON parser reads it whole.
std::string ReplaceInvalidUtf8(std::string_view text);
