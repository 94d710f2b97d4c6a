// The control panel: its model as the dialog uses it, the settings it keeps, and what a change of the
// buffer size does to a prepared or running driver.

#include "StreamingHost.h"
#include "asio/ControlPanel.h"
#include "platform/Registry.h"

#include <cstdlib>

using namespace asiodrv;
using asiotest::DriverFixture;
using asiotest::StreamingHost;
using asiotest::typicalCaps;

namespace
{

// Builds panel data from the given range, step and size, with MMCSS on and DWM off, so a test can
// see each switch move away from where it started.
ControlPanelData data(uint32_t minimum, uint32_t maximum, uint32_t step, uint32_t current)
{
    ControlPanelData d;
    d.minimum = minimum;
    d.maximum = maximum;
    d.step = step;
    d.current = current;
    d.useMmcss = 1;
    d.lowerDwm = 0;
    return d;
}

} // namespace

TEST(ControlPanelModel, OpensWithTheRangeTicksAndPositionOfTheSizesInSteps)
{
    // Slider values are sizes counted in steps. With a step of 32, the low end is 64/32 = 2, the
    // high end is 2048/32 = 64 and the position is 256/32 = 8. The text still shows the size in
    // samples.
    const ControlPanelModel m(data(64, 2048, 32, 256));
    EXPECT_EQ(m.rangeLow(), 2);
    EXPECT_EQ(m.rangeHigh(), 64);
    EXPECT_EQ(m.tickFrequency(), 3);
    EXPECT_EQ(m.position(), 8);
    EXPECT_EQ(m.sizeText(), "256");
    EXPECT_TRUE(m.mmcssChecked());
    EXPECT_FALSE(m.dwmChecked());
}

TEST(ControlPanelModel, SizesFromAThousandOnAreShownWithAThousandsSeparator)
{
    ControlPanelModel m(data(64, 2048, 32, 256));
    // moveTo takes a position in steps, so 32 × 32 = 1024 is shown as "1,024".
    m.moveTo(32);
    EXPECT_EQ(m.sizeText(), "1,024");
    EXPECT_EQ(ControlPanelModel::formatSize(999), "999");
    EXPECT_EQ(ControlPanelModel::formatSize(2048), "2,048");
    EXPECT_EQ(ControlPanelModel::formatSize(1000), "1,000");
}

TEST(ControlPanelModel, AStepOfZeroCountsAsOneAndPositionsStayInTheRange)
{
    // A step of 0 is treated as 1. The range and position are then the sizes themselves: 32 to 64,
    // and 48.
    ControlPanelModel m(data(32, 64, 0, 48));
    EXPECT_EQ(m.rangeLow(), 32);
    EXPECT_EQ(m.rangeHigh(), 64);
    EXPECT_EQ(m.position(), 48);
    // Positions are clamped to the range: 1000 becomes 64 and -3 becomes 32.
    m.moveTo(1000);
    EXPECT_EQ(m.position(), 64);
    m.moveTo(-3);
    EXPECT_EQ(m.position(), 32);
    // A current size above the maximum is clamped too: 4096 becomes the top position, 2048/32 =
    // 64.
    const ControlPanelModel outside(data(64, 2048, 32, 4096));
    EXPECT_EQ(outside.position(), 64);
}

TEST(ControlPanelModel, OkHandsBackTheChosenSizeAndSwitches)
{
    ControlPanelModel m(data(64, 2048, 32, 256));
    // pos=16 means 16 × 32 = 512 samples. A script that ends in ok returns 1, and accept then
    // writes the size and both switches into the data.
    EXPECT_EQ(playControlPanelScript(m, "pos=16 mmcss=0 dwm=1 ok"), 1);
    ControlPanelData d = data(64, 2048, 32, 256);
    m.accept(d);
    EXPECT_EQ(d.current, 512u);
    EXPECT_EQ(d.useMmcss, 0u);
    EXPECT_EQ(d.lowerDwm, 1u);
    ControlPanelModel other(data(64, 2048, 32, 256));
    // size= is given in samples. cancel returns 0.
    EXPECT_EQ(playControlPanelScript(other, "size=1024 cancel"), 0);
    // A command the script player does not know makes it return -1.
    EXPECT_EQ(playControlPanelScript(other, "volume=3 ok"), -1);
}

TEST(ControlPanelModel, WithoutTheSwitchesBothBoxesAreClearedAndCannotBeChecked)
{
    // The second argument turns the switches off. Both boxes read cleared, and the setters leave
    // them cleared.
    ControlPanelModel m(data(64, 2048, 32, 256), false);
    EXPECT_FALSE(m.switchesEnabled());
    EXPECT_FALSE(m.mmcssChecked());
    m.setMmcss(true);
    m.setDwm(true);
    EXPECT_FALSE(m.mmcssChecked());
    EXPECT_FALSE(m.dwmChecked());
}

TEST(ControlPanelModel, ASecondPanelWhileOneIsOpenAnswersAtOnce)
{
    // Static, so the capture-less lambda below can reach it.
    static int nested = -1;
    // The replacement runner opens an inner panel while the outer one is still running. The inner
    // call is expected to return 2 at once, not to run a second dialog.
    const ControlPanelRunner previous = setControlPanelRunner(
        [](ControlPanelModel&)
        {
            ControlPanelData inner = data(64, 2048, 32, 256);
            nested = runControlPanel(inner);
            return 0;
        });
    ControlPanelData outer = data(64, 2048, 32, 256);
    EXPECT_EQ(runControlPanel(outer), 0);
    EXPECT_EQ(nested, 2);
    // Restores the saved runner so later tests use the usual one. EXPECT failures do not return
    // early, so this line is always reached.
    setControlPanelRunner(previous);
}

// ---- through the loaded driver (the panel answers with a script, as a user would click) --------------

namespace
{

// One interface with buffer size 32. Its period clock advances in steps, which the first test
// drives with "step u1".
class Panel : public DriverFixture
{
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        plug("u1", typicalCaps());
        devsim("set u1 buffer-size 32");
        devsim("set u1 period-clock step");
    }
    // Clears the script so it cannot answer a panel in a later test, and disposes of any buffers
    // before the base fixture tears down.
    void TearDown() override
    {
        ::unsetenv("STRELLIS_CONTROL_PANEL");
        if (driver != nullptr)
            driver->disposeBuffers();
        DriverFixture::TearDown();
    }

    // The panel takes its answers from this environment variable. The overwrite flag replaces any
    // script set earlier in the test.
    void answer(const char* script) { ::setenv("STRELLIS_CONTROL_PANEL", script, 1); }

    // Loads the driver and creates one input and one output record on channel 0 at 32 frames.
    // host.prepare runs first, so the host is ready for the buffers createBuffers fills in.
    bool prepare()
    {
        driver = loadAndInit();
        if (driver == nullptr)
            return false;
        records = {ASIOBufferInfo{ASIOTrue, 0, {}}, ASIOBufferInfo{ASIOFalse, 0, {}}};
        host.driver = driver;
        host.prepare(records, 32);
        return driver->createBuffers(records.data(), 2, 32, &host.callbacks) == ASE_OK;
    }

    // Reads one DWORD from the driver's settings key. value starts at 0xFFFFFFFF, and the cancel
    // test expects that value when nothing was stored.
    uint32_t storedDword(const char* name)
    {
        platform::HKEY k = nullptr;
        if (platform::regOpenKey(platform::HKEY_CURRENT_USER, "Software\\Varnel\\ASIO Strellis", &k) != 0)
            return 0xFFFFFFFF;
        uint32_t type = 0, value = 0xFFFFFFFF, size = 4;
        platform::regQueryValue(k, name, &type, &value, &size);
        platform::regCloseKey(k);
        return value;
    }

    // The preferred size is the figure the tests compare after the panel changes it.
    int32_t bufferSize()
    {
        int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        driver->getBufferSize(&minimum, &maximum, &preferred, &granularity);
        return preferred;
    }

    StreamingHost host;
    std::vector<ASIOBufferInfo> records;
    IASIO* driver = nullptr;
};

} // namespace

TEST_F(Panel, AChangeWhileRunningBringsExactlyOneResetRequestFromTheStreamingThread)
{
    ASSERT_TRUE(prepare());
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_EQ(bus.devsim("step u1"), 0);
    // Waits until at least one buffer switch has been seen, so the change lands while the driver
    // is really streaming.
    ASSERT_TRUE(host.waitForSwitches(1));
    answer("size=64 ok");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    ASSERT_TRUE(host.waitForResets(1));
    // The request must come from the thread that ran the first buffer switch, not from the thread
    // that closed the panel.
    EXPECT_EQ(host.resetThread(), host.at(0).thread) << "sent by the streaming thread as it ended";

    // The host answers as hosts do: it rebuilds the buffers on the same object, at the new size. Once
    // stopped, the streaming thread has ended: a second request would have come by now.
    EXPECT_EQ(driver->stop(), ASE_OK);
    // Counted after stop: by then the streaming thread has ended, so a duplicate request would
    // already show.
    EXPECT_EQ(host.resetRequests(), 1);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(bufferSize(), 64);
    EXPECT_EQ(driver->createBuffers(records.data(), 2, 64, &host.callbacks), ASE_OK);
}

TEST_F(Panel, AChangeWhilePreparedAsksAHostThatTakesTheResetRequestAtOnce)
{
    ASSERT_TRUE(prepare());
    // While the host says it does not take reset requests, a size change sends none.
    host.resetSupported = false;
    answer("size=64 ok");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(host.resetRequests(), 0) << "sent although the host does not take it";
    host.resetSupported = true;
    answer("size=128 ok");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(host.resetRequests(), 1);
    // Nothing is streaming, so the request is sent from the thread that called controlPanel.
    EXPECT_EQ(host.resetThread(), std::this_thread::get_id());
    // The script did not touch the switches, so OK stores the values the panel opened with, 1 for
    // both.
    EXPECT_EQ(storedDword("Use MMCSS"), 1u);
    EXPECT_EQ(storedDword("Lower DWM priority"), 1u);
}

TEST_F(Panel, TheSizeGoesToEveryInterface)
{
    plug("u2", typicalCaps()); // first in the driver's tables: the records are its channels, u1 idles
    devsim("set u2 buffer-size 32");
    ASSERT_TRUE(prepare());
    answer("size=64 ok");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    // Both interfaces now report 64 in the driver-info word read for each.
    EXPECT_EQ(driverInfoWord(8, 0), 64u);
    EXPECT_EQ(driverInfoWord(8, 1), 64u);
    EXPECT_EQ(host.resetRequests(), 1);
}

TEST_F(Panel, AUnitAnotherClientStreamsOnKeepsItsSizeAndGivesTheDriverNone)
{
    plug("u2", typicalCaps()); // first in the driver's tables
    devsim("set u2 buffer-size 32");
    driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    // Another host streams u2; this one streams u1.
    IASIO* other = anotherDriver();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->init(nullptr), ASIOTrue);
    // Static, so the callbacks stay valid while the other driver holds them. Its buffer switch
    // does nothing.
    static ASIOCallbacks idle{[](int32_t, ASIOBool) {}, nullptr, nullptr, nullptr};
    ASIOBufferInfo u2Input{ASIOTrue, 0, {}};
    ASSERT_EQ(other->createBuffers(&u2Input, 1, 32, &idle), ASE_OK);
    // Channels 16 and 12 put this host's records on u1, the unit it streams.
    records = {ASIOBufferInfo{ASIOTrue, 16, {}}, ASIOBufferInfo{ASIOFalse, 12, {}}};
    host.driver = driver;
    host.prepare(records, 32);
    ASSERT_EQ(driver->createBuffers(records.data(), 2, 32, &host.callbacks), ASE_OK);
    answer("size=64 ok");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(driverInfoWord(8, 0), 64u);
    EXPECT_EQ(driverInfoWord(8, 1), 32u) << "the other host's unit";
    // Skipping u2 is not treated as a refusal, so no message box is shown.
    EXPECT_FALSE(logged("Message box [ASIO Strellis] The kernel driver refused the buffer size 64."));
    EXPECT_EQ(host.resetRequests(), 1);
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(bufferSize(), 64) << "the size of the unit this host streams";
    EXPECT_EQ(driver->createBuffers(records.data(), 2, 64, &host.callbacks), ASE_OK);
}

TEST_F(Panel, OkWithoutMovingStoresTheSwitchesButAsksForNothing)
{
    ASSERT_TRUE(prepare());
    clearTrace();
    answer("mmcss=0 dwm=0 ok");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(host.resetRequests(), 0);
    // No DC 9 request appears in the trace. This is the request the refusal test below makes fail.
    EXPECT_TRUE(trace(" DC 9 ").empty());
    EXPECT_EQ(storedDword("Use MMCSS"), 0u);
    EXPECT_EQ(storedDword("Lower DWM priority"), 0u);
}

TEST_F(Panel, CancelLeavesTheSwitchesTheRegistryAndTheSizeAlone)
{
    ASSERT_TRUE(prepare());
    clearTrace();
    answer("size=512 mmcss=0 cancel");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(host.resetRequests(), 0);
    EXPECT_TRUE(trace(" DC 9 ").empty());
    // 0xFFFFFFFF means the value was never written, so Cancel stored nothing.
    EXPECT_EQ(storedDword("Use MMCSS"), 0xFFFFFFFFu);
}

TEST_F(Panel, ARefusedSizeShowsABoxAndAsksForNoReset)
{
    ASSERT_TRUE(prepare());
    // Makes the kernel driver fail the DC 9 request, so the size change is refused.
    devsim("fault u1 dc:9 status:0xC000000D");
    answer("size=256 ok");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(host.resetRequests(), 0);
    EXPECT_TRUE(logged("Message box [ASIO Strellis] The kernel driver refused the buffer size 256."));
}

TEST_F(Panel, SettingsCountOnlyAsFourByteDwordsWithAPlausibleRate)
{
    platform::HKEY k = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_CURRENT_USER, "Software\\Varnel\\ASIO Strellis", &k), 0);
    const char text[] = "44100";
    // The rate is stored as text, not as a four-byte DWORD, so it is not taken as a setting.
    platform::regSetValue(k, "Sample rate", platform::REG_SZ, text, sizeof text);
    const uint32_t zero = 0;
    platform::regSetValue(k, "Use MMCSS", platform::REG_DWORD, &zero, 4);
    platform::regCloseKey(k);
    driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    double rate = 0;
    driver->getSampleRate(&rate);
    EXPECT_EQ(rate, 48000.0) << "a text rate is not a setting";
    answer("ok");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    // Because the rate is not valid, the stored MMCSS 0 is not read either. The default 1 stays,
    // and OK stores it.
    EXPECT_EQ(storedDword("Use MMCSS"), 1u) << "not read without a valid rate: the default stays";
}

TEST_F(Panel, BeforeVistaBothSwitchesAreOffAndOkStoresThemOff)
{
    // On this OS the switches are disabled, so OK stores both as 0 even though the script checked
    // them.
    devsim("os windows xp");
    ASSERT_TRUE(prepare());
    answer("mmcss=1 dwm=1 ok");
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(storedDword("Use MMCSS"), 0u);
    EXPECT_EQ(storedDword("Lower DWM priority"), 0u);
}
