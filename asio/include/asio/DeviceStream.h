#pragma once

// The streaming object of one kept interface: it holds the device open, owns the host's double buffers for
// the interface's channels, knows which are registered for copying, moves samples between them and the
// kernel driver's frames in the block shared with it, and names the channels.

#include "asio/DeviceAccess.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace asiodrv
{

// Offsets of the fields of the block shared with the kernel driver that this driver uses.
namespace shared
{
inline constexpr size_t kCompletedBuffers = 0; // u32, raised by the kernel driver each period
inline constexpr size_t kTimeBeforeInput = 8;  // i64, written before the input copy
inline constexpr size_t kTimeAfterOutput = 40; // i64, written after the output copy
inline constexpr size_t kPlaybackTable = 56;   // u64, address of the playback frame-pointer table
inline constexpr size_t kPlaybackFrames = 76;  // u32, playback frames per period
inline constexpr size_t kPlaybackIndex = 80;   // i32, first table entry of the period; < 0 = not running
inline constexpr size_t kCaptureTable = 344;   // u64, address of the capture frame-pointer table
inline constexpr size_t kCaptureTime = 352;    // i64, capture time stamp
inline constexpr size_t kCaptureFrames = 364;  // u32, capture frames per period
inline constexpr size_t kCaptureIndex = 368;   // i32, first table entry of the period; < 0 = not running
inline constexpr size_t kMinimumSize = 376;
} // namespace shared

class DeviceStream
{
public:
    // Largest buffer size (samples per half) a block is made for; anything larger is refused as absurd.
    static constexpr uint32_t kMaxBufferSize = 1u << 16;

    // Opens the device (it stays open for the object's life), takes the channel counts (at most 64 each)
    // and builds the channel maps.
    explicit DeviceStream(vhw* device);
    ~DeviceStream();
    DeviceStream(const DeviceStream&) = delete;
    DeviceStream& operator=(const DeviceStream&) = delete;

    vhw* device() const { return device_; }
    int outputCount() const { return outputCount_; }
    int inputCount() const { return inputCount_; }

    void setBufferSize(uint32_t samples) { bufferSize_ = samples; }
    uint32_t bufferSize() const { return bufferSize_; }

    // One zeroed block of (outputs + inputs) double buffers of the stored size; false when the size is
    // absurd or memory is short.
    bool allocateBuffers();
    void freeBuffers();

    // Channel k's double buffer (two halves of bufferSize samples), or null. An output is registered for
    // copying only when asked (its claim succeeded); an input always is.
    int32_t* outputBuffer(int k, bool registerForCopy);
    int32_t* inputBuffer(int k);

    // The block shared with the kernel driver while streaming is open (null closes), and the frames each
    // of its rings holds (the entries of each frame-pointer table; 0 when not told).
    void setSharedBlock(void* block, uint32_t ringFrames = 0);
    void* sharedBlock() const { return shared_; }
    bool isStreamingOpen() const { return shared_ != nullptr; }

    // Read from the shared block while streaming is open: the kernel driver's completed-period count
    // (raised after each period's frames and time stamp are in place) and whether both directions run
    // `samples` frames a period.
    uint32_t completedCount() const;
    bool streamsAt(uint32_t samples) const;

    // The unit's newest period as one view: its completed count with the first capture and playback
    // entries and the capture time stamp of that same period, read again when the count moved meanwhile.
    // The kernel driver moves the entries before it raises the count, so an entry may still be a period
    // ahead of the count it is read with (captureEntry and playbackEntry tell). Entries are -1 before the
    // first period of a start.
    struct Period
    {
        uint32_t count = 0;
        int32_t capture = -1;
        int32_t playback = -1;
        int64_t time = 0;
    };
    Period newestPeriod() const;
    // The periods each ring holds (0 when unknown).
    uint32_t ringPeriods() const;
    // The first capture (playback) entry of the run's period `period` (1 for the first after the start),
    // given the newest period done and the entry seen with it (newestPeriod); -1 when there is none. The
    // block of a period is found from its count, not from the entry seen, which may be the next period's.
    int32_t captureEntry(int64_t period, int64_t done, int32_t seen) const;
    int32_t playbackEntry(int64_t period, int64_t done, int32_t seen) const;

    // The copies of one period: capture frames from table entry `entry` on into the host's samples from
    // sampleOffset (half × buffer size) on, and the host's samples of a half to the playback frames from
    // the entry last set with setOutputEntry (the streaming thread sets it at each switch, outputReady's
    // thread copies). A negative entry copies nothing. They take no lock and allocate nothing.
    void readInputs(uint32_t sampleOffset, int32_t entry);
    void setOutputEntry(int32_t entry) { outputEntry_.store(entry, std::memory_order_release); }
    void writeOutputs(uint32_t sampleOffset);

    // Marks both frame indexes as not running (no copy until the kernel driver's first period) and
    // forgets the output entry.
    void markNotRunning();
    // Zeroes both halves of every registered buffer, and the registered outputs' slots of every playback
    // frame of the ring (what a run does not write before its first period plays silence, not what an
    // earlier run left).
    void clearRegisteredBuffers();

    // The streaming thread's look at the unit (GetDriverInfo, its answer kept in the device object). One
    // that gets no answer is logged with the number of such looks in a row; the unit is gone once its
    // interface is no longer listed or lostAfter looks in a row went unanswered. One failed request (a bus
    // reset, a clock re-lock) is not yet a unit pulled out: a unit whose handle is dead for good fails
    // every look, and a unit pulled out is no longer listed.
    enum class Look
    {
        Answered,
        Missed,
        Gone
    };
    Look look(uint32_t lostAfter);
    bool lastLookAnswered() const { return missedLooks_ == 0; }
    void restartLooks() { missedLooks_ = 0; }

    // Marks both frame indexes as not running, then starts the device streaming.
    bool start();
    bool stop();

    // Closes the device and frees the buffers.
    void release();

    // "Analog in 1", "ADAT B in 2", "S/PDIF out 1", "Playback 3"; while the driver keeps two or more
    // units, the unit's name comes first (asiodrv::channelName).
    void channelName(int ownUnits, char* text, size_t size, bool isInput, int channel) const;

private:
    void rebuildCopyLists();
    size_t blockSamples() const
    {
        return static_cast<size_t>(outputCount_ + inputCount_) * blockBufferSize_ * 2;
    }

    vhw* device_;
    int outputCount_ = 0;
    int inputCount_ = 0;
    std::unique_ptr<int32_t[]> block_;
    int32_t* outputRegs_[kMaxChannels] = {};
    int32_t* inputRegs_[kMaxChannels] = {};
    // The registered channels for the copy loops: runs of consecutive channels, and the slots of a frame
    // they reach (the highest channel + 1).
    struct ChannelRun
    {
        int first;
        int count;
    };
    ChannelRun outputRuns_[kMaxChannels] = {};
    int outputRunCount_ = 0;
    size_t outputSlots_ = 0;
    ChannelRun inputRuns_[kMaxChannels] = {};
    int inputRunCount_ = 0;
    size_t inputSlots_ = 0;
    uint8_t* shared_ = nullptr;
    uint32_t bufferSize_ = 0;
    uint32_t blockBufferSize_ = 0;
    ChannelMaps maps_;
    bool released_ = false;
    uint32_t ringFrames_ = 0;
    std::atomic<int32_t> outputEntry_{-1};
    // The streaming thread's own, and the starting thread's before the thread starts.
    uint32_t missedLooks_ = 0;
};

} // namespace asiodrv
