#pragma once
// The settings file (interface scale and colour themes). The user's file is
// $XDG_CONFIG_HOME/veltrim/settings.json (~/.config/veltrim/ without it); when it does not exist the
// shipped default in the resources folder is read. Only the user's file is ever written.

#include <cstdint>
#include <string>
#include <vector>

struct AppState;

// Appends the colours of a "XXXX-XXXX-XXXX-XXXX" text to values; true when exactly four were read.
bool ParseThemeValues(const std::string& text, std::vector<uint32_t>& values);

// Applies a settings text to the state with the messages for bad members; false when it is not JSON
// ("settings.json is corrupted!"). A GUIScale that is not finite or outside 0.5 .. 3 becomes 1.0.
bool ApplySettingsText(AppState& state, const std::string& text);

// Reads the user's file, else the shipped default, into the state and applies the theme. A user file
// that cannot be parsed, nests too deeply or is not a regular file is renamed aside (with a message)
// and defaults are used and written. A user file without a usable theme takes the shipped themes. A
// user file that cannot be read (or cannot be moved aside) is left as it is and never written over.
void LoadSettings(AppState& state);
void LoadSettingsFrom(AppState& state, const std::string& userPath, const std::string& shippedPath);

// The name shown for theme `index` of colorThemes: the name standing beside its text in the file, else
// its raw text; empty when the index is not a theme's.
std::string ColorThemeLabel(const AppState& state, int32_t index);

// The state's settings as the file's text: pretty JSON indented by four spaces, keys in byte order.
// "GUIScale" is the scale asked for, also when a smaller one is in force because the screen is small.
std::string SettingsText(const AppState& state);

// Writes the settings to the user's file atomically (SaveFileContents), on this thread; false on failure,
// with a trace. Nothing is written over a user file that could not be read at start: the first attempt
// says so once on standard output, and the settings live in memory until the program ends.
bool SaveSettingsTo(AppState& state, const std::string& path);
// The same for a change the user makes in a frame: the text is made here and written off this thread
// (state.settingsSaver), the newest only when changes come faster than the disk. False when nothing is
// written; why, for the screen, is then in SettingsSaveFailure as it is for a write that fails.
bool SaveSettings(AppState& state);
// Why the settings are not saved, for the settings window: the user's file could not be read at start,
// there is no place for the file, or the last write failed (its reason). Empty when they are.
std::string SettingsSaveFailure(const AppState& state);
// The settings file `path` written whole with `text`, its folders made first; false with `reason` set
// ("the folder is read-only") when it could not be. Any thread: it may wait on the disk.
bool WriteSettingsFile(const std::string& path, const std::string& text, std::string* reason);

// $XDG_CONFIG_HOME/veltrim/settings.json, else $HOME/.config/veltrim/settings.json; empty without both.
std::string UserSettingsPath();
// "assets/config/settings.json", relative to the resources folder (the working directory).
std::string ShippedSettingsPath();
