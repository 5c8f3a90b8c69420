#pragma once
// The screen of the window system the program runs on.

// Width, height and bits per pixel of the first screen's desktop mode. False when no display
// server can be reached, and under SDL's offscreen and dummy drivers (there is no screen then).
// Once the program has told the mode (SetKnownDesktopScreenMode) that answer is given instead,
// from any thread, without starting a video subsystem.
bool DesktopScreenMode(int& width, int& height, int& bitsPerPixel);

// The desktop's mode as the menu's own window system reports it; `known` false: it has none (a
// headless platform). Starting SDL's video only to ask would fork helpers and open more X
// connections at every start.
void SetKnownDesktopScreenMode(bool known, int width, int height, int bitsPerPixel);
// Back to asking SDL (tests).
void ForgetKnownDesktopScreenMode();
