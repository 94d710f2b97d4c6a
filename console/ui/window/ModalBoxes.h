#pragma once

// The console's modal boxes: its message boxes and questions, the session's choosers and its question
// whether to replace a file, the firmware update's progress window and the About window. While one is up
// it holds the keyboard and blocks every console window, and it runs the message loop, in which units
// arrive and the tray asks for windows: a window opened or raised then would cover the box, which the
// user could then neither see nor reach. So the application asks here before it opens or raises a window,
// and hears when the last box has been answered.
//
// Message thread only.

#include <functional>

namespace console
{

// A box is up for this object's life: made before the box shows, gone once its modal loop has returned.
class ModalBoxUp
{
public:
    ModalBoxUp();
    ~ModalBoxUp();
    ModalBoxUp(const ModalBoxUp&) = delete;
    ModalBoxUp& operator=(const ModalBoxUp&) = delete;
};

bool isModalBoxUp();

// Called when the last box up has gone, from the code that showed it (which may show the next box at
// once): the handler only posts what waited. Returns the handler it replaces.
using BoxesAnsweredHandler = std::function<void()>;
BoxesAnsweredHandler setBoxesAnsweredHandler(BoxesAnsweredHandler handler);

} // namespace console
