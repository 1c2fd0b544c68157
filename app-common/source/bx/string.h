// Small text helpers the standard library lacks.
#pragma once
#include <cstddef>
#include <string_view>

namespace bx {

// Compares without regard to ASCII case; <0, 0, >0 like strcmp.
int strCmpI(std::string_view a, std::string_view b);

// True when `haystack` contains `needle`, ignoring ASCII case. An empty needle is found everywhere.
bool strFindI(std::string_view haystack, std::string_view needle);

// Boolean reading of a word: true when its first character, lower-cased, is 't' or '1'.
bool fromString(bool* out, std::string_view word);

// Copies at most dstSize - 1 bytes and always terminates (dstSize > 0). Returns the bytes copied.
size_t strCopy(char* dst, size_t dstSize, std::string_view src);

} // namespace bx
