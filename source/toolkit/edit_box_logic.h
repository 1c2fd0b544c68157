// Pure logic of the "EditBox" and "EditBoxNum" widgets.
#pragma once
#include <string>

// Applies the key of one frame to a focused edit box's text: printable ASCII, Tab, Return and Esc are
// appended, 127 (Backspace)
// removes the last character (a whole UTF-8 character when the text ends in one, else one byte), the arrow
// keys 1 to 4, "no key" and every other byte leave the text unchanged.
void EditBoxApplyKey(std::string& text, int key);

// The value text of an "EditBoxNum": "%.2f" when the fractional part lies strictly between 0.005 and 0.995,
// else "%.0f" (so 12.004 gives "12", 12.996 "13", and a negative value with a fraction "%.0f").
std::string FormatEditBoxNumValue(float v);
