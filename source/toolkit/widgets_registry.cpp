#include "toolkit/widgets_registry.h"

void RegisterMoreStockWidgetTypes() {}
