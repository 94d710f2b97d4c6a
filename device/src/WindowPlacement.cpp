// The framework's display connection is asked for with its X11 interface, which it declares only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "device/WindowPlacement.h"

#include "platform/WindowFrame.h"

#include <cstdint>

namespace device
{
namespace
{

void* displayOfFramework()
{
    const juce::XWindowSystem* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

std::uintptr_t nativeWindow(const juce::Component& window)
{
    const juce::ComponentPeer* peer = window.getPeer();
    return peer != nullptr ? reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()) : 0;
}

} // namespace

bool WindowPlacement::frameIsTold() const
{
    if (const juce::ComponentPeer* peer = window_.getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent(); frame && !frame->isEmpty())
            return true;
    return false;
}

juce::Point<int> WindowPlacement::positionToAsk(juce::Point<int> topLeft, juce::Point<int> savedFrame)
{
    savedFrame_ = savedFrame;
    return frameIsTold() ? topLeft : topLeft - frame_.value_or(savedFrame_);
}

void WindowPlacement::place(const std::function<void()>& move)
{
    // JUCE asks for the window's place once more when it first paints it: after this move it would ask by
    // a frame it may have read only after making the move's request (so taking the place asked for as the
    // window's own), which would move the window by the frame. That paint happens first.
    if (juce::ComponentPeer* peer = window_.isShowing() ? window_.getPeer() : nullptr)
        peer->performAnyPendingRepaintsNow();
    placing_ = true;
    move();
    placing_ = false;
    learnFrame();
}

void WindowPlacement::windowMoved()
{
    // A window manager that starts late puts a shown window into its frame, which moves it. A placement
    // learns once its request is made.
    if (!placing_)
        learnFrame();
}

void WindowPlacement::windowBroughtToFront()
{
    // Called when the window is mapped: a framing window manager maps it only inside its frame.
    learnFrame();
}

void WindowPlacement::learnFrame()
{
    // The framework may replace a window's native window; the frame is told to each.
    const std::uintptr_t native = nativeWindow(window_);
    if (native == framedWindow_)
        return;
    const platform::WindowFrame seen = platform::readWindowFrame(displayOfFramework(), native);
    switch (seen.shown)
    {
    case platform::FrameShown::notYet:
        return;
    case platform::FrameShown::none:
        frame_ = juce::Point<int>();
        return;
    case platform::FrameShown::told:
        break;
    case platform::FrameShown::drawn:
        // Told, the frame places every later request of JUCE's right, its repaints' included. JUCE's first
        // paint asks for the window's place again, and made after the frame is told but before JUCE has
        // read it, it would ask without the frame: the window is painted first.
        if (juce::ComponentPeer* peer = window_.getPeer())
            peer->performAnyPendingRepaintsNow();
        platform::tellWindowFrame(displayOfFramework(), native, seen.extents);
        break;
    }
    frame_ = juce::Point<int>(seen.extents.left, seen.extents.top);
    framedWindow_ = native;
}

juce::Point<int> WindowPlacement::frameToSave() const
{
    return frame_.value_or(savedFrame_);
}

} // namespace device
