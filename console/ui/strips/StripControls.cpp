/*
 * Implements the strips' generic banked controls by routing every state-block and device access
 * through the binding's function pointers. On the message thread, a load shows the stored value
 * and marks channels dirty through forEachChannel, and an edit writes the state block. On the
 * hardware thread, readFromDevice fetches the shown channel's live value into the DeviceRead slot,
 * and handleCommandMessage later moves it into the state block on the message thread. Name labels
 * fill empty names with defaults, and gang buttons mirror their pair's stored gang flag.
 */
#include "console/ui/strips/StripControls.h"

#include "console/core/ConsoleState.h"
#include "console/ui/widgets/ConsoleContext.h"

namespace console
{
namespace
{

// Calls f for every channel of the set around the shown channel.
template <typename F> void forEachChannel(const ConsoleContext& content, ChannelSet set, int shown, F f)
{
    if (set == ChannelSet::own)
    {
        f(shown);
        return;
    }
    // For example, with parity, shown channel 5 and 8 outputs, the visits are 1, 3, 5 and 7; with
    // all, they are 0 through 7.
    const int end = outputChannelCount(content);
    const int step = set == ChannelSet::all ? 1 : 2;
    for (int channel = set == ChannelSet::all ? 0 : shown & 1; channel < end; channel += step)
        f(channel);
}

} // namespace

int outputChannelCount(const ConsoleContext& content)
{
    return Alias::nameCount(content.getHwInfo().getOutputCount());
}

// --- BankedFader ---

BankedFader::BankedFader(ConsoleContext& content, const FaderBinding& binding, int key, int channel)
    : Fader(content, channel), binding_(binding), key_(key), shownChannel_(channel), read_(*this)
{
}

void BankedFader::showFromState()
{
    // A channel awaiting the unit shows as unknown instead of its stored value.
    if (awaitsUnit(getChannel()))
        showUnknown();
    else
        showLoadedValue(binding_.get(getContent(), key_, getChannel()));
    // Taken after showing, so it holds the value as the fader shows it, which is what storeToState
    // compares against.
    shownFromState_ = getValue();
    // Published for readFromDevice on the hardware thread, which reads the channel last shown.
    shownChannel_.store(getChannel());
}

void BankedFader::handleCommandMessage(int)
{
    int channel = -1;
    float db = 0.0f;
    // The same gain reads as the same dB: the state block changes only when the device's gain differs,
    // or when the value awaits the unit, which a value read from it ends whatever the image holds.
    if (read_.take(channel, db) && (awaitsUnit(channel) || binding_.get(getContent(), key_, channel) != db))
        binding_.put(getContent(), key_, channel, db);
    showFromState();
}

void BankedFader::readFromDevice()
{
    const int channel = shownChannel_.load();
    uint32_t generation = 0;
    // When begin refuses, for example while the channel has a change still to send, nothing is
    // read.
    if (!read_.begin(channel, generation))
        return;
    float db = 0.0f;
    const int rval = binding_.read(getContent(), key_, channel, db);
    // Only a successful read is handed to read_; the generation lets take drop it if the control
    // has since written the state block.
    if (rval == 0)
        read_.put(channel, db, generation);
    // The status goes to handleGetResult whether or not the read succeeded.
    handleGetResult(rval, this);
}

void BankedFader::writeToDevice(int channel)
{
    handleBankedSetResult(channel, binding_.write(getContent(), key_, channel));
}

ConsoleState::ImageBits BankedFader::sentBits(int channel) const
{
    return binding_.bits(key_, channel);
}

void BankedFader::loadFromState(ConsoleState&, bool send)
{
    showFromState();
    if (!send)
        return;
    // Only marks the channels; the hardware thread sends them one per turn.
    forEachChannel(getContent(), binding_.onLoad, getChannel(), [this](int channel) { markDirty(channel); });
}

void BankedFader::storeToState(ConsoleState&)
{
    const double value = getValue();
    if (value == shownFromState_)
        return;
    binding_.put(getContent(), key_, getChannel(), float(value));
    // Updated so that moving the fader back and forth stores only real changes.
    shownFromState_ = value;
}

void BankedFader::resetToDefault()
{
    forEachChannel(getContent(), binding_.onReset, getChannel(),
                   [this](int channel)
                   {
                       // Each channel in onReset gets the 0 dB default and is marked for sending.
                       binding_.put(getContent(), key_, channel, 0.0f);
                       markDirty(channel);
                   });
    // Shows the shown channel's stored value again, whether or not it was in the reset set.
    showFromState();
}

// --- BankedFlagButton ---

BankedFlagButton::BankedFlagButton(ConsoleContext& content, const FlagBinding& binding, int key, int channel)
    : CtrlGroupedButton(content, channel), binding_(binding), key_(key), shownChannel_(channel), read_(*this)
{
}

CtrlGroupedButton* BankedFlagButton::getGroupMember(juce::Component& strip)
{
    // Membership is decided by the identity of the binding object, so a mute finds the strip's
    // mute and not its solo.
    for (juce::Component* child : strip.getChildren())
        if (auto* button = dynamic_cast<BankedFlagButton*>(child);
            button != nullptr && &button->binding_ == &binding_)
            return button;
    return nullptr;
}

void BankedFlagButton::clicked(const juce::ModifierKeys& modifiers)
{
    if (binding_.grouped)
        CtrlGroupedButton::clicked(modifiers);
    else
        ToggleBase::clicked();
}

void BankedFlagButton::solosMayHaveChanged()
{
    if (binding_.solo)
        getContent().solosChanged();
}

void BankedFlagButton::handleCommandMessage(int commandId)
{
    int channel = -1;
    float value = 0.0f;
    // Only id 0 carries a device read; other ids go straight to the base.
    if (commandId == 0 && read_.take(channel, value))
    {
        const bool on = value != 0.0f;
        // A stored value that shows as the state read stays (the binding keeps it), but one that awaits
        // the unit is none to keep: the default goes in first, so the state read is written whole and
        // is known whatever it is.
        if (awaitsUnit(channel))
            binding_.clear(getContent(), key_, channel);
        if (binding_.get(getContent(), key_, channel) != on)
            binding_.put(getContent(), key_, channel, on);
        // The read may be for a channel that is no longer shown; it still updates the state block,
        // but not the widget.
        if (channel == getChannel())
            showValue(on);
        solosMayHaveChanged();
    }
    // Runs for every id, after any read has been applied.
    CtrlGroupedButton::handleCommandMessage(commandId);
}

void BankedFlagButton::readFromDevice()
{
    const int channel = shownChannel_.load();
    uint32_t generation = 0;
    if (!read_.begin(channel, generation))
        return;
    int value = 0;
    const int rval = binding_.read(getContent(), key_, channel, value);
    if (rval == 0)
        read_.put(channel, value != 0 ? 1.0f : 0.0f, generation);
    handleGetResult(rval, this);
}

void BankedFlagButton::writeToDevice(int channel)
{
    const int rval = binding_.write(getContent(), key_, channel);
    // After every send, successful or not, a solo binding asks for the indicator to be recounted.
    solosMayHaveChanged();
    handleBankedSetResult(channel, rval);
}

ConsoleState::ImageBits BankedFlagButton::sentBits(int channel) const
{
    return binding_.bits(key_, channel);
}

void BankedFlagButton::loadFromState(ConsoleState&, bool send)
{
    if (awaitsUnit(getChannel()))
        showUnknown();
    else
        showValue(binding_.get(getContent(), key_, getChannel()));
    // Updates the channel the hardware thread reads.
    shownChannel_.store(getChannel());
    solosMayHaveChanged();
    if (!send)
        return;
    forEachChannel(getContent(), binding_.onLoad, getChannel(), [this](int channel) { markDirty(channel); });
}

void BankedFlagButton::storeToState(ConsoleState&)
{
    // The binding's put decides whether a stored value that already shows as this state gets
    // rewritten.
    binding_.put(getContent(), key_, getChannel(), getValue());
}

void BankedFlagButton::resetToDefault()
{
    forEachChannel(getContent(), binding_.onReset, getChannel(),
                   [this](int channel)
                   {
                       binding_.clear(getContent(), key_, channel);
                       markDirty(channel);
                   });
    // Called with send false because the reset channels were already marked above.
    loadFromState(getContent().getState(), false);
}

// --- ChannelNameLabel ---

ChannelNameLabel::ChannelNameLabel(ConsoleContext& content, const NameBinding& binding, int channel)
    : Alias(content), binding_(binding), channel_(channel)
{
}

void ChannelNameLabel::range(int& first, int& step, int& end) const
{
    // Without a count, the label keeps only its own channel's name.
    if (binding_.count == nullptr)
    {
        first = channel_;
        step = 1;
        end = channel_ + 1;
        return;
    }
    // For example, channel_ 3 and a count of 8 give 1, 3, 5 and 7.
    first = channel_ & 1;
    step = 2;
    end = binding_.count(getContent());
}

void ChannelNameLabel::setChannel(int channel)
{
    // Committed first so that an open edit is stored under the old channel, not the new one.
    commitEdit();
    channel_ = channel;
    setText(binding_.get(getContent().getState(), channel), juce::dontSendNotification);
}

void ChannelNameLabel::clearNames()
{
    ConsoleState& state = getContent().getState();
    int first = 0, step = 1, end = 0;
    range(first, step, end);
    // Empties names across the whole range, not just the shown channel.
    for (int channel = first; channel < end; channel += step)
        binding_.set(state, channel, {});
}

void ChannelNameLabel::reloadText()
{
    ConsoleState& state = getContent().getState();
    const device::HwInfoCaps& caps = getContent().getHwInfo();
    int first = 0, step = 1, end = 0;
    range(first, step, end);
    // The defaults are stored at once, so they travel with the session.
    for (int channel = first; channel < end; channel += step)
    {
        // Only empty names are replaced; names already set stay.
        if (binding_.get(state, channel).isNotEmpty())
            continue;
        const auto at = uint32_t(channel);
        const char* group = binding_.inputs ? caps.getInputGroupShortName(caps.getInputMapGroup(at))
                                            : caps.getOutputGroupShortName(caps.getOutputMapGroup(at));
        // The number within the group comes from the input or output map, according to
        // binding_.inputs.
        const int index = int(binding_.inputs ? caps.getInputMapIndex(at) : caps.getOutputMapIndex(at));
        binding_.set(state, channel, defaultName(binding_.prefix, group, index));
    }
    setText(binding_.get(state, channel_), juce::dontSendNotification);
}

void ChannelNameLabel::labelTextChanged(juce::Label*)
{
    // Each edit is stored under the channel shown at that moment.
    binding_.set(getContent().getState(), channel_, getText());
}

// --- StripGang ---

StripGang::StripGang(ConsoleContext& content, const GangBinding& binding, int channel)
    : content_(content), binding_(binding), channel_(channel)
{
}

void StripGang::setChannel(int channel)
{
    channel_ = channel;
    reload();
}

void StripGang::reload()
{
    // For example, with a count of 5 and channel 4, the test 5 < 5 fails, so the toggle shows off
    // whatever the state block holds.
    const bool whole = channel_ + 1 < binding_.count(content_);
    setToggleState(whole && binding_.get(content_.getState(), channel_), juce::dontSendNotification);
}

void StripGang::clicked()
{
    // Writes the toggle state to the pair's even channel. reload is not called, so the button
    // keeps the state the click gave it.
    binding_.set(content_.getState(), getToggleState(), channel_);
}

} // namespace console
