#pragma once
// The icons a window carries for the desktop on X (_NET_WM_ICON), read the way a taskbar reads
// them. Apart from the tests' own X code: the X headers' macros reach no other header.
#include <vector>

// The sizes (width; 0 for a picture that is not square) of every picture in the window's
// property, in its order; empty when the window has none.
std::vector<int> XIconSizes(void* display, unsigned long window);
