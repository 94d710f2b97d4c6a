/*
 * Holds the audio buffers a host asked for, spread over several device streams. allocate sets
 * every stream to one buffer size, allocates its buffers and reserves room in the two
 * active-channel lists. claim then opens streaming on each channel's device the first time one of
 * its channels is asked for, claims the channel and returns two buffer halves for it. The first
 * stream opened this way supplies the clock stream and streaming event. allocate has to run before
 * claim, because claim appends records without allocating. The destructor undoes both.
 */
#include "asio/PreparedBuffers.h"

#include "platform/Debug.h"

namespace asiodrv
{

PreparedBuffers::PreparedBuffers(const Streams& streams, std::vector<ChannelEntry>& inputs,
                                 std::vector<ChannelEntry>& outputs, uint32_t bufferSize,
                                 const BufferRequest& request)
    : streams_(streams), inputs_(inputs), outputs_(outputs), bufferSize_(bufferSize), request_(request)
{
}

// Every input and output entry is reset, including any that claim never reached.
PreparedBuffers::~PreparedBuffers()
{
    for (ChannelEntry& e : outputs_)
        e.active = 0;
    for (ChannelEntry& e : inputs_)
        e.active = 0;
    // Streaming closes on each device's own file before its buffers go.
    for (const auto& s : streams_)
    {
        if (s->isStreamingOpen())
        {
            s->device()->closeStreaming();
            // The shared block is dropped only after closeStreaming, so the stream never keeps a
            // block its device has stopped using.
            s->setSharedBlock(nullptr);
        }
        // Buffers are freed for each stream, whether or not streaming was opened on it.
        s->freeBuffers();
    }
}

// Stops at the first stream that fails to allocate, and the buffers of earlier streams stay for
// the destructor to free. Afterwards it reserves room for request_.inputs input records and
// request_.outputs output records.
bool PreparedBuffers::allocate()
{
    for (const auto& s : streams_)
    {
        s->setBufferSize(bufferSize_);
        if (!s->allocateBuffers())
            return false;
    }
    return reserveRoom(activeInputs_, request_.inputs) && reserveRoom(activeOutputs_, request_.outputs);
}

// On any error it returns at once, leaving earlier infos filled in and their entries active. A
// claim that is neither Failed nor Taken still gets a buffer and becomes active, but its channel
// name is added to refused, one name per line.
Result PreparedBuffers::claim(ASIOBufferInfo* infos, int32_t count, int ownUnits, std::string& refused)
{
    for (int32_t i = 0; i < count; ++i)
    {
        ASIOBufferInfo& info = infos[i];
        const bool isInput = info.isInput != ASIOFalse;
        ChannelEntry& entry = isInput ? inputs_[info.channelNum] : outputs_[info.channelNum];
        DeviceStream* stream = entry.stream;
        vhw* device = stream->device();
        if (!stream->isStreamingOpen())
        {
            uint32_t ringFrames = 0;
            void* block = device->openStreaming(&ringFrames);
            if (block == nullptr)
                return Result::NotPresent;
            stream->setSharedBlock(block, ringFrames);
            // Counts the streams opened here. A stream that is already open is not counted again.
            ++openStreams_;
            // Only the first stream that opens supplies the clock stream and the streaming event.
            if (clockStream_ == nullptr)
            {
                clockStream_ = stream;
                streamingEvent_ = device->streamingEvent();
            }
            // The size was checked before streaming opened; another program may have changed it since.
            if (!stream->streamsAt(bufferSize_))
            {
                platform::debugPrintf("ASIO Strellis: unit \"%s\" streams another size than the %u samples "
                                      "announced",
                                      device->uniqueName(), bufferSize_);
                return Result::InvalidMode;
            }
        }
        const vhw::Claim claim = device->claimChannel(isInput, static_cast<uint32_t>(entry.channel));
        if (claim == vhw::Claim::Failed)
            return Result::NotPresent;
        const bool claimed = claim == vhw::Claim::Taken;
        if (!claimed)
        {
            char name[64];
            stream->channelName(ownUnits, name, sizeof name, isInput, entry.channel);
            refused += name;
            refused += "\n";
        }
        // The output buffer is told whether the claim was taken.
        int32_t* buffer =
            isInput ? stream->inputBuffer(entry.channel) : stream->outputBuffer(entry.channel, claimed);
        // The entry is marked active before the buffer is checked, so the destructor still resets
        // it when NoMemory is returned.
        entry.active = 1;
        // Room was made for every record: no allocation here.
        (isInput ? activeInputs_ : activeOutputs_).push_back(ChannelEntry{stream, entry.channel, 1});
        if (buffer == nullptr)
        {
            info.buffers[0] = info.buffers[1] = nullptr;
            return Result::NoMemory;
        }
        // Double buffering: with bufferSize_ 256, the second half starts 256 samples after the
        // first.
        info.buffers[0] = buffer;
        info.buffers[1] = buffer + bufferSize_;
    }
    return Result::Ok;
}

} // namespace asiodrv
