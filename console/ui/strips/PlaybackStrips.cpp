/*
 * Builds the playback section of the console: each strip puts together a fader, a mute, a solo and
 * a name label for one playback channel, with one gang button per strip pair. The functions in the
 * anonymous namespace tie the generic banked controls to playback storage. Gain and mute go
 * through ConsoleState's playback accessors and the device's playback requests; solo goes through
 * a raw byte of the channel's playback record; names and gangs go through the playback alias and
 * gang accessors. PlayStrip passes a channel change on to each of its controls. DirectPlayStripBox
 * owns two strips linked by one gang, and hides the odd strip and the gang when the pair has no
 * odd output. PlayStripHdr captions the section with the output type of the shown pair.
 */
#include "console/ui/strips/PlaybackStrips.h"

#include "console/core/ConsoleState.h"
#include "console/ui/strips/StripHeaders.h"
#include "console/ui/widgets/ConsoleContext.h"
#include "console/ui/widgets/ConsoleLayout.h"
#include "console/ui/widgets/ConsoleLookAndFeel.h"
#include "device/Vhw.h"

namespace console
{
namespace
{

// Height of the text in each fader's value box.
constexpr float kValueFontHeight = 12.5f;
// Offset of the solo flag within a channel's record; the mute flag is the record's byte at offset
// 0 (see muteBits).
constexpr int kSoloByte = 1; // in a playback record
// The rate whose playback channels have names (the most channels the unit streams).
constexpr uint32_t kNamedChannelsRate = 48000;

// Guards raw byte access, so that soloOffset is used only for channels whose records lie inside
// the state block.
bool inImage(int channel)
{
    return channel >= 0 && channel < ConsoleState::kMaxChannels;
}

int soloOffset(int channel)
{
    // Records start at kPlaybackRecords and are kRecordBytes long each, with the solo flag
    // kSoloByte into the record. For example, channel 2 gives kPlaybackRecords + 2 * kRecordBytes
    // + 1.
    return ConsoleState::kPlaybackRecords + channel * ConsoleState::kRecordBytes + kSoloByte;
}

// The key is ignored because playback controls have none. Each channel's gain is one word, counted
// from kPlaybackGainWords.
ConsoleState::ImageBits gainBits(int, int channel)
{
    return ConsoleState::wordBits(ConsoleState::kPlaybackGainWords + channel);
}

ConsoleState::ImageBits muteBits(int, int channel)
{
    // The mute flag is the first byte of the channel's record, one before the solo byte.
    return ConsoleState::byteBits(ConsoleState::kPlaybackRecords + channel * ConsoleState::kRecordBytes);
}

ConsoleState::ImageBits soloBits(int, int channel)
{
    return ConsoleState::byteBits(soloOffset(channel));
}

// Levels and mutes go through the device's system-volume link.

float storedGain(const ConsoleContext& c, int, int channel)
{
    return c.getState().getPlaybackGain(channel);
}

void storeGain(ConsoleContext& c, int, int channel, float db)
{
    c.getState().setPlaybackGain(channel, db);
}

// Runs on the hardware thread. BankedFader keeps db only when this returns 0.
int readGain(ConsoleContext& c, int, int channel, float& db)
{
    return c.getDevice().getPlaybackGain(channel, db);
}

int sendGain(ConsoleContext& c, int, int channel)
{
    // Sends the gain held in the state block, not the fader's position, so what goes out matches
    // the stored value exactly.
    return c.getDevice().setPlaybackGain(channel, c.getState().getPlaybackGain(channel));
}

// A stored value other than 0 or 1 stays until the button is used.
bool isMuted(const ConsoleContext& c, int, int channel)
{
    return c.getState().getPlaybackMute(channel);
}

void storeMute(ConsoleContext& c, int, int channel, bool on)
{
    // The compare turns a store of an unchanged button state into a no-op.
    if (isMuted(c, 0, channel) != on)
        c.getState().setPlaybackMute(channel, on ? 1 : 0);
}

void resetMute(ConsoleContext& c, int, int channel)
{
    // The default is unmuted: 0 is written over whatever was stored, including a value other than
    // 0 or 1.
    c.getState().setPlaybackMute(channel, 0);
}

int readMute(ConsoleContext& c, int, int channel, int& value)
{
    return c.getDevice().getPlaybackMute(channel, value);
}

int sendMute(ConsoleContext& c, int, int channel)
{
    // Unlike solo, the device receives only 0 or 1, derived from what the button shows rather than
    // from the raw stored value.
    return c.getDevice().setPlaybackMute(channel, isMuted(c, 0, channel) ? 1 : 0);
}

bool isSoloed(const ConsoleContext& c, int, int channel)
{
    // A channel outside the records reads as not soloed instead of reaching past them.
    return inImage(channel) && c.getState().getByte(soloOffset(channel)) != 0;
}

void storeSolo(ConsoleContext& c, int, int channel, bool on)
{
    // Writes only when the shown state changes, and never outside the records.
    if (inImage(channel) && isSoloed(c, 0, channel) != on)
        c.getState().setByte(soloOffset(channel), on ? 1 : 0);
}

void resetSolo(ConsoleContext& c, int, int channel)
{
    if (inImage(channel))
        c.getState().setByte(soloOffset(channel), 0);
}

int readSolo(ConsoleContext& c, int, int channel, int& value)
{
    // Zeroed first, so value holds 0 unless the device call sets it.
    value = 0;
    return c.getDevice().getPlaybackSolo(channel, value);
}

// The stored byte as it is.
int sendSolo(ConsoleContext& c, int, int channel)
{
    // A channel outside the records sends 0.
    return c.getDevice().setPlaybackSolo(channel,
                                         inImage(channel) ? c.getState().getByte(soloOffset(channel)) : 0);
}

juce::String storedName(const ConsoleState& s, int channel)
{
    return s.getPlaybackAlias(channel);
}

void storeName(ConsoleState& s, int channel, const juce::String& name)
{
    s.setPlaybackAlias(channel, name);
}

int namedChannels(const ConsoleContext& c)
{
    // The resulting count limits the names ChannelNameLabel keeps: every channel of its parity
    // below this number.
    return Alias::nameCount(c.getHwInfo().getPlaybackChannels(kNamedChannelsRate));
}

bool isGanged(const ConsoleState& s, int channel)
{
    return s.isPlaybackGanged(channel);
}

void setGanged(ConsoleState& s, bool on, int channel)
{
    s.setPlaybackGanged(on, channel);
}

// For gain, a load with send marks every channel of the shown channel's parity, and a reset puts 0
// dB on every output channel and marks it.
constexpr FaderBinding kGain{.get = storedGain,
                             .bits = gainBits,
                             .put = storeGain,
                             .read = readGain,
                             .write = sendGain,
                             .onLoad = ChannelSet::parity,
                             .onReset = ChannelSet::all};

// Mute follows the same load and reset sets as gain, with unmuted as the default.
constexpr FlagBinding kMute{.get = isMuted,
                            .bits = muteBits,
                            .put = storeMute,
                            .clear = resetMute,
                            .read = readMute,
                            .write = sendMute,
                            .onLoad = ChannelSet::parity,
                            .onReset = ChannelSet::all};

// Unlike gain and mute, solo resets only the shown parity. It also counts toward the solo
// indicator. It is not grouped, so ctrl+click acts as a plain toggle.
constexpr FlagBinding kSolo{.get = isSoloed,
                            .bits = soloBits,
                            .put = storeSolo,
                            .clear = resetSolo,
                            .read = readSolo,
                            .write = sendSolo,
                            .onLoad = ChannelSet::parity,
                            .onReset = ChannelSet::parity,
                            .solo = true};

// Default names read "Play " plus the output map's group short name and the channel's index in
// that group.
constexpr NameBinding kName{
    .get = storedName, .set = storeName, .prefix = "Play ", .inputs = false, .count = namedChannels};

// With outputChannelCount as the count, a pair whose odd channel is at or past the output count
// shows as not ganged.
constexpr GangBinding kGang{.get = isGanged, .set = setGanged, .count = outputChannelCount};

} // namespace

// --- PlayFader ---

PlayFader::PlayFader(ConsoleContext& content, juce::Component& parent, int index, int channel)
    : BankedFader(content, kGain, 0, channel)
{
    // Bounds and the value box come from the layout slot index, not the channel, so banking
    // changes the channel without moving the widget.
    const ConsoleLayout& layout = content.getLayout();
    setName("play fader " + juce::String(channel));
    setBounds(layout.getPlayFaderBounds(index));
    setup(parent);
    const juce::Rectangle<int> box = layout.getPlayFaderValueBox(index);
    createValueBox(parent, box.getX(), box.getY(), box.getWidth(), box.getHeight(), kValueFontHeight);
    // Every device volume change queues a re-read of the shown channel; the destructor removes
    // this listener.
    content.getDevice().addVolumeListener(this);
}

PlayFader::~PlayFader()
{
    getContent().getDevice().removeVolumeListener(this);
}

void PlayFader::setChannel(int channel)
{
    BankedFader::setChannel(channel);
    // After the base switches channels, a device read is queued so that the new channel's live
    // value replaces the stored one where they differ.
    getHwThread().queueGet(*this);
}

void PlayFader::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Queues the read instead of doing it here, because device requests run on the hardware
    // thread.
    getHwThread().queueGet(*this);
}

// --- PlayMute ---

PlayMute::PlayMute(ConsoleContext& content, juce::Component& parent, int index, int channel)
    : BankedFlagButton(content, kMute, 0, channel)
{
    const ConsoleImages& im = consoleImages();
    setName("play mute " + juce::String(channel));
    setImages(im.muteUp, im.muteLit, im.mutePressed);
    setBounds(content.getLayout().getMuteBounds(index));
    setup(parent);
    // The mute shares the system-volume link with the gain, so the same notification re-reads it.
    content.getDevice().addVolumeListener(this);
}

PlayMute::~PlayMute()
{
    getContent().getDevice().removeVolumeListener(this);
}

void PlayMute::setChannel(int channel)
{
    BankedFlagButton::setChannel(channel);
    getHwThread().queueGet(*this);
}

void PlayMute::changeListenerCallback(juce::ChangeBroadcaster*)
{
    getHwThread().queueGet(*this);
}

// --- PlaySolo ---

PlaySolo::PlaySolo(ConsoleContext& content, juce::Component& parent, int index, int channel)
    : BankedFlagButton(content, kSolo, 0, channel)
{
    const ConsoleImages& im = consoleImages();
    setName("Play solo " + juce::String(channel));
    setImages(im.soloUp, im.soloLit, im.soloPressed);
    setBounds(content.getLayout().getPlaySoloBounds(index));
    // Unlike the fader and the mute, the solo registers no volume listener and does not override
    // setChannel to queue a read.
    setup(parent);
}

// --- PlayGang ---

PlayGang::PlayGang(ConsoleContext& content, juce::Component& box, int channel)
    : StripGang(content, kGang, channel)
{
    setBounds(content.getLayout().getPlayGangBounds());
    setup(box);
    // Loads the toggle from the state block for the pair starting at channel.
    setChannel(channel);
}

// --- PlayAlias ---

PlayAlias::PlayAlias(ConsoleContext& content, juce::Component& parent, int index)
    : ChannelNameLabel(content, kName, index)
{
    setBounds(content.getLayout().getAliasBounds(index));
    attach(parent);
}

// --- PlayStrip ---

PlayStrip::PlayStrip(ConsoleContext& content, juce::Component& parent, int index, int channel)
    : channel_(channel), index_(index),
      upperLabel_("upper play label " + juce::String(index), juce::String(index + 1)),
      name_(content, parent, index), mute_(content, parent, index, channel),
      fader_(content, parent, index, channel), solo_(content, parent, index, channel)
{
    const ConsoleLayout& layout = content.getLayout();
    upperLabel_.setJustificationType(juce::Justification::centred);
    // Each label's slot is the first strip's bounds shifted right by index strip widths. Its text
    // shows index + 1 until setChannel replaces it with channel + 1.
    upperLabel_.setBounds(layout.getPlayLabelBounds().translated(index * layout.getStripWidth(), 0));
    layout.stylePlayLabel(upperLabel_);
    parent.addAndMakeVisible(upperLabel_);
}

void PlayStrip::setChannel(int n)
{
    // Labels are 1-based: channel 0 shows as 1.
    const juce::String text(n + 1);
    channel_ = n;
    fader_.setChannel(n);
    mute_.setChannel(n);
    // The gang belongs to the pair: the even strip points it.
    if (n % 2 == 0 && gang_ != nullptr)
        gang_->setChannel(n);
    name_.setChannel(n);
    upperLabel_.setText(text, juce::dontSendNotification);
    solo_.setChannel(n);
}

void PlayStrip::setVisible(bool visible)
{
    // The value box is a separate component on the parent, so it must be hidden along with the
    // fader; null entries are skipped.
    for (juce::Component* c : std::initializer_list<juce::Component*>{&upperLabel_, &name_, &mute_, &fader_,
                                                                      fader_.getValueBox(), &solo_})
        if (c != nullptr)
            c->setVisible(visible);
}

void PlayStrip::linkPartner(PlayGang* gang, PlayStrip& partner)
{
    // Each control learns the shared gang and its counterpart in the partner strip. The box calls
    // this from both strips, so the link runs both ways.
    fader_.setGang(gang, &partner.fader_);
    mute_.setGang(gang, &partner.mute_);
    solo_.setGang(gang, &partner.solo_);
    // Kept so that setChannel can repoint the gang, which only the even strip does.
    gang_ = gang;
}

// --- PlayStripBox ---

PlayStripBox::PlayStripBox(ConsoleContext& content, juce::Component& page)
    : juce::Component("play strip box"), content_(content)
{
    setBounds(content.getLayout().getPlayBoxBounds());
    setOpaque(true);
    page.addAndMakeVisible(this);
}

PlayStripBox::~PlayStripBox() = default;

void PlayStripBox::setPair(int first)
{
    first_ = first;
    repaint();
}

PlayStrip* PlayStripBox::getStrip(int index) const
{
    // An index outside the strips gives null.
    return index >= 0 && index < getStripCount() ? strips_[size_t(index)].get() : nullptr;
}

void PlayStripBox::paint(juce::Graphics& g)
{
    const juce::Image& background = consoleImages().playBackground;
    g.fillAll(kDark);
    // Draws one background image per strip pair, rounded up: 3 strips would draw 2 images.
    for (int pair = 0; pair < (getStripCount() + 1) / 2; ++pair)
        g.drawImageAt(background, pair * background.getWidth(), 0);
}

// --- DirectPlayStripBox ---

DirectPlayStripBox::DirectPlayStripBox(ConsoleContext& content, juce::Component& page)
    : PlayStripBox(content, page)
{
    for (int i = 0; i < 2; ++i)
        strips_.push_back(std::make_unique<PlayStrip>(content, *this, i, i));
    // Gangs come after the strips because linkPartner needs both strips of a pair.
    createGangs();
}

DirectPlayStripBox::~DirectPlayStripBox() = default;

void DirectPlayStripBox::createGangs()
{
    const int width = content_.getLayout().getStripWidth();
    // Walks whole pairs only; a trailing unpaired strip gets no gang.
    for (int i = 0; i + 1 < getStripCount(); i += 2)
    {
        gangs_.push_back(std::make_unique<PlayGang>(content_, *this, i));
        PlayGang* gang = gangs_.back().get();
        strips_[size_t(i)]->linkPartner(gang, *strips_[size_t(i) + 1]);
        strips_[size_t(i) + 1]->linkPartner(gang, *strips_[size_t(i)]);
        // Over its own pair of strips.
        gang->setTopLeftPosition(gang->getX() + i * width, gang->getY());
    }
}

void DirectPlayStripBox::setPair(int first)
{
    for (int i = 0; i + 1 < getStripCount(); i += 2)
    {
        // Every pair shows channels first and first + 1; with this box's two strips, that is a
        // single pair.
        strips_[size_t(i)]->setChannel(first);
        strips_[size_t(i) + 1]->setChannel(first + 1);
    }
    // The odd channel of an odd output count has no output and is not sent: its strip and the gang go.
    const bool whole = first + 1 < outputChannelCount(content_);
    for (int i = 1; i < getStripCount(); i += 2)
        strips_[size_t(i)]->setVisible(whole);
    for (const auto& gang : gangs_)
        gang->setVisible(whole);
    // The base records first_ and repaints.
    PlayStripBox::setPair(first);
}

// --- PlayStripHdr ---

PlayStripHdr::PlayStripHdr(ConsoleContext& content, juce::Component& page)
    : juce::Label("play strip hdr", {}), content_(content)
{
    // Styling also sets the caption from first_, before the label is placed and shown.
    applyStyle();
    setBounds(content.getLayout().getPlayHeaderBounds());
    setOpaque(true);
    page.addAndMakeVisible(this);
}

void PlayStripHdr::applyStyle()
{
    setFont(juce::Font(14.0f, juce::Font::bold));
    updateCaption();
    setColour(juce::Label::textColourId, juce::Colours::white);
    setColour(juce::Label::backgroundColourId, kDark);
    setJustificationType(juce::Justification::centred);
}

void PlayStripHdr::setGroup(int first)
{
    first_ = first;
    updateCaption();
}

void PlayStripHdr::updateCaption()
{
    // The caption follows the output type of the pair's first channel, so it changes only through
    // setGroup.
    setText(outputTypeCaption(content_.getHwInfo().getOutputType(uint32_t(first_))),
            juce::dontSendNotification);
}

} // namespace console
