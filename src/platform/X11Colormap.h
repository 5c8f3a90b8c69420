#pragma once
// The screen's own colormap for a window of the default visual.
//
// The toolkit gives its windows a colormap of its own, even on the default visual. Once a window
// of another visual is on the screen (the menu's GL-composed window), screen captures such as
// `xwd -root` read the screen per visual and colormap, each group through its lowest window: a
// box over a dialog of the same colormap is then read through the dialog, where the box is not
// the dialog's own content, and comes out black. With the screen's colormap the box belongs to
// the root's group and is read as the screen shows it.

// `display` is the toolkit's Xlib display; false when `window` keeps its colormap (another
// visual, already the default one, or gone).
bool X11UseScreenColormap(void* display, unsigned long window);
