/*
 * Binds the monitor-mix controls of an input strip to ConsoleState and the device. monfader maps
 * to a gain word, monmute and MonSolo map to two bits of one flag byte, and MonGang maps to the
 * input gang flags. Each binding takes the input and the mix, an output channel. Puts write both
 * channels of the mix's pair, while gets and sends use the channel given. A mute reset leaves an
 * input heard only on its home mix.
 */
#include "console/ui/strips/MonitorMix.h"

#include "console/core/ConsoleState.h"
#include "console/ui/widgets/ConsoleContext.h"
#include "console/ui/widgets/ConsoleLayout.h"
#include "device/Vhw.h"

namespace console
{
namespace
{

// Monitor-mix values live in the state block per input and output channel; a store writes both
// channels of the mix's pair.

constexpr uint8_t kMuteBit = 1;
// Mute and solo of one mix share one flag byte, so each is read and written through its own bit.
constexpr uint8_t kSoloBit = 2;

int flagOffset(int input, int mix)
{
    // Flag bytes run kMaxChannels per input; e.g. input 2, mix 4 is kMonitorFlags + 2 *
    // kMaxChannels + 4.
    return ConsoleState::kMonitorFlags + input * ConsoleState::kMaxChannels + mix;
}

// What a send of the mix carries: the value of its even channel.
ConsoleState::ImageBits gainBits(int input, int mix)
{
    return ConsoleState::wordBits(ConsoleState::kMonitorGainWords + input * ConsoleState::kMaxChannels + mix);
}

template <uint8_t bit> ConsoleState::ImageBits flagBits(int input, int mix)
{
    // The bits name only this flag's bit of the byte, so mute and solo are tracked apart.
    return ConsoleState::byteBits(flagOffset(input, mix), bit);
}

float storedGain(const ConsoleContext& c, int input, int mix)
{
    return c.getState().getMonitorGain(input, mix);
}

void storeGain(ConsoleContext& c, int input, int mix, float db)
{
    c.getState().setMonitorGain(input, mix, db);
    // E.g. mix 4 stores the same dB in channels 4 and 5.
    c.getState().setMonitorGain(input, mix + 1, db);
}

int readGain(ConsoleContext& c, int input, int mix, float& db)
{
    return c.getDevice().getMonitorGain(input, mix, db);
}

int sendGain(ConsoleContext& c, int input, int mix)
{
    // Sends the stored gain of the mix as given.
    return c.getDevice().setMonitorGain(input, mix, c.getState().getMonitorGain(input, mix));
}

// The mute (bit 0) and the solo (bit 1) of the input's flag bytes.
template <uint8_t bit> bool storedBit(const ConsoleContext& c, int input, int mix)
{
    // A mix outside 0 to kMaxChannels - 1 reads as off instead of reaching another input's bytes.
    return mix >= 0 && mix < ConsoleState::kMaxChannels &&
           (c.getState().getByte(flagOffset(input, mix)) & bit) != 0;
}

template <uint8_t bit> void storeBit(ConsoleContext& c, int input, int mix, bool on)
{
    // Both channels of the pair are written, skipping any outside 0 to kMaxChannels - 1; e.g. mix
    // kMaxChannels - 1 writes only itself.
    for (int m : {mix, mix + 1})
        if (m >= 0 && m < ConsoleState::kMaxChannels)
            c.getState().setByteBits(flagOffset(input, m), bit, on ? bit : 0);
}

// The device takes the bit as it lies in the flag byte: 1 for a mute, 2 for a solo.
template <uint8_t bit> int sentBit(const ConsoleContext& c, int input, int mix)
{
    return c.getState().getByte(flagOffset(input, mix)) & bit;
}

// Each analog input is heard on the analog output pair of its own numbers.
bool isHomeMix(const ConsoleContext& c, int input, int mix)
{
    // Clearing bit 0 gives inputs 4 and 5 the same home, 4.
    const int home = input & ~1;
    const device::HwInfoCaps& caps = c.getHwInfo();
    // The home mix also needs both the input and the output at the home number to be analog.
    return mix == home && caps.getInputMapType(uint32_t(home)) == device::HwInfoCaps::kGroupAnalog &&
           caps.getOutputMapType(uint32_t(home)) == device::HwInfoCaps::kGroupAnalog;
}

void resetMute(ConsoleContext& c, int input, int mix)
{
    // The home mix is unmuted and every other mix muted; e.g. after a reset input 5 is heard only
    // on mix 4, if both are analog.
    storeBit<kMuteBit>(c, input, mix, !isHomeMix(c, input, mix));
}

int readMute(ConsoleContext& c, int input, int mix, int& value)
{
    return c.getDevice().getMonitorMute(input, mix, value);
}

int sendMute(ConsoleContext& c, int input, int mix)
{
    return c.getDevice().setMonitorMute(input, mix, sentBit<kMuteBit>(c, input, mix));
}

void resetSolo(ConsoleContext& c, int input, int mix)
{
    storeBit<kSoloBit>(c, input, mix, false);
}

int readSolo(ConsoleContext& c, int input, int mix, int& value)
{
    return c.getDevice().getMonitorSolo(input, mix, value);
}

int sendSolo(ConsoleContext& c, int input, int mix)
{
    return c.getDevice().setMonitorSolo(input, mix, sentBit<kSoloBit>(c, input, mix));
}

bool isGanged(const ConsoleState& s, int channel)
{
    return s.isInputGanged(channel);
}

void setGanged(ConsoleState& s, bool on, int channel)
{
    s.setInputGanged(on, channel);
}

int inputStrips(const ConsoleContext& c)
{
    // The gang binding counts input strips from the layout, not device channels.
    return c.getLayout().getInputStripCount();
}

constexpr FaderBinding kGain{.get = storedGain,
                             .bits = gainBits,
                             .put = storeGain,
                             .read = readGain,
                             .write = sendGain,
                             .onLoad = ChannelSet::parity,
                             .onReset = ChannelSet::parity};

constexpr FlagBinding kMute{.get = storedBit<kMuteBit>,
                            .bits = flagBits<kMuteBit>,
                            .put = storeBit<kMuteBit>,
                            .clear = resetMute,
                            .read = readMute,
                            .write = sendMute,
                            .onLoad = ChannelSet::parity,
                            .onReset = ChannelSet::parity,
                            .grouped = true};

constexpr FlagBinding kSolo{.get = storedBit<kSoloBit>,
                            .bits = flagBits<kSoloBit>,
                            .put = storeBit<kSoloBit>,
                            .clear = resetSolo,
                            .read = readSolo,
                            .write = sendSolo,
                            .onLoad = ChannelSet::parity,
                            .onReset = ChannelSet::parity,
                            .solo = true,
                            .grouped = true};

constexpr GangBinding kGang{.get = isGanged, .set = setGanged, .count = inputStrips};

} // namespace

monfader::monfader(ConsoleContext& content, juce::Component& strip, int input)
    : BankedFader(content, kGain, input, 0)
{
    // Starts on mix 0; the strip's setMix moves it.
    const ConsoleLayout& layout = content.getLayout();
    setName("mon fader " + juce::String(input));
    setBounds(layout.getMonitorFaderBounds());
    setup(strip);
    const juce::Rectangle<int> box = layout.getMonitorFaderValueBox();
    // The value box is placed in strip, with the layout's font height.
    createValueBox(strip, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                   layout.getMonitorFaderValueFontHeight());
}

monmute::monmute(ConsoleContext& content, juce::Component& strip, int input)
    : BankedFlagButton(content, kMute, input, 0)
{
    const ConsoleImages& im = consoleImages();
    setName("mon mute");
    setImages(im.muteUp, im.muteLit, im.mutePressed);
    setBounds(content.getLayout().getMonitorMuteBounds());
    setup(strip);
}

MonSolo::MonSolo(ConsoleContext& content, juce::Component& strip, int input)
    : BankedFlagButton(content, kSolo, input, 0)
{
    const ConsoleImages& im = consoleImages();
    setName("mon solo " + juce::String(input));
    setImages(im.soloUp, im.soloLit, im.soloPressed);
    setBounds(content.getLayout().getMonitorSoloBounds());
    setup(strip);
}

MonGang::MonGang(ConsoleContext& content, juce::Component& box, int channel)
    : StripGang(content, kGang, channel)
{
    // channel is the even input of the pair; every gang gets the same layout rectangle, which
    // instrip::linkGang shifts by the even strip's x.
    setBounds(content.getLayout().getMonitorGangBounds());
    setup(box);
    reload();
}

} // namespace console
