// The master and output strips in a console window of a simulated interface: what they show for an
// analog or a headphone pair, what they send (read back from the simulator's trace), how a tab switch
// rebinds them, the gang, and what a session load and a reset leave to send.

#include "ConsoleWindowFixture.h"
#include "console/ui/strips/MasterStrips.h"
#include "console/ui/strips/PlaybackStrips.h"
#include "device/Conversions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{

using console::ConsoleState;
using console::MasterStripBox;
using consoletest::pumpPosted;
using consoletest::pumpUntil;

// Flat index of one byte in an output's record: kOutputRecords plus output times kRecordBytes plus
// byte. Byte 0 is the mute and byte 1 the nominal, as the tests below read them, so output 5's
// mute is kOutputRecords + 5 * kRecordBytes.
int recordByte(int output, int byte)
{
    return ConsoleState::kOutputRecords + output * ConsoleState::kRecordBytes + byte;
}

class MasterStripTest : public consoletest::ConsoleWindowFixture
{
protected:
    // The unique name is added after the model or caps options the test passes.
    void open(const std::string& plug) { plugAndShow(plug + " --unique-name M"); }

    MasterStripBox& box() const { return *content().getTabbedBox()->getMasterBox(); }

    // The PhysOut requests sent, as "command channel value".
    std::multiset<std::string> sent() const
    {
        std::multiset<std::string> out;
        // Only requests with at least a channel and a value count; a multiset ignores order but
        // keeps duplicates, so a request sent twice shows up twice.
        for (const consoletest::VdcLine& v : trace_.vdc(4))
            if (v.params.size() >= 2)
                out.insert(std::to_string(v.command) + " " + std::to_string(v.params[0]) + " " +
                           std::to_string(v.params[1]));
        return out;
    }

    bool sentSoFar(const std::multiset<std::string>& expected) const
    {
        // Waits for an exact match, so a missing request and an unexpected extra one both keep it
        // false until pumpUntil gives up.
        return pumpUntil([&] { return sent() == expected; });
    }

    // The expected value goes through the same dB-to-gain conversion as the sent value, so the two
    // strings match digit for digit.
    static std::string gain(int command, int channel, float db)
    {
        return std::to_string(command) + " " + std::to_string(channel) + " " +
               std::to_string(device::dbToGain(db));
    }

    static void click(juce::Button& button)
    {
        // triggerClick delivers its click through posted messages, so they are pumped here; a
        // failed ASSERT only leaves this helper, not the calling test.
        button.triggerClick();
        ASSERT_TRUE(pumpPosted());
    }
};

TEST_F(MasterStripTest, AnAnalogPairSendsItsGainMuteAndNominalForTheChannelChanged)
{
    open("--model st8"); // outputs: 8 analog, 2 S/PDIF, 2 headphones
    const console::ConsoleLayout& layout = content().getLayout();
    EXPECT_EQ(box().getBounds(), layout.getMasterBoxBounds());
    EXPECT_EQ(box().getBounds().getRight(), layout.getPageWidth());
    EXPECT_EQ(content().getTabbedBox()->getMasterHeader()->getBounds(), layout.getMasterHeaderBounds());
    EXPECT_EQ(box().getFader(1).getName(), "master fader 1");
    EXPECT_EQ(box().getFader(1).getValueBox()->getBounds(), juce::Rectangle<int>(54 + 15, 317, 28, 16));
    EXPECT_EQ(box().getMute(1).getName(), "master mute 1");
    EXPECT_EQ(box().getNominal(1)->getName(), "out nominal 1");
    EXPECT_EQ(box().getAlias(1).getName(), "alias");
    EXPECT_EQ(box().getUpperLabel(1).getName(), "master upper label");
    EXPECT_EQ(box().getGang().getBounds(), juce::Rectangle<int>(34, 345, 44, 17));

    // Page 4 binds the strips to outputs 4 and 5: the upper label counts from one ("Out 5") and
    // the alias names the analog group ("Out A6").
    content().showPage(4);
    EXPECT_EQ(content().getTabbedBox()->getMasterHeader()->getCaption(), "ANALOG");
    EXPECT_EQ(box().getUpperLabel(0).getText(), "Out 5");
    EXPECT_EQ(box().getAlias(1).getText(), "Out A6");
    EXPECT_TRUE(box().getNominal(0)->isVisible());
    // Ungangs only this pair: output 4 reports unganged while output 2, on another page, stays
    // ganged.
    click(box().getGang()); // off: each control alone
    EXPECT_FALSE(state().isOutputGanged(4));
    EXPECT_TRUE(state().isOutputGanged(2));

    box().getFader(0).setValue(-12.0, juce::sendNotificationSync);
    click(box().getMute(1));
    click(*box().getNominal(0));
    // With the gang off each control sends only for its own channel: gain (command 0) on 4, mute
    // (2) on 5 with 1, nominal (8) on 4 with 2.
    ASSERT_TRUE(sentSoFar({gain(0, 4, -12.0f), "2 5 1", "8 4 2"}));
    EXPECT_FLOAT_EQ(state().getOutputGain(4), -12.0f);
    EXPECT_EQ(state().getByte(recordByte(5, 0)), 1);
    EXPECT_EQ(state().getByte(recordByte(4, 1)), 2);

    // The meters show the pair's outputs.
    ASSERT_EQ(bus_.devsim("set u1 meter.out.5 0x40000000"), 0);
    // The count is taken before the poll so the wait sees a refresh that the poll caused rather
    // than an earlier one.
    const int before = content().getRefreshCount();
    content().poll();
    ASSERT_TRUE(pumpUntil([&] { return content().getRefreshCount() > before; }));
    // Only strip 1, bound to output 5, moves; strip 0 keeps its own reading.
    EXPECT_EQ(box().getMeter(1).getBoundary(), 36);
    EXPECT_EQ(box().getMeter(0).getBoundary(), 192);
}

TEST_F(MasterStripTest, AHeadphonePairHasNoNominalSwitchesAndIsCaptionedAndNumberedInItsGroup)
{
    open("--model st2"); // outputs: 2 analog, 2 headphones
    // On the st2, outputs 2 and 3 are the headphone pair, numbered from one within their group, so
    // they read "Out 1" and "Out 2", not "Out 3" and "Out 4".
    content().showPage(2);
    EXPECT_EQ(content().getTabbedBox()->getMasterHeader()->getCaption(), "HEADPHONES");
    EXPECT_FALSE(box().getNominal(0)->isVisible());
    EXPECT_FALSE(box().getNominal(1)->isVisible());
    EXPECT_EQ(box().getUpperLabel(0).getText(), "Out 1");
    EXPECT_EQ(box().getUpperLabel(1).getText(), "Out 2");
    EXPECT_EQ(box().getAlias(0).getText(), "Out H1");
    EXPECT_EQ(state().getOutputAlias(3), "Out H2");

    // Pairs start ganged, so moving strip 1 also sends the same gain for output 2.
    box().getFader(1).setValue(-6.0, juce::sendNotificationSync); // ganged: the partner follows
    ASSERT_TRUE(sentSoFar({gain(0, 2, -6.0f), gain(0, 3, -6.0f)}));

    // Rebinding to an analog pair brings both nominal switches back.
    content().showPage(0);
    EXPECT_EQ(content().getTabbedBox()->getMasterHeader()->getCaption(), "ANALOG");
    EXPECT_TRUE(box().getNominal(0)->isVisible());
    EXPECT_TRUE(box().getNominal(1)->isVisible());
}

TEST_F(MasterStripTest, ATabSwitchShowsTheStoredPairWithoutTalkingToTheDevice)
{
    open("--model st8");
    // Values are written straight into the state, so any request in the trace afterwards could
    // only come from the strips.
    state().setOutputGain(6, -20.0f);
    state().setByte(recordByte(7, 0), 1);
    state().setByte(recordByte(6, 1), 1); // shown as off, and kept as stored
    state().setOutputAlias(7, "Sub");
    state().setOutputGanged(false, 6);
    // Page 6 binds outputs 6 and 7; every control reads its stored value, and a nominal byte of 1
    // shows as off.
    content().showPage(6);
    EXPECT_EQ(box().getChannel(), 6);
    EXPECT_DOUBLE_EQ(box().getFader(0).getValue(), -20.0);
    EXPECT_EQ(box().getFader(0).getValueBox()->getText(), "-20.0");
    EXPECT_TRUE(box().getMute(1).getValue());
    EXPECT_FALSE(box().getNominal(0)->getValue());
    EXPECT_FALSE(box().getGang().getToggleState());
    EXPECT_EQ(box().getAlias(1).getText(), "Sub");

    // The alias edit goes into the state, so leaving and returning to page 6 shows it again.
    box().getAlias(0).setText("Left", juce::sendNotificationSync);
    content().showPage(0);
    EXPECT_DOUBLE_EQ(box().getFader(0).getValue(), 0.0);
    EXPECT_TRUE(box().getGang().getToggleState());
    content().showPage(6);
    EXPECT_EQ(box().getAlias(0).getText(), "Left");
    EXPECT_EQ(box().getAlias(1).getText(), "Sub");
    // After draining, the PhysOut trace must be empty: neither the tab switches nor the alias edit
    // sent anything, and the nominal byte still holds 1.
    drain();
    EXPECT_TRUE(trace_.vdc(4).empty());
    EXPECT_EQ(state().getByte(recordByte(6, 1)), 1);
}

TEST_F(MasterStripTest, WhileTheGangIsOnThePartnerFollowsAndItsBitIsTheMasksBitOfThePair)
{
    open("--model st8");
    state().setOutputGain(5, -20.0f);
    content().showPage(4);
    ASSERT_TRUE(box().getGang().getToggleState());

    MasterStripBox& b = box();
    // Starting a drag before the move lets the partner shift by the same amount: output 4 goes
    // from its default 0 to -5, so output 5 goes from -20 to -25.
    b.getFader(0).startedDragging();
    b.getFader(0).setValue(-5.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(b.getFader(1).getValue(), -25.0);
    click(b.getMute(0));
    EXPECT_TRUE(b.getMute(1).getValue());
    ASSERT_TRUE(sentSoFar({gain(0, 4, -5.0f), gain(0, 5, -25.0f), "2 4 1", "2 5 1"}));

    click(b.getGang());
    // The gang mask holds one bit per pair; outputs 4 and 5 are pair 2, so only bit 2 clears.
    EXPECT_EQ(state().getOutputGangs(), ~(1 << 2));
    click(b.getMute(0));
    EXPECT_TRUE(b.getMute(1).getValue());
    // Unganged, the mute click turns off output 4 alone; output 5 stays muted and nothing is sent
    // for it.
    ASSERT_TRUE(sentSoFar({gain(0, 4, -5.0f), gain(0, 5, -25.0f), "2 4 1", "2 5 1", "2 4 0"}));
}

TEST_F(MasterStripTest, ALoadMarksEveryOutputOfEachControlsParityAndAResetStoresTheDefaults)
{
    open("--model st8"); // 12 outputs
    MasterStripBox& b = box();
    content().showPage(4);
    for (int k = 0; k < 2; ++k)
    {
        // Strip 0 serves the even outputs and strip 1 the odd ones, so of 12 outputs the masks
        // mark 0, 2, … 10 (0x555) and 1, 3, … 11 (0xAAA).
        const uint64_t parity = k == 0 ? 0x555u : 0xAAAu;
        for (console::HwCtrlBanked* control :
             std::initializer_list<console::HwCtrlBanked*>{&b.getFader(k), &b.getMute(k), b.getNominal(k)})
        {
            control->loadFromState(state(), true);
            EXPECT_EQ(control->getDirtyMask(), parity) << k;
            // Drains the dirty marks so they add nothing to the trace checked below.
            while (control->nextDirty() >= 0)
            {
            }
        }
    }

    // Non-default values everywhere, so the reset's effect can be seen on every output and not
    // only the shown pair.
    for (int o = 0; o < 12; ++o)
    {
        state().setOutputGain(o, -30.0f);
        state().setByte(recordByte(o, 0), 1);
        state().setByte(recordByte(o, 1), 2);
        state().setOutputAlias(o, "x");
    }
    console::refreshAliasLabels(content(), true);
    for (int k = 0; k < 2; ++k)
        for (console::HwCtrl* control :
             std::initializer_list<console::HwCtrl*>{&b.getFader(k), &b.getMute(k), b.getNominal(k)})
        {
            // Each control resets for every output it covers and queueSet sends all of them: 12
            // outputs times three commands, all zero.
            control->resetToDefault();
            content().getHwThread()->queueSet(*control);
        }
    std::multiset<std::string> expected;
    for (int o = 0; o < 12; ++o)
    {
        EXPECT_FLOAT_EQ(state().getOutputGain(o), 0.0f) << o;
        EXPECT_EQ(state().getByte(recordByte(o, 0)), 0) << o;
        EXPECT_EQ(state().getByte(recordByte(o, 1)), 0) << o;
        expected.insert({gain(0, o, 0.0f), "2 " + std::to_string(o) + " 0", "8 " + std::to_string(o) + " 0"});
    }
    // The aliases come back as the group names: output 4 is the fifth analog ("Out A5"), output 9
    // the second S/PDIF ("Out S2").
    EXPECT_EQ(state().getOutputAlias(4), "Out A5");
    EXPECT_EQ(state().getOutputAlias(9), "Out S2");
    EXPECT_EQ(b.getAlias(1).getText(), "Out A6");
    EXPECT_DOUBLE_EQ(b.getFader(1).getValue(), 0.0);
    EXPECT_FALSE(b.getMute(0).getValue());
    ASSERT_TRUE(sentSoFar(expected));
}

TEST_F(MasterStripTest, ThePairOfAnOddLastOutputShowsItsEvenStripAloneAndUnganged)
{
    // The caps give an odd number of outputs, so page 2's pair has only its even member.
    open("--caps " + consoletest::writeCapsFile(bus_.dir, 0x3B71, 0x777, 0x04080000, 0x04080000, false, 3));
    content().showPage(2);
    MasterStripBox& b = box();
    EXPECT_TRUE(b.getFader(0).isVisible());
    EXPECT_FALSE(b.getFader(1).isVisible());
    EXPECT_FALSE(b.getFader(1).getValueBox()->isVisible());
    EXPECT_FALSE(b.getMute(1).isVisible());
    EXPECT_FALSE(b.getNominal(1)->isVisible());
    EXPECT_FALSE(b.getAlias(1).isVisible());
    EXPECT_FALSE(b.getGang().isVisible());
    // With no partner the gang is hidden and off, so the fader sends for output 2 alone.
    EXPECT_FALSE(b.getGang().getToggleState());
    b.getFader(0).setValue(-3.0, juce::sendNotificationSync);
    ASSERT_TRUE(sentSoFar({gain(0, 2, -3.0f)}));
    // The absent output has no alias.
    EXPECT_EQ(state().getOutputAlias(3), "");

    content().showPage(0);
    // A full pair on page 0 shows the odd strip and the gang again.
    EXPECT_TRUE(b.getFader(1).isVisible());
    EXPECT_TRUE(b.getGang().isVisible());
}

TEST_F(MasterStripTest, TabPassesOverTheValueBoxesOfHiddenOddStripsAndOfValuesNotKnown)
{
    open("--caps " + consoletest::writeCapsFile(bus_.dir, 0x3B71, 0x777, 0x04080000, 0x04080000, false, 3));
    content().showPage(2);
    console::PlayStripBox& play = *content().getTabbedBox()->getPlayBox();
    console::FaderTextBox* playEven = play.getStrip(0)->getFader().getValueBox();
    console::FaderTextBox* outEven = box().getFader(0).getValueBox();
    console::FaderTextBox* first = content().getFaderRing().getFirst()->getValueBox();
    // In the ring, each even box is followed by its hidden odd one.
    ASSERT_EQ(playEven->getNextBox(), play.getStrip(1)->getFader().getValueBox());
    ASSERT_EQ(outEven->getNextBox(), box().getFader(1).getValueBox());
    // Keyboard focus moves only within the active window, so the test waits for it.
    window_->toFront(true);
    ASSERT_TRUE(pumpUntil([&] { return window_->isActiveWindow(); }));

    playEven->showEditor();
    ASSERT_NE(playEven->getCurrentTextEditor(), nullptr);
    // Tab from the playback even box passes over its hidden odd one to the output even box, then
    // past the hidden output odd box round to the first box; Shift-Tab goes back.
    playEven->getCurrentTextEditor()->moveKeyboardFocusToSibling(true);
    ASSERT_TRUE(outEven->isBeingEdited());
    outEven->getCurrentTextEditor()->moveKeyboardFocusToSibling(true);
    ASSERT_TRUE(first->isBeingEdited());
    first->getCurrentTextEditor()->moveKeyboardFocusToSibling(false);
    EXPECT_TRUE(outEven->isBeingEdited());

    // A box whose value awaits the unit takes no input either.
    outEven->hideEditor(true);
    const int output = box().getFader(0).getChannel();
    // Marks the output's gain word as waiting for the unit; setChannel then rebinds the fader so
    // its box picks that up and disables itself.
    state().awaitUnitValue(4 * (ConsoleState::kOutputGainWords + output), 4, 0xFF);
    box().getFader(0).setChannel(output);
    ASSERT_FALSE(outEven->isEnabled());
    playEven->showEditor();
    ASSERT_NE(playEven->getCurrentTextEditor(), nullptr);
    playEven->getCurrentTextEditor()->moveKeyboardFocusToSibling(true);
    // The disabled output box is passed over as well, so Tab goes straight on to the first box.
    EXPECT_TRUE(first->isBeingEdited());
}

} // namespace
