// Buffers, streaming and the streaming thread, through the loaded library against the simulator, whose
// period clock is stepped one period at a time unless a test runs it in real time.

#include "Streamer.h"
#include "StreamingHost.h"
#include "asio/AsioDriver.h"
#include "platform/Debug.h"
#include "platform/Event.h"
#include "platform/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <functional>
#include <sstream>
#include <thread>

using namespace asiodrv;
using asiotest::DriverFixture;
using asiotest::StreamingHost;
using asiotest::typicalCaps;

namespace
{

// Each unit's period size, set in SetUp and passed to createBuffers, so one switch carries 32
// frames per record. A request for kFrames + 32 is expected to be refused.
constexpr uint32_t kFrames = 32;

// Both half pointers start null; createBuffers fills buffers[0] and buffers[1], which
// StreamingHost::record then indexes by the half of each switch.
ASIOBufferInfo in(int32_t channel)
{
    return ASIOBufferInfo{ASIOTrue, channel, {nullptr, nullptr}};
}
// Same as in(), with isInput false, so the host writes this record's half in each switch instead
// of copying it.
ASIOBufferInfo out(int32_t channel)
{
    return ASIOBufferInfo{ASIOFalse, channel, {nullptr, nullptr}};
}

// What a capture slot of the pattern becomes as a host sample: the big-endian word
// 0xA5000000 | channel << 16 | frame, whose lower three bytes the driver takes as the sample's upper three.
int32_t patternSample(uint32_t channel, uint64_t frame)
{
    // Example: channel 5, frame 3 gives 5 << 24 | 3 << 8 = 0x05000300. Only the low 16 bits of the
    // frame are kept, so frame 65536 yields the same sample as frame 0, and the lowest byte is
    // always zero.
    return static_cast<int32_t>((channel & 0xFF) << 24 | (static_cast<uint32_t>(frame) & 0xFFFF) << 8);
}

// A sanitizer starts a thread of its own with the process's first thread; one is made at start-up, so
// that thread is there before as after every count.
const bool sanitizerThreadStarted = []
{
    // An empty thread is started and joined during static initialisation, so any thread the
    // runtime adds on the first std::thread already exists before a test takes its first count.
    std::thread([] {}).join();
    return true;
}();

// Counts the entries of /proc/self/task whose names do not start with '.', which skips "." and
// "..". This gives the number of threads in the process, or 0 when the directory cannot be opened.
int tasksListed()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task"))
    {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
    }
    return n;
}

// Whether the process is back to at most that many threads. A thread just joined may still be listed for
// a moment while the system reaps it: the answer waits for it to go (a thread left running never does).
bool threadsBackTo(int count)
{
    (void)sanitizerThreadStarted;
    // The named reference keeps the start-up initialiser linked into any test that compares thread
    // counts. waitUntil polls the count and gives false if it never drops to the target within its
    // time limit.
    return testsupport::waitUntil([&] { return tasksListed() <= count; });
}

// Every test starts with unit u1 plugged, a 32-frame period and a clock that advances only when
// stepped. The host and driver are fixture members so that TearDown can stop and dispose whatever
// state a test leaves behind.
class Streaming : public DriverFixture
{
protected:
    // The unit is plugged before its size and clock mode are set, because both devsim commands
    // address it by name.
    void SetUp() override
    {
        DriverFixture::SetUp();
        plug("u1", typicalCaps());
        devsim("set u1 buffer-size " + std::to_string(kFrames));
        devsim("set u1 period-clock step");
    }

    // Faults are cleared before stop, since a held request would keep the thread from ending. stop
    // comes before disposeBuffers so the thread is gone before the buffers are. Tests that
    // released the driver set it to null so both calls are skipped.
    void TearDown() override
    {
        // A request a failed test left held would keep the streaming thread from ending.
        for (const char* unit : {"u1", "u2"})
            bus.devsim(std::string("fault ") + unit + " clear");
        if (driver != nullptr)
        {
            driver->stop();
            driver->disposeBuffers();
        }
        DriverFixture::TearDown();
    }

    // Loads, initialises and prepares the driver with these records.
    bool prepare(std::vector<ASIOBufferInfo> records)
    {
        // If loading fails, the result is false and createBuffers is never reached.
        driver = loadAndInit();
        return driver != nullptr && create(std::move(records));
    }

    // Prepares the loaded driver with these records.
    bool create(std::vector<ASIOBufferInfo> records)
    {
        // host.driver is set first, because switches call getSamplePosition and outputReady
        // through it. host.prepare runs after createBuffers, since it copies the records only once
        // the driver has filled in their buffer pointers.
        host.driver = driver;
        const ASIOError r = driver->createBuffers(records.data(), static_cast<int32_t>(records.size()),
                                                  kFrames, &host.callbacks);
        EXPECT_EQ(r, ASE_OK);
        host.prepare(records, kFrames);
        return r == ASE_OK;
    }

    // One period of the simulated clock, and the switch it brings.
    bool step(int expectedSwitches)
    {
        // stepping() is a release increment, and each switch does a matching acquire. This gives
        // the thread sanitizer the order between the step and the switch's reads. expectedSwitches
        // is the running total since the host was made, not a count for this call.
        host.stepping();
        if (bus.devsim("step u1") != 0)
        {
            ADD_FAILURE() << "devsim step: " << bus.err;
            return false;
        }
        return host.waitForSwitches(expectedSwitches);
    }

    // The module unloads once nothing of the driver is left, its threads included.
    bool unloads()
    {
        // After unload, a RTLD_NOLOAD open returns a handle only if the library is still mapped.
        // That probe handle is closed at once so the probe does not itself keep the library
        // loaded.
        const bool unloadable = testsupport::waitUntil([&] { return loader.canUnloadNow() == S_OK; });
        loader.unload();
        void* still = ::dlopen(ASIO_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (still != nullptr)
            ::dlclose(still);
        return unloadable && still == nullptr;
    }

    // Reads one key from the simulator's dump of the given unit.
    std::string dumped(const std::string& key, const std::string& unit = "u1")
    {
        return bus.dumped(unit, key);
    }

    // Constructing the host makes it the one the static callbacks reach. A test can therefore have
    // only one StreamingHost alive at a time.
    StreamingHost host;
    IASIO* driver = nullptr;
};

} // namespace

// Six stepped periods must give exactly six switches, each on a thread other than the test's.
// After stop, stepping fails and a second stop reports ASE_NotPresent.
TEST_F(Streaming, EveryPeriodBringsExactlyOneSwitchWithTheHalvesTakingTurns)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_OK) << "a second start is a no-op";
    for (int n = 1; n <= 6; ++n)
        ASSERT_TRUE(step(n)) << "period " << n;
    // The stop ends the streaming thread: no switch comes after it, so one more anywhere shows here.
    EXPECT_EQ(driver->stop(), ASE_OK);
    ASSERT_EQ(host.switches(), 6);
    for (int n = 0; n < 6; ++n)
    {
        // The halves alternate from 0: switches 0, 1, 2, 3 use halves 0, 1, 0, 1.
        EXPECT_EQ(host.at(n).half, n % 2);
        EXPECT_NE(host.at(n).thread, std::this_thread::get_id());
    }
    EXPECT_NE(bus.devsim("step u1"), 0) << "a stopped unit has no clock to step";
    EXPECT_EQ(driver->stop(), ASE_NotPresent);
    EXPECT_EQ(host.switches(), 6);
}

// The buffers exist but start was never called. The test's marker in input half 0 must survive,
// outputReady is still accepted, and no switch is recorded.
TEST_F(Streaming, NothingIsCopiedOrCalledWhilePreparedButNotRunning)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    auto* input = static_cast<int32_t*>(host.infos[0].buffers[0]);
    input[0] = 0x5A5A5A5A;
    EXPECT_EQ(driver->outputReady(), ASE_OK);
    // Without a running clock nothing ever signals a period.
    EXPECT_NE(bus.devsim("step u1"), 0) << "prepared: the clock does not run";
    EXPECT_EQ(host.switches(), 0);
    EXPECT_EQ(input[0], 0x5A5A5A5A);
    // The two finds are equal only when the first occurrence of "running" is followed by " 0". A
    // dump reading "running 1" would therefore fail the test.
    EXPECT_EQ(dumped("streaming client").find("running 0"), dumped("streaming client").find("running"));
}

// Records 0 and 1 are inputs on channels 0 and 5. The output record has no outputValue, so its
// buffers are left alone.
TEST_F(Streaming, InputsCarryTheCapturePatternBitForBit)
{
    ASSERT_TRUE(prepare({in(0), in(5), out(2)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(step(n));
    for (int n = 0; n < 3; ++n)
        for (uint32_t k = 0; k < kFrames; ++k)
        {
            // The capture frame runs on across switches. Example: switch 2, k = 1 is frame 65, so
            // record 1 expects patternSample(5, 65) = 0x05004100.
            const uint64_t frame = static_cast<uint64_t>(n) * kFrames + k;
            ASSERT_EQ(host.inputsSeen(0, n)[k], patternSample(0, frame)) << n << "/" << k;
            ASSERT_EQ(host.inputsSeen(1, n)[k], patternSample(5, frame)) << n << "/" << k;
        }
}

// Record 1 is out(3). Its values reach record 0, in(3), through the loopback set just above.
TEST_F(Streaming, OutputsReachTheFramesAndComeBackThroughTheLoopbackBitForBit)
{
    devsim("set u1 capture loopback:2");
    ASSERT_TRUE(prepare({in(3), out(3)}));
    host.outputValue = [](int, int period, uint32_t frame)
    { return 0x80000000u ^ static_cast<uint32_t>(period) << 20 ^ frame * 0x01010101u; };
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int n = 1; n <= 6; ++n)
        ASSERT_TRUE(step(n));
    for (int n = 0; n < 6; ++n)
        for (uint32_t k = 0; k < kFrames; ++k)
        {
            // Switch n hears what the host wrote in switch n - 2, its lowest byte dropped on the way.
            const int32_t expected =
                n < 2 ? 0 : static_cast<int32_t>(host.outputValue(1, n - 2, k) & 0xFFFFFF00u);
            ASSERT_EQ(host.inputsSeen(0, n)[k], expected) << n << "/" << k;
        }
    // The host calls outputReady inside every switch (outputReadyInside defaults to true). The
    // dump is expected to contain "late output 0".
    EXPECT_EQ(dumped("streaming client").find("late output 0") != std::string::npos, true);
}

// Output channel 1 is marked held. The test checks that the refusal of a failed claim, a later
// successful claim, and the switches that follow each treat it differently.
TEST_F(Streaming, AChannelHeldElsewhereIsNamedInTheBoxAndItsOutputNeverPlays)
{
    devsim("set u1 held.out 1");
    devsim("set u1 capture loopback:1");
    driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    // A claim whose call fails is a unit gone, not a channel held.
    devsim("fault u1 dc:4 fail 1");
    std::vector<ASIOBufferInfo> records{in(0), in(1), out(0), out(1)};
    // The injected failure makes the claim report ASE_NotPresent rather than a held channel.
    EXPECT_EQ(driver->createBuffers(records.data(), 4, kFrames, &host.callbacks), ASE_NotPresent);
    // No logged line may begin with "Message box", so the failed attempt must not show the box.
    for (const std::string& line : asiotest::readLines(logPath))
        EXPECT_EQ(line.rfind("Message box", 0), std::string::npos) << line;
    // The same records succeed once the one-shot fault is used up. This time the box naming the
    // held channel is logged.
    ASSERT_TRUE(create(records));
    EXPECT_TRUE(logged("Message box [ASIO Strellis] The following channels are in use by another application:"
                       "  Analog out 2  Audio output from these channels will be muted."));
    EXPECT_NE(host.infos[3].buffers[0], nullptr) << "the host still gets its buffers";
    // The output values do not depend on the period. Input 0 can therefore be compared with the
    // same value whichever period it came from.
    host.outputValue = [](int, int, uint32_t frame) { return 0x11223300u + (frame << 8); };
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(step(n));
    for (uint32_t k = 0; k < kFrames; ++k)
    {
        EXPECT_EQ(host.inputsSeen(0, 2)[k], static_cast<int32_t>(0x11223300u + (k << 8)));
        // Record 1, in(1), reads the loopback of the held output 1. Because that output never
        // plays, every sample stays 0.
        EXPECT_EQ(host.inputsSeen(1, 2)[k], 0) << "the held channel's output was written";
    }
    EXPECT_EQ(dumped("claimed"), "out 0 in 0,1");
}

// The rate is changed before start. Only the first time-info switch carries kSampleRateChanged
// along with the three valid flags.
TEST_F(Streaming, TimeInfoSwitchesCarryARateChangeOnlyOnce)
{
    host.timeInfo = true;
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASSERT_EQ(driver->setSampleRate(88200.0), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(step(n));
    const uint32_t valid = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    EXPECT_EQ(host.at(0).flags, valid | kSampleRateChanged);
    EXPECT_EQ(host.at(1).flags, valid);
    EXPECT_EQ(host.at(2).flags, valid);
}

// The position restarts at 0 on each start. Switches 0 to 2 read 0, 32 and 64, and after the
// restart switches 3 and 4 read 0 and 32. The value asked for inside each switch must match the
// one delivered with it.
TEST_F(Streaming, TheSamplePositionCountsFromEveryStartAlikeInTheRecordAndWhenAsked)
{
    host.timeInfo = true;
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(driver->start(), ASE_OK);
    // Right after start, before any period completes, the position query reports
    // ASE_SPNotAdvancing instead of a value.
    EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_SPNotAdvancing) << "before the first period";
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(step(n));
    ASSERT_EQ(driver->stop(), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_SPNotAdvancing) << "before the first period";
    for (int n = 4; n <= 5; ++n)
        ASSERT_TRUE(step(n));
    const uint64_t expected[] = {0, kFrames, 2 * kFrames, 0, kFrames};
    for (int n = 0; n < 5; ++n)
    {
        EXPECT_EQ(host.at(n).position, expected[n]) << "switch " << n;
        EXPECT_EQ(host.at(n).asked, expected[n]) << "switch " << n;
    }
    // After the last stop, the position is that of the last switch, 32, and the timestamp is
    // nonzero.
    ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.lo, kFrames);
    EXPECT_NE(uint64_t{stamp.hi} << 32 | stamp.lo, 0u);
}

// Each of the 100 starts steps two periods in one command and then one more. The host logs only
// the first 512 switches, and waitForPosition looks only at logged ones.
TEST_F(Streaming, EachSwitchHandsTheBlockOfItsPositionWhenPeriodsCompleteBeforeTheThreadRuns)
{
    host.timeInfo = true;
    ASSERT_TRUE(prepare({in(0), out(0)}));
    int first = 0;
    for (int start = 0; start < 100; ++start)
    {
        ASSERT_EQ(driver->start(), ASE_OK);
        host.stepping();
        devsim("step u1 2");
        host.stepping();
        devsim("step u1");
        // The `first` argument makes the wait ignore switches from earlier starts, which may
        // already hold position 64.
        ASSERT_TRUE(host.waitForPosition(2 * kFrames, first)) << "start " << start;
        ASSERT_EQ(driver->stop(), ASE_OK);
        // A period that completed before the thread took the one before it is skipped by the position,
        // never handed twice or under the position of another.
        const int last = host.switches();
        for (int n = first; n < last; ++n)
        {
            if (n > first)
            {
                // Strictly rising positions mean a skipped period shows up as a jump, never as a
                // repeat. The input check below ties each block to the frames of its own position.
                ASSERT_GT(host.at(n).position, host.at(n - 1).position) << "start " << start;
            }
            for (uint32_t k = 0; k < kFrames; ++k)
                ASSERT_EQ(host.inputsSeen(0, n)[k], patternSample(0, host.at(n).position + k))
                    << "start " << start << " switch " << n - first << " frame " << k;
        }
        // The next start checks only its own switches.
        first = last;
    }
}

// The host's own setSampleRate during streaming calls sampleRateDidChange before it returns, so
// the count is already 1 on the next line.
TEST_F(Streaming, TheHostsOwnRateChangeWhileStreamingIsToldToItOnce)
{
    host.timeInfo = true;
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    ASSERT_EQ(driver->setSampleRate(96000.0), ASE_OK);
    EXPECT_EQ(host.rateChanges(), 1);
    // No period comes for a while: the thread looks at the unit twice, and finds the rate it was told.
    clearTrace();
    // At least two of the thread's looks at the unit during the gap must appear in the trace.
    // Neither may report the change a second time.
    ASSERT_TRUE(testsupport::waitUntil([&] { return trace(" u1 DC 3 ").size() >= 2; }));
    ASSERT_TRUE(step(2));
    ASSERT_TRUE(step(3));
    EXPECT_EQ(host.rateChanges(), 1);
    // The first switch after the change carries the changed flag; the one after it does not.
    EXPECT_NE(host.at(1).flags & kSampleRateChanged, 0u);
    EXPECT_EQ(host.at(2).flags & kSampleRateChanged, 0u);
}

// The rate is set after init but before createBuffers, so the first switch of the session shows
// only the valid flags.
TEST_F(Streaming, ARateChangeMadeBeforeTheBuffersIsNotReportedToTheirSession)
{
    host.timeInfo = true;
    driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->setSampleRate(88200.0), ASE_OK);
    ASSERT_TRUE(create({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    EXPECT_EQ(host.at(0).flags, kSystemTimeValid | kSamplePositionValid | kSampleRateValid);
}

TEST_F(Streaming, TheSamplePositionGoesOnPastTheWrapOfTheCompletedCount)
{
    // The completed count starts two below 2^32, so it wraps during the four stepped periods.
    devsim("set u1 completed 0xFFFFFFFE");
    host.timeInfo = true;
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int n = 1; n <= 4; ++n)
        ASSERT_TRUE(step(n));
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(host.at(n).position, static_cast<uint64_t>(n) * kFrames) << n;
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    // Both words are combined, so a position that had wrapped to a small value would fail here.
    EXPECT_EQ(uint64_t{position.hi} << 32 | position.lo, 3 * kFrames);
}

// The rate is changed through the control channel instead of setSampleRate. The host hears it
// once, and getSampleRate then follows the unit.
TEST_F(Streaming, ARateChangeMadeElsewhereIsToldToTheHostAndAnsweredFromTheUnit)
{
    host.timeInfo = true;
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    uint32_t reply[16];
    ASSERT_TRUE(driverControl(0, 16, 96000, 0, reply)); // as the console sets it
    // No period comes meanwhile: the wait that times out looks at the unit.
    ASSERT_TRUE(host.waitForRateChanges(1));
    EXPECT_EQ(host.lastRate(), 96000.0);
    ASSERT_TRUE(step(2));
    // The change also shows on the next switch's flags. Here that is switch 1, since switch 0 was
    // already made.
    EXPECT_NE(host.at(1).flags & kSampleRateChanged, 0u);
    double rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 96000.0);
    // With the buffers disposed, getSampleRate still reports the unit's new rate. No
    // sampleRateDidChange call is made, so the count stays at 1.
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    ASSERT_TRUE(driverControl(0, 16, 44100, 0, reply));
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0) << "without buffers too";
    EXPECT_EQ(host.rateChanges(), 1);
}

// A single failed look is logged with its count but asks for no reset. Constant failure leads to a
// log at three in a row and one reset request, and after that this driver object refuses to start.
TEST_F(Streaming, AFailedRequestIsLoggedAndFailuresOnConsecutiveLooksLoseTheUnitForGood)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    // A gap in the periods: the wait that times out asks the unit, which fails once.
    devsim("fault u1 dc:3 fail 1");
    // The failed look is the one the thread makes when a period is overdue, so no step is taken
    // until the log line appears.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return logged("ASIO Strellis: unit \"Doranth\" did not answer (1 in a row)"); }));
    ASSERT_TRUE(step(2));
    EXPECT_EQ(host.resetRequests(), 0);
    devsim("fault u1 dc:3 fail always");
    ASSERT_TRUE(host.waitForResets(1));
    EXPECT_TRUE(logged("ASIO Strellis: unit \"Doranth\" did not answer (3 in a row)"));
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_NotPresent) << "the unit was lost to this object";
    EXPECT_EQ(host.resetRequests(), 1);
}

// The first buffer request is held in the simulator while the size is changed to 64. The driver
// must then find a size other than the one it read, and refuse.
TEST_F(Streaming, AUnitThatStreamsAnotherSizeThanAnnouncedIsRefused)
{
    driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    // Another program changes the size once the driver looked at it, before streaming opens.
    devsim("fault u1 dc:1 hold");
    std::vector<ASIOBufferInfo> records{in(0), out(0)};
    ASIOError created = ASE_OK;
    // createBuffers blocks on the held request, so it runs on its own thread. The test thread
    // stays free to change the size and release the hold.
    std::thread creating([&]
                         { created = driver->createBuffers(records.data(), 2, kFrames, &host.callbacks); });
    const bool held = testsupport::waitUntil([&] { return dumped("fault") == "dc:1 hold holding 1"; });
    EXPECT_EQ(bus.devsim("set u1 buffer-size 64"), 0) << bus.err;
    EXPECT_EQ(bus.devsim("fault u1 clear"), 0) << bus.err;
    // The join comes before ASSERT_TRUE(held). Otherwise a failed assert would destroy a joinable
    // std::thread, which calls std::terminate.
    creating.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(created, ASE_InvalidMode);
    EXPECT_TRUE(logged("ASIO Strellis: unit \"Doranth\" streams another size than the 32 samples announced"));
    EXPECT_EQ(dumped("streaming client").rfind("none", 0), 0u) << "streaming was closed again";
}

// Each malformed request must fail with ASE_InvalidParameter and open nothing. The cases are a
// duplicate input 1, a null array, a zero count, a wrong size, a missing bufferSwitch, and channel
// 16, one past u1's 16 inputs.
TEST_F(Streaming, BadBufferRequestsAreRefusedAndChangeNothing)
{
    driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    std::vector<ASIOBufferInfo> twice{in(1), out(0), in(1)};
    EXPECT_EQ(driver->createBuffers(twice.data(), 3, kFrames, &host.callbacks), ASE_InvalidParameter);
    std::vector<ASIOBufferInfo> one{in(0)};
    EXPECT_EQ(driver->createBuffers(nullptr, 1, kFrames, &host.callbacks), ASE_InvalidParameter);
    EXPECT_EQ(driver->createBuffers(one.data(), 0, kFrames, &host.callbacks), ASE_InvalidParameter);
    EXPECT_EQ(driver->createBuffers(one.data(), 1, kFrames + 32, &host.callbacks), ASE_InvalidParameter);
    ASIOCallbacks noSwitch = host.callbacks;
    noSwitch.bufferSwitch = nullptr;
    EXPECT_EQ(driver->createBuffers(one.data(), 1, kFrames, &noSwitch), ASE_InvalidParameter);
    // With timeInfo set, the host's onMessage reports time-info support. A missing
    // bufferSwitchTimeInfo is refused only in that case.
    host.timeInfo = true;
    ASIOCallbacks noTimeInfo = host.callbacks;
    noTimeInfo.bufferSwitchTimeInfo = nullptr;
    EXPECT_EQ(driver->createBuffers(one.data(), 1, kFrames, &noTimeInfo), ASE_InvalidParameter);
    std::vector<ASIOBufferInfo> beyond{in(16)};
    EXPECT_EQ(driver->createBuffers(beyond.data(), 1, kFrames, &host.callbacks), ASE_InvalidParameter);
    // None of the requests prepared anything, so start reports ASE_NotPresent.
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    EXPECT_EQ(dumped("streaming client").rfind("none", 0), 0u) << "no request opened streaming";
}

// Each cycle checks that no switch arrives before its period is stepped and that every start
// begins at half 0. After 100 cycles no streaming thread may remain.
TEST_F(Streaming, AHundredStartsAndStopsLeaveNoThreadAndNoEarlySwitch)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    const int threadsBefore = tasksListed();
    for (int cycle = 0; cycle < 100; ++cycle)
    {
        ASSERT_EQ(driver->start(), ASE_OK);
        // The count before the step must still equal the number of completed cycles. A switch made
        // before the cycle's period would show up here.
        ASSERT_EQ(host.switches(), cycle) << "a switch before the period of cycle " << cycle;
        ASSERT_TRUE(step(cycle + 1)) << "cycle " << cycle;
        ASSERT_EQ(driver->stop(), ASE_OK);
        ASSERT_EQ(host.at(cycle).half, 0) << "every start begins with half 0";
    }
    EXPECT_TRUE(threadsBackTo(threadsBefore));
    EXPECT_EQ(host.switches(), 100);
}

// The callback must be a plain function pointer, so a captureless lambda reaches the driver and
// the counter through statics. The statics are reset at the start of the test because they outlive
// it.
TEST_F(Streaming, StopAndDisposeFromInsideTheCallbackDoNotWaitForTheirOwnThread)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    static IASIO* self = nullptr;
    static std::atomic<int> calls{0};
    self = driver;
    calls = 0;
    ASIOCallbacks callbacks = host.callbacks;
    // This callback replaces the host's recording one, so host.switches() stays 0 and the test
    // waits on `calls` instead.
    callbacks.bufferSwitch = [](int32_t, ASIOBool)
    {
        self->stop();
        self->disposeBuffers();
        ++calls;
    };
    std::vector<ASIOBufferInfo> records{in(0), out(0)};
    ASSERT_EQ(driver->createBuffers(records.data(), 2, kFrames, &callbacks), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_EQ(bus.devsim("step u1"), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.load() > 0; }));
    // The thread that made the call must have ended without a second switch, and the disposed
    // driver can no longer start or be stepped.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(driver->start(), ASE_NotPresent) << "disposed";
    EXPECT_NE(bus.devsim("step u1"), 0);
}

TEST_F(Streaming, StopAndStartFromInsideTheBufferSwitchHandTheNextPeriodsToOneNewThread)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    const int threadsBefore = tasksListed();
    // The ASE_HWMalfunction starting value stays if the restart is never reached, so the check
    // below fails in that case.
    static ASIOError restarted = ASE_HWMalfunction;
    // afterSwitch runs before the switch is counted. step(1) therefore returns only after the stop
    // and the new start have both happened on the old streaming thread.
    host.afterSwitch = [](StreamingHost& h, int n)
    {
        if (n == 0 && h.driver->stop() == ASE_OK)
            restarted = h.driver->start();
    };
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(step(n)) << "period " << n;
    EXPECT_EQ(restarted, ASE_OK);
    EXPECT_EQ(driver->stop(), ASE_OK);
    ASSERT_EQ(host.switches(), 3);
    // Switch 1 comes from the new thread, and switch 2 must come from the same one.
    EXPECT_NE(host.at(1).thread, host.at(0).thread);
    EXPECT_EQ(host.at(2).thread, host.at(1).thread);
    EXPECT_EQ(host.at(1).half, 0) << "the restart begins with half 0";
    EXPECT_EQ(host.at(2).half, 1);
    EXPECT_TRUE(threadsBackTo(threadsBefore)) << "both streaming threads were joined";
}

// A reset request makes the host tear down completely and rebuild at the driver's preferred size.
// The new stream must run on a new thread, begin at half 0, and carry 64 frames from frame 0.
TEST_F(Streaming, AHostThatRestartsFromInsideTheResetRequestStreamsAgainOnANewThread)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    const int threadsBefore = tasksListed();
    static ASIOError restarted = ASE_HWMalfunction;
    // As some hosts do: everything torn down and built again at once, at the new size.
    host.onReset = [](StreamingHost& h)
    {
        h.driver->stop();
        h.driver->disposeBuffers();
        int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        h.driver->getBufferSize(&minimum, &maximum, &preferred, &granularity);
        // The host must use the new size before the next switch. record copies bufferSize samples
        // from each input half.
        h.bufferSize = static_cast<uint32_t>(preferred);
        // createBuffers writes the new buffer pointers into h.infos itself. host.prepare is not
        // called again, so the log keeps switch 0, and the next switch is stored at index 1.
        if (h.driver->createBuffers(h.infos.data(), static_cast<int32_t>(h.infos.size()), preferred,
                                    &h.callbacks) == ASE_OK)
            restarted = h.driver->start();
    };
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    ::setenv("STRELLIS_CONTROL_PANEL", "size=64 ok", 1);
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    ::unsetenv("STRELLIS_CONTROL_PANEL");
    ASSERT_TRUE(host.waitForResets(1));
    EXPECT_EQ(restarted, ASE_OK);
    ASSERT_TRUE(step(2));
    EXPECT_NE(host.at(1).thread, host.at(0).thread);
    EXPECT_EQ(host.at(1).half, 0);
    ASSERT_EQ(host.inputsSeen(0, 1).size(), 64u);
    for (uint32_t k = 0; k < 64; ++k)
        ASSERT_EQ(host.inputsSeen(0, 1)[k], patternSample(0, k)) << k;
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_TRUE(threadsBackTo(threadsBefore)) << "both streaming threads were joined";
}

// The host releases the driver from inside the reset request. The library must still unload, and
// the unit's streaming must close.
TEST_F(Streaming, AHostThatReleasesTheDriverFromInsideTheResetRequestLetsTheLibraryUnload)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    static asiohost::DriverLoader* owner = nullptr;
    owner = &loader;
    host.onReset = [](StreamingHost&) { owner->releaseDriver(); };
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    ::setenv("STRELLIS_CONTROL_PANEL", "size=64 ok", 1);
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    ::unsetenv("STRELLIS_CONTROL_PANEL");
    ASSERT_TRUE(host.waitForResets(1));
    // The object is gone, so TearDown must not call stop or disposeBuffers on it.
    driver = nullptr;
    EXPECT_TRUE(unloads());
    EXPECT_EQ(dumped("streaming client").rfind("none", 0), 0u) << "streaming was closed";
}

// Here the release happens in afterSwitch, that is, inside the buffer switch, and the host does
// not call outputReady in the switch.
TEST_F(Streaming, AHostThatReleasesTheDriverFromInsideTheBufferSwitchLetsTheLibraryUnload)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    static asiohost::DriverLoader* owner = nullptr;
    owner = &loader;
    host.outputReadyInside = false;
    host.afterSwitch = [](StreamingHost&, int) { owner->releaseDriver(); };
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    driver = nullptr;
    EXPECT_TRUE(unloads());
    EXPECT_EQ(dumped("streaming client").rfind("none", 0), 0u) << "streaming was closed";
}

// The driver has claimed the unit, so another client's request through the control channel gets a
// nonzero reply word. The unit's size cannot change until the buffers are disposed.
TEST_F(Streaming, AnotherClientIsRefusedWhileTheDriverHoldsTheUnit)
{
    ASSERT_TRUE(prepare({in(0)}));
    uint32_t reply[16] = {};
    ASSERT_TRUE(driverControl(0, 1, 1, 0x4000, reply));
    EXPECT_NE(reply[0], 0u);
    EXPECT_NE(bus.devsim("set u1 buffer-size 64"), 0) << "the size cannot change under a client";
    driver->disposeBuffers();
    EXPECT_EQ(bus.devsim("set u1 buffer-size 64"), 0);
}

// The host tool streams on its own thread. A successful step shows that its clock is running.
// Unplugging the unit must end the run with status 1 and an error that names the interface path.
TEST_F(Streaming, TheHostToolSaysSoAndFailsWhenTheUnitIsUnpluggedWhileItStreams)
{
    IASIO* const loaded = loadAndInit();
    ASSERT_NE(loaded, nullptr);
    asiohost::StreamOptions options;
    options.switches = 1000;
    std::string summary;
    std::string error;
    int status = -1;
    std::thread hostThread([&] { status = asiohost::runStream(*loaded, options, summary, error); });
    // The clock can be stepped once the host started streaming.
    EXPECT_TRUE(testsupport::waitUntil([&] { return bus.devsim("step u1") == 0; })) << bus.err;
    devsim("step u1 2");
    const std::string path = interfacePath(0);
    devsim("unplug u1");
    hostThread.join();
    EXPECT_EQ(status, 1) << summary;
    EXPECT_NE(error.find("unplugged while streaming"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // Every period up to the last switch is either switched or missed.
    const std::string lines = "\n" + summary;
    // Prefixing a newline lets the first summary line match "\nkey ". A key that is not found
    // yields -1.
    const auto value = [&](const std::string& key)
    {
        const size_t at = lines.find("\n" + key + " ");
        // The offset skips the newline, the key and the space. Example: "periods" found at p reads
        // its number from p + 9.
        return at == std::string::npos ? -1 : std::atol(lines.c_str() + at + key.size() + 2);
    };
    EXPECT_GT(value("buffer switches"), 0) << summary;
    // Every period counted must be either a buffer switch or a missed one.
    EXPECT_EQ(value("periods"), value("buffer switches") + value("missed periods")) << summary;
}

// Unplugging the unit mid-stream gives one reset request. After that the old object answers at
// once as for a missing unit, and a new object can stream once the unit is back.
TEST_F(Streaming, AUnitPulledOutAsksTheHostForOneResetAndANewObjectStreamsOnceItIsBack)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    devsim("unplug u1");
    ASSERT_TRUE(host.waitForResets(1));
    // The calls that follow answer as for a unit that is not there, and none waits.
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_NotPresent);
    EXPECT_EQ(driver->stop(), ASE_NotPresent);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    std::vector<ASIOBufferInfo> records{in(0), out(0)};
    EXPECT_EQ(driver->createBuffers(records.data(), 2, kFrames, &host.callbacks), ASE_NotPresent);
    EXPECT_EQ(host.resetRequests(), 1);

    // As hosts answer: the object released, and a new one made once the unit is back.
    loader.releaseDriver();
    driver = nullptr;
    devsim("plug u1");
    std::string error;
    ASSERT_TRUE(loader.createDriver(error)) << error;
    driver = loader.driver();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    // create calls host.prepare again, which clears the log but not the switch count. The new
    // stream's first switch is therefore index 1, and step(2) expects a total of 2.
    ASSERT_TRUE(create({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(2));
    // Frame 1 of the new stream's first block shows that its capture starts again from frame 0.
    EXPECT_EQ(host.inputsSeen(0, 1)[1], patternSample(0, 1));
}

// ---- two interfaces, and devices that refuse ---------------------------------------------------------

namespace
{

// u2, plugged after u1, comes first in the driver's tables (16 inputs, 12 playback channels each). Its
// unit name, "Doranth 2", begins the names of its channels; u1's is the default, "Doranth", which begins
// them too.
class TwoUnits : public Streaming
{
protected:
    // u2 is plugged after u1 with its own unit name. Its size and clock are set just as u1's are
    // in Streaming::SetUp.
    void SetUp() override
    {
        Streaming::SetUp();
        plug("u2", typicalCaps(), "Doranth 2");
        devsim("set u2 buffer-size " + std::to_string(kFrames));
        devsim("set u2 period-clock step");
    }

    // One period of both clocks; the unit whose event the driver waits on goes last.
    bool stepBoth(int expectedSwitches, const std::string& signalling)
    {
        // The signalling unit steps last, so the other unit's block for this period already exists
        // when the driver wakes.
        const std::string other = signalling == "u1" ? "u2" : "u1";
        if (bus.devsim("step " + other) != 0 || bus.devsim("step " + signalling) != 0)
        {
            ADD_FAILURE() << "devsim step: " << bus.err;
            return false;
        }
        return host.waitForSwitches(expectedSwitches);
    }
};

} // namespace

// With u2 driving the periods, u1's channels 0 and 5 appear as channels 16 and 21 and arrive one
// period late. u2's silent channel 0 reads zero throughout.
TEST_F(TwoUnits, TheSecondUnitsChannelsCarryTheirPatternAtTheNumbersAfterTheFirstUnits)
{
    devsim("set u2 capture silence");
    ASSERT_TRUE(prepare({in(0), in(16), in(21), out(0), out(12)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(stepBoth(n, "u2")) << "period " << n;
    // u2 drives the periods; u1's blocks come a period behind its own, silence before its first.
    for (int n = 0; n < 3; ++n)
        for (uint32_t k = 0; k < kFrames; ++k)
        {
            // For switch n, u1 carries frame (n - 1) * 32 + k. Example: switch 2, k = 0 is frame
            // 32, which gives patternSample(0, 32) = 0x00002000.
            const uint64_t frame = static_cast<uint64_t>(n - 1) * kFrames + k;
            ASSERT_EQ(host.inputsSeen(0, n)[k], 0) << n << "/" << k;
            ASSERT_EQ(host.inputsSeen(1, n)[k], n == 0 ? 0 : patternSample(0, frame)) << n << "/" << k;
            ASSERT_EQ(host.inputsSeen(2, n)[k], n == 0 ? 0 : patternSample(5, frame)) << n << "/" << k;
        }
    EXPECT_EQ(dumped("claimed", "u2"), "out 0 in 0");
    EXPECT_EQ(dumped("claimed", "u1"), "out 0 in 0,5");
}

// u1 starts at 64 frames, yet creating buffers brings it to 32. Once another driver object holds
// u1 at 64, a new request over both units is refused with ASE_InvalidMode.
TEST_F(TwoUnits, EveryUnitStreamsAtTheHostsSizeOrTheBuffersAreRefused)
{
    devsim("set u1 buffer-size 64"); // u2 gives the driver's size, 32
    ASSERT_TRUE(prepare({in(0), in(16)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int n = 1; n <= 2; ++n)
        ASSERT_TRUE(stepBoth(n, "u2"));
    for (uint32_t k = 0; k < kFrames; ++k)
        ASSERT_EQ(host.inputsSeen(1, 1)[k], patternSample(0, k)) << k;
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);

    // Another host streams u1 at 64; u2 stays at 32.
    devsim("set u2 buffer-size 64");
    IASIO* other = anotherDriver();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->init(nullptr), ASIOTrue);
    std::vector<ASIOBufferInfo> u1Only{in(16)};
    // The second object streams only u1's channel 16, at 64 frames.
    ASSERT_EQ(other->createBuffers(u1Only.data(), 1, 64, &host.callbacks), ASE_OK);
    devsim("set u2 buffer-size 32");
    std::vector<ASIOBufferInfo> both{in(0), in(16)};
    EXPECT_EQ(driver->createBuffers(both.data(), 2, kFrames, &host.callbacks), ASE_InvalidMode);
    EXPECT_TRUE(logged("ASIO Strellis: unit \"Doranth\" streams 64 samples a period and did not take 32"));
}

// Channel 16 is listed first, so u1's event drives the switches. The first period is made late on
// purpose, and every switch must report the position of the u1 block it hands over.
TEST_F(TwoUnits, EachSwitchCarriesThePositionOfItsBlockFromTheUnitThatDrivesThePeriods)
{
    host.timeInfo = true;
    driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    // u1's channel first: u1's event drives the switches.
    ASSERT_TRUE(create({in(16), in(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    // The first period is late: two of each unit complete while the thread waits for its look at u2 (no
    // period came for a while).
    devsim("fault u2 dc:3 hold");
    ASSERT_TRUE(testsupport::waitUntil([&] { return dumped("fault", "u2") == "dc:3 hold holding 1"; }));
    host.stepping();
    devsim("step u2 2");
    devsim("step u1 2");
    devsim("fault u2 clear");
    ASSERT_TRUE(host.waitForSwitches(1));
    ASSERT_TRUE(stepBoth(2, "u1"));
    ASSERT_TRUE(stepBoth(3, "u1"));
    ASSERT_EQ(driver->stop(), ASE_OK);
    ASSERT_EQ(host.switches(), 3);
    for (int n = 0; n < 3; ++n)
    {
        // Example: switch 0 hands u1's block at position 32, so its first u1 sample is
        // patternSample(0, 32). Its first u2 sample is patternSample(0, 0).
        const uint64_t position = static_cast<uint64_t>(n + 1) * kFrames; // u1's blocks 2, 3 and 4
        EXPECT_EQ(host.at(n).position, position) << n;
        EXPECT_EQ(host.at(n).asked, position) << n;
        EXPECT_NE(host.at(n).time, 0u) << n;
        EXPECT_EQ(host.inputsSeen(0, n)[0], patternSample(0, position)) << n;
        EXPECT_EQ(host.inputsSeen(1, n)[0], patternSample(0, position - kFrames))
            << n << ": u2's a block behind";
    }
}

// u2 drives the periods while u1's steps are placed at different points around them. u1's inputs
// must still arrive a fixed period behind, and its looped-back output three switches late.
TEST_F(TwoUnits, TheOtherUnitsBlocksComeInOrderAPeriodBehindWhicheverUnitsPeriodComesFirst)
{
    devsim("set u1 capture loopback:1");
    ASSERT_TRUE(prepare({in(0), in(16), out(12)})); // u2 drives; u1's output comes back to its input
    int32_t inputLatency = 0;
    int32_t outputLatency = 0;
    ASSERT_EQ(driver->getLatencies(&inputLatency, &outputLatency), ASE_OK);
    // u1's blocks and outputs may come two periods after u2's.
    EXPECT_EQ(inputLatency, static_cast<int32_t>(3 * kFrames + 128));
    EXPECT_EQ(outputLatency, static_cast<int32_t>(3 * kFrames + 128));
    host.outputValue = [](int, int period, uint32_t frame)
    { return 0x40000000u | static_cast<uint32_t>(period) << 16 | frame << 8; };
    ASSERT_EQ(driver->start(), ASE_OK);
    // u1's periods per period of u2: before u2's, after u2's switch, two before, none.
    const int u1Steps[][2] = {{1, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {2, 0}, {0, 0}, {0, 1}, {1, 0}, {1, 0}};
    for (int n = 1; n <= 10; ++n)
    {
        host.stepping();
        if (u1Steps[n - 1][0] > 0)
            devsim("step u1 " + std::to_string(u1Steps[n - 1][0]));
        devsim("step u2");
        ASSERT_TRUE(host.waitForSwitches(n)) << "period " << n;
        if (u1Steps[n - 1][1] > 0)
            devsim("step u1");
    }
    ASSERT_EQ(driver->stop(), ASE_OK);
    // Switch n hands u1's block n - 1, which holds what the host wrote for u1 three switches before.
    for (int n = 0; n < 10; ++n)
        for (uint32_t k = 0; k < kFrames; ++k)
        {
            // Record 0, u2's channel 0, carries frame n * 32 + k. For example, switch 1 at k = 0
            // carries frame 32.
            ASSERT_EQ(host.inputsSeen(0, n)[k], patternSample(0, static_cast<uint64_t>(n) * kFrames + k))
                << n << "/" << k;
            const int32_t heard =
                n < 3 ? 0 : static_cast<int32_t>(host.outputValue(2, n - 3, k) & 0xFFFFFF00u);
            ASSERT_EQ(host.inputsSeen(1, n)[k], heard) << n << "/" << k;
        }
}

// u1 stops stepping while u2 goes on. Switch 2 hands u1's last block, and the next period brings a
// reset request instead of a switch.
TEST_F(TwoUnits, AUnitOutOfStepAsksTheHostForAResetInsteadOfAStaleBlock)
{
    ASSERT_TRUE(prepare({in(0), in(16)})); // u2 drives
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(stepBoth(1, "u2"));
    // u1's periods stop: its last block is handed, and the switch that would need the next is not made.
    host.stepping();
    devsim("step u2");
    ASSERT_TRUE(host.waitForSwitches(2));
    host.stepping();
    devsim("step u2");
    ASSERT_TRUE(host.waitForResets(1));
    EXPECT_TRUE(
        logged("ASIO Strellis: unit \"Doranth\" is out of step with the unit that drives the periods"));
    EXPECT_EQ(host.switches(), 2);
    // The host starts again, as hosts answer; now u1 runs three periods ahead of its place.
    ASSERT_EQ(driver->stop(), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(stepBoth(3, "u2"));
    // After the restart, u1 is stepped three periods ahead of u2. This also leads to a reset
    // instead of switch 4, so the count stays at 3.
    host.stepping();
    devsim("step u1 3");
    devsim("step u2");
    ASSERT_TRUE(host.waitForResets(2));
    EXPECT_EQ(host.switches(), 3);
}

// A rate set on u1 from its console after init is replaced with the driver's rate by
// createBuffers. With the rate lock set, the request is refused and the unit keeps its rate.
TEST_F(TwoUnits, CreateBuffersBringsEveryUnitItStreamsToTheDriversRateUnlessTheRateIsLocked)
{
    driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    uint32_t reply[16];
    ASSERT_TRUE(driverControl(0, 16, 96000, 0, reply)); // u1's console, after init
    ASSERT_TRUE(create({in(0), in(16)}));
    EXPECT_EQ(driverInfoWord(2, 0), 48000u);
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    ASSERT_TRUE(driverControl(0, 16, 44100, 0, reply));
    ASSERT_TRUE(driverControl(0, 10, 0xFFFFFFFF, 1, reply)); // the rate lock
    std::vector<ASIOBufferInfo> records{in(0), in(16)};
    // The lock leaves u1 at 44100, so the request is refused and the log names both rates.
    EXPECT_EQ(driver->createBuffers(records.data(), 2, kFrames, &host.callbacks), ASE_InvalidMode);
    EXPECT_TRUE(logged("ASIO Strellis: unit \"Doranth\" runs 44100 Hz and did not take 48000"));
    EXPECT_EQ(driverInfoWord(2, 0), 44100u);
}

// Changing the rate on u1, which does not drive the periods, gives a reset request and no
// sampleRateDidChange call. The driver keeps reporting 48000.
TEST_F(TwoUnits, ARateSetOnAUnitThatDoesNotDriveThePeriodsAsksForAResetAndIsNeverTheDriversRate)
{
    ASSERT_TRUE(prepare({in(0), in(16)})); // u2 drives
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(stepBoth(1, "u2"));
    uint32_t reply[16];
    ASSERT_TRUE(driverControl(0, 16, 96000, 0, reply)); // u1's console
    // No period comes meanwhile: the wait that times out looks at the units.
    ASSERT_TRUE(host.waitForResets(1));
    EXPECT_TRUE(
        logged("ASIO Strellis: unit \"Doranth\" runs 96000 Hz, the unit that drives the periods 48000"));
    EXPECT_EQ(host.rateChanges(), 0);
    double rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
}

// When u1 refuses to start, start fails without leaving a thread or a running u2, and the units
// stay prepared. A later stop refused by u2 still stops u1.
TEST_F(TwoUnits, ARefusedStartLeavesThemPreparedWithoutAThreadAndARefusedStopStopsTheOthers)
{
    ASSERT_TRUE(prepare({in(0), in(16)}));
    const int threadsBefore = tasksListed();
    devsim("fault u1 dc:5 fail");
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    EXPECT_TRUE(threadsBackTo(threadsBefore)) << "no streaming thread is left";
    EXPECT_NE(dumped("streaming client", "u2").find("running 0"), std::string::npos);
    EXPECT_EQ(driver->stop(), ASE_NotPresent) << "not running";

    ASSERT_EQ(driver->start(), ASE_OK) << "still prepared";
    ASSERT_TRUE(stepBoth(1, "u2"));
    // The injected fault hits only u2's stop. u1 must still show "running 0" afterwards.
    devsim("fault u2 dc:6 fail");
    EXPECT_EQ(driver->stop(), ASE_NotPresent);
    EXPECT_NE(dumped("streaming client", "u1").find("running 0"), std::string::npos);
}

// Only u1's channels are used. Unplugging u2 during the stream must not cause a reset, and the
// driver must keep checking u1 between periods.
TEST_F(TwoUnits, AUnitTheStreamDoesNotUseMayBePulledOut)
{
    ASSERT_TRUE(prepare({in(16), out(12)})); // u1's channels
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    clearTrace();
    devsim("unplug u2");
    // Between periods the driver asks the units it streams from whether they are still there.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !trace(" u1 DC 3 ").empty(); }));
    ASSERT_TRUE(step(2));
    EXPECT_EQ(host.resetRequests(), 0);
    EXPECT_EQ(driver->stop(), ASE_OK);
}

// u1 is unplugged while u2's periods go on. One more switch is made, from u1's last block, and the
// next period brings one reset request instead of a switch.
TEST_F(TwoUnits, AUnitPulledOutWhileAnotherUnitsPeriodsGoOnIsMissedAtItsFirstMissingBlock)
{
    ASSERT_TRUE(prepare({in(0), in(16)})); // u2's event drives the switches
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(stepBoth(1, "u2"));
    devsim("unplug u1");
    // The next switch hands u1's last block; the one after has none of u1 to hand and is not made.
    host.stepping();
    ASSERT_EQ(bus.devsim("step u2"), 0) << bus.err;
    ASSERT_TRUE(host.waitForSwitches(2));
    host.stepping();
    ASSERT_EQ(bus.devsim("step u2"), 0) << bus.err;
    ASSERT_TRUE(host.waitForResets(1));
    EXPECT_EQ(driver->stop(), ASE_NotPresent);
    EXPECT_EQ(host.switches(), 2) << "no switch after the request";
    EXPECT_EQ(host.resetRequests(), 1);
}

TEST_F(TwoUnits, TheHostToolEndsAsUnpluggedOnlyWhenAUnitItStreamsFromGoes)
{
    IASIO* const loaded = loadAndInit();
    ASSERT_NE(loaded, nullptr);
    const std::string first = interfacePath(0);
    const std::string second = interfacePath(1);
    asiohost::StreamOptions options; // channels 0 and 1 each way: u2's
    options.switches = 1000;
    // `run` joins the host thread before returning. `error` is passed by reference so each call
    // can be inspected separately.
    const auto run = [&](const std::function<void()>& meanwhile, std::string& error)
    {
        std::string summary;
        int status = -1;
        std::thread hostThread([&] { status = asiohost::runStream(*loaded, options, summary, error); });
        EXPECT_TRUE(testsupport::waitUntil([&] { return bus.devsim("step u2") == 0; })) << bus.err;
        meanwhile();
        hostThread.join();
        return status;
    };
    std::string error;
    // The other unit pulled (its name, "Doranth", begins the names of u2's channels but is not theirs):
    // the run goes on, and ends as a healthy one once the switches stay away.
    EXPECT_EQ(run(
                  [&]
                  {
                      devsim("unplug u1");
                      devsim("step u2 2");
                  },
                  error),
              0)
        << error;
    devsim("plug u1");
    error.clear();
    EXPECT_EQ(run(
                  [&]
                  {
                      devsim("unplug u1");
                      devsim("step u2 2");
                      devsim("unplug u2");
                  },
                  error),
              1);
    EXPECT_NE(error.find("unplugged while streaming"), std::string::npos) << error;
    EXPECT_NE(error.find(second), std::string::npos) << error;
    // Only the path of the unit that was streamed from, the second interface, may appear in the
    // error.
    EXPECT_EQ(error.find(first), std::string::npos) << error;
}

// A request refused on u1 must close the streaming already opened on u2 and leave nothing
// prepared. The same request then succeeds on the still-initialised driver.
TEST_F(TwoUnits, ARefusedOpenFreesWhatWasBuiltAndLeavesTheDriverInitialised)
{
    driver = loadAndInit();
    ASSERT_NE(driver, nullptr);
    devsim("fault u1 dc:1 fail");
    std::vector<ASIOBufferInfo> records{in(0), in(16)};
    EXPECT_EQ(driver->createBuffers(records.data(), 2, kFrames, &host.callbacks), ASE_NotPresent);
    EXPECT_EQ(dumped("streaming client", "u2").rfind("none", 0), 0u) << "the first unit's streaming closed";
    EXPECT_EQ(driver->start(), ASE_NotPresent) << "nothing prepared";
    EXPECT_EQ(driver->createBuffers(records.data(), 2, kFrames, &host.callbacks), ASE_OK);
}

// ---- scheduling --------------------------------------------------------------------------------------

namespace
{

class Scheduling : public Streaming
{
protected:
    void SetUp() override
    {
        Streaming::SetUp();
        // RTLD_LOCAL keeps the modules' symbols out of the global namespace. They are reached only
        // through dlsym.
        avrt = ::dlopen(FAKE_AVRT_PATH, RTLD_NOW | RTLD_LOCAL);
        dwmapi = ::dlopen(FAKE_DWMAPI_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(avrt, nullptr) << ::dlerror();
        ASSERT_NE(dwmapi, nullptr) << ::dlerror();
        for (void* module : {avrt, dwmapi})
            reinterpret_cast<void (*)()>(::dlsym(module, "fakeModuleClear"))();
    }
    void TearDown() override
    {
        // The driver is stopped and disposed before the modules are closed.
        Streaming::TearDown();
        ::dlclose(avrt);
        ::dlclose(dwmapi);
    }

    static std::string calls(void* module)
    {
        using Log = const char* (*)();
        auto log = reinterpret_cast<Log>(::dlsym(module, "fakeModuleLog"));
        // A module without the log symbol gives "<no log>", which no expected string matches.
        return log != nullptr ? log() : "<no log>";
    }

    // The values are written before runOnce loads the driver. Each is a 4-byte DWORD, and the rate
    // is fixed at 48000 in every case.
    void settings(uint32_t mmcss, uint32_t dwm)
    {
        platform::HKEY k = nullptr;
        ASSERT_EQ(platform::regCreateKey(platform::HKEY_CURRENT_USER, "Software\\Varnel\\ASIO Strellis", &k),
                  0);
        const uint32_t rate = 48000;
        platform::regSetValue(k, "Sample rate", platform::REG_DWORD, &rate, 4);
        platform::regSetValue(k, "Use MMCSS", platform::REG_DWORD, &mmcss, 4);
        platform::regSetValue(k, "Lower DWM priority", platform::REG_DWORD, &dwm, 4);
        platform::regCloseKey(k);
    }

    // One start, one period and a stop.
    void runOnce()
    {
        // The ASSERTs return only from runOnce, so a test goes on to compare the call logs even
        // after a failure here.
        ASSERT_TRUE(prepare({in(0), out(0)}));
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(step(1));
        ASSERT_EQ(driver->stop(), ASE_OK);
    }

    void* avrt = nullptr;
    void* dwmapi = nullptr;
};

} // namespace

TEST_F(Scheduling, BothSwitchesOnRegisterTheThreadAndLowerTheWindowManagerForTheRun)
{
    settings(1, 1);
    runOnce();
    // With both switches on, the thread is registered and its priority raised for the run, then
    // reverted. The window manager's setting is turned off and back on around it.
    EXPECT_EQ(calls(avrt), "AvSetMmThreadCharacteristicsA(Pro Audio,0);AvSetMmThreadPriority(task,2);"
                           "AvRevertMmThreadCharacteristics(task);");
    EXPECT_EQ(calls(dwmapi), "DwmEnableMMCSS(0);DwmEnableMMCSS(1);");
}

TEST_F(Scheduling, SwitchesOffLeaveBothModulesUntouched)
{
    settings(0, 0);
    runOnce();
    EXPECT_EQ(calls(avrt), "");
    EXPECT_EQ(calls(dwmapi), "");
}

TEST_F(Scheduling, OnlyTheWindowManagerSwitchOnCallsOnlyIt)
{
    settings(0, 1);
    runOnce();
    EXPECT_EQ(calls(avrt), "");
    EXPECT_EQ(calls(dwmapi), "DwmEnableMMCSS(0);DwmEnableMMCSS(1);");
}

TEST_F(Streaming, WithoutTheModulesInTheProcessTheThreadRunsAllTheSame)
{
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(step(1));
    ASSERT_TRUE(step(2));
}

TEST(StreamingThread, AFailedWaitIsLoggedWithTheErrorNumberAndTheSystemsText)
{
    platform::DebugCapture capture;
    // The event is never created, so waiting on it fails, and errno is left at EBADF.
    platform::Event never; // not made: waiting on it fails as on a closed handle
    ASSERT_EQ(never.wait(0), platform::Event::Failed);
    logLastError("WaitForSingleObject");
    // The log line must give the function name, the error number and the system's text for it.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"WaitForSingleObject failed with error " + std::to_string(EBADF) +
                                        ": " + std::strerror(EBADF)}));
}

// ---- the statistics, read by another process during a real-time run ----------------------------------

TEST_F(Streaming, TheStatisticsGrowWhileARealTimeRunGoesOn)
{
    // The clock runs in real time here, so the statistics are read in a separate devsim process
    // while the stream runs.
    devsim("set u1 period-clock real");
    ASSERT_TRUE(prepare({in(0), out(0)}));
    ASSERT_EQ(driver->start(), ASE_OK);
    auto readStatistics = [&]()
    {
        const std::string command = std::string(DEVSIM_PATH) + " dump u1";
        std::string text;
        if (FILE* p = ::popen(command.c_str(), "r"))
        {
            char line[512];
            while (std::fgets(line, sizeof line, p) != nullptr)
                text += line;
            ::pclose(p);
        }
        std::istringstream lines(text);
        std::vector<uint64_t> values;
        // Only lines starting with "statistics " count. Every word in them that starts with a
        // digit is taken as a value, in order.
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("statistics ", 0) == 0)
            {
                std::istringstream words(l);
                for (std::string w; words >> w;)
                    if (!w.empty() && std::isdigit(static_cast<unsigned char>(w[0])))
                        values.push_back(std::stoull(w));
            }
        return values;
    };
    // Playback and record counts, then the averages and maxima of the four times: the counts go on
    // growing while the run goes on, however fast it goes.
    std::vector<uint64_t> first;
    ASSERT_TRUE(testsupport::waitUntil(
        [&]
        {
            first = readStatistics();
            // Ten values are expected: two counts, then eight timing values. The first read must
            // already show more than 10.
            return first.size() == 10 && first[0] > 10;
        }));
    std::vector<uint64_t> second;
    ASSERT_TRUE(testsupport::waitUntil(
        [&]
        {
            second = readStatistics();
            // Both counts must have grown past the first read.
            return second.size() == 10 && second[0] > first[0] && second[1] > first[1];
        }));
    // Following the messages, index 7 is the wake-up maximum and index 9 the host maximum. Both
    // must be nonzero after a real run.
    EXPECT_GT(second[2 + 5], 0u) << "wake-up maximum";
    EXPECT_GT(second[2 + 7], 0u) << "host maximum";
    // A real-time run this long must have made at least 11 switches.
    EXPECT_TRUE(host.waitForSwitches(11));
}
