/*
 * Builds the mixer page's input section. instripbox lays out one instrip per input, using the
 * layout's strip count, and pairs adjacent strips under a MonGang. Each instrip owns its alias
 * label, an optional nominal switch, a monitor solo, mute, pan, meter and fader. The name and the
 * nominal switch are bound to the input's record in ConsoleState through the binding tables here.
 * The pan knob reads and writes the state's monitor pans itself and passes device reads to the
 * message thread through DeviceRead, while setMix and updateMeters fan out from the box to every
 * strip.
 */
#include "console/ui/strips/InputStrips.h"

#include "console/core/ConsoleState.h"
#include "console/ui/widgets/ConsoleContext.h"
#include "console/ui/widgets/ConsoleLayout.h"
#include "device/Vhw.h"

namespace console
{
namespace
{

// Start of the input's record in the state block; e.g. input 3 lies at kInputRecords + 3 *
// kRecordBytes, and the nominal level is its byte 0.
int recordOffset(int input)
{
    return ConsoleState::kInputRecords + input * ConsoleState::kRecordBytes;
}

// The first argument is not used: the input alone picks the record byte.
ConsoleState::ImageBits nominalBits(int, int input)
{
    return ConsoleState::byteBits(recordOffset(input));
}

juce::String storedName(const ConsoleState& s, int input)
{
    return s.getInputAlias(input);
}

void storeName(ConsoleState& s, int input, const juce::String& name)
{
    s.setInputAlias(input, name);
}

// The nominal switch's one channel is its input.
bool isNominalOn(const ConsoleContext& c, int, int input)
{
    // Only the value 2 counts as on; 0, 1 or any other byte reads as off.
    return c.getState().getByte(recordOffset(input)) == 2;
}

// A stored value other than 0 or 2 (shown as off) stays until the switch is used.
void storeNominal(ConsoleContext& c, int, int input, bool on)
{
    // Writes only when the shown state changes, so a stored 1 survives put(false) but becomes 2 on
    // put(true).
    if (isNominalOn(c, 0, input) != on)
        c.getState().setByte(recordOffset(input), on ? 2 : 0);
}

void resetNominal(ConsoleContext& c, int, int input)
{
    // Clears to 0 unconditionally, unlike storeNominal, so a reset also drops any odd stored
    // value.
    c.getState().setByte(recordOffset(input), 0);
}

int readNominal(ConsoleContext& c, int, int input, int& value)
{
    return c.getDevice().getInputNominal(input, value);
}

int sendNominal(ConsoleContext& c, int, int input)
{
    // Sends the normalised 2 or 0, never the raw stored byte.
    return c.getDevice().setInputNominal(input, isNominalOn(c, 0, input) ? 2 : 0);
}

constexpr NameBinding kName{
    .get = storedName, .set = storeName, .prefix = "In ", .inputs = true, .count = nullptr};

constexpr FlagBinding kNominal{.get = isNominalOn,
                               .bits = nominalBits,
                               .put = storeNominal,
                               .clear = resetNominal,
                               .read = readNominal,
                               .write = sendNominal,
                               .onLoad = ChannelSet::own,
                               .onReset = ChannelSet::own};

} // namespace

// --- InAlias ---

InAlias::InAlias(ConsoleContext& content, juce::Component& strip, int input)
    : ChannelNameLabel(content, kName, input)
{
    // One rectangle from the layout serves every strip, since the bounds are relative to the
    // strip.
    setBounds(content.getLayout().getInputAliasBounds());
    attach(strip);
}

// --- InNominal ---

InNominal::InNominal(ConsoleContext& content, juce::Component& strip, int input)
    : BankedFlagButton(content, kNominal, input, input)
{
    const ConsoleImages& im = consoleImages();
    setName("in nominal " + juce::String(input));
    // The +4 picture is shown for off and the -10 picture for on, matching the 0 and 2 of the
    // nominal byte.
    setImages(im.nominalPlus4, im.nominalMinus10, im.nominalPressed);
    setBounds(content.getLayout().getInputNominalBounds());
    setup(strip);
}

// --- InPanKnob ---

InPanKnob::InPanKnob(ConsoleContext& content, juce::Component& strip, int input)
    : PanKnob(content, strip), input_(input), read_(*this)
{
}

float InPanKnob::getPanFromState()
{
    return getContent().getState().getMonitorPan(input_, getChannel());
}

void InPanKnob::setPanInState(float pan)
{
    getContent().getState().setMonitorPan(input_, getChannel(), pan);
}

void InPanKnob::handleCommandMessage(int)
{
    // These defaults are overwritten only when take yields a value; otherwise nothing is stored.
    int mix = -1;
    float pan = 0.0f;
    ConsoleState& state = getContent().getState();
    // A pan read ends its wait for the unit even when the image holds the same.
    if (read_.take(mix, pan) && (awaitsUnit(mix) || state.getMonitorPan(input_, mix) != pan))
        state.setMonitorPan(input_, mix, pan);
    // Runs in either case, so a message with nothing to take still refreshes the knob.
    showFromState();
}

void InPanKnob::readFromDevice()
{
    // shownMix_ is atomic because this runs on the hardware thread while loadFromState updates it
    // on the message thread.
    const int mix = shownMix_.load();
    uint32_t generation = 0;
    // When begin refuses, no device call is made and no result is reported.
    if (!read_.begin(mix, generation))
        return;
    float pan = 0.0f;
    const int rval = getContent().getDevice().getMonitorPan(input_, mix, pan);
    // Only a successful read (0) hands the value over, together with the generation begin
    // returned.
    if (rval == 0)
        read_.put(mix, pan, generation);
    // The result code is reported whether the read succeeded or not.
    handleGetResult(rval, this);
}

void InPanKnob::writeToDevice(int mix)
{
    ConsoleContext& content = getContent();
    // Sends the stored pan of the mix given, not of the shown one, so each marked mix sends its
    // own value.
    handleBankedSetResult(
        mix, content.getDevice().setMonitorPan(input_, mix, content.getState().getMonitorPan(input_, mix)));
}

// E.g. mix 5 maps to 5 & ~1 = 4, the same bits as mix 4, so both channels of a pair mark one byte.
ConsoleState::ImageBits InPanKnob::sentBits(int mix) const
{
    // The pan of the mix's even channel, which the pair shares.
    return ConsoleState::byteBits(ConsoleState::kMonitorPans + input_ * ConsoleState::kMaxChannels +
                                  (mix & ~1));
}

void InPanKnob::loadFromState(ConsoleState&, bool send)
{
    showFromState();
    // Recorded after the knob shows the state, for readFromDevice on the hardware thread.
    shownMix_.store(getChannel());
    if (!send)
        return;
    // With send, the mixes from 0 to the output count are marked to be sent; the step of 2 matches
    // the pairs that resetToDefault marks.
    markDirtyRange(0, outputChannelCount(getContent()), 2);
}

void InPanKnob::resetToDefault()
{
    ConsoleState& state = getContent().getState();
    // E.g. input 3 gets 1.0 and input 2 gets 0.0.
    const float pan = (input_ & 1) != 0 ? 1.0f : 0.0f;
    const int mixes = outputChannelCount(getContent());
    // One store per pair (mixes 0, 2, 4 and so on), since the pair shares the pan.
    for (int mix = 0; mix < mixes; mix += 2)
    {
        state.setMonitorPan(input_, mix, pan);
        markDirty(mix);
    }
    // send is false because every pair was just marked above.
    loadFromState(state, false);
}

// --- InMeter ---

InMeter::InMeter(ConsoleContext& content, juce::Component& strip)
{
    const ConsoleImages& im = consoleImages();
    setBounds(content.getLayout().getInputMeterBounds());
    setImages(im.meterLit, im.meterUnlit);
    attach(strip);
}

// --- instrip ---

instrip::instrip(ConsoleContext& content, int input)
    : input_(input), background_(consoleImages().stripBackground),
      upperLabel_("upper label " + juce::String(input),
                  juce::String(int(content.getHwInfo().getInputMapIndex(uint32_t(input))) + 1)),
      name_(content, *this, input), nominal_(content.getHwInfo().hasInputNominal(uint32_t(input))
                                                 ? std::make_unique<InNominal>(content, *this, input)
                                                 : nullptr),
      solo_(content, *this, input), mute_(content, *this, input), pan_(content, *this, input),
      meter_(content, *this), fader_(content, *this, input)
{
    // The upper label was given the input's map index plus one, so map index 0 shows 1.
    const ConsoleLayout& layout = content.getLayout();
    setOpaque(true);
    upperLabel_.setJustificationType(juce::Justification::centred);
    upperLabel_.setColour(juce::Label::textColourId, layout.getInputLabelColour());
    upperLabel_.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    upperLabel_.setBounds(layout.getInputLabelBounds());
    layout.applyStripLabelFont(upperLabel_);
    addAndMakeVisible(upperLabel_);
    // The fader's rectangle reaches over the meter's, though its track and thumb are drawn to the right
    // of it. With the opaque meter on top, a meter's repaint paints the meter alone, not the fader too;
    // the meter lets clicks through to the fader.
    meter_.toFront(false);
}

void instrip::setMix(int mix)
{
    // name_ keeps its channel too, being per input.
    mix_ = mix;
    fader_.setChannel(mix);
    mute_.setChannel(mix);
    solo_.setChannel(mix);
    pan_.setChannel(mix);
}

void instrip::linkGang(Gang* gang, instrip& partner)
{
    fader_.setGang(gang, &partner.fader_);
    mute_.setGang(gang, &partner.mute_);
    solo_.setGang(gang, &partner.solo_);
    // A nominal is ganged only when both strips of the pair have one.
    if (nominal_ != nullptr && partner.nominal_ != nullptr)
        nominal_->setGang(gang, partner.nominal_.get());
    pan_.setGang(gang, &partner.pan_);
    // Only the even strip stores the gang and shifts it, so the shared button moves by exactly one
    // strip's x; e.g. the gang of strips 4 and 5 moves right by strip 4's x.
    if (gang != nullptr && input_ % 2 == 0)
    {
        gang_ = gang;
        gang->setTopLeftPosition(gang->getX() + getX(), gang->getY());
    }
}

void instrip::updateMeter(const PolledSnapshot& snapshot)
{
    meter_.setLevel(snapshot.getInputMeter(uint32_t(input_)));
}

void instrip::paint(juce::Graphics& g)
{
    g.drawImageAt(background_, 0, 0);
}

// --- instripbox ---

instripbox::instripbox(ConsoleContext& content, juce::Component& page)
    : header_(content, *this), count_(content.getLayout().getInputStripCount())
{
    const ConsoleLayout& layout = content.getLayout();
    setBounds(layout.getInputSectionBounds());
    setOpaque(true);
    page.addAndMakeVisible(this);

    const int width = layout.getStripWidth();
    // Strips start under the header and fill the rest of the box's height.
    const int top = header_.getBottom();
    int x = 0;
    for (int i = 0; i < count_; ++i)
    {
        strips_[size_t(i)] = std::make_unique<instrip>(content, i);
        strips_[size_t(i)]->setBounds(x, top, width, getHeight() - header_.getHeight());
        addAndMakeVisible(*strips_[size_t(i)]);
        // Strip i sits at i * width; e.g. with width 50, strip 3 starts at x 150.
        x += width;
    }
    // One gang per pair; an odd last input has no partner and no gang.
    for (int i = 0; i + 1 < count_; i += 2)
    {
        // With 7 inputs the loop makes gangs for 0-1, 2-3 and 4-5, and strip 6 keeps a null gang.
        gangs_.push_back(std::make_unique<MonGang>(content, *this, i));
        Gang* gang = gangs_.back().get();
        // Linked both ways so each control knows its partner; the even strip, linked first, places
        // the button.
        strips_[size_t(i)]->linkGang(gang, *strips_[size_t(i) + 1]);
        strips_[size_t(i) + 1]->linkGang(gang, *strips_[size_t(i)]);
    }
}

instrip* instripbox::getInputStrip(int index) const
{
    // Negative indices and those at or past count_ give null, so slots of strips_ beyond count_
    // are never reached.
    return index >= 0 && index < count_ ? strips_[size_t(index)].get() : nullptr;
}

void instripbox::setMix(int mix)
{
    for (int i = 0; i < count_; ++i)
        strips_[size_t(i)]->setMix(mix);
}

void instripbox::updateMeters(const PolledSnapshot& snapshot)
{
    for (int i = 0; i < count_; ++i)
        strips_[size_t(i)]->updateMeter(snapshot);
}

} // namespace console
