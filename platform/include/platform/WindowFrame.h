#pragma once

// What the window system knows of a program's top-level window and its frame, the part of window placement
// that Windows answers itself (a window's rectangle with and without its frame). The window is a native
// window of the display connection the GUI framework holds, and the questions go over that very connection,
// after everything the framework asked for before them.

#include <cstdint>

namespace platform
{

// The frame a window manager draws around a window: its left, right, top (title bar) and bottom parts.
struct WindowFrameExtents
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// What the window system shows of the frame around a window.
enum class FrameShown
{
    notYet, // the window is not on the screen yet, or the display cannot be asked
    none,   // on the screen as a window of its own, and nothing tells a frame: no window manager frames it
    told,   // the window's _NET_FRAME_EXTENTS tell the frame (a window manager that tells, or this program)
    drawn,  // the window lies inside a frame window of a window manager that tells nothing
};

struct WindowFrame
{
    FrameShown shown = FrameShown::notYet;
    // Told or drawn: the frame's parts. Drawn: where the window lies inside the frame window (within that
    // window's own border, which such a window manager keeps outside the place a window asks for).
    WindowFrameExtents extents;
};

// The frame around the window as the window manager itself shows it: the extents it tells, or else the
// frame window it put the window in (a child of the root window holding it).
WindowFrame readWindowFrame(void* display, std::uintptr_t window);

// Tells the frame around the window as a window manager that tells it does (the window's
// _NET_FRAME_EXTENTS), for a window manager that draws a frame but tells nothing: the framework then
// places the window by that frame, as it does where the window manager tells it. False when the display
// cannot be asked.
bool tellWindowFrame(void* display, std::uintptr_t window, const WindowFrameExtents& frame);

} // namespace platform
