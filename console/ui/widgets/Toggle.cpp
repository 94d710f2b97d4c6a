/*
 * Implements the switches and the gang button. A click flips the toggle state, then clicked copies
 * it into value_ and queues the SET; the face drawn follows value_, not the toggle state. Loads
 * set value_ and the state quietly, and command id 0 brings the state back in line with value_.
 * Banked toggles queue for their shown channel; a ctrl-grouped button walks from its strip up to
 * the enclosing StripGroup. The gang button draws the program-wide gang faces from its own toggle
 * state.
 */
#include "console/ui/widgets/Toggle.h"

#include "console/ui/widgets/ConsoleContext.h"
#include "console/ui/widgets/ConsoleLayout.h"

namespace console
{
namespace
{

// A faint white laid over a face while the mouse is over it.
const juce::Colour kHoverVeil(0x10FFFFFF);

} // namespace

// --- ToggleBase ---

ToggleBase::ToggleBase(ConsoleContext& content) : juce::Button("toggle"), content_(content)
{
    // Without this the hover veil would not appear or go away as the mouse moves.
    setRepaintsOnMouseActivity(true);
}

void ToggleBase::setImages(const juce::Image& off, const juce::Image& on, const juce::Image& down)
{
    off_ = off;
    on_ = on;
    down_ = down;
    repaint();
}

void ToggleBase::setup(juce::Component& parent)
{
    setClickingTogglesState(true);
    parent.addAndMakeVisible(this);
}

void ToggleBase::captureState()
{
    value_ = getToggleState();
}

void ToggleBase::showValue(bool on)
{
    setEnabled(true);
    value_ = on;
    // Quietly, so clicked does not run and nothing is queued; the repaint is needed because the
    // face follows value_.
    setToggleState(on, juce::dontSendNotification);
    repaint();
}

void ToggleBase::showUnknown()
{
    // Off stands for no value here: the image's zero is none of the unit's.
    setEnabled(false);
    value_ = false;
    setToggleState(false, juce::dontSendNotification);
    repaint();
}

void ToggleBase::setGang(Gang* gang, ToggleBase* partner)
{
    gang_ = gang;
    partner_ = partner;
}

void ToggleBase::handleCommandMessage(int commandId)
{
    if (commandId != 0)
    {
        juce::Button::handleCommandMessage(commandId);
        return;
    }
    // Brings the toggle state in line with value_, which setValue may have changed without
    // touching the button.
    setToggleState(value_, juce::dontSendNotification);
    repaint();
}

void ToggleBase::queueChange()
{
    // An unbanked control has no channel to mark dirty, so only the SET is queued.
    getHwCtrl().getHwThread().queueSet(getHwCtrl());
}

void ToggleBase::clicked()
{
    // First, so the value stored by queueChange is the click's new state.
    captureState();
    queueChange();
    if (gang_ != nullptr && partner_ != nullptr && gang_->getToggleState() && partner_->isKnown())
    {
        // Quietly, so the partner's clicked does not run and gang back to this button.
        partner_->setToggleState(value_, juce::dontSendNotification);
        partner_->captureState();
        partner_->queueChange();
    }
}

void ToggleBase::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    // The held face wins; otherwise value_ picks on or off.
    const juce::Image& image = isButtonDown ? down_ : (value_ ? on_ : off_);
    g.drawImageAt(image, 0, 0);
    if (isMouseOver && !isButtonDown)
    {
        g.setColour(kHoverVeil);
        // Inset 4 pixels at the sides and 2 at top and bottom: a 40 by 20 face gets a 32 by 16
        // veil at (4, 2).
        g.fillRect(4, 2, image.getWidth() - 8, image.getHeight() - 4);
    }
}

// --- ToggleBanked ---

ToggleBanked::ToggleBanked(ConsoleContext& content, int channel)
    : ToggleBase(content), HwCtrlBanked(*content.getControls()), channel_(channel)
{
}

void ToggleBanked::queueChange()
{
    getHwThread().queueChange(*this, channel_);
}

void ToggleBanked::setChannel(int channel)
{
    channel_ = channel;
    loadFromState(getContent().getState(), false);
}

// --- CtrlGroupedButton ---

void CtrlGroupedButton::clicked(const juce::ModifierKeys& modifiers)
{
    juce::Component* strip = getParentComponent();
    // The group is the strip's own parent; a button nested deeper falls back to a plain click.
    auto* group = dynamic_cast<StripGroup*>(strip != nullptr ? strip->getParentComponent() : nullptr);
    if (!modifiers.isCtrlDown() || group == nullptr)
    {
        ToggleBase::clicked();
        return;
    }
    // Already flipped by the click, so every member takes the new state.
    const bool on = getToggleState();
    for (int i = 0; i < StripGroup::kMaxStrips; ++i)
    {
        juce::Component* member = group->getStrip(i);
        // The first empty slot ends the strips, so later slots are never read.
        if (member == nullptr)
            break;
        CtrlGroupedButton* button = getGroupMember(*member);
        // Members whose value awaits the unit are left as they are, neither set nor queued.
        if (button != nullptr && button->isKnown())
        {
            button->setToggleState(on, juce::dontSendNotification);
            button->captureState();
            button->queueChange();
        }
    }
}

// --- Gang ---

Gang::Gang() : juce::Button("console_gang_button") {}

void Gang::setup(juce::Component& parent)
{
    // On until reload reads the gang mask.
    setToggleState(true, juce::dontSendNotification);
    setClickingTogglesState(true);
    parent.addAndMakeVisible(this);
}

void Gang::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    const ConsoleImages& im = consoleImages();
    const juce::Image& image = isButtonDown ? im.gangPressed : (getToggleState() ? im.gangLit : im.gangUp);
    g.drawImageAt(image, 0, 0);
    if (isMouseOver && !isButtonDown)
    {
        g.setColour(kHoverVeil);
        // Unlike a toggle's, the veil covers the whole gang face.
        g.fillRect(image.getBounds());
    }
}

} // namespace console
