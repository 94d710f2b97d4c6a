#pragma once

// Placing a program's top-level window where it is asked to go, whatever the window manager. JUCE places a
// window by the frame size the window manager tells (_NET_FRAME_EXTENTS). A window manager that frames
// windows but tells nothing takes the place asked for as its frame's, so the window lands lower by the
// title bar (and right by the border), and so it does again whenever JUCE asks once more for the place
// the window is at (when it first paints it, and when it paints it after a few idle seconds). Both programs
// keep their windows with this: the frame is learnt from the window manager itself, the extents it tells
// or else the frame window it put the window in, never from where a move took the window. A frame the
// window manager draws but does not tell is told to the window as a window manager that tells would, so
// that JUCE's own requests land right from then on. The frame is saved with the position, so that the
// next start asks for the place up and left by it before the window manager has shown this run's; a run
// that sees no frame (the window closed before it was shown) saves the one it was started with.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace device
{

class WindowPlacement
{
public:
    // The window is a top-level window (on the desktop); it passes its moved() and broughtToFront() here.
    explicit WindowPlacement(juce::Component& window) : window_(window) {}

    // Where to ask for the window so that it lands with its own top-left at topLeft: up and left by the
    // frame, while JUCE knows none. savedFrame is the frame saved last time: the frame until the window
    // manager shows this run's.
    juce::Point<int> positionToAsk(juce::Point<int> topLeft, juce::Point<int> savedFrame);
    // Moves the window (move sets its position).
    void place(const std::function<void()>& move);
    // The frame to save beside the position: the window manager's this run (0 for a window shown in no
    // frame), else the one saved last time.
    juce::Point<int> frameToSave() const;

    // From the window's own moved() and broughtToFront() (also called when the window is mapped).
    void windowMoved();
    void windowBroughtToFront();

private:
    // Whether JUCE knows the frame (told by the window manager, or by this).
    bool frameIsTold() const;
    // Reads the frame the window manager shows, until it has shown one.
    void learnFrame();

    juce::Component& window_;
    juce::Point<int> savedFrame_;
    std::optional<juce::Point<int>> frame_; // this run's: told or drawn by a window manager, or 0 for none
    std::uintptr_t framedWindow_ = 0;       // the native window a window manager showed its frame around
    bool placing_ = false;                  // a placement's request is being made
};

} // namespace device
