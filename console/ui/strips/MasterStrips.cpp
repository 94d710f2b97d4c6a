/*
 * Builds the master section of the mixer page. One MasterStripBox shows an output pair at a time
 * as two strips. Each strip has a gain fader with value box, mute, name, upper label, meter and,
 * where the device has them, a nominal switch, and one MasterGang serves the pair. The binding
 * tables map the controls onto the output records and gain words of ConsoleState and onto the
 * device's output calls, with the output as the channel and the other index left at 0. setPair
 * moves every control to a new pair and hides what that pair lacks; updateMeters follows the pair
 * last set.
 */
#include "console/ui/strips/MasterStrips.h"

#include "console/core/ConsoleState.h"
#include "console/ui/strips/StripHeaders.h"
#include "console/ui/widgets/ConsoleContext.h"
#include "console/ui/widgets/ConsoleLayout.h"
#include "console/ui/widgets/ConsoleLookAndFeel.h"
#include "device/Vhw.h"

#include <initializer_list>

namespace console
{
namespace
{

constexpr float kValueFontHeight = 12.5f;
// Byte 0 of an output's record holds its mute, byte 1 its nominal level.
constexpr int kMuteByte = 0;
constexpr int kNominalByte = 1;

bool isAnalogOutput(const ConsoleContext& content, int channel)
{
    // Decides both whether a nominal change is stored and whether the nominal switches show.
    return content.getHwInfo().getOutputMapType(uint32_t(channel)) == device::HwInfoCaps::kGroupAnalog;
}

int recordByte(int output, int byte)
{
    // E.g. output 2, byte 1 is kOutputRecords + 2 * kRecordBytes + 1.
    return ConsoleState::kOutputRecords + output * ConsoleState::kRecordBytes + byte;
}

ConsoleState::ImageBits gainBits(int, int output)
{
    // Each output's gain has one word of its own, at kOutputGainWords + output.
    return ConsoleState::wordBits(ConsoleState::kOutputGainWords + output);
}

ConsoleState::ImageBits muteBits(int, int output)
{
    return ConsoleState::byteBits(recordByte(output, kMuteByte));
}

ConsoleState::ImageBits nominalBits(int, int output)
{
    return ConsoleState::byteBits(recordByte(output, kNominalByte));
}

float storedGain(const ConsoleContext& c, int, int output)
{
    return c.getState().getOutputGain(output);
}

void storeGain(ConsoleContext& c, int, int output, float db)
{
    c.getState().setOutputGain(output, db);
}

int readGain(ConsoleContext& c, int, int output, float& db)
{
    return c.getDevice().getOutputGain(output, db);
}

int sendGain(ConsoleContext& c, int, int output)
{
    // Sends the gain stored for the output, so the last put decides what reaches the device.
    return c.getDevice().setOutputGain(output, c.getState().getOutputGain(output));
}

// The switches keep a stored value they show as the state they are set to.
bool isMuted(const ConsoleContext& c, int, int output)
{
    // Any nonzero byte reads as muted.
    return c.getState().getByte(recordByte(output, kMuteByte)) != 0;
}

void storeMute(ConsoleContext& c, int, int output, bool on)
{
    // Writes only when the shown state changes; e.g. a stored 3 shows muted and stays 3 on
    // put(true), but becomes 0 on put(false).
    if (isMuted(c, 0, output) != on)
        c.getState().setByte(recordByte(output, kMuteByte), on ? 1 : 0);
}

void resetMute(ConsoleContext& c, int, int output)
{
    c.getState().setByte(recordByte(output, kMuteByte), 0);
}

int readMute(ConsoleContext& c, int, int output, int& value)
{
    return c.getDevice().getOutputMute(output, value);
}

int sendMute(ConsoleContext& c, int, int output)
{
    // Sends 1 or 0, so a stored 3 reaches the device as 1.
    return c.getDevice().setOutputMute(output, isMuted(c, 0, output) ? 1 : 0);
}

bool isNominalOn(const ConsoleContext& c, int, int output)
{
    // Only 2 is on; 1 or any other nonzero byte shows as off.
    return c.getState().getByte(recordByte(output, kNominalByte)) == 2;
}

// Only an analog output stores its nominal level.
void storeNominal(ConsoleContext& c, int, int output, bool on)
{
    // For a non-analog output put changes nothing, so its byte keeps whatever it held.
    if (isAnalogOutput(c, output) && isNominalOn(c, 0, output) != on)
        c.getState().setByte(recordByte(output, kNominalByte), on ? 2 : 0);
}

void resetNominal(ConsoleContext& c, int, int output)
{
    // A reset clears the byte even for a non-analog output.
    c.getState().setByte(recordByte(output, kNominalByte), 0);
}

int readNominal(ConsoleContext& c, int, int output, int& value)
{
    return c.getDevice().getOutputNominal(output, value);
}

int sendNominal(ConsoleContext& c, int, int output)
{
    // Sends 2 or 0 from the shown state, not the raw byte.
    return c.getDevice().setOutputNominal(output, isNominalOn(c, 0, output) ? 2 : 0);
}

juce::String storedName(const ConsoleState& s, int output)
{
    return s.getOutputAlias(output);
}

void storeName(ConsoleState& s, int output, const juce::String& name)
{
    s.setOutputAlias(output, name);
}

bool isGanged(const ConsoleState& s, int channel)
{
    return s.isOutputGanged(channel);
}

void setGanged(ConsoleState& s, bool on, int channel)
{
    s.setOutputGanged(on, channel);
}

constexpr FaderBinding kGain{.get = storedGain,
                             .bits = gainBits,
                             .put = storeGain,
                             .read = readGain,
                             .write = sendGain,
                             .onLoad = ChannelSet::parity,
                             .onReset = ChannelSet::parity};

constexpr FlagBinding kMute{.get = isMuted,
                            .bits = muteBits,
                            .put = storeMute,
                            .clear = resetMute,
                            .read = readMute,
                            .write = sendMute,
                            .onLoad = ChannelSet::parity,
                            .onReset = ChannelSet::parity};

constexpr FlagBinding kNominal{.get = isNominalOn,
                               .bits = nominalBits,
                               .put = storeNominal,
                               .clear = resetNominal,
                               .read = readNominal,
                               .write = sendNominal,
                               .onLoad = ChannelSet::parity,
                               .onReset = ChannelSet::parity};

constexpr NameBinding kName{
    .get = storedName, .set = storeName, .prefix = "Out ", .inputs = false, .count = outputChannelCount};

constexpr GangBinding kGang{.get = isGanged, .set = setGanged, .count = outputChannelCount};

} // namespace

// --- the controls ---

MasterFader::MasterFader(ConsoleContext& content, juce::Component& box, int k)
    : BankedFader(content, kGain, 0, k)
{
    // The base takes 0 as the unused first index and k as the channel, which setPair later
    // replaces.
    const ConsoleLayout& layout = content.getLayout();
    setName("master fader " + juce::String(k));
    setBounds(layout.getMasterFaderBounds(k));
    setup(box);
    const juce::Rectangle<int> valueBox = layout.getMasterFaderValueBox(k);
    // The value box goes into box, beside the fader rather than inside it, at the fixed 12.5 font
    // height.
    createValueBox(box, valueBox.getX(), valueBox.getY(), valueBox.getWidth(), valueBox.getHeight(),
                   kValueFontHeight);
}

MasterMute::MasterMute(ConsoleContext& content, juce::Component& box, int k)
    : BankedFlagButton(content, kMute, 0, k)
{
    const ConsoleImages& im = consoleImages();
    setName("master mute " + juce::String(k));
    setImages(im.muteUp, im.muteLit, im.mutePressed);
    setBounds(content.getLayout().getMuteBounds(k));
    setup(box);
}

OutNominal::OutNominal(ConsoleContext& content, juce::Component& box, int k)
    : BankedFlagButton(content, kNominal, 0, k)
{
    const ConsoleImages& im = consoleImages();
    setName("out nominal " + juce::String(k));
    // The +4 picture is shown for off and the -10 picture for on, matching the 0 and 2 of the
    // nominal byte.
    setImages(im.nominalPlus4, im.nominalMinus10, im.nominalPressed);
    setBounds(content.getLayout().getOutputNominalBounds(k));
    setup(box);
}

MasterAlias::MasterAlias(ConsoleContext& content, juce::Component& box, int k)
    : ChannelNameLabel(content, kName, k)
{
    setBounds(content.getLayout().getAliasBounds(k));
    attach(box);
}

// --- OutMeter ---

OutMeter::OutMeter(ConsoleContext& content, juce::Component& box, int k)
{
    const ConsoleImages& im = consoleImages();
    setBounds(content.getLayout().getOutputMeterBounds(k));
    setImages(im.meterLit, im.meterUnlit);
    attach(box);
}

// --- MasterGang ---

MasterGang::MasterGang(ConsoleContext& content, juce::Component& box) : StripGang(content, kGang, 0)
{
    setBounds(content.getLayout().getMasterGangBounds());
    setup(box);
    reload();
}

// --- MasterStripHdr ---

MasterStripHdr::MasterStripHdr(ConsoleContext& content, juce::Component& page) : content_(content)
{
    setBounds(content.getLayout().getMasterHeaderBounds());
    setOpaque(true);
    // The header is added to page as a sibling of the box, with its own bounds.
    page.addAndMakeVisible(this);
}

void MasterStripHdr::setChannel(int channel)
{
    channel_ = channel;
    // Repaints because the caption depends on channel_.
    repaint();
}

juce::String MasterStripHdr::getCaption() const
{
    // The caption follows the group type of the output, not its number.
    return outputTypeCaption(content_.getHwInfo().getOutputMapType(uint32_t(channel_)));
}

void MasterStripHdr::paint(juce::Graphics& g)
{
    g.fillAll(kDark);
    g.setColour(juce::Colours::white);
    // The font is 60% of the height, e.g. 12 for a height of 20; drawFittedText keeps one line and
    // may squeeze it to 70% of its width.
    g.setFont(juce::Font(float(getHeight()) * 0.6f, juce::Font::bold));
    g.drawFittedText(getCaption(), 0, 0, getWidth(), getHeight(), juce::Justification::centred, 1, 0.7f);
}

// --- MasterStripBox ---

MasterStripBox::MasterStripBox(ConsoleContext& content, juce::Component& page)
    : content_(content), fader0_(content, *this, 0), fader1_(content, *this, 1), mute0_(content, *this, 0),
      mute1_(content, *this, 1),
      nominal0_(content.getHwInfo().hasOutputNominal(0) ? std::make_unique<OutNominal>(content, *this, 0)
                                                        : nullptr),
      nominal1_(content.getHwInfo().hasOutputNominal(1) ? std::make_unique<OutNominal>(content, *this, 1)
                                                        : nullptr),
      name0_(content, *this, 0), name1_(content, *this, 1), meter0_(content, *this, 0),
      meter1_(content, *this, 1), gang_(content, *this)
{
    setBounds(content.getLayout().getMasterBoxBounds());
    setOpaque(true);

    // Each control is linked to its partner in both directions, through the one gang.
    fader0_.setGang(&gang_, &fader1_);
    fader1_.setGang(&gang_, &fader0_);
    mute0_.setGang(&gang_, &mute1_);
    mute1_.setGang(&gang_, &mute0_);
    // Nominals are linked only when outputs 0 and 1 both have one.
    if (nominal0_ != nullptr && nominal1_ != nullptr)
    {
        nominal0_->setGang(&gang_, nominal1_.get());
        nominal1_->setGang(&gang_, nominal0_.get());
    }
    // The labels start at outputs 0 and 1; setPair relabels them.
    makeUpperLabel(upper0_, 0);
    makeUpperLabel(upper1_, 1);

    page.addAndMakeVisible(this);
    // Runs last, so every member, the labels included, exists before the pair sets channels and
    // visibility.
    setPair(0);
}

void MasterStripBox::makeUpperLabel(juce::Label& label, int k)
{
    label.setName("master upper label");
    label.setJustificationType(juce::Justification::centred);
    // The whole width for the text, as the name labels have it.
    label.setBorderSize(juce::BorderSize<int>(1, 0, 1, 0));
    label.setBounds(content_.getLayout().getMasterUpperLabelBounds(k));
    content_.getLayout().applyStripLabelFont(label);
    setOutLabel(label, k);
    addAndMakeVisible(label);
}

void MasterStripBox::setOutLabel(juce::Label& label, int output)
{
    // E.g. map index 2 gives "Out 3".
    const int index = content_.getHwInfo().getOutputMapIndex(uint32_t(output));
    label.setText("Out " + juce::String(index + 1), juce::dontSendNotification);
}

// channel is the even first output of the pair.
void MasterStripBox::setPair(int channel)
{
    fader0_.setChannel(channel);
    mute0_.setChannel(channel);
    name0_.setChannel(channel);
    setOutLabel(upper0_, channel);
    fader1_.setChannel(channel + 1);
    mute1_.setChannel(channel + 1);
    name1_.setChannel(channel + 1);
    setOutLabel(upper1_, channel + 1);
    // The gang takes the even channel, as one button serves the pair.
    gang_.setChannel(channel);

    // The odd output of an odd count does not exist: its strip and the gang go.
    const bool odd = channel + 1 < outputChannelCount(content_);
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &fader1_, fader1_.getValueBox(), &mute1_, &name1_, &upper1_, &meter1_, &gang_})
        if (c != nullptr)
            c->setVisible(odd);
    // Nominals show only while the pair's first output is analog; the second one must also exist.
    if (nominal0_ != nullptr && nominal1_ != nullptr)
    {
        const bool analog = isAnalogOutput(content_, channel);
        nominal0_->setVisible(analog);
        nominal1_->setVisible(analog && odd);
        // Channels are set even when hidden, so both switches follow the pair.
        nominal0_->setChannel(channel);
        nominal1_->setChannel(channel + 1);
    }
    // Stored for updateMeters, which reads channel_ and channel_ + 1.
    channel_ = channel;
}

void MasterStripBox::updateMeters(const PolledSnapshot& snapshot)
{
    meter0_.setLevel(snapshot.getOutputMeter(uint32_t(channel_)));
    meter1_.setLevel(snapshot.getOutputMeter(uint32_t(channel_) + 1));
}

void MasterStripBox::paint(juce::Graphics& g)
{
    g.drawImageAt(consoleImages().masterBackground, 0, 0);
}

} // namespace console
