#include "app/settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/assets.h"
#include "bx/debug.h"
#include "nanovg/nanovg_additions.h"
#include "toolkit/theme.h"

namespace {

using nlohmann::json;

// A settings file is a few hundred bytes; anything this large is not one.
constexpr size_t kMaxSettingsBytes = 1u << 20;
// The interface scales that give a usable window; the settings window itself offers 0.75, 1 and 1.5.
constexpr float kMinGuiScale = 0.5f;
constexpr float kMaxGuiScale = 3.0f;
// A settings file nests two levels (the object and its lists); anything far deeper is not one, and
// copying or writing a value nested many thousands deep would exhaust the stack.
constexpr size_t kMaxSettingsDepth = 64;

// Messages go to standard output, one line each.
void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Reads one group as strtoul reads base 16; false when it holds no number or one beyond 64 bits.
bool ReadHexGroup(const std::string& group, std::vector<uint32_t>& values) {
    const char* begin = group.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 16);
    if (end == begin || errno == ERANGE) {
        return false;
    }
    values.push_back(uint32_t(value));
    return true;
}

// Walks a JSON text without building it and stops once arrays and objects nest deeper than
// kMaxSettingsDepth. Syntax errors also stop it; the real parse reports those.
class NestingCheck final : public nlohmann::json_sax<json> {
public:
    bool tooDeep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool Enter() {
        if (++m_depth > kMaxSettingsDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }
    bool Leave() {
        --m_depth;
        return true;
    }
    size_t m_depth = 0;
};

bool NestsTooDeeply(const std::string& text) {
    NestingCheck check;
    json::sax_parse(text, &check, json::input_format_t::json, false);
    return check.tooDeep;
}

// Makes theme `index` the toolkit's theme, and the image tint its accent colour.
void ApplyTheme(AppState& state, int32_t index) {
    state.colorThemeIndex = index;
    SetThemeColors(state.colorThemes[size_t(index)]);
    const NVGcolor& accent = ThemeColor(kThemeAccent);
    nvgSetImageTint(accent.r, accent.g, accent.b);
}

void ApplyThemeValues(AppState& state, const json& values) {
    if (!values.is_array()) {
        Say("ColorThemes must be an array!");
        return;
    }
    for (const json& element : values) {
        if (!element.is_string()) {
            Say("Theme values must be a string!");
            continue;
        }
        const std::string& text = element.get_ref<const std::string&>();
        state.colorThemeValues.push_back(text);
        std::vector<uint32_t> colors;
        if (!ParseThemeValues(text, colors)) {
            Say("Theme values must be in XXXX-XXXX-XXXX-XXXX format!");
            continue;
        }
        state.colorThemes.push_back({colors[0], colors[1], colors[2], colors[3]});
        state.colorThemeTextIndex.push_back(state.colorThemeValues.size() - 1);
        std::printf("Added color theme: %06x %06x %06x %06x\n", colors[0], colors[1], colors[2], colors[3]);
        std::fflush(stdout);
    }
}

void ApplyThemeIndex(AppState& state, const json& index) {
    if (!index.is_number()) {
        Say("ColorThemeIndex must be a number!");
        return;
    }
    const double value = index.get<double>();
    if (std::isnan(value) || value < 0 || value >= double(state.colorThemes.size())) {
        Say("Invalid ColorThemeIndex!");
        return;
    }
    ApplyTheme(state, int32_t(value));
}

void ApplyGuiScale(AppState& state, const json& scale) {
    if (!scale.is_number()) {
        Say("GUIScale must be a number!");
        return;
    }
    // Checked in double precision: a value beyond float's range must not be narrowed first.
    const double value = scale.get<double>();
    // 0 would divide the interface by zero and a huge scale overflows the window size.
    if (!std::isfinite(value) || value < kMinGuiScale || value > kMaxGuiScale) {
        std::printf("GUIScale %g is outside %g to %g: using 1.0\n", value, double(kMinGuiScale),
                    double(kMaxGuiScale));
        std::fflush(stdout);
        state.guiScale = 1.0f;
        return;
    }
    state.guiScale = float(value);
}

// What became of reading and applying one settings file; only Applied changed the state's settings.
enum class LoadOutcome { Applied, Missing, Unreadable, NotSettings };

LoadOutcome LoadFile(AppState& state, const std::string& path) {
    std::vector<uint8_t> data;
    std::string error;
    switch (ReadWholeFile(path, kMaxSettingsBytes, data, error)) {
    case FileReadResult::Ok:
        break;
    case FileReadResult::Missing:
        return LoadOutcome::Missing;
    case FileReadResult::TooLarge:
    case FileReadResult::NotRegular:
        std::printf("%s is not a settings file (%s)\n", path.c_str(), error.c_str());
        Say("settings.json is corrupted!");
        return LoadOutcome::NotSettings;
    case FileReadResult::Unreadable:
        std::printf("%s could not be read: %s\n", path.c_str(), error.c_str());
        std::fflush(stdout);
        return LoadOutcome::Unreadable;
    }
    const std::string text(data.begin(), data.end());
    return ApplySettingsText(state, text) ? LoadOutcome::Applied : LoadOutcome::NotSettings;
}

// Keeps an unusable user file for its owner to look at: "<file>.bad", replacing an older one. False when
// it could not be moved: then nothing may be written over it.
bool KeepAside(const std::string& path) {
    const std::string aside = path + ".bad";
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
        std::printf("The unusable settings file was kept as %s; the default settings are used.\n",
                    aside.c_str());
        std::fflush(stdout);
        return true;
    }
    std::printf("The unusable settings file %s could not be kept aside (%s); the default settings are "
                "used.\n",
                path.c_str(), std::strerror(errno));
    std::fflush(stdout);
    return false;
}

// A user file that names no usable theme (no list, a list of the wrong type, no valid text, or a
// document that is not an object) takes the shipped file's themes, so that the Settings window offers
// them and the next save writes them. Its other settings stay.
void UseShippedThemes(AppState& state, const std::string& shippedPath) {
    Say("settings.json holds no usable color theme: the shipped themes are used.");
    AppState shipped;
    if (LoadFile(shipped, shippedPath) != LoadOutcome::Applied || shipped.colorThemes.empty()) {
        Say("The shipped settings hold no color theme either.");
        return;
    }
    state.colorThemeValues = std::move(shipped.colorThemeValues);
    state.colorThemes = std::move(shipped.colorThemes);
    state.colorThemeTextIndex = std::move(shipped.colorThemeTextIndex);
    state.colorThemeNames = std::move(shipped.colorThemeNames);
    ApplyTheme(state, std::max(shipped.colorThemeIndex, 0));
}

void ResetSettings(AppState& state) {
    state.settingsJson = nullptr;
    state.colorThemeValues.clear();
    state.colorThemes.clear();
    state.colorThemeTextIndex.clear();
    state.colorThemeNames.clear();
    state.colorThemeIndex = -1;
    state.guiScale = 1.0f;
}

} // namespace

bool ParseThemeValues(const std::string& text, std::vector<uint32_t>& values) {
    std::string group;
    for (const char c : text) {
        if (c != '-') {
            group += c;
            continue;
        }
        // Empty groups (a leading, trailing or doubled "-") are skipped.
        if (!group.empty()) {
            if (!ReadHexGroup(group, values)) {
                return false;
            }
            group.clear();
        }
    }
    if (!group.empty() && !ReadHexGroup(group, values)) {
        return false;
    }
    return values.size() == 4;
}

bool ApplySettingsText(AppState& state, const std::string& text) {
    if (NestsTooDeeply(text)) {
        state.settingsJson = nullptr;
        std::printf("settings.json nests lists or objects more than %zu levels deep\n", kMaxSettingsDepth);
        Say("settings.json is corrupted!");
        return false;
    }
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        state.settingsJson = nullptr;
        Say("settings.json is corrupted!");
        return false;
    }
    state.settingsJson = document;
    if (!document.is_object()) {
        return true;
    }
    if (const auto it = document.find("ColorThemeValues"); it != document.end()) {
        ApplyThemeValues(state, *it);
    }
    if (const auto it = document.find("ColorThemeNames"); it != document.end() && it->is_array()) {
        for (const json& name : *it) {
            if (name.is_string()) {
                state.colorThemeNames.push_back(name.get<std::string>());
            }
        }
    }
    if (const auto it = document.find("ColorThemeIndex"); it != document.end()) {
        ApplyThemeIndex(state, *it);
    }
    if (const auto it = document.find("GUIScale"); it != document.end()) {
        ApplyGuiScale(state, *it);
    }
    // Themes without a valid index: the first one is in force, so that the index always names a theme
    // when there are themes.
    if (state.colorThemeIndex < 0 && !state.colorThemes.empty()) {
        ApplyTheme(state, 0);
    }
    return true;
}

void LoadSettingsFrom(AppState& state, const std::string& userPath, const std::string& shippedPath) {
    if (!userPath.empty()) {
        switch (LoadFile(state, userPath)) {
        case LoadOutcome::Applied:
            if (state.colorThemes.empty()) {
                UseShippedThemes(state, shippedPath);
            }
            return;
        case LoadOutcome::Missing:
            break;
        case LoadOutcome::Unreadable:
            // Not ours to move or overwrite: the defaults serve this run, the file stays as it is, and
            // changes are kept in memory only.
            ResetSettings(state);
            state.settingsFileKept = true;
            break;
        case LoadOutcome::NotSettings: {
            const bool keptAside = KeepAside(userPath);
            ResetSettings(state);
            if (LoadFile(state, shippedPath) == LoadOutcome::Missing) {
                Say("settings.json not found!");
            }
            if (keptAside) {
                SaveSettingsTo(state, userPath);
            } else {
                // Still in its place: writing the settings would destroy the only copy.
                state.settingsFileKept = true;
            }
            return;
        }
        }
    }
    if (LoadFile(state, shippedPath) == LoadOutcome::Missing) {
        Say("settings.json not found!");
    }
}

void LoadSettings(AppState& state) {
    LoadSettingsFrom(state, UserSettingsPath(), ShippedSettingsPath());
}

std::string ColorThemeLabel(const AppState& state, int32_t index) {
    if (index < 0 || size_t(index) >= state.colorThemes.size()) {
        return {};
    }
    const size_t text = size_t(index) < state.colorThemeTextIndex.size()
                            ? state.colorThemeTextIndex[size_t(index)]
                            : size_t(index);
    if (text < state.colorThemeNames.size()) {
        return state.colorThemeNames[text];
    }
    return text < state.colorThemeValues.size() ? state.colorThemeValues[text] : std::string();
}

std::string SettingsText(const AppState& state) {
    json document = json::object();
    document["ColorThemeValues"] = state.colorThemeValues;
    document["ColorThemeNames"] = state.colorThemeNames;
    document["ColorThemeIndex"] = state.colorThemeIndex;
    // A scale lowered to fit this screen is not the user's choice: the file keeps the one asked for.
    document["GUIScale"] = double(state.guiScaleAsked > 0.0f ? state.guiScaleAsked : state.guiScale);
    try {
        return document.dump(4, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        BX_TRACE("The settings cannot be written as JSON: %s\n", e.what());
        return {};
    }
}

namespace {

// Whether the settings may be written to `path` at all: not over a user file that could not be read at
// start (said once on standard output), and not without a place. Empty when they may; else why not.
std::string SettingsNotWritable(AppState& state, const std::string& path) {
    if (state.settingsFileKept) {
        if (!state.settingsFileKeptSaid) {
            std::printf("%s could not be read, so it is not written over: settings changes last until the "
                        "program ends.\n",
                        path.c_str());
            std::fflush(stdout);
            state.settingsFileKeptSaid = true;
        }
        return "the settings file could not be read, so changes last until the program ends";
    }
    if (path.empty()) {
        BX_TRACE("No place for the settings file: neither XDG_CONFIG_HOME nor HOME is set\n");
        return "neither XDG_CONFIG_HOME nor HOME is set";
    }
    return {};
}

} // namespace

bool WriteSettingsFile(const std::string& path, const std::string& text, std::string* reason) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            BX_TRACE("Failed to make the settings folder %s: %s\n", folder.c_str(), ec.message().c_str());
            if (reason != nullptr) {
                *reason = "its folder cannot be made (" + ec.message() + ")";
            }
            return false;
        }
    }
    return SaveFileContents(path, text.data(), text.size(), reason);
}

bool SaveSettingsTo(AppState& state, const std::string& path) {
    if (!SettingsNotWritable(state, path).empty()) {
        return false;
    }
    const std::string text = SettingsText(state);
    return !text.empty() && WriteSettingsFile(path, text, nullptr);
}

bool SaveSettings(AppState& state) {
    const std::string path = UserSettingsPath();
    state.settingsRefusal = SettingsNotWritable(state, path);
    if (!state.settingsRefusal.empty()) {
        return false;
    }
    std::string text = SettingsText(state);
    if (text.empty()) {
        state.settingsRefusal = "they cannot be written as JSON";
        return false;
    }
    state.settingsSaver.save(path, std::move(text));
    return true;
}

std::string SettingsSaveFailure(const AppState& state) {
    return !state.settingsRefusal.empty() ? state.settingsRefusal : state.settingsSaver.failure();
}

std::string UserSettingsPath() {
    // A relative XDG_CONFIG_HOME is not valid and is ignored, as the base-directory convention says.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return std::string(config) + "/veltrim/settings.json";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.config/veltrim/settings.json";
    }
    return {};
}

std::string ShippedSettingsPath() {
    return "assets/config/settings.json";
}
