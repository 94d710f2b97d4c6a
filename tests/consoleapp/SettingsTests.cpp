// The settings page of a console window for simulated interfaces: which groups it has and where, and
// what each group sends to the device, read from the simulator's trace; and the version information the
// About window shows.

#include "CapsBuilder.h"
#include "ConsoleWindowFixture.h"
#include "ManualClock.h"
#include "VersionBlockBytes.h"
#include "console/core/Firmware.h"
#include "console/ui/settings/SampleRate.h"
#include "console/ui/settings/Settings.h"
#include "console/ui/settings/SettingsGroups.h"
#include "console/ui/settings/Versions.h"
#include "console/ui/window/SessionFiles.h"
#include "device/Wire.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <utility>

namespace
{

using console::ConsoleState;
using consoletest::pumpPosted;
using consoletest::pumpUntil;

// One message box the window asked to show, as the presenter received it; tests read these to
// check which alerts came up and in what order.
struct Box
{
    std::string title;
    std::string text;
};

// Window fixture for the settings page. SetUp swaps the message box presenter for one that records
// each box in boxes_ and answers it at once, so no test blocks on a real dialog; TearDown puts the
// previous presenter back. The helpers plug the simulated unit, list what the simulator's trace
// shows was sent, and hold or release a single request so that a test can act while that request
// is under way.
class SettingsTest : public consoletest::ConsoleWindowFixture
{
protected:
    void SetUp() override
    {
        ConsoleWindowFixture::SetUp();
        // When the base fixture stopped its own setup, nothing else is set up here; the test body
        // is expected not to run.
        if (setUpStopped())
            return;
        ::unsetenv("STRELLIS_WINDOWS");
        // Each box is recorded and answered with platform::IDOK, so code that waits for the user's
        // answer carries on as if OK were pressed. The third argument is ignored. The presenter in
        // place before is kept so that TearDown can restore it.
        previousPresenter_ = platform::setMessageBoxPresenter(
            [this](const std::string& title, const std::string& text, int)
            {
                boxes_.push_back({title, text});
                return platform::IDOK;
            });
    }

    void TearDown() override
    {
        // The window goes first, while the recording presenter is still installed, and only then
        // is the previous presenter restored.
        ConsoleWindowFixture::TearDown();
        platform::setMessageBoxPresenter(previousPresenter_);
    }

    // Plugs u1 ("--model st8", "--caps <file>", ...) on a machine running XP or Vista, and opens its
    // window with every read its controls queued done.
    void open(const std::string& plugArguments, bool vista = true,
              const std::function<void()>& beforeWindow = {})
    {
        // The operating system version is set before the unit is plugged. The window chooses its
        // groups from it: on Vista the rate display, without the lock; before Vista the lock row,
        // without the display.
        ASSERT_EQ(bus_.devsim(std::string("os windows ") + (vista ? "vista" : "xp")), 0) << bus_.err;
        // plug and openDevice assert internally, and a fatal failure there only returns from the
        // helper; ASSERT_NO_FATAL_FAILURE stops open as well.
        ASSERT_NO_FATAL_FAILURE(plug(plugArguments));
        // beforeWindow runs after the unit is plugged but before the device is opened, so faults
        // it sets are already active for the reads the window makes while it opens.
        if (beforeWindow)
            beforeWindow();
        ASSERT_NO_FATAL_FAILURE(openDevice());
        showWindow();
        // Lets the hardware thread finish the reads the new controls queued, so tests start from
        // the values the device reported.
        drain();
    }

    // A capability record as a file for "plug --caps".
    std::string capsFile(device::HwInfoCaps caps)
    {
        // The two meter counts are copied from the output and input counts, so a record built for
        // a test stays consistent with its channel counts.
        caps.firstMeterCount = caps.outputCount;
        caps.secondMeterCount = caps.inputCount;
        // The counter gives each call in a test its own file, so a later record never overwrites
        // one that an earlier plug still names.
        const std::string path = bus_.dir + "/caps" + std::to_string(++capsFiles_) + ".bin";
        // Only kRegistryBytes of the struct are written, the length the simulator's "--caps" file
        // is read as.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(&caps), device::HwInfoCaps::kRegistryBytes);
        return "--caps " + path;
    }

    // Dereferences the content's settings page without a null check; only valid once open has
    // built the window.
    console::Settings& page() const { return *content().getSettings(); }

    // The driver-control requests of the trace as "<sub-code> <words 3..>", and the VDC requests as
    // "<cat>/<cmd> <params>", in order; polls excluded.
    std::vector<std::string> requests() const
    {
        // Each trace line starts with the process, the unit and the kind. Only "DC" and "VDC"
        // lines are kept, and VDC lines lose their length word. For example, a VDC line "3 3 <len>
        // 1 0 => ..." becomes "3/3 1 0", which is how tests count flag changes.
        std::vector<std::string> out;
        for (const std::string& line : trace_.lines())
        {
            std::istringstream words(line);
            std::string pid, unit, kind;
            words >> pid >> unit >> kind;
            std::string request;
            if (kind == "DC")
                request = "DC";
            else if (kind == "VDC")
            {
                std::string category, command, length;
                words >> category >> command >> length;
                // Category 0, command 1 is the poll, skipped so that a test's expected list does
                // not depend on how many polls ran meanwhile.
                if (category == "0" && command == "1")
                    continue;
                request = category + "/" + command;
            }
            else
                continue;
            // Words stop at "=>", which starts the device's reply, so only what was sent is
            // compared.
            for (std::string w; words >> w && w != "=>";)
                request += " " + w;
            out.push_back(request);
        }
        return out;
    }

    // The wave-device mode requests of the trace (driver flags, sub-code 10, of bit 1), in order.
    std::vector<std::string> modesSent() const
    {
        // Keeps the two driver-flag forms the wave-device group sends. The exact match takes the
        // set form; the prefix match takes the clear form with whatever words follow it. "DC 10
        // 4294967294", the rate unlock, matches neither.
        std::vector<std::string> out;
        for (const std::string& request : requests())
            if (request == "DC 10 4294967295 2" || request.rfind("DC 10 4294967293", 0) == 0)
                out.push_back(request);
        return out;
    }

    // Sets a hold on target ("dc:3", "vdc:3/1"), runs queue, and waits without running the message loop
    // (so also from inside a click) until the request that queue made is held, unanswered.
    bool holdRequest(const std::string& target, const std::function<void()>& queue)
    {
        // Returns false when the simulator refuses the fault. The hold is armed before queue()
        // runs, so the request queue() makes is the one caught.
        if (bus_.devsim("fault u1 " + target + " hold") != 0)
            return false;
        // waitUntil only polls the simulator's fault dump and pumps no messages. That lets a click
        // handler call this without re-entering the message loop, and it returns true once the
        // dump reads "<target> hold holding 1".
        queue();
        return testsupport::waitUntil([&]
                                      { return bus_.dumped("u1", "fault") == target + " hold holding 1"; });
    }

    // Lets the held request go and waits until the thread has done everything queued meanwhile: two
    // rounds, as the reads queued with the held one go before the SETs queued while it was held.
    void releaseRequest()
    {
        // Clears every fault on u1, not only the hold, so any other fault a test set is gone after
        // this.
        ASSERT_EQ(bus_.devsim("fault u1 clear"), 0) << bus_.err;
        drain();
        drain();
    }

    // Filled by the presenter in the order the boxes came; never cleared within a test.
    std::vector<Box> boxes_;
    platform::MessageBoxPresenter previousPresenter_;
    // Numbers the capability files of one test.
    int capsFiles_ = 0;
};

// A missing group yields an empty rectangle, so a layout check on a group the unit lacks fails as
// a mismatch instead of dereferencing null.
juce::Rectangle<int> boundsOf(const juce::Component* c)
{
    return c != nullptr ? c->getBounds() : juce::Rectangle<int>();
}

// --- the page ---

TEST_F(SettingsTest, AUnitWithEveryGroupFillsBothColumnsAndSetsFlagBitZeroOnce)
{
    // st8: 10 inputs (page 761 wide, columns of 380), every clock but ADAT, phantom power, S/PDIF out,
    // routing; Vista: the rate display above the Core Audio rate.
    open("--model st8");
    console::Settings& settings = page();
    EXPECT_EQ(settings.getName(), "st settings");
    EXPECT_FALSE(settings.isVisible());
    EXPECT_EQ(settings.getParentComponent(), &content());
    // The page is the same size as the layout's page area; the groups' positions below are
    // relative to it.
    EXPECT_EQ(settings.getBounds(), content().getLayout().getPageBounds());

    // Groups are centred in their column: the left column is 380 wide, so a 200-wide group sits at
    // (380 - 200) / 2 = 90. The groups stack from y 16 with 12-pixel gaps, e.g. 16 + 60 + 12 = 88
    // for the rate group.
    EXPECT_EQ(boundsOf(settings.getSampleRateDisplay()), juce::Rectangle<int>(90, 16, 200, 60));
    EXPECT_EQ(boundsOf(settings.getSampleRate()), juce::Rectangle<int>(90, 88, 200, 152));
    EXPECT_EQ(boundsOf(settings.getClockSource()), juce::Rectangle<int>(90, 252, 200, 92));
    EXPECT_EQ(boundsOf(settings.getPhantomPower()), juce::Rectangle<int>(100, 356, 180, 52));
    // The right column starts at 380, so its 200-wide groups are at 380 + 90 = 470, and the
    // 250-wide routing group at 380 + (380 - 250) / 2 = 445.
    EXPECT_EQ(boundsOf(settings.getSpdifFormat()), juce::Rectangle<int>(470, 16, 200, 80));
    EXPECT_EQ(boundsOf(settings.getSurround()), juce::Rectangle<int>(470, 108, 200, 80));
    EXPECT_EQ(boundsOf(settings.getBufferSize()), juce::Rectangle<int>(470, 200, 200, 80));
    EXPECT_EQ(boundsOf(settings.getIsocMap()), juce::Rectangle<int>(445, 292, 250, 124));
    // About is centred across the whole page: (761 - 80) / 2 = 340 after integer division.
    EXPECT_EQ(settings.getAboutButton().getBounds(), juce::Rectangle<int>(340, 464, 80, 22));
    EXPECT_EQ(settings.getAboutButton().getButtonText(), "About");

    // Bit zero of the flags must go out once while the window opens, not once per group that
    // touches the flags word.
    int flagChanges = 0;
    for (const std::string& request : requests())
        flagChanges += request == "3/3 1 0";
    EXPECT_EQ(flagChanges, 1);
}

TEST_F(SettingsTest, AFlagChangeTheDeviceKeepsAskingToRepeatIsSentEveryTenMillisecondsForTwoSeconds)
{
    testsupport::ManualClock clock;
    // The fault is set before the device is opened, so even the first flag change the window sends
    // is answered with a bus reset, and every retry meets the same answer.
    open("--model st8", true, [&] { ASSERT_EQ(bus_.devsim("fault u1 vdc:3/3 busreset always"), 0); });
    int tries = 0;
    for (const std::string& request : requests())
        tries += request == "3/3 1 0";
    // Each try takes the request's time and a 10 ms pause of the manual clock.
    EXPECT_NEAR(tries, 2000.0 / (10 + sim::os::kVdcTransactionMs), 2.0);
}

TEST_F(SettingsTest, RoutingWithoutPhantomPowerIsCentredBetweenTheLeftColumnAndAbout)
{
    // dhdmi: 4 inputs (page 437 wide, columns of 218), 44.1 to 192 kHz, Internal and FireWire, routing,
    // neither phantom power nor S/PDIF; before Vista: no display, the lock below the rates.
    open("--model dhdmi", false);
    console::Settings& settings = page();
    EXPECT_EQ(settings.getSampleRateDisplay(), nullptr);
    EXPECT_EQ(settings.getPhantomPower(), nullptr);
    EXPECT_EQ(settings.getSpdifFormat(), nullptr);
    // The 218-wide columns put 200-wide groups at x 9, (218 - 200) / 2, and at 218 + 9 = 227 on
    // the right; the clock group follows the rates at 16 + 152 + 12 = 180.
    EXPECT_EQ(boundsOf(settings.getSampleRate()), juce::Rectangle<int>(9, 16, 200, 152));
    EXPECT_EQ(boundsOf(settings.getClockSource()), juce::Rectangle<int>(9, 180, 200, 66));
    EXPECT_EQ(boundsOf(settings.getSurround()), juce::Rectangle<int>(227, 16, 200, 80));
    EXPECT_EQ(boundsOf(settings.getBufferSize()), juce::Rectangle<int>(227, 108, 200, 80));
    // The left column ends at 258: (464 - 124 - 258) / 2 + 258 - 12.
    EXPECT_EQ(boundsOf(settings.getIsocMap()), juce::Rectangle<int>(93, 287, 250, 124));
}

TEST_F(SettingsTest, AUnitWithoutClockChoicePhantomPowerSpdifOrRoutingHasOnlyTheFixedGroups)
{
    device::HwInfoCaps caps = consoleapptest::makeCaps({{0, 2}}, {{0, 2}});
    // With a single clock there is nothing to choose, so no clock group is made.
    caps.clockMask = 0x4; // Word clock alone: no choice
    caps.minSampleRate = 44100;
    caps.maxSampleRate = 48000;
    open(capsFile(caps));
    console::Settings& settings = page();
    // The unit opens on Vista by default, so the rate display is present here.
    EXPECT_NE(settings.getSampleRateDisplay(), nullptr);
    EXPECT_NE(settings.getSampleRate(), nullptr);
    EXPECT_EQ(settings.getClockSource(), nullptr);
    EXPECT_EQ(settings.getPhantomPower(), nullptr);
    EXPECT_EQ(settings.getSpdifFormat(), nullptr);
    EXPECT_EQ(settings.getIsocMap(), nullptr);
    EXPECT_NE(settings.getSurround(), nullptr);
    EXPECT_NE(settings.getBufferSize(), nullptr);
}

TEST_F(SettingsTest, EveryPresetShowsEachGroupWholeInsideThePageAndApartFromTheOthers)
{
    // The simulator lists one preset per line; the preset name is the line up to its first space.
    ASSERT_EQ(bus_.devsim("models"), 0);
    std::vector<std::string> presets;
    std::istringstream models(bus_.out);
    for (std::string line; std::getline(models, line);)
        presets.push_back(line.substr(0, line.find(' ')));
    // Guards against an empty or cut list, with which the loops below would pass without checking
    // anything.
    ASSERT_GE(presets.size(), 8u);

    for (const bool vista : {false, true})
    {
        for (const std::string& preset : presets)
        {
            SCOPED_TRACE(preset + (vista ? " on Vista" : " before Vista"));
            // The simulator is reset for every combination, so faults, settings and the plugged
            // unit of the previous round do not carry over.
            ASSERT_EQ(bus_.devsim("reset"), 0);
            ASSERT_EQ(bus_.devsim(std::string("os windows ") + (vista ? "vista" : "xp")), 0);
            ASSERT_NO_FATAL_FAILURE(plug("--model " + preset));
            ASSERT_NO_FATAL_FAILURE(openDevice());
            showWindow();
            console::Settings& settings = page();
            std::vector<juce::Component*> groups;
            for (juce::Component* group : std::initializer_list<juce::Component*>{
                     settings.getSampleRateDisplay(), settings.getSampleRate(), settings.getClockSource(),
                     settings.getPhantomPower(), settings.getBufferSize(), settings.getSpdifFormat(),
                     settings.getSurround(), settings.getIsocMap()})
                if (group != nullptr)
                    groups.push_back(group);

            // About lies outside every scrolled area, so its bounds are taken once for all groups.
            const juce::Rectangle<int> about = settings.getAboutButton().getBounds();
            for (size_t i = 0; i < groups.size(); ++i)
            {
                juce::Component& group = *groups[i];
                SCOPED_TRACE(group.getName());
                // What the page shows of it, scrolled into view where the page scrolls.
                juce::Rectangle<int> shown = settings.getLocalBounds();
                if (auto* view = group.findParentComponentOfClass<juce::Viewport>())
                {
                    // The viewport is scrolled so the group's top-left is at its origin. The
                    // visible part of the viewport, converted to page coordinates, must then hold
                    // the whole group, which proves a tall group fits the view.
                    view->setViewPosition(group.getX(), group.getY());
                    shown = settings.getLocalArea(
                        view, view->getLocalBounds().withSize(view->getViewWidth(), view->getViewHeight()));
                }
                const juce::Rectangle<int> area = settings.getLocalArea(&group, group.getLocalBounds());
                // The group's area in page coordinates, whatever its parent, must lie within the
                // page.
                EXPECT_TRUE(settings.getLocalBounds().contains(area)) << area.toString();
                EXPECT_TRUE(shown.contains(area)) << area.toString() << " shown " << shown.toString();
                EXPECT_FALSE(area.intersects(about)) << area.toString();
                // Each pair is checked once (j > i), comparing their bounds in their parents.
                for (size_t j = i + 1; j < groups.size(); ++j)
                    EXPECT_FALSE(group.getBoundsInParent().intersects(groups[j]->getBoundsInParent()))
                        << groups[j]->getName();
            }
            // The window is destroyed and the device dropped before the next preset is plugged, so
            // every round opens a fresh device.
            destroyWindow();
            device_ = nullptr;
        }
    }
}

TEST_F(SettingsTest, OnAOneColumnPageTheWheelOverTheBufferSliderScrollsThePageAndSendsNoSize)
{
    // A page this narrow has a single column that scrolls, so the slider sits inside a viewport.
    open("--model st2"); // a 329-pixel page
    console::StBufferSizeSlider& slider = page().getBufferSize()->getSlider();
    auto* view = slider.findParentComponentOfClass<juce::Viewport>();
    ASSERT_NE(view, nullptr);
    const double size = slider.getValue();
    // The trace is cleared so any request the wheel caused would be the only thing left in it.
    trace_.clear();
    const juce::Point<float> at(float(slider.getWidth()) / 2, float(slider.getHeight()) / 2);
    // A synthetic event at the slider's centre, with the slider as both the event's component and
    // its originator.
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &slider, &slider, juce::Time::getCurrentTime(), at,
                                 juce::Time::getCurrentTime(), 0, false);
    // A negative deltaY scrolls down: the view moves, and the slider keeps its value.
    slider.mouseWheelMove(event, juce::MouseWheelDetails{0.0f, -0.5f, false, false, false});
    EXPECT_GT(view->getViewPositionY(), 0);
    EXPECT_EQ(slider.getValue(), size);
    // Drain so that a size request, had one been queued, would already be in the trace.
    drain();
    EXPECT_EQ(requests(), std::vector<std::string>());
}

// --- each group's own layout ---

TEST_F(SettingsTest, TheRateGroupOffersTheRatesFromTheDevicesLowestToItsHighest)
{
    // d8: 44.1 to 96 kHz; before Vista the "Locked" toggle takes a row below the rates.
    open("--model d8", false);
    // d8 offers four rates, 44.1 to 96 kHz, laid out two buttons to a row.
    const console::SampleRate& rate = *page().getSampleRate();
    EXPECT_EQ(rate.getName(), "sample rate select");
    EXPECT_EQ(rate.getText(), "Sample rate");
    ASSERT_EQ(rate.getButtonCount(), 4);
    const char* texts[] = {"44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz"};
    // Buttons are 80 by 22, at x 14 and 106, with rows 28 pixels apart starting at y 25.
    const juce::Rectangle<int> bounds[] = {
        {14, 25, 80, 22}, {106, 25, 80, 22}, {14, 53, 80, 22}, {106, 53, 80, 22}};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(rate.getButton(k)->getButtonText(), texts[k]);
        EXPECT_EQ(rate.getButton(k)->getBounds(), bounds[k]);
        // Every rate button shares one radio group id, so turning one on turns the others off.
        EXPECT_EQ(rate.getButton(k)->getRadioGroupId(), 0x72617465);
    }
    // Two rows of buttons, 40 pixels for the frame and title, and one more 28-pixel row for the
    // lock.
    EXPECT_EQ(rate.getHeight(), 2 * 28 + 40 + 28);
    ASSERT_NE(rate.getLock(), nullptr);
    EXPECT_EQ(rate.getLock()->getButtonText(), "Locked");
    // The lock is centred in the 200-wide group: (200 - 80) / 2 = 60.
    EXPECT_EQ(rate.getLock()->getBounds(), juce::Rectangle<int>(60, 87, 80, 22));
    // A rate that is not a whole number of kHz keeps one decimal.
    EXPECT_EQ(console::formatSampleRate(176400), "176.4 kHz");
}

TEST_F(SettingsTest, OnVistaTheRateGroupIsTheCoreAudioRateAndADisplayShowsTheClockRate)
{
    open("--model st4");
    const console::SampleRate& rate = *page().getSampleRate();
    EXPECT_EQ(rate.getText(), "Core Audio sample rate");
    EXPECT_EQ(rate.getLock(), nullptr);
    // Seven rates need four rows, rounding 7 / 2 up; on Vista there is no lock row, so the height
    // is 4 * 28 + 40.
    EXPECT_EQ(rate.getButtonCount(), 7);
    EXPECT_EQ(rate.getHeight(), 4 * 28 + 40);
    const console::SampleRateDisplay& display = *page().getSampleRateDisplay();
    EXPECT_EQ(display.getName(), "sample rate display");
    EXPECT_EQ(display.getText(), "Sample rate");
    EXPECT_EQ(display.getLabel().getName(), "sr display");
    // The label is centred in the 200-wide display: (200 - 100) / 2 = 50.
    EXPECT_EQ(display.getLabel().getBounds(), juce::Rectangle<int>(50, 24, 100, 20));
}

TEST_F(SettingsTest, TheClockGroupHasAButtonPerSupportedClockTwoARowWithAdatHiddenInItsPlace)
{
    // m1200f supports all six clocks.
    open("--model m1200f");
    const console::ClockSource& clock = *page().getClockSource();
    EXPECT_EQ(clock.getName(), "clock source select");
    EXPECT_EQ(clock.getText(), "Clock source");
    EXPECT_EQ(clock.getButtonCount(), 6);
    EXPECT_EQ(clock.getHeight(), 118);
    const char* names[] = {"Internal", "FireWire", "Word", "S/PDIF", "ADAT", "ADAT B"};
    for (int i = 0; i < 6; ++i)
    {
        ASSERT_NE(clock.getButton(i), nullptr);
        EXPECT_EQ(clock.getButton(i)->getButtonText(), names[i]);
        // Even indices go left at x 18 and odd ones right at x 102, one row per pair. For example,
        // index 5 is at (102, 25 + 28 * 2) = (102, 81).
        EXPECT_EQ(clock.getButton(i)->getPosition(),
                  juce::Point<int>(i % 2 == 0 ? 18 : 102, 25 + 28 * (i / 2)));
        // The fifth clock keeps its button and its slot but is not visible, so the buttons after
        // it stay in their places.
        EXPECT_EQ(clock.getButton(i)->isVisible(), i != 4);
    }
}

TEST_F(SettingsTest, RoutingLabelsNameTheOutputPairsAndFallBackForMissingOutputs)
{
    // The second list gives two output pairs, which name the first two routing labels.
    device::HwInfoCaps caps = consoleapptest::makeCaps({{0, 2}}, {{5, 2}, {0, 2}});
    EXPECT_EQ(console::IsocMap::outputLabel(caps, 0), "Headphones");
    EXPECT_EQ(console::IsocMap::outputLabel(caps, 1), "Analog out");
    // An index past the pairs given falls back to a numbered name.
    EXPECT_EQ(console::IsocMap::outputLabel(caps, 2), "Output 5-6");

    open("--model st8");
    console::IsocMap& routing = *page().getIsocMap();
    EXPECT_EQ(routing.getName(), "isoc map");
    EXPECT_EQ(routing.getText(), "Routing");
    for (int row = 0; row < 3; ++row)
    {
        // Each of the three rows has its own combo box, with the same name and choices, and a
        // label 10 pixels to its right.
        juce::ComboBox& box = routing.getComboBox(row);
        EXPECT_EQ(box.getName(), "isoc map cb");
        EXPECT_EQ(box.getBounds(), juce::Rectangle<int>(20, 25 + 28 * row, 110, 22));
        EXPECT_EQ(box.getNumItems(), 3);
        EXPECT_EQ(box.getItemText(2), "Playback 5-6");
        EXPECT_EQ(routing.getLabel(row).getBounds(), juce::Rectangle<int>(140, 25 + 28 * row, 100, 22));
    }
    EXPECT_EQ(routing.getLabel(0).getText(), "Analog out 1-2");
    EXPECT_EQ(routing.getLabel(2).getText(), "Analog out 5-6");
}

TEST_F(SettingsTest, ThePhantomSpdifAndWaveDeviceGroupsHaveTheirButtonsAndStartingChoices)
{
    open("--model st8");
    console::PhantomPower& phantom = *page().getPhantomPower();
    EXPECT_EQ(phantom.getName(), "phantom power");
    // Buttons are centred in their groups: (180 - 100) / 2 = 40 for phantom power, (200 - 100) / 2
    // = 50 for the S/PDIF format, and (200 - 130) / 2 = 35 for the wave devices.
    EXPECT_EQ(phantom.getButton().getBounds(), juce::Rectangle<int>(40, 16, 100, 22));
    console::SpdifFormat& spdif = *page().getSpdifFormat();
    EXPECT_EQ(spdif.getName(), "spdif format");
    EXPECT_EQ(spdif.getText(), "S/PDIF format");
    EXPECT_EQ(spdif.getProfessionalButton().getBounds(), juce::Rectangle<int>(50, 48, 100, 22));
    console::Surround& surround = *page().getSurround();
    EXPECT_EQ(surround.getName(), "wave cfg");
    EXPECT_EQ(surround.getText(), "Wave devices");
    EXPECT_EQ(surround.getSurroundButton().getBounds(), juce::Rectangle<int>(35, 48, 130, 22));
    console::BufferSize& buffer = *page().getBufferSize();
    EXPECT_EQ(buffer.getName(), "buffer size box");
    EXPECT_EQ(buffer.getSlider().getName(), "buffer size slider");
    EXPECT_EQ(buffer.getSlider().getBounds(), juce::Rectangle<int>(10, 15, 180, 50));
    // The slider's range is 32 to 2048 samples.
    EXPECT_EQ(buffer.getSlider().getMinimum(), 32);
    EXPECT_EQ(buffer.getSlider().getMaximum(), 2048);
}

} // namespace

// --- sample rate ---

class SampleRateTest : public SettingsTest
{
protected:
    // Dereferences the page's rate group without a check; valid only on units that have one.
    console::SampleRate& rate() const { return *page().getSampleRate(); }

    void click(juce::Button& button)
    {
        // The trace is cleared first, so requests() shows only what this click sent.
        trace_.clear();
        button.triggerClick();
        // The click's change is delivered by a posted message; pumpPosted must deliver it before
        // the drain, or the thread would have nothing queued yet.
        ASSERT_TRUE(pumpPosted());
        drain();
    }

    juce::ToggleButton& rateButton(int hz) const
    {
        // Looks the button up by rate, so tests do not depend on the unit's lowest rate.
        for (int k = 0; k < rate().getButtonCount(); ++k)
            if (rate().getButtonRate(k) == hz)
                return *rate().getButton(k);
        // A rate the group lacks records a non-fatal failure and returns button 0, so the test
        // carries on instead of dereferencing null.
        ADD_FAILURE() << hz << " not offered";
        return *rate().getButton(0);
    }

    int deviceRate() const
    {
        int hz = 0;
        int clock = 0;
        // Only the rate is returned; the clock index the device reports is ignored.
        device_->getClock(hz, clock);
        return hz;
    }

    void pollOnce()
    {
        // The refresh count is taken before the poll, so the wait ends only once this poll's
        // results have reached the window.
        const int shown = content().getRefreshCount();
        content().poll();
        ASSERT_TRUE(pumpUntil([&] { return content().getRefreshCount() > shown; }));
        // The refresh can queue reads of its own, for example of the rate; the drain lets them
        // finish.
        drain();
    }
};

TEST_F(SampleRateTest, BeforeVistaALockedRateIsUnlockedSetAndLockedAgainKeepingTheOtherDriverFlags)
{
    open("--model st8", false);
    EXPECT_TRUE(rateButton(48000).getToggleState());
    console::StSampleRateLock& lock = *rate().getLock();
    EXPECT_FALSE(lock.getToggleState());

    // While unlocked, locking sends one driver-flags request and nothing more.
    click(lock);
    EXPECT_EQ(requests(), std::vector<std::string>({"DC 10 4294967295 1"}));
    // The second driver flag is set directly on the device, so the checks after the rate change
    // can show it was left alone.
    ASSERT_TRUE(device_->setDriverFlags(2, 0xFFFFFFFF)); // surround
    click(rateButton(96000));
    // A locked rate is changed in three steps: unlock, set the rate, lock again.
    EXPECT_EQ(requests(),
              std::vector<std::string>({"DC 10 4294967294", "3/0 4294967295 96000 0", "DC 10 4294967295 1"}));
    EXPECT_EQ(state().getWord(ConsoleState::kRateWord), 96000u);
    EXPECT_EQ(deviceRate(), 96000);
    ASSERT_EQ(device_->readDriverInfo(), 0);
    // 3 is the lock's 1 together with the 2 set directly above, so relocking kept the flag it did
    // not own.
    EXPECT_EQ(device_->getDriverInfo().flags, 3u);

    lock.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !lock.getToggleState(); }));
    // Without this drain, the click below would clear the trace before the unlock reached it, and
    // the unlock would be missed.
    drain(); // the unlock is sent before the next click clears the trace
    click(rateButton(44100));
    // Unlocked, a rate change sends the rate alone.
    EXPECT_EQ(requests(), std::vector<std::string>({"3/0 4294967295 44100 0"}));
}

TEST_F(SampleRateTest, TheLockShowsTheDriversFlag)
{
    open("--model st8", false);
    ASSERT_TRUE(device_->setSampleRateLock(true));
    console::StSampleRateLock& lock = *rate().getLock();
    // The device's lock is read on the hardware thread; the toggle and the control's stored value
    // must both follow it.
    content().getHwThread()->queueGet(lock);
    drain();
    EXPECT_TRUE(lock.getToggleState());
    EXPECT_TRUE(lock.getLockValue());
}

TEST_F(SampleRateTest, BeforeVistaTheRateFollowsTheDriverWhenAPollShowsAnotherRate)
{
    open("--model st8", false);
    // Another program changes the device's clock, which this window learns only from the next
    // poll.
    ASSERT_EQ(device_->setClock(88200, -1), 0);
    pollOnce();
    EXPECT_EQ(state().getWord(ConsoleState::kRateWord), 88200u);
    EXPECT_TRUE(rateButton(88200).getToggleState());
    EXPECT_FALSE(rateButton(48000).getToggleState());
}

TEST_F(SampleRateTest, BeforeVistaARateTheDeviceDoesNotOfferIsShownAsNoneAndNeverSent)
{
    open("--model d8", false); // 44.1 to 96 kHz
    // Two rates below the d8's range and one above it.
    for (uint32_t hz : {22050u, 32000u, 192000u})
    {
        state().setWord(ConsoleState::kRateWord, hz);
        // The group shows whatever the state word holds, as after a session load.
        rate().handleCommandMessage(0);
        for (int k = 0; k < rate().getButtonCount(); ++k)
            EXPECT_FALSE(rate().getButton(k)->getToggleState()) << hz;
        trace_.clear();
        // Sending the group must send nothing, because the rate is not among the unit's rates.
        content().getHwThread()->queueSet(rate()); // as a session load sends every control
        drain();
        EXPECT_TRUE(requests().empty()) << hz;
    }
}

TEST_F(SampleRateTest, BeforeVistaARateReadUnderWayWhenTheUserChangesTheRateIsDropped)
{
    open("--model st8", false);
    // The change comes while the device's rate is being read (as after a poll that saw another rate):
    // the read brings back the rate from before the change, which must not replace it.
    auto whileARateIsRead = [&](const std::function<void()>& change)
    {
        ASSERT_EQ(bus_.devsim("fault u1 vdc:3/1 hold"), 0) << bus_.err;
        content().getHwThread()->queueGet(rate());
        // Pumping is allowed here because the caller is not inside a click.
        ASSERT_TRUE(pumpUntil([&] { return bus_.dumped("u1", "fault") == "vdc:3/1 hold holding 1"; }));
        change();
        ASSERT_EQ(bus_.devsim("fault u1 clear"), 0) << bus_.err;
        // The thread goes on with the reads queued after the held one before it takes the change's
        // write: a second round has it sent.
        drain();
        drain();
    };
    // The first round: the user clicks 96 kHz while the old rate is being read.
    whileARateIsRead(
        [&]
        {
            juce::ToggleButton& button = rateButton(96000);
            button.triggerClick();
            ASSERT_TRUE(pumpUntil([&] { return button.getToggleState(); }));
        });
    EXPECT_EQ(state().getWord(ConsoleState::kRateWord), 96000u);
    EXPECT_EQ(deviceRate(), 96000);

    // The second round: a session load changes the rate while the old rate is being read.
    whileARateIsRead(
        [&]
        {
            state().setWord(ConsoleState::kRateWord, 44100); // a loaded session's rate
            console::applyToConsole(content());
        });
    EXPECT_EQ(state().getWord(ConsoleState::kRateWord), 44100u);
    EXPECT_EQ(deviceRate(), 44100);
    EXPECT_TRUE(rateButton(44100).getToggleState());

    // "Reset" sends the session's rate again, whatever another program set meanwhile.
    ASSERT_EQ(device_->setClock(88200, -1), 0);
    // The third round: the device has a rate different from the session's, and "Reset" sends the
    // session's rate during a read.
    whileARateIsRead(
        [&]
        {
            rate().resetToDefault();
            content().getHwThread()->queueSet(rate());
        });
    EXPECT_EQ(state().getWord(ConsoleState::kRateWord), 44100u);
    EXPECT_EQ(deviceRate(), 44100);
}

namespace
{

// A child of the page that hears the page's enablement change (a rate click on Vista disables the page
// between the click's new rate and its SET).
class EnablementProbe : public juce::Component
{
public:
    // Called with the new enablement every time it changes.
    std::function<void(bool enabled)> onChange;

private:
    // JUCE calls this when this component's enablement changes, including when a parent's
    // setEnabled changes it, so it sees the page being paused and resumed.
    void enablementChanged() override
    {
        if (onChange)
            onChange(isEnabled());
    }
};

} // namespace

TEST_F(SampleRateTest, OnVistaARateClickSetsTheCoreAudioRateAndPausesThePageForTwoSeconds)
{
    // With a manual clock, the pause is timed by the simulated clock, which only moves when the
    // test advances it.
    testsupport::ManualClock clock;
    open("--model st8");
    EXPECT_EQ(state().getSampleRate(), 48000);
    EXPECT_TRUE(rateButton(48000).getToggleState());
    EXPECT_EQ(page().getSampleRateDisplay()->getLabel().getText(), "48 kHz");

    EnablementProbe probe;
    page().addChildComponent(probe);
    uint32_t pausedAt = 0;
    uint32_t resumedAt = 0;
    // Records the simulated time of the latest pause and the latest resume.
    probe.onChange = [&](bool enabled) { (enabled ? resumedAt : pausedAt) = clock.elapsed(); };
    click(rateButton(96000));
    // On Vista a rate click sends the driver's rate alone; no VDC rate write goes with it.
    EXPECT_EQ(requests(), std::vector<std::string>({"DC 16 96000"}));
    EXPECT_EQ(state().getSampleRate(), 96000);
    EXPECT_FALSE(page().isEnabled());
    // The page is disabled, and so is each of its buttons.
    EXPECT_FALSE(rateButton(44100).isEnabled());
    // The pause is counted on the tick clock, whatever the page's timer does meanwhile in real time: a
    // poll every 25 ms of the clock finds the page paused until two seconds have passed, and the first
    // poll after them ends the pause.
    constexpr uint32_t kStepMs = 25;
    // The 3000 ms limit ends the loop if the page never comes back, and the assert below then
    // reports it.
    while (!page().isEnabled() && clock.elapsed() - pausedAt < 3000)
    {
        sim::os::advanceManualClock(kStepMs);
        ASSERT_NO_FATAL_FAILURE(pollOnce());
    }
    // The probe is a local object, so it is removed before it is destroyed, to keep the page from
    // holding a dangling child.
    page().removeChildComponent(&probe);
    ASSERT_TRUE(page().isEnabled());
    // With a two-second pause and 25 ms steps, the first poll at or after 2000 ms ends it, so the
    // gap must be at least 2000 and under 2050.
    EXPECT_GE(resumedAt - pausedAt, uint32_t(console::Settings::kChangePauseMs));
    EXPECT_LT(resumedAt - pausedAt, console::Settings::kChangePauseMs + 2 * kStepMs);

    // The display reads the clock after every poll.
    pollOnce();
    EXPECT_EQ(page().getSampleRateDisplay()->getLabel().getText(), "96 kHz");
    EXPECT_EQ(state().getWord(ConsoleState::kRateWord), 96000u);
}

TEST_F(SampleRateTest, OnVistaNoRateIsShownTakenOrSentBeforeItWasRead)
{
    // A unit without a session whose driver and clock refuse to tell their rates: the Core Audio rate
    // stays unknown, and so does the clock's rate of the image.
    open("--model st8 --blank-flash", true,
         [&]
         {
             // The driver refuses its rate request every time, and the clock's rate read answers
             // with a fault too, so neither rate is ever known.
             ASSERT_EQ(bus_.devsim("fault u1 dc:15 fail always"), 0) << bus_.err;
             ASSERT_EQ(bus_.devsim("fault u1 vdc:3/1 vdr:1 always"), 0) << bus_.err;
         });
    for (int k = 0; k < rate().getButtonCount(); ++k)
    {
        EXPECT_FALSE(rate().getButton(k)->getToggleState()) << k;
        // With no rate known, no button is on and none can be clicked.
        EXPECT_FALSE(rate().getButton(k)->isEnabled()) << k;
    }
    console::SampleRateDisplay& display = *page().getSampleRateDisplay();
    // A display refresh with no clock rate read leaves the label empty, not a made-up rate.
    display.handleCommandMessage(0); // as a late notification would
    EXPECT_EQ(display.getLabel().getText(), "");
    trace_.clear();
    // Sending the group must send nothing, since there is no rate to send.
    content().getHwThread()->queueSet(rate()); // as a session load sends every control
    drain();
    EXPECT_TRUE(requests().empty());

    // The first reads that succeed show both rates, and the group takes clicks.
    ASSERT_EQ(bus_.devsim("fault u1 clear"), 0) << bus_.err;
    // One poll with the faults gone reads both rates; this unit's rate is 48 kHz.
    pollOnce();
    EXPECT_TRUE(rateButton(48000).getToggleState());
    EXPECT_TRUE(rateButton(96000).isEnabled());
    EXPECT_EQ(display.getLabel().getText(), "48 kHz");
}

TEST_F(SampleRateTest, OnVistaARateSetByAnotherProgramIsShownByBothGroups)
{
    open("--model st8");
    click(rateButton(96000));
    ASSERT_EQ(deviceRate(), 96000);
    // A host sets 48 kHz between a poll and the display's read of the clock, which therefore sees the
    // new rate first.
    ASSERT_EQ(device_->setDriverSampleRate(48000), 0);
    content().getHwThread()->queueGet(*page().getSampleRateDisplay());
    drain();
    ASSERT_EQ(state().getWord(ConsoleState::kRateWord), 48000u);
    // After the poll, the driver's rate and the clock's rate agree, so both groups show 48 kHz.
    pollOnce();
    EXPECT_EQ(page().getSampleRateDisplay()->getLabel().getText(), "48 kHz");
    EXPECT_EQ(state().getSampleRate(), 48000);
    EXPECT_TRUE(rateButton(48000).getToggleState());
    EXPECT_FALSE(rateButton(96000).getToggleState());
}

TEST_F(SampleRateTest, ARateReadBegunAsAClickIsBeingSentCannotTakeBackTheOldRate)
{
    open("--model st8");
    // The rate's read begins inside the click, once the click has set the new rate and paused the page
    // and before its SET is queued, and is held there: it brings back the old rate.
    EnablementProbe probe;
    page().addChildComponent(probe);
    // held starts false and is kept in the lambda; std::exchange makes only the first pause arm
    // the hold.
    probe.onChange = [&, held = false](bool enabled) mutable
    {
        if (!enabled && !std::exchange(held, true))
        {
            // Runs inside the click, after the new rate is set and the page disabled, but before
            // the click queues its SET.
            EXPECT_TRUE(holdRequest("dc:15", [&] { content().getHwThread()->queueGet(rate()); }));
        }
    };
    juce::ToggleButton& button = rateButton(96000);
    button.triggerClick();
    // The page goes disabled inside the click, so the hold is already in place when this wait
    // ends.
    ASSERT_TRUE(pumpUntil([&] { return !page().isEnabled(); }));
    // Releases the read, which brings back the old rate; the click's SET then follows, and the new
    // rate must survive both.
    releaseRequest();
    page().removeChildComponent(&probe);
    EXPECT_EQ(state().getSampleRate(), 96000);
    EXPECT_TRUE(button.getToggleState());
    EXPECT_EQ(deviceRate(), 96000);
}

TEST_F(SampleRateTest, ALockClickMadeWhileTheLockIsBeingReadIsSentAndKept)
{
    open("--model st8", false);
    console::StSampleRateLock& lock = *rate().getLock();
    // The lock's read is caught at the device, so the click below lands while it is still
    // unanswered.
    ASSERT_TRUE(holdRequest("dc:3", [&] { content().getHwThread()->queueGet(lock); }));
    lock.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return lock.getToggleState(); }));
    trace_.clear();
    releaseRequest();
    // The held read is answered first and the click's lock goes out after it; the stale answer
    // must not turn the lock off again.
    EXPECT_EQ(requests(), std::vector<std::string>({"DC 3", "DC 10 4294967295 1"}));
    EXPECT_TRUE(lock.getLockValue());
    EXPECT_TRUE(lock.getToggleState());
}

// --- clock source ---

TEST_F(SettingsTest, ChoosingAClockSendsItWithTheRateKeptAndStoresIt)
{
    open("--model st8");
    console::ClockSource& clock = *page().getClockSource();
    EXPECT_EQ(clock.getSelected(), 0);
    EXPECT_TRUE(clock.getButton(0)->getToggleState());
    trace_.clear();
    // The third clock button, which the button order test names Word.
    clock.getButton(2)->triggerClick(); // Word
    ASSERT_TRUE(pumpUntil([&] { return clock.getSelected() == 2; }));
    drain();
    // The clock goes out with the rate word left unchanged, and the choice is stored in the state.
    EXPECT_EQ(requests(), std::vector<std::string>({"3/0 2 4294967295 0"}));
    EXPECT_EQ(state().getWord(ConsoleState::kClockWord), 2u);
    EXPECT_FALSE(clock.getButton(0)->getToggleState());
}

TEST_F(SettingsTest, WithoutAnInternalClockTheSelectionStartsAtTheLowestSupportedClock)
{
    device::HwInfoCaps caps = consoleapptest::makeCaps({{0, 2}}, {{0, 2}});
    // The comment names the two bits; the first clock, Internal, is missing.
    caps.clockMask = 0x6; // FireWire and Word
    caps.minSampleRate = 44100;
    caps.maxSampleRate = 48000;
    open(capsFile(caps));
    console::ClockSource& clock = *page().getClockSource();
    // The unit's stored session names the internal clock, which it lacks.
    EXPECT_EQ(clock.getSelected(), 1);
    EXPECT_TRUE(clock.getButton(1)->getToggleState());
    EXPECT_EQ(state().getWord(ConsoleState::kClockWord), 1u);
}

TEST_F(SettingsTest, ClockButtonsAreGreyedWhileTheirClockIsNotDetectedButInternalNever)
{
    open("--model st8");
    console::ClockSource& clock = *page().getClockSource();
    // FireWire is chosen before any lock status is seen.
    state().setWord(ConsoleState::kClockWord, 1);
    clock.loadFromState(state(), false);
    console::PolledSnapshot snapshot = content().getPollCtrl()->getSnapshot();
    // The first poll already counts when nothing at all is detected.
    snapshot.polled.status = 0;
    clock.updateLockStatus(snapshot);
    EXPECT_TRUE(clock.getButton(0)->isEnabled());
    for (int source : {1, 2, 3})
        EXPECT_FALSE(clock.getButton(source)->isEnabled()) << source;
    // Only the Word bit is set, so only Word and Internal can be clicked.
    snapshot.polled.status = 0x4; // Word only
    clock.updateLockStatus(snapshot);
    EXPECT_TRUE(clock.getButton(0)->isEnabled());
    EXPECT_FALSE(clock.getButton(1)->isEnabled());
    EXPECT_TRUE(clock.getButton(2)->isEnabled());
    EXPECT_FALSE(clock.getButton(3)->isEnabled());
    // The source chosen before its clock was lost stays on.
    EXPECT_TRUE(clock.getButton(1)->getToggleState());
    // All four detected bits, plus one that is not a clock; the extra bit disturbs nothing.
    snapshot.polled.status = 0xF | 0x100; // and MIDI activity
    clock.updateLockStatus(snapshot);
    EXPECT_TRUE(clock.getButton(1)->isEnabled());
}

TEST_F(SettingsTest, AStoredClockIndexTheDeviceLacksKeepsTheSelectionAndIsOverwritten)
{
    open("--model st8"); // no ADAT
    console::ClockSource& clock = *page().getClockSource();
    // Each of these indices is one the st8 does not have, four being the missing ADAT and the
    // others past the six clocks.
    for (uint32_t index : {4u, 6u, 0xFFFFFFFFu, 40u})
    {
        // Each round starts from a valid selection, S/PDIF, so what is checked is whether a bad
        // index moves it.
        state().setWord(ConsoleState::kClockWord, 3);
        clock.loadFromState(state(), false);
        state().setWord(ConsoleState::kClockWord, index);
        clock.loadFromState(state(), false);
        EXPECT_EQ(clock.getSelected(), 3) << index;
        // The bad index is not kept: the state is rewritten with the selection it keeps.
        EXPECT_EQ(state().getWord(ConsoleState::kClockWord), 3u) << index;
    }
}

// --- buffer size ---

// Another process's ASIO driver streaming from the unit (while it lives).
class StreamingClient
{
public:
    // Opens the unit's device file and asks the driver to start streaming on it, passing an
    // event's handle at byte 16 of the control block. The same block is the input and the output,
    // so the driver's status comes back in it.
    explicit StreamingClient(const std::string& path) : handle_(platform::createFile(path))
    {
        event_.create();
        device::DriverControlBlock block{};
        block.flag = 1;
        block.subCode = device::kDcOpenStreaming;
        block.setWordAt(12, 1);
        const uint64_t event = event_.handle();
        std::memcpy(reinterpret_cast<uint8_t*>(&block) + 16, &event, sizeof event);
        // Open only when the call succeeds and the driver reports status 0.
        opened_ = platform::deviceIoControl(handle_, device::IOCTL_DRIVER_CONTROL, &block, sizeof block,
                                            &block, sizeof block, nullptr) &&
                  block.status == 0;
    }
    // Streaming lasts as long as this object; closing the handle in the destructor ends it at the
    // end of the test's scope.
    ~StreamingClient() { platform::closeHandle(handle_); }
    bool isOpen() const { return opened_; }

private:
    platform::Handle handle_;
    platform::Event event_;
    bool opened_ = false;
};

TEST_F(SettingsTest, TheBufferSizeShowsItsLengthAtTheRateAndADragSendsIt)
{
    open("--model st8");
    console::BufferSize& buffer = *page().getBufferSize();
    console::StBufferSizeSlider& slider = buffer.getSlider();
    EXPECT_EQ(buffer.getSize(), 256);
    // At 48 kHz, 256 samples take 256 / 48000 = 5.33 ms, shown with one decimal.
    EXPECT_EQ(slider.getTextFromValue(256), "256 samples / 5.3 msec");
    state().setWord(ConsoleState::kRateWord, 44100);
    // At 44.1 kHz, 2048 / 44100 = 46.44 ms, shown as 46.4.
    EXPECT_EQ(slider.getTextFromValue(2048), "2048 samples / 46.4 msec");
    state().setWord(ConsoleState::kRateWord, 0);
    // With no rate known, the text is empty instead of a division by zero.
    EXPECT_EQ(slider.getTextFromValue(2048), "");

    trace_.clear();
    {
        // A drag notification makes the change count as the user's drag, which is what sends a
        // size.
        juce::Slider::ScopedDragNotification drag(slider);
        slider.setValue(500, juce::sendNotificationSync);
    }
    drain();
    // The 500 the slider was given goes out as 512.
    EXPECT_EQ(requests(), std::vector<std::string>({"DC 9 512"}));

    // A size set elsewhere shows after the next poll.
    ASSERT_EQ(bus_.devsim("set u1 buffer-size 128"), 0);
    const int shown = content().getRefreshCount();
    content().poll();
    ASSERT_TRUE(pumpUntil([&] { return content().getRefreshCount() > shown; }));
    drain();
    EXPECT_EQ(slider.getValue(), 128);
}

TEST_F(SettingsTest, WhileAnAsioApplicationStreamsABufferSizeIsRefusedWithAnAlertAndTheSliderGoesBack)
{
    open("--model st8");
    // A second client streams from the unit, so the driver refuses size changes.
    StreamingClient client(device_->getDevicePath());
    ASSERT_TRUE(client.isOpen());
    console::BufferSize& buffer = *page().getBufferSize();
    trace_.clear();
    {
        juce::Slider::ScopedDragNotification drag(buffer.getSlider());
        buffer.getSlider().setValue(1024, juce::sendNotificationSync);
    }
    ASSERT_TRUE(pumpUntil([&] { return !boxes_.empty(); }));
    drain();
    // The refused size is followed by a read, which brings back the driver's size.
    EXPECT_EQ(requests(), std::vector<std::string>({"DC 9 1024", "DC 3"}));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "Varnel Strellis Console");
    EXPECT_EQ(boxes_[0].text,
              "\nYour device is currently being used by an ASIO application.\n\nPlease change the "
              "buffer size from that application using\nthe ASIO control panel.");
    // The control and the slider both go back to the size that was read, not the dragged one.
    EXPECT_EQ(buffer.getSize(), 256);
    EXPECT_EQ(buffer.getSlider().getValue(), 256);
}

TEST_F(SettingsTest, ADragMadeWhileTheBufferSizeIsBeingReadIsSentAndKept)
{
    open("--model st8");
    console::BufferSize& buffer = *page().getBufferSize();
    // The size's read is held, so the drag below lands while it is still unanswered.
    ASSERT_TRUE(holdRequest("dc:3", [&] { content().getHwThread()->queueGet(buffer); }));
    {
        juce::Slider::ScopedDragNotification drag(buffer.getSlider());
        buffer.getSlider().setValue(512, juce::sendNotificationSync);
    }
    trace_.clear();
    releaseRequest();
    // The read goes first and then the drag's size; the stale read must not undo the drag.
    EXPECT_EQ(requests(), std::vector<std::string>({"DC 3", "DC 9 512"}));
    EXPECT_EQ(buffer.getSize(), 512);
    EXPECT_EQ(buffer.getSlider().getValue(), 512);
}

// --- routing ---

TEST_F(SettingsTest, AChosenPairSendsTheWholeRoutingRecordFromTheImage)
{
    open("--model st8");
    console::IsocMap& routing = *page().getIsocMap();
    // Distinct values in scattered words, up to the last of the 70, show that the whole record is
    // sent from the image and not just the changed word.
    for (int i : {0, 1, 3, 7, 69})
        state().setWord(ConsoleState::kRoutingWords + i, uint32_t(100 + i));
    trace_.clear();
    routing.getComboBox(0).setSelectedItemIndex(2, juce::sendNotificationSync);
    drain();
    std::string expected = "9/6";
    for (int i = 0; i < 70; ++i)
        expected.append(" ").append(std::to_string(state().getWord(ConsoleState::kRoutingWords + i)));
    EXPECT_EQ(requests(), std::vector<std::string>({expected}));
    EXPECT_EQ(state().getWord(ConsoleState::kRoutingWords + 4), 4u);
    // Words the choice does not own keep their values.
    EXPECT_EQ(state().getWord(ConsoleState::kRoutingWords + 7), 107u);
}

TEST_F(SettingsTest, RoutingShowsThePairOfEachWordAndABoxShowingNoneKeepsItsWord)
{
    open("--model st8");
    console::IsocMap& routing = *page().getIsocMap();
    state().setWord(ConsoleState::kRoutingWords + 4, 5);
    state().setWord(ConsoleState::kRoutingWords + 5, 6);
    state().setWord(ConsoleState::kRoutingWords + 6, 0xFFFFFFFF);
    // Word 5 holds a value no pair of box 1 stands for, so that box shows nothing.
    routing.loadFromState(state(), false);
    EXPECT_EQ(routing.getComboBox(0).getSelectedItemIndex(), 2);
    EXPECT_EQ(routing.getComboBox(1).getSelectedItemIndex(), -1);
    EXPECT_EQ(routing.getComboBox(2).getSelectedItemIndex(), 0);

    routing.getComboBox(2).setSelectedItemIndex(1, juce::sendNotificationSync);
    // Word 5, the word of the box that showed nothing, is left as it was.
    EXPECT_EQ(state().getWord(ConsoleState::kRoutingWords + 5), 6u);
    EXPECT_EQ(state().getWord(ConsoleState::kRoutingWords + 6), 2u);

    routing.resetToDefault();
    // Reset writes these first eight words, and each box then shows its own row's pair.
    const uint32_t reset[] = {0, 0, 3, 0, 0, 2, 4, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(state().getWord(ConsoleState::kRoutingWords + i), reset[i]) << i;
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(routing.getComboBox(row).getSelectedItemIndex(), row);
}

// --- phantom power, S/PDIF format, wave devices ---

TEST_F(SettingsTest, PhantomPowerAndTheSpdifFormatShareTheFlagsWordAndSendTheirCommands)
{
    open("--model st8");
    console::PhantomPower& phantom = *page().getPhantomPower();
    console::SpdifFormat& spdif = *page().getSpdifFormat();
    trace_.clear();
    // Phantom power and the format are changed one after the other, and both end up set in the
    // shared flags word.
    phantom.getButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return phantom.getValue() == 1; }));
    spdif.getProfessionalButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return spdif.getValue() == 1; }));
    drain();
    EXPECT_EQ(state().getWord(ConsoleState::kFlagsWord), 0x80000002u);
    spdif.getConsumerButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return spdif.getValue() == 0; }));
    drain();
    // Phantom power has its own command; the format sends its flag change as "set clear" pairs, so
    // choosing consumer sends "3/3 0 2".
    EXPECT_EQ(requests(), std::vector<std::string>({"9/4 1", "3/3 2 0", "3/3 0 2"}));
    // Choosing consumer takes the 2 away, leaving the phantom power part of the word as it was.
    EXPECT_EQ(state().getWord(ConsoleState::kFlagsWord), 0x80000000u);

    // A session with phantom power and the professional format shows both and sends them.
    state().setWord(ConsoleState::kFlagsWord, 0x80000002u);
    trace_.clear();
    for (console::HwCtrl* control :
         {static_cast<console::HwCtrl*>(&phantom), static_cast<console::HwCtrl*>(&spdif)})
    {
        // Each control loads from the state and is then sent, as a session load does.
        control->loadFromState(state(), true);
        content().getHwThread()->queueSet(*control);
    }
    drain();
    EXPECT_TRUE(phantom.getButton().getToggleState());
    EXPECT_TRUE(spdif.getProfessionalButton().getToggleState());
    // The session's values go out exactly as the two clicks sent them above.
    EXPECT_EQ(requests(), std::vector<std::string>({"9/4 1", "3/3 2 0"}));
    spdif.resetToDefault();
    // Reset goes back to consumer and clears only the format's part of the flags word.
    EXPECT_TRUE(spdif.getConsumerButton().getToggleState());
    EXPECT_EQ(state().getWord(ConsoleState::kFlagsWord), 0x80000000u);
}

TEST_F(SettingsTest, BeforeVistaAWaveDeviceChangeSetsTheDriverFlagAndAsksForARestart)
{
    open("--model st8", false);
    console::Surround& waves = *page().getSurround();
    // The group starts on the mode the driver reported.
    EXPECT_TRUE(waves.getStereoButton().getToggleState()); // the driver's mode
    trace_.clear();
    // Choosing the mode already in force sends nothing and asks for no restart.
    waves.getStereoButton().triggerClick();
    ASSERT_TRUE(pumpPosted());
    drain();
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(boxes_.empty());

    waves.getSurroundButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return waves.getValue() == 1; }));
    drain();
    // Before Vista a mode change only sets the driver flag; it takes effect after a restart, which
    // the box asks for.
    EXPECT_EQ(requests(), std::vector<std::string>({"DC 10 4294967295 2"}));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "To apply this change, please restart or reconnect your Strellis.");
    trace_.clear();
    waves.getStereoButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return waves.getValue() == 0; }));
    drain();
    // Stereo clears that flag again.
    EXPECT_EQ(requests(), std::vector<std::string>({"DC 10 4294967293"}));
}

TEST_F(SettingsTest, OnVistaAWaveDeviceChangePausesThePageAndAFailedOneShowsTheDriversModeAgain)
{
    open("--model st8");
    console::Surround& waves = *page().getSurround();
    // The fault fails one request, the mode's driver-flags request.
    ASSERT_EQ(bus_.devsim("fault u1 dc:10 fail"), 0);
    waves.getSurroundButton().triggerClick();
    // On Vista the page pauses after a mode choice, even one whose request fails.
    ASSERT_TRUE(pumpUntil([&] { return !page().isEnabled(); }));
    drain();
    // On Vista a failed change shows no alert; the group goes back to the driver's stereo mode.
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(waves.getValue(), 0);
    EXPECT_TRUE(waves.getStereoButton().getToggleState());
    EXPECT_FALSE(waves.getSurroundButton().getToggleState());
}

TEST_F(SettingsTest, AWaveDeviceModeOrRateLockNeverReadIsNotSentByALoadOrAResetButAChoiceIs)
{
    // The driver's information cannot be read while the window opens: the driver's mode and rate lock
    // are unknown. (Before Vista, so that the page does not pause after a choice and has the lock.)
    open("--model st8", false, [&] { ASSERT_EQ(bus_.devsim("fault u1 dc:3 fail always"), 0); });
    ASSERT_EQ(bus_.devsim("fault u1 clear"), 0);
    console::Surround& waves = *page().getSurround();
    // An unknown mode is shown as surround.
    EXPECT_TRUE(waves.getSurroundButton().getToggleState());
    const auto loadAndReset = [&]
    {
        trace_.clear();
        console::applyToConsole(content());
        waves.resetToDefault();
        content().getHwThread()->queueSet(waves);
        drain();
    };
    const auto driverFlagsSent = [&]
    {
        const std::vector<std::string> all = requests();
        // Counts every request with the driver-flags prefix, so the lock's requests would be
        // counted as well.
        return std::count_if(all.begin(), all.end(),
                             [](const std::string& r) { return r.rfind("DC 10", 0) == 0; });
    };
    loadAndReset();
    // An unknown mode or lock is not sent by a load, by a reset or by a resend.
    EXPECT_EQ(driverFlagsSent(), 0);

    // A choice that cannot be sent leaves the mode as unknown as it was, shown as at the start.
    ASSERT_EQ(bus_.devsim("fault u1 dc:10 fail"), 0);
    waves.getStereoButton().triggerClick();
    // Before Vista a failed choice brings up a box.
    ASSERT_TRUE(pumpUntil([&] { return boxes_.size() == 1u; }));
    drain();
    // The failed choice does not stick: the group shows surround, as at the start, and the mode
    // stays unknown.
    EXPECT_EQ(waves.getValue(), 1);
    EXPECT_TRUE(waves.getSurroundButton().getToggleState());
    loadAndReset();
    // With the mode still unknown, a load and a reset send nothing again.
    EXPECT_TRUE(modesSent().empty());

    // The mode shown is no mode of the driver's: choosing it is a choice too.
    waves.getSurroundButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return boxes_.size() == 2u; }));
    drain();
    EXPECT_EQ(modesSent(), std::vector<std::string>({"DC 10 4294967295 2"}));
}

TEST_F(SettingsTest, AWaveDeviceChoiceMadeBeforeTheModesReadBeginsIsSentAndKept)
{
    open("--model st8", false);
    console::Surround& waves = *page().getSurround();
    ASSERT_TRUE(waves.getStereoButton().getToggleState()); // the driver's mode
    // A read of the rate holds the thread; the mode's read is queued behind it, as when the window
    // opens, and the user chooses before it begins.
    ASSERT_EQ(bus_.devsim("fault u1 vdc:3/1 hold"), 0) << bus_.err;
    // The rate's read is held, so the mode's read queued next stays waiting behind it.
    content().getHwThread()->queueGet(*page().getSampleRate());
    ASSERT_TRUE(pumpUntil([&] { return bus_.dumped("u1", "fault") == "vdc:3/1 hold holding 1"; }));
    content().getHwThread()->queueGet(waves);
    // The choice lands before the mode's read has begun.
    waves.getSurroundButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return waves.getValue() == 1; }));
    trace_.clear();
    ASSERT_EQ(bus_.devsim("fault u1 clear"), 0) << bus_.err;
    // Two drains: the queued reads first, including the mode's, then the choice's send.
    drain();
    drain();
    // The choice is sent once, and the later mode read does not put stereo back.
    EXPECT_EQ(modesSent(), std::vector<std::string>({"DC 10 4294967295 2"}));
    EXPECT_EQ(waves.getValue(), 1);
    EXPECT_TRUE(waves.getSurroundButton().getToggleState());
}

TEST_F(SettingsTest, AWaveDeviceChoiceMadeWhileAFailingSendIsUnderWayIsSentNext)
{
    open("--model st8");
    console::Surround& waves = *page().getSurround();
    ASSERT_EQ(waves.getValue(), 0); // the driver's mode
    // The mode is sent again (as "Reset" does) and held on its way; the user chooses meanwhile; then the
    // unit is pulled out, so that send fails, and so does the next.
    ASSERT_TRUE(holdRequest("dc:10", [&] { content().getHwThread()->queueSet(waves); }));
    waves.getSurroundButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return waves.getValue() == 1; }));
    trace_.clear();
    // Unplugging makes both the held send and the choice's send fail.
    ASSERT_EQ(bus_.devsim("unplug u1"), 0) << bus_.err;
    drain();
    drain();
    // Both sends still appear in the trace, in order; the failed choice leaves the group on the
    // driver's stereo mode.
    EXPECT_EQ(modesSent(), std::vector<std::string>({"DC 10 4294967293", "DC 10 4294967295 2"}));
    EXPECT_EQ(waves.getValue(), 0);
    EXPECT_TRUE(waves.getStereoButton().getToggleState());
}

// --- version information ---

TEST_F(SettingsTest, TheVersionTextNamesEachPieceWithItsVersionOneLineEach)
{
    open("--model st8");
    const std::string system = bus_.dir + "/system32";
    // A system folder holding a versioned driver file, to which the simulated system directory is
    // pointed.
    std::filesystem::create_directories(system);
    ASSERT_TRUE(testsupport::writeVersionedFile(system + "/ASIOStrellis.so", 4, 8, 0, 3));
    ASSERT_EQ(bus_.devsim("os system-dir " + system), 0);
    ASSERT_EQ(bus_.devsim("set u1 driver-version 0x04090100"), 0);
    juce::Component about;
    console::StVersions versions(content().getDevice(), about);
    EXPECT_EQ(versions.getParentComponent(), &about);
    EXPECT_EQ(versions.getName(), "versions");
    EXPECT_EQ(versions.juce::GroupComponent::getText(), "Version information");
    EXPECT_EQ(versions.getBounds().getWidth(), 220);
    // The names are 100 wide at x 26, the values 10 pixels after them at 136, and rows are 108 / 4
    // = 27 pixels apart, as row 4's y of 108 shows.
    EXPECT_EQ(versions.getNameLabel(4).getBounds(), juce::Rectangle<int>(26, 108, 100, 20));
    EXPECT_EQ(versions.getValueLabel(4)->getBounds(), juce::Rectangle<int>(136, 108, 70, 20));
    // The test program carries no version of its own; the console program does (below).
    EXPECT_EQ(versions.getText(), juce::String("WDM driver 4.9.1\r\nASIO driver 4.8.0.3\r\nConsole \r\n"
                                               "ARM firmware 4.8\r\nDSP firmware 4.8\r\n"));
}

TEST_F(SettingsTest, WithoutASystemFolderOnlyTheAsioDriverRowIsEmptyAndAnFpgaIsNamed)
{
    open("--model m1200f");
    // The system folder cannot be found, so the file-based driver's version is unknown.
    ASSERT_EQ(bus_.devsim("os system-dir --fail"), 0);
    juce::Component about;
    console::StVersions versions(content().getDevice(), about);
    // The unknown row has no value label, yet its name still appears in the text with an empty
    // version.
    EXPECT_EQ(versions.getValueLabel(1), nullptr);
    // This unit names an FPGA where the st8 named a DSP firmware.
    EXPECT_EQ(versions.getText(), juce::String("WDM driver 4.8\r\nASIO driver \r\nConsole \r\n"
                                               "ARM firmware 4.7\r\nFPGA 4.7\r\n"));
}

TEST(ConsoleProgram, CarriesItsFileVersion)
{
    juce::String text;
    // STRELLIS_CONSOLE_FILE is the path of the built console program, given to the test at build
    // time; its resource must read 4.8.
    ASSERT_TRUE(console::getFileVersionText(STRELLIS_CONSOLE_FILE, text));
    EXPECT_EQ(text, "4.8");
}
