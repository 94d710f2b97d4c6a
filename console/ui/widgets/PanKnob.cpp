/*
 * Builds the knob from the layout's geometry, switches it between mixes, writes its text and sends
 * the user's moves. A notifying change stores the pan in the image and queues a SET for the shown
 * mix. A ganged partner whose pan is known is set quietly to 1 minus the value, then stored and
 * queued itself. Ctrl on press or drag centres the knob instead of the slider's own handling.
 */
#include "console/ui/widgets/PanKnob.h"

#include "console/ui/widgets/ButtonFaces.h"
#include "console/ui/widgets/ConsoleContext.h"
#include "console/ui/widgets/ConsoleLayout.h"
#include "console/ui/widgets/Toggle.h"

#include <cmath>

namespace console
{
namespace
{

constexpr double kSteps = 31.0; // to each side of the centre

} // namespace

PanKnob::PanKnob(ConsoleContext& content, juce::Component& parent)
    : juce::Slider("pan"), HwCtrlBanked(*content.getControls()), content_(content)
{
    const KnobGeometry geometry = content.getLayout().getPanKnobGeometry();
    setBounds(geometry.bounds);
    setSliderStyle(juce::Slider::Rotary);
    setTextBoxStyle(juce::Slider::TextBoxBelow, true, geometry.bounds.getWidth(), geometry.valueBoxHeight);
    // An interval of 0 leaves the pan continuous; only the text is cut to steps.
    setRange(0.0, 1.0, 0.0);
    setRotaryParameters(geometry.rotaryStart, geometry.rotaryEnd, true);
    parent.addAndMakeVisible(this);
}

void PanKnob::setChannel(int channel)
{
    // Clearing the low bit maps both channels of a pair to one mix: channel 5 shows mix 4.
    channel_ = channel & ~1;
    loadFromState(content_.getState(), false);
}

void PanKnob::centre()
{
    // Storing directly means the image holds 0.5 even when the knob already sits there and
    // setValue reports no change.
    setPanInState(0.5f);
    setValue(0.5, juce::sendNotificationSync);
}

void PanKnob::setGang(Gang* gang, PanKnob* partner)
{
    gang_ = gang;
    partner_ = partner;
}

juce::String PanKnob::panText(double value)
{
    // nearbyint rounds halves to even in the default rounding mode.
    const int n = int(std::nearbyint(value * 2.0 * kSteps - kSteps));
    // E.g. 0.75 gives 46.5 - 31 = 15.5, rounded to 16, so "R 16"; 0.5 gives 0, so "C".
    if (n == 0)
        return "C";
    return (n > 0 ? "R " : "L ") + juce::String(std::abs(n));
}

void PanKnob::handleCommandMessage(int)
{
    showFromState();
}

void PanKnob::showFromState()
{
    // Cached before setValue and updateText, because getTextFromValue reads it and must already
    // give empty text for an unknown pan.
    shownKnown_ = isKnown();
    setEnabled(shownKnown_);
    // A pointer drawn at full strength would read as a real pan.
    setAlpha(shownKnown_ ? 1.0f : kUnknownAlpha);
    if (shownKnown_)
        setValue(getPanFromState(), juce::dontSendNotification);
    // Needed even without setValue: a pan that just became unknown would otherwise keep its old
    // text.
    updateText();
}

void PanKnob::valueChanged()
{
    const double v = getValue();
    setPanInState(float(v));
    getHwThread().queueChange(*this, channel_);
    // A partner's pan not known yet is no pan to mirror.
    if (gang_ != nullptr && partner_ != nullptr && gang_->getToggleState() && partner_->isKnown())
    {
        // Quietly, so the partner's own valueChanged does not run and mirror back here.
        partner_->setValue(1.0 - v, juce::dontSendNotification);
        partner_->setPanInState(float(1.0 - v));
        partner_->getHwThread().queueChange(*partner_, partner_->channel_);
    }
}

void PanKnob::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isCtrlDown() && isEnabled())
        centre();
    else
        juce::Slider::mouseDown(e);
}

void PanKnob::mouseDrag(const juce::MouseEvent& e)
{
    // Recentres on every ctrl move, so the knob stays at the centre for the whole drag.
    if (e.mods.isCtrlDown() && isEnabled())
        centre();
    else
        juce::Slider::mouseDrag(e);
}

} // namespace console
