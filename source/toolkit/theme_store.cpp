/*
 * Guards the packed theme with one mutex: writing and reading both copy all four colours under it,
 * so a reader never gets a mix of two themes.
 */
#include "toolkit/theme_store.h"

#include <cstdio>
#include <mutex>

namespace {

// Written by the application thread (SetThemeColors), read by the upload thread: one lock.
std::mutex s_themeMutex;
ColorTheme s_theme = kDefaultColorTheme;

} // namespace

void StoreThemeColors(const ColorTheme& theme) {
    std::lock_guard<std::mutex> lock(s_themeMutex);
    for (size_t i = 0; i < theme.size(); ++i) {
        s_theme[i] = theme[i] & 0xFFFFFFu;
    }
}

ColorTheme LoadThemeColors() {
    std::lock_guard<std::mutex> lock(s_themeMutex);
    return s_theme;
}

std::string GetThemeColorsHex() {
    const ColorTheme t = LoadThemeColors();
    // 24 digits, three dashes and the terminator need 28 bytes, as stored colours stay within 24
    // bits.
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%06x-%06x-%06x-%06x", static_cast<unsigned>(t[0]),
                  static_cast<unsigned>(t[1]), static_cast<unsigned>(t[2]), static_cast<unsigned>(t[3]));
    return buffer;
}
