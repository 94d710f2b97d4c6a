// The streaming object's copies against a shared block built here, the channel maps, and the device
// object's own rules.

#include "AsioTestSupport.h"
#include "WaitUntil.h"
#include "asio/DeviceStream.h"

#include <chrono>
#include <future>
#include <random>
#include <thread>

using namespace asiodrv;
using asiotest::CapsBytes;
using asiotest::DriverFixture;
using asiotest::FakeSharedBlock;
using asiotest::typicalCaps;

namespace
{

// The slot bytes in memory order.
std::vector<uint8_t> slotBytes(uint32_t slot)
{
    // Copies the word as it lies in memory, so the tests check byte order whatever the host's
    // endianness.
    uint8_t b[4];
    std::memcpy(b, &slot, 4);
    return {b[0], b[1], b[2], b[3]};
}

// The inverse of slotBytes: builds a word from four bytes in memory order.
uint32_t slotFromBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    const uint8_t b[4] = {b0, b1, b2, b3};
    uint32_t slot;
    std::memcpy(&slot, b, 4);
    return slot;
}

// What a frame slot must hold for a host sample: its upper three bytes, most significant first, after a
// zero byte; written out byte by byte rather than with the driver's shift and swap.
uint32_t expectedSlot(int32_t sample)
{
    // For example, 0x12345678 gives the bytes 00 12 34 56. The low byte 0x78 is dropped.
    const auto u = static_cast<uint32_t>(sample);
    return slotFromBytes(0, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                         static_cast<uint8_t>(u >> 8));
}

// What a host sample must be for a captured slot: its last three bytes in memory order are the sample,
// most significant first; the first byte is junk.
int32_t expectedSample(uint32_t slot)
{
    // For example, the bytes 7F AB CD EF give 0xABCDEF00. The junk byte 7F is dropped and the low
    // byte is left clear.
    const std::vector<uint8_t> b = slotBytes(slot);
    return static_cast<int32_t>(static_cast<uint32_t>(b[1]) << 24 | static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[3]) << 8);
}

// A device object and stream set up as the driver would, against a shared block the test fills and
// reads directly.
class Stream : public DriverFixture
{
protected:
    // Frames per half. Each host buffer holds two halves, 16 frames, and the copies take offset 0
    // or kBufferSize.
    static constexpr uint32_t kBufferSize = 8;

    // One interface with four analog outputs and four analog inputs, its device object and its stream
    // with every channel registered.
    void SetUp() override
    {
        DriverFixture::SetUp();
        plug("u1", typicalCaps().channels(4, 4).outputGroups({{0, 4}}).inputGroups({{0, 4}}));
        device = std::make_unique<vhw>(interfacePath(0));
        ASSERT_TRUE(device->isValid()) << device->lastError();
        // The order matters: the size is set before allocateBuffers, buffers are registered after
        // it, and the shared block is attached last.
        stream = std::make_unique<DeviceStream>(device.get());
        stream->setBufferSize(kBufferSize);
        ASSERT_TRUE(stream->allocateBuffers());
        for (int k = 0; k < 4; ++k)
        {
            // true marks each output as claimed, so all four are copied to the device.
            outputs[k] = stream->outputBuffer(k, true);
            inputs[k] = stream->inputBuffer(k);
        }
        stream->setSharedBlock(shared.block());
    }

    void TearDown() override
    {
        // The stream goes first because it holds a raw pointer to the device.
        stream.reset();
        device.reset();
        DriverFixture::TearDown();
    }

    // 64 frame entries of 4 slots each, matching the four channels.
    FakeSharedBlock shared{64, 4};
    std::unique_ptr<vhw> device;
    std::unique_ptr<DeviceStream> stream;
    int32_t* outputs[4] = {};
    int32_t* inputs[4] = {};
};

} // namespace

TEST_F(Stream, AnOutputSampleReachesItsSlotAsItsUpperThreeBytesBigEndian)
{
    outputs[2][0] = 0x12345678;
    // Points the playback entries at frame entry 0 for one period of 8 frames.
    shared.setPlayback(0, kBufferSize);
    stream->setOutputEntry(0);
    stream->writeOutputs(0);
    EXPECT_EQ(slotBytes(shared.playbackFrame(0)[2]), (std::vector<uint8_t>{0x00, 0x12, 0x34, 0x56}));
}

TEST_F(Stream, ACapturedSlotBecomesAHostSampleWithItsLowByteClear)
{
    shared.captureFrame(0)[1] = slotFromBytes(0x7F, 0xAB, 0xCD, 0xEF);
    shared.setCapture(0, kBufferSize);
    stream->readInputs(0, 0);
    EXPECT_EQ(static_cast<uint32_t>(inputs[1][0]), 0xABCDEF00u);
}

TEST_F(Stream, BothCopiesAreExactForEveryChannelFrameAndHalf)
{
    std::mt19937 random(1234);
    std::vector<int32_t> before(2 * kBufferSize);
    for (uint32_t half = 0; half < 2; ++half)
    {
        const uint32_t offset = half * kBufferSize;
        // Half 0 starts at table entry 5 and half 1 at entry 25, so both are off the block's
        // start.
        const int32_t index = 5 + static_cast<int32_t>(half) * 20; // the period's first table entry
        for (int k = 0; k < 4; ++k)
            for (uint32_t j = 0; j < 2 * kBufferSize; ++j)
                outputs[k][j] = static_cast<int32_t>(random());
        for (uint32_t e = 0; e < 64; ++e)
            for (int k = 0; k < 4; ++k)
                shared.captureFrame(e)[k] = random();
        shared.setPlayback(index, kBufferSize);
        shared.setCapture(index, kBufferSize);
        // Keeps input 3 from before the copy, so the test can check that the untouched half keeps
        // its samples.
        before.assign(inputs[3], inputs[3] + 2 * kBufferSize);
        stream->setOutputEntry(index);
        stream->writeOutputs(offset);
        stream->readInputs(offset, index);
        for (int k = 0; k < 4; ++k)
        {
            for (uint32_t j = 0; j < kBufferSize; ++j)
            {
                ASSERT_EQ(shared.playbackFrame(index + j)[k], expectedSlot(outputs[k][offset + j]))
                    << "output " << k << " frame " << j << " half " << half;
                ASSERT_EQ(inputs[k][offset + j], expectedSample(shared.captureFrame(index + j)[k]))
                    << "input " << k << " frame " << j << " half " << half;
            }
        }
        // The other half of the host buffer is left alone.
        const uint32_t other = kBufferSize - offset;
        for (uint32_t j = 0; j < kBufferSize; ++j)
            ASSERT_EQ(inputs[3][other + j], before[other + j]);
    }
}

TEST_F(DriverFixture, CopiesAreExactWhereverTheFramesLieAndWhicheverOutputsAreRegistered)
{
    // 19 channels each way, a period of 37 frames; outputs 3 and 11 were refused.
    constexpr int kChannels = 19;
    constexpr uint32_t kFrames = 37;
    plug("u1", typicalCaps()
                   .channels(kChannels, kChannels)
                   .outputGroups({{0, kChannels}})
                   .inputGroups({{0, kChannels}}));
    vhw device(interfacePath(0));
    DeviceStream stream(&device);
    stream.setBufferSize(kFrames);
    ASSERT_TRUE(stream.allocateBuffers());
    int32_t* outputs[kChannels];
    int32_t* inputs[kChannels];
    for (int k = 0; k < kChannels; ++k)
    {
        // Outputs 3 and 11 are registered as unclaimed and must not reach the block.
        outputs[k] = stream.outputBuffer(k, k != 3 && k != 11);
        inputs[k] = stream.inputBuffer(k);
    }
    // The period's frames: 16 in a row, 5 elsewhere in a row, then 16 going backwards.
    FakeSharedBlock shared{128, 24};
    // Frames 0–15 map to entries 40–55, frames 16–20 to 100–104, and frames 21–36 run down from
    // 127 to 112.
    auto frameOf = [](uint32_t j) { return j < 16 ? 40 + j : j < 21 ? 100 + (j - 16) : 127 - (j - 21); };
    for (uint32_t j = 0; j < kFrames; ++j)
        shared.pointEntry(40 + j, frameOf(j));
    std::mt19937 random(99);
    for (int k = 0; k < kChannels; ++k)
        for (uint32_t j = 0; j < 2 * kFrames; ++j)
            outputs[k][j] = static_cast<int32_t>(random());
    for (uint32_t f = 0; f < 128; ++f)
        for (uint32_t k = 0; k < 24; ++k)
        {
            shared.captureFrame(f)[k] = random();
            // The marker shows any playback slot the copy did not write.
            shared.playbackFrame(f)[k] = 0xDEADBEEF;
        }
    stream.setSharedBlock(shared.block());
    shared.setPlayback(40, kFrames);
    shared.setCapture(40, kFrames);
    stream.setOutputEntry(40);
    // Offset 37 is the second half of the host buffers.
    stream.writeOutputs(kFrames);
    stream.readInputs(kFrames, 40);
    for (uint32_t j = 0; j < kFrames; ++j)
    {
        const uint32_t f = frameOf(j);
        for (int k = 0; k < 24; ++k)
        {
            // Only the registered channels below 19 may change. Every other slot keeps the marker.
            const bool copied = k < kChannels && k != 3 && k != 11;
            ASSERT_EQ(shared.playbackFrame(f)[k], copied ? expectedSlot(outputs[k][kFrames + j]) : 0xDEADBEEF)
                << "output " << k << " frame " << j;
        }
        for (int k = 0; k < kChannels; ++k)
            ASSERT_EQ(inputs[k][kFrames + j], expectedSample(shared.captureFrame(f)[k]))
                << "input " << k << " frame " << j;
    }
}

TEST_F(Stream, BeforeTheFirstPeriodNothingIsCopiedButTheInputStampIsTaken)
{
    // Writes 7 at both offsets so the test can see start overwrite them.
    shared.put<int32_t>(80, 7);
    shared.put<int32_t>(368, 7);
    stream->setOutputEntry(7);
    stream->start(); // marks both indexes as not running, whatever the kernel driver answers
    EXPECT_EQ(shared.get<int32_t>(80), -1);
    EXPECT_EQ(shared.get<int32_t>(368), -1);

    // Frame counts are set but both indexes stay -1, so neither copy moves a sample.
    shared.put<uint32_t>(76, kBufferSize);
    shared.put<uint32_t>(364, kBufferSize);
    outputs[0][0] = 0x7FFFFFFF;
    shared.captureFrame(0)[0] = 0x00FFFFFF;
    shared.captureFrame(7)[0] = 0x00FFFFFF;
    stream->writeOutputs(0);
    // -1 as the entry means no period has started yet.
    stream->readInputs(0, -1);
    EXPECT_EQ(shared.playbackFrame(0)[0], 0u);
    EXPECT_EQ(inputs[0][0], 0);
    // Offset 8 holds the stamp taken before the input copy. It is written even though nothing was
    // copied.
    EXPECT_NE(shared.get<int64_t>(8), 0) << "the stamp before the input copy is written";
    EXPECT_EQ(shared.get<int64_t>(40), 0) << "no output copy, no stamp after it";
}

TEST_F(Stream, APeriodsBlockIsFoundFromItsCountThoughTheEntriesMovedAheadOfIt)
{
    // Four periods of 8 frames make a 32-entry ring.
    stream->setSharedBlock(shared.block(), 4 * kBufferSize); // a ring of four periods
    shared.setCapture(2 * kBufferSize, kBufferSize);         // period 3's entries are in place,
    shared.put<uint32_t>(0, 2);                              // its count is not raised yet
    const DeviceStream::Period seen = stream->newestPeriod();
    // The capture entries already stand at 16, yet period 2's block is reported at entry 8, found
    // from the count.
    EXPECT_EQ(stream->captureEntry(2, seen.count, seen.capture), static_cast<int32_t>(kBufferSize));
    // Period 5 is three periods of 8 past entry 8. That is 32, which wraps the ring back to 0.
    EXPECT_EQ(stream->captureEntry(5, seen.count, seen.capture), 0) << "around the ring";
    // Period 0 comes before the first period, so it has no block and gives -1.
    EXPECT_EQ(stream->captureEntry(0, seen.count, seen.capture), -1) << "before the start";
    // Period 3 is one period past count 2, so it sits at entry 5 + 8 = 13.
    EXPECT_EQ(stream->captureEntry(3, 2, 5), 13) << "a ring laid out otherwise is followed from what is seen";
}

TEST_F(Stream, AnOutputWhoseClaimWasRefusedNeverReachesTheDevice)
{
    // Freeing and reallocating drops the fixture's registrations, so each output is claimed or
    // refused anew.
    stream->freeBuffers();
    ASSERT_TRUE(stream->allocateBuffers());
    int32_t* refused = stream->outputBuffer(1, false);
    int32_t* claimed = stream->outputBuffer(2, true);
    ASSERT_NE(refused, nullptr);
    refused[0] = 0x11111100;
    claimed[0] = 0x22222200;
    shared.playbackFrame(0)[1] = 0xDEADBEEF;
    shared.setPlayback(0, kBufferSize);
    stream->setOutputEntry(0);
    stream->writeOutputs(0);
    EXPECT_EQ(shared.playbackFrame(0)[1], 0xDEADBEEFu);
    EXPECT_EQ(shared.playbackFrame(0)[2], expectedSlot(0x22222200));
}

TEST_F(Stream, APeriodLongerThanTheBufferIsCopiedOnlyUpToTheBuffersEnd)
{
    for (uint32_t e = 0; e < 64; ++e)
        shared.playbackFrame(e)[0] = 0xA5A5A5A5;
    for (uint32_t j = 0; j < 2 * kBufferSize; ++j)
        outputs[0][j] = 0x01020300;
    // A period of 24 frames is longer than the 8-frame half that starts at offset 8.
    shared.setPlayback(0, 3 * kBufferSize);
    shared.setCapture(0, 3 * kBufferSize);
    stream->setOutputEntry(0);
    stream->writeOutputs(kBufferSize);
    stream->readInputs(kBufferSize, 0);
    // Only the first 8 entries, up to the host buffer's end, are written. Entries 8 to 23 keep the
    // marker.
    for (uint32_t e = 0; e < 3 * kBufferSize; ++e)
        EXPECT_EQ(shared.playbackFrame(e)[0], e < kBufferSize ? expectedSlot(0x01020300) : 0xA5A5A5A5u) << e;
}

TEST_F(Stream, BufferBlocksOfNoOrAbsurdSizeAreRefused)
{
    stream->setBufferSize(0);
    // Sizes of 0 and of kMaxBufferSize + 1 are refused. After a failed allocation, outputBuffer
    // returns null.
    EXPECT_FALSE(stream->allocateBuffers());
    stream->setBufferSize(DeviceStream::kMaxBufferSize + 1);
    EXPECT_FALSE(stream->allocateBuffers());
    EXPECT_EQ(stream->outputBuffer(0, true), nullptr);
    stream->setBufferSize(DeviceStream::kMaxBufferSize);
    EXPECT_TRUE(stream->allocateBuffers());
    // The device has four channels, so numbers 0 to 3 are valid and 4 and -1 give null.
    EXPECT_EQ(stream->outputBuffer(4, true), nullptr) << "channel numbers end at the device's count";
    EXPECT_EQ(stream->inputBuffer(-1), nullptr);
}

TEST_F(Stream, WithOneOwnUnitNamesCarryNoUniqueName)
{
    char name[32];
    stream->channelName(1, name, sizeof name, true, 0);
    EXPECT_STREQ(name, "Analog in 1");
    stream->channelName(2, name, sizeof name, false, 3);
    // With no unique name given, the unit's name is "Doranth" and is put in front of the output's
    // name.
    EXPECT_STREQ(name, "Doranth Analog out 4") << "no unique name was given";
    stream->channelName(2, name, 16, false, 3);
    // With a 16-byte buffer, the unit's name is shortened so the whole channel name still fits.
    EXPECT_STREQ(name, "Do Analog out 4");
    stream->channelName(2, name, 10, false, 3);
    // With a 10-byte buffer there is no room for the unit's name at all, and the channel name
    // itself is cut to 9 characters plus the terminator.
    EXPECT_STREQ(name, "Analog ou") << "no room for the unit's name";
}

TEST(ChannelMaps, GroupsBeyondSixtyFourChannelsAndBeyondEightGroupsAreDropped)
{
    HwInfoCaps caps{};
    // Four input groups of 24 channels each: 0–23, 24–47, 48–71 and 72–95. The maps stop at
    // channel 64.
    CapsBytes record = typicalCaps().inputGroups({{0, 24}, {2, 24}, {2, 24}, {1, 24}});
    std::memcpy(&caps, record.bytes.data(), HwInfoCaps::kRegistryBytes);
    caps.buildChannelMaps();
    ChannelMaps maps;
    maps.build(caps);
    EXPECT_EQ(maps.inputMapGroup(47), 1);
    EXPECT_EQ(maps.inputMapGroup(63), 2);
    // Channel 63 is channel 15 of the group that starts at 48. Channel 64 and the whole fourth
    // group are dropped.
    EXPECT_EQ(maps.inputMapIndex(63), 15);
    EXPECT_EQ(maps.inputMapGroup(64), -1);
    char name[32];
    maps.inputGroupName(2, name, sizeof name);
    EXPECT_STREQ(name, "ADAT B");

    // A count of 20 output groups reads only the eight the table holds (the next bytes are the input count).
    record.word(104, 20);
    // Fills all eight two-byte group entries so that each output group is one channel. Group 7
    // then maps channel 7, and channel 8 has no group.
    for (int g = 0; g < 8; ++g)
    {
        record.bytes[108 + 2 * g] = 0;
        record.bytes[109 + 2 * g] = 1;
    }
    std::memcpy(&caps, record.bytes.data(), HwInfoCaps::kRegistryBytes);
    caps.buildChannelMaps();
    maps.build(caps);
    EXPECT_EQ(maps.outputMapGroup(7), 7);
    EXPECT_EQ(maps.outputMapGroup(8), -1);
}

TEST(ChannelMaps, GroupTypesGiveTheirNamesInEachDirection)
{
    HwInfoCaps caps{};
    const CapsBytes record = typicalCaps()
                                 .outputGroups({{0, 1}, {1, 1}, {5, 1}, {6, 1}, {9, 1}})
                                 .inputGroups({{0, 1}, {1, 1}, {5, 1}, {6, 1}, {9, 1}});
    std::memcpy(&caps, record.bytes.data(), HwInfoCaps::kRegistryBytes);
    caps.buildChannelMaps();
    ChannelMaps maps;
    maps.build(caps);
    // Some group types are named differently in each direction, and unknown types fall back to
    // "Output" or "Input".
    const char* outputs[] = {"Analog", "S/PDIF", "Headphones", "I2S", "Output"};
    const char* inputs[] = {"Analog", "S/PDIF", "Input", "I2S", "Input"};
    char name[32];
    for (int g = 0; g < 5; ++g)
    {
        maps.outputGroupName(g, name, sizeof name);
        EXPECT_STREQ(name, outputs[g]);
        maps.inputGroupName(g, name, sizeof name);
        EXPECT_STREQ(name, inputs[g]);
    }
}

namespace
{

// Gives the device-object tests their own name over the driver fixture, with nothing added.
class Device : public DriverFixture
{
};

} // namespace

TEST_F(Device, AMissingOrEmptyUniqueNameIsDoranthAndAGivenOneIsKeptUpToFiftyOneCharacters)
{
    plug("u1", typicalCaps());
    plug("u2", typicalCaps(), std::string(51, 'x'));
    plug("u3", typicalCaps(), std::string(52, 'y'));
    // u4's record is written to a file so devsim can plug it in with an empty unique name.
    ASSERT_TRUE(typicalCaps().writeTo(bus.dir + "/u4.caps"));
    devsim("plug u4 --caps " + bus.dir + "/u4.caps --empty-unique-name");
    EXPECT_STREQ(vhw(interfacePath(0)).uniqueName(), "Doranth");
    EXPECT_EQ(std::string(vhw(interfacePath(1)).uniqueName()), std::string(51, 'x'));
    EXPECT_STREQ(vhw(interfacePath(2)).uniqueName(), "Doranth") << "longer than the buffer";
    EXPECT_STREQ(vhw(interfacePath(3)).uniqueName(), "Doranth") << "empty";
}

TEST_F(Device, ARecordWithTooManyMetersCannotMakeThePolledReplyOverrunItsBlock)
{
    // Meter words large enough that an unchecked reply size would exceed the polled block. The
    // size is expected to be capped at kPolledBlockSize.
    plug("u1", typicalCaps().word(96, 1000).word(100, 0xFFFFFFF0));
    vhw device(interfacePath(0));
    EXPECT_EQ(device.polledSize(), vhw::kPolledBlockSize);
    ASSERT_TRUE(device.open());
    EXPECT_NE(device.readPolled(), nullptr);
    device.close();
}

TEST_F(Device, DriverInformationIsReadWhileATransactionHoldsTheDevice)
{
    plug("u1", typicalCaps());
    vhw device(interfacePath(0));
    ASSERT_TRUE(device.open());
    // The transaction waits in the kernel driver, with the device mutex held, until the hold is cleared.
    devsim("fault u1 vdc:3/0 hold");
    // setClock waits in the kernel driver with the device mutex held until the hold is cleared.
    std::thread transaction([&] { EXPECT_TRUE(device.setClock(-1, 48000)); });
    const bool held =
        testsupport::waitUntil([&] { return bus.dumped("u1", "fault") == "vdc:3/0 hold holding 1"; });
    // A read that waited for the device mutex would wait for the hold, which only ends after it.
    bool returned = false;
    bool read = false;
    if (held)
    {
        // The read runs on its own thread, so a hang shows as a timeout instead of blocking the
        // test.
        auto reading = std::async(std::launch::async, [&] { return device.readDriverInfo(); });
        returned =
            reading.wait_for(std::chrono::milliseconds(testsupport::kHangMs)) == std::future_status::ready;
        // Clears the hold before get, so a read that is waiting on the mutex can finish.
        devsim("fault u1 clear");
        read = reading.get();
    }
    // Cleared again for the case where the hold was never seen, so the transaction thread can end.
    devsim("fault u1 clear");
    // Joined before any ASSERT can return, since a joinable std::thread that is destroyed ends the
    // process.
    transaction.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(returned) << "GetDriverInfo waits for the device mutex";
    EXPECT_TRUE(read);
    device.close();
}

TEST_F(Device, WithoutStreamingSupportOpeningStreamingFailsAndLeavesNoEvent)
{
    plug("u1", typicalCaps());
    vhw device(interfacePath(0));
    ASSERT_TRUE(device.open());
    // Makes the DC 1 request fail, so opening streaming finds no support. No event may be left
    // behind.
    devsim("fault u1 dc:1 status:1 1");
    EXPECT_EQ(device.openStreaming(), nullptr);
    EXPECT_EQ(device.streamingEvent(), nullptr);
    device.close();
}
