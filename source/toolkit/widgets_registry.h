#pragma once

// Registers the built-in widget types other than "Window" and "Button"
// (called by RegisterStockWidgetTypes).
void RegisterMoreStockWidgetTypes();
