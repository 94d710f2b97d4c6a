// The cost of the driver's two sample copies per period (host buffers to the kernel driver's playback
// frames, capture frames to host buffers) for 64 outputs and 64 inputs, next to a plain memcpy of the
// same bytes. Runs against a private simulator bus with one 64 x 64 interface and a shared block built
// here, as the kernel driver lays it out.

#include "asio/DeviceStream.h"
#include "platform/DeviceInterfaces.h"
#include "sim/PrivateBus.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace
{

// Measures how long the streaming object's per-period output and input sample copies take for 64
// channels at 32, 64 and 256 frames, next to a plain memcpy of the same bytes. Each copy benchmark
// builds a Rig. The Rig plugs one simulated interface described by a capability file, allocates
// the stream's buffers, fills the outputs with a pattern, and hands the stream a shared block that
// points at tables of frame rows. If any setup step fails, the benchmark is skipped with an error
// instead of timed.
constexpr int kChannels = 64;
constexpr uint32_t kTableEntries = 1024;

// Writes a 32-bit value in host byte order at any byte offset; memcpy avoids unaligned or
// type-punned stores.
void putWord(uint8_t* bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

// One plugged 64-in, 64-out interface and its streaming object over a hand-built shared block.
struct Rig
{
    sim::PrivateBus bus;
    std::unique_ptr<asiodrv::vhw> device;
    std::unique_ptr<asiodrv::DeviceStream> stream;
    // Zeroed 4096 bytes, so every shared-block field not set below reads as zero.
    std::vector<uint64_t> block = std::vector<uint64_t>(512, 0);
    std::vector<uint32_t> playFrames = std::vector<uint32_t>(kTableEntries * kChannels, 0);
    std::vector<uint32_t> capFrames = std::vector<uint32_t>(kTableEntries * kChannels, 0x00563412);
    // Entry e will hold the address of frame row e, which is kChannels words wide in playFrames or
    // capFrames.
    std::vector<uint64_t> playTable = std::vector<uint64_t>(kTableEntries);
    std::vector<uint64_t> capTable = std::vector<uint64_t>(kTableEntries);
    // Stays false unless the constructor reaches its last line; the benchmarks check it before
    // timing.
    bool ok = false;

    explicit Rig(uint32_t frames)
    {
        // The capability record the simulator reads; only the listed offsets are set and every
        // other byte stays zero.
        uint8_t caps[260] = {};
        putWord(caps, 4, 0x3B71u << 8);
        putWord(caps, 84, 1);
        putWord(caps, 88, kChannels);
        putWord(caps, 92, kChannels);
        putWord(caps, 104, 1);
        caps[108] = 0;
        caps[109] = kChannels;
        putWord(caps, 124, 1);
        caps[128] = 0;
        caps[129] = kChannels;
        putWord(caps, 152, 192000);
        putWord(caps, 156, 44100);
        const std::string file = bus.dir + "/bench.caps";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(caps), sizeof caps);
        if (bus.devsim("plug bench --caps " + file) != 0)
            return;
        const platform::DeviceInterfaceSet set(formats::kDeviceInterfaceClass);
        // Setup continues only when exactly one interface exists; zero, or an extra one, aborts.
        if (set.size() != 1)
            return;
        device = std::make_unique<asiodrv::vhw>(set.path(0));
        stream = std::make_unique<asiodrv::DeviceStream>(device.get());
        stream->setBufferSize(frames);
        if (!stream->allocateBuffers())
            return;
        for (int k = 0; k < kChannels; ++k)
        {
            int32_t* out = stream->outputBuffer(k, true);
            int32_t* in = stream->inputBuffer(k);
            // Each channel buffer holds two halves of frames samples, so 64 frames gives 128
            // samples. The value depends on both j and k, so every sample differs across channels.
            for (uint32_t j = 0; j < 2 * frames; ++j)
            {
                out[j] = static_cast<int32_t>(0x12345678u * (j + 1) + static_cast<uint32_t>(k));
                in[j] = 0;
            }
        }
        for (uint32_t e = 0; e < kTableEntries; ++e)
        {
            playTable[e] = reinterpret_cast<uintptr_t>(&playFrames[e * kChannels]);
            capTable[e] = reinterpret_cast<uintptr_t>(&capFrames[e * kChannels]);
        }
        auto* b = reinterpret_cast<uint8_t*>(block.data());
        const uint64_t play = reinterpret_cast<uintptr_t>(playTable.data());
        const uint64_t cap = reinterpret_cast<uintptr_t>(capTable.data());
        std::memcpy(b + asiodrv::shared::kPlaybackTable, &play, sizeof play);
        std::memcpy(b + asiodrv::shared::kCaptureTable, &cap, sizeof cap);
        putWord(b, asiodrv::shared::kPlaybackFrames, frames);
        putWord(b, asiodrv::shared::kCaptureFrames, frames);
        // Capture index 256 is also passed to readInputs, and playback index 128 also goes to
        // setOutputEntry.
        putWord(b, asiodrv::shared::kPlaybackIndex, 128);
        putWord(b, asiodrv::shared::kCaptureIndex, 256);
        stream->setSharedBlock(b);
        stream->setOutputEntry(128);
        ok = true;
    }

    ~Rig()
    {
        // The stream holds the raw pointer from device.get(), so it is released first.
        stream.reset();
        device.reset();
    }
};

void OutputCopy(benchmark::State& state)
{
    const auto frames = static_cast<uint32_t>(state.range(0));
    Rig rig(frames);
    if (!rig.ok)
    {
        state.SkipWithError("no simulated interface");
        return;
    }
    // Toggles between 0 and 1, so successive iterations copy alternate halves; at 64 frames the
    // offsets go 0, 64, 0, and so on.
    uint32_t half = 0;
    for (auto _ : state)
    {
        rig.stream->writeOutputs(half * frames);
        half ^= 1;
        // Forces the copied memory to count as observed, so the compiler cannot drop the stores.
        benchmark::ClobberMemory();
    }
    // Four bytes per int32 sample, so 256 frames moves 256 × 64 × 4 = 65536 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames * kChannels * 4);
}

void InputCopy(benchmark::State& state)
{
    const auto frames = static_cast<uint32_t>(state.range(0));
    Rig rig(frames);
    if (!rig.ok)
    {
        state.SkipWithError("no simulated interface");
        return;
    }
    uint32_t half = 0;
    for (auto _ : state)
    {
        rig.stream->readInputs(half * frames, 256);
        half ^= 1;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frames * kChannels * 4);
}

// The floor: the same number of bytes moved by one memcpy.
void PlainMemcpy(benchmark::State& state)
{
    // The same per-iteration byte count as the copy benchmarks, so the rates compare directly.
    const auto bytes = static_cast<size_t>(state.range(0)) * kChannels * 4;
    std::vector<uint8_t> from(bytes, 0x5A);
    std::vector<uint8_t> to(bytes);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

} // namespace

// Each argument becomes state.range(0), the frame count per period.
BENCHMARK(OutputCopy)->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(InputCopy)->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(PlainMemcpy)->Arg(32)->Arg(64)->Arg(256);

BENCHMARK_MAIN();
