#include <gtest/gtest.h>

#include "toolkit/gui.h"

TEST(GuiInput, Placeholder) { EXPECT_EQ(GetKeyCode(), -1); }
