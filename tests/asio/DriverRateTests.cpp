// The driver object's sample rates and clock sources: what it accepts, what it sends and what it stores.

#include "DriverTestSupport.h"
#include "platform/Registry.h"

#include <cstring>
#include <limits>

using namespace asiodrv;
using asiotest::typicalCaps;

namespace
{

// The fixture adds nothing to asiotest::DriverTest, so each test here gets that base's setup and
// teardown unchanged.
class DriverRatesAndClocks : public asiotest::DriverTest
{
};

} // namespace

// typicalCaps accepts 44100 and 96000, while 44099 and 192000 are refused. NaN, negative, huge and
// infinite rates are refused with ASE_NoClock by canSampleRate and setSampleRate alike.
TEST_F(DriverRatesAndClocks, RatesInsideTheRecordsRangeAreAcceptedAndNonsenseIsRefused)
{
    plug("u1", typicalCaps());
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->canSampleRate(44100.0), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(96000.0), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(44099.0), ASE_NoClock);
    EXPECT_EQ(driver->canSampleRate(192000.0), ASE_NoClock);
    for (double nonsense :
         {std::numeric_limits<double>::quiet_NaN(), -48000.0, 1e300, std::numeric_limits<double>::infinity()})
    {
        EXPECT_EQ(driver->canSampleRate(nonsense), ASE_NoClock) << nonsense;
        EXPECT_EQ(driver->setSampleRate(nonsense), ASE_NoClock) << nonsense;
    }
}

TEST_F(DriverRatesAndClocks, WithTheRateLockedOnlyTheLockedRateIsAccepted)
{
    plug("u1", typicalCaps());
    uint32_t reply[16];
    ASSERT_TRUE(driverControl(0, 10, 0xFFFFFFFF, 1, reply)); // keep every flag, set the rate lock
    // Driver-info word 2 holds the interface's current rate, and bit 0 of word 1 must now show the
    // lock set.
    const uint32_t locked = driverInfoWord(2);
    ASSERT_NE(driverInfoWord(1) & 1, 0u);
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->canSampleRate(locked), ASE_OK);
    // Any other rate inside the range will do, so whichever of 44.1 and 48 kHz is not the locked
    // one is used.
    const double other = locked == 44100 ? 48000.0 : 44100.0;
    EXPECT_EQ(driver->canSampleRate(other), ASE_NoClock) << "inside the range, but not the locked rate";
}

TEST_F(DriverRatesAndClocks, SettingTheCurrentRateSendsNothingAndANewRateSendsOneSetClock)
{
    plug("u1", typicalCaps());
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    double rate = 0;
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    // Clearing the trace first means only requests sent by the two setSampleRate calls are
    // counted.
    clearTrace();
    EXPECT_EQ(driver->setSampleRate(48000.0), ASE_OK);
    EXPECT_EQ(setClockRequests(), 0u);
    EXPECT_EQ(driver->setSampleRate(88200.0), ASE_OK);
    // Exactly one set-clock line must appear, carrying 88200 and a reply of zero. The device and
    // the driver then both report the new rate.
    const auto lines = trace(" VDC 3 0 ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" VDC 3 0 9 4294967295 88200 0 => 0x0 0"), std::string::npos) << lines[0];
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 88200.0);
    EXPECT_EQ(driverInfoWord(2), 88200u);
}

// Both units move to 44.1 kHz. Then u1's reply to the set-clock request is made to fail, so the
// call answers ASE_HWMalfunction. The unit tuned before u1 refused is returned to 44.1 kHz.
TEST_F(DriverRatesAndClocks, EveryInterfaceIsTunedAndOneThatRefusesFailsTheCall)
{
    plug("u1", typicalCaps());
    plug("u2", typicalCaps());
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->setSampleRate(44100.0), ASE_OK);
    EXPECT_EQ(driverInfoWord(2, 0), 44100u);
    EXPECT_EQ(driverInfoWord(2, 1), 44100u);
    devsim("fault u1 vdc:3/0 vdr:3 1"); // u1 comes second in the driver's tables
    EXPECT_EQ(driver->setSampleRate(96000.0), ASE_HWMalfunction);
    EXPECT_EQ(driverInfoWord(2, 1), 44100u) << "the unit already tuned is put back";
}

TEST_F(DriverRatesAndClocks, AnotherClientsStreamKeepsItsRateAndClock)
{
    // Clock mask 0x13 is declared in the record, and the same clocks are reported as detected.
    plug("u1", typicalCaps().clockMask(0x13));
    devsim("set u1 clocks 0x13");
    IASIO* streaming = loadAndInit();
    ASSERT_NE(streaming, nullptr);
    ASSERT_EQ(streaming->setSampleRate(44100.0), ASE_OK);
    // Only the buffer-switch callback is given, for one buffer on input 0, sized by driver-info
    // word 4.
    ASIOCallbacks callbacks{[](int32_t, ASIOBool) {}, nullptr, nullptr, nullptr};
    ASIOBufferInfo record{ASIOTrue, 0, {nullptr, nullptr}};
    ASSERT_EQ(streaming->createBuffers(&record, 1, static_cast<int32_t>(driverInfoWord(4)), &callbacks),
              ASE_OK);

    // A host that only describes the driver, with the rate of the settings (48 kHz), then asks for changes.
    clearTrace();
    // The second driver object reads the 44.1 kHz the stream runs at, not the stored 48 kHz. While
    // the first one streams, it may change neither rate nor clock, and nothing is sent to the
    // unit.
    IASIO* scanning = anotherDriver();
    ASSERT_NE(scanning, nullptr);
    ASSERT_EQ(scanning->init(nullptr), ASIOTrue);
    double rate = 0;
    EXPECT_EQ(scanning->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(scanning->setSampleRate(48000.0), ASE_InvalidMode);
    EXPECT_EQ(scanning->setClockSource(1), ASE_InvalidMode);
    EXPECT_EQ(setClockRequests(), 0u);
    EXPECT_EQ(driverInfoWord(2), 44100u);

    ASSERT_EQ(streaming->disposeBuffers(), ASE_OK);
    // Once the stream's buffers are disposed, the same request from the second driver succeeds.
    EXPECT_EQ(scanning->setSampleRate(48000.0), ASE_OK) << "nobody streams on the unit any more";
}

// With the set-clock reply failing, setSampleRate answers ASE_HWMalfunction and the reported rate
// stays at 48 kHz.
TEST_F(DriverRatesAndClocks, ARefusedSetClockAnswersHardwareMalfunctionAndKeepsTheRate)
{
    plug("u1", typicalCaps());
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    devsim("fault u1 vdc:3/0 vdr:3 1");
    EXPECT_EQ(driver->setSampleRate(44100.0), ASE_HWMalfunction);
    double rate = 0;
    driver->getSampleRate(&rate);
    EXPECT_EQ(rate, 48000.0);
}

TEST_F(DriverRatesAndClocks, InitSendsTheStoredRateOnlyWhenTheDeviceSupportsIt)
{
    plug("u1", typicalCaps());
    uint32_t reply[16];
    ASSERT_TRUE(driverControl(0, 16, 44100, 0, reply)); // the interface runs at 44.1 kHz
    // The stored rate is written under the user's registry key before the driver loads, so init
    // reads it.
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_CURRENT_USER, "Software\\Varnel\\ASIO Strellis", &key),
              0);
    const uint32_t stored = 192000;
    ASSERT_EQ(platform::regSetValue(key, "Sample rate", platform::REG_DWORD, &stored, sizeof stored), 0);
    platform::regCloseKey(key);

    clearTrace();
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(setClockRequests(), 0u) << "192 kHz is outside the interface's range";
    // The stored 192 kHz is ignored, and the driver reports whatever the device runs at (44.1
    // kHz).
    double rate = 0;
    driver->getSampleRate(&rate);
    EXPECT_EQ(rate, static_cast<double>(driverInfoWord(2))) << "the driver takes the device's rate";
}

TEST_F(DriverRatesAndClocks, ReleaseStoresTheRateOnlyWhenSettingsWereReadOrTheRateWasSet)
{
    // The helper reads the stored rate, or returns -1 when either the key or the value is missing.
    auto storedRate = []() -> int64_t
    {
        platform::HKEY key = nullptr;
        if (platform::regOpenKey(platform::HKEY_CURRENT_USER, "Software\\Varnel\\ASIO Strellis", &key) != 0)
            return -1;
        uint32_t value = 0, size = sizeof value;
        const int32_t r = platform::regQueryValue(key, "Sample rate", nullptr, &value, &size);
        platform::regCloseKey(key);
        return r == 0 ? value : -1;
    };
    plug("u1", typicalCaps());
    // Loading and releasing without init must leave no stored value behind.
    ASSERT_NE(loadDriver(), nullptr);
    loader.releaseDriver();
    EXPECT_EQ(storedRate(), -1) << "a driver that was never initialised stores nothing";

    std::string error;
    ASSERT_TRUE(loader.createDriver(error)) << error;
    // A fresh driver is initialised and set to 96 kHz, and release then writes that rate to the
    // store.
    ASSERT_EQ(loader.driver()->init(nullptr), ASIOTrue);
    ASSERT_EQ(loader.driver()->setSampleRate(96000.0), ASE_OK);
    loader.releaseDriver();
    EXPECT_EQ(storedRate(), 96000);
}

TEST_F(DriverRatesAndClocks, OneInterfaceOffersTheClocksOfItsMaskInBitOrder)
{
    // Mask 0x13 sets bits 0, 1 and 4. Their sources get indexes 0-2 in bit order, and the current
    // source is the one whose bit equals driver-info word 3.
    plug("u1", typicalCaps().clockMask(0x13)); // internal, FireWire, ADAT
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    ASIOClockSource clocks[8] = {};
    int32_t count = 8;
    ASSERT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
    ASSERT_EQ(count, 3);
    const char* names[] = {"Internal", "FireWire", "ADAT A"};
    const int bits[] = {0, 1, 4};
    const uint32_t current = driverInfoWord(3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(clocks[i].index, i);
        EXPECT_STREQ(clocks[i].name, names[i]);
        EXPECT_EQ(clocks[i].associatedChannel, -1);
        EXPECT_EQ(clocks[i].associatedGroup, -1);
        EXPECT_EQ(clocks[i].isCurrentSource,
                  static_cast<uint32_t>(bits[i]) == current ? ASIOTrue : ASIOFalse);
    }

    // A null array only counts the sources. A count of 2 fills two entries and leaves the third
    // untouched, and a null count answers ASE_InvalidParameter.
    count = 0;
    EXPECT_EQ(driver->getClockSources(nullptr, &count), ASE_OK);
    EXPECT_EQ(count, 3) << "a null array only counts";
    count = 2;
    ASIOClockSource two[3] = {};
    std::strcpy(two[2].name, "untouched");
    ASSERT_EQ(driver->getClockSources(two, &count), ASE_OK);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(two[2].name, "untouched");
    EXPECT_EQ(driver->getClockSources(clocks, nullptr), ASE_InvalidParameter);
}

// With two interfaces, the driver offers one source, marked current. setClockSource(2) answers
// ASE_OK without sending any request, even though 2 is beyond that single entry.
TEST_F(DriverRatesAndClocks, TwoInterfacesLeaveTheClockToTheConsole)
{
    plug("u1", typicalCaps());
    plug("u2", typicalCaps());
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    ASIOClockSource clocks[4] = {};
    int32_t count = 4;
    ASSERT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(clocks[0].name, "Select from console");
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    clearTrace();
    EXPECT_EQ(driver->setClockSource(2), ASE_OK);
    EXPECT_TRUE(trace(" VDC ").empty());
}

TEST_F(DriverRatesAndClocks, SetClockSourceSelectsADetectedClockAndRefusesAnAbsentOne)
{
    plug("u1", typicalCaps().clockMask(0x13));
    IASIO* driver = loadAndInit();
    ASSERT_NE(driver, nullptr);

    // With all three mask clocks detected, reference 2 is sent as a set-clock request.
    devsim("set u1 clocks 0x13");
    clearTrace();
    EXPECT_EQ(driver->setClockSource(2), ASE_OK);
    const auto lines = trace(" VDC 3 0 ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" VDC 3 0 9 4 4294967295 0 => "), std::string::npos)
        << "reference 2 is clock bit 4";

    // Once detection reports 0x3, bit 4 is missing. The request is refused with ASE_NoClock and a
    // message box, and nothing is sent.
    devsim("set u1 clocks 0x3");
    clearTrace();
    EXPECT_EQ(driver->setClockSource(2), ASE_NoClock);
    EXPECT_TRUE(logged("Message box [ASIO Strellis] That clock source is not currently connected."));
    EXPECT_EQ(setClockRequests(), 0u);

    // When detection itself fails, any selection answers ASE_HWMalfunction, and a message box
    // reports it.
    devsim("fault u1 vdc:0/1 fail 1");
    EXPECT_EQ(driver->setClockSource(1), ASE_HWMalfunction);
    EXPECT_TRUE(logged("Message box [ASIO Strellis] Unable to detect clock sources"));

    // Reference 3 is one past the three sources and -1 is below them, so both are refused as
    // invalid parameters.
    EXPECT_EQ(driver->setClockSource(3), ASE_InvalidParameter);
    EXPECT_EQ(driver->setClockSource(-1), ASE_InvalidParameter);
}
