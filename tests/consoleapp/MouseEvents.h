#pragma once

// Mouse events handed straight to a component, as the mouse gives them at its centre. The event times
// are fixed: no component here reads them, and a test never reads the real clock.

#include <juce_gui_basics/juce_gui_basics.h>

namespace consoletest
{

inline juce::MouseEvent mouseAtCentre(juce::Component& c, juce::ModifierKeys mods)
{
    const juce::Point<float> at(float(c.getWidth()) / 2, float(c.getHeight()) / 2);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, juce::Time(), at, juce::Time(), 1, false);
}

} // namespace consoletest
