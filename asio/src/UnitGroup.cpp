#include "asio/UnitGroup.h"

#include "platform/Debug.h"

namespace asiodrv
{

// ---- one size and one rate ---------------------------------------------------------------------------

DeviceStream* UnitGroup::reference() const
{
    if (!members_.empty())
        return members_[0].stream;
    if (kept_.size() <= 1)
        return kept_.empty() ? nullptr : kept_[0].get();
    // A unit another client streams on keeps that client's size and rate: the driver's are those of a
    // unit it can stream itself.
    for (const auto& s : kept_)
        if (!s->device()->heldElsewhere())
            return s.get();
    return kept_[0].get();
}

Result UnitGroup::bringTo(const std::vector<DeviceStream*>& units, uint32_t size, uint32_t rate) const
{
    for (DeviceStream* s : units)
    {
        vhw* device = s->device();
        if (!device->readDriverInfo())
            return Result::NotPresent;
        const uint32_t streams = device->driverInfo().bufferSize;
        if (streams != size && !(device->setBufferSize(size) && device->readDriverInfo() &&
                                 device->driverInfo().bufferSize == size))
        {
            platform::debugPrintf(
                "ASIO Strellis: unit \"%s\" streams %u samples a period and did not take %u",
                device->uniqueName(), streams, size);
            return Result::InvalidMode;
        }
        const uint32_t runs = device->driverInfo().sampleRate;
        if (runs == rate)
            continue;
        // A locked rate stays, and so does the rate under another client's stream.
        if (!device->supportsSampleRate(rate) || device->heldElsewhere() ||
            !device->setClock(-1, static_cast<int32_t>(rate)) || !device->readDriverInfo() ||
            device->driverInfo().sampleRate != rate)
        {
            platform::debugPrintf("ASIO Strellis: unit \"%s\" runs %u Hz and did not take %u",
                                  device->uniqueName(), runs, rate);
            return Result::InvalidMode;
        }
    }
    return Result::Ok;
}

Result UnitGroup::setRate(uint32_t rate)
{
    std::lock_guard<std::mutex> lock(rateMutex_);
    // Each unit's rate before the change, to put back. Another client's stream keeps its rate: then no
    // unit is changed. The units this object streams on are its own.
    std::vector<uint32_t> before;
    if (!reserveRoom(before, kept_.size()))
        return Result::NoMemory;
    for (const auto& s : kept_)
    {
        vhw* device = s->device();
        const bool answered = device->readDriverInfo();
        before.push_back(device->driverInfo().sampleRate);
        if (!(answered && before.back() == rate) && !s->isStreamingOpen() && device->heldElsewhere())
            return Result::InvalidMode;
    }
    for (size_t i = 0; i < kept_.size(); ++i)
    {
        if (before[i] == rate || kept_[i]->device()->setClock(-1, static_cast<int32_t>(rate)))
            continue;
        for (size_t j = 0; j < i; ++j)
            if (before[j] != rate)
                kept_[j]->device()->setClock(-1, static_cast<int32_t>(before[j]));
        return Result::HWMalfunction;
    }
    watchedRate_ = rate;
    return Result::Ok;
}

// ---- the streamed units --------------------------------------------------------------------------------

bool UnitGroup::form(DeviceStream* driving)
{
    members_.clear();
    if (driving == nullptr)
        return true;
    if (!reserveRoom(members_, kept_.size()))
        return false;
    members_.push_back(Member{driving});
    for (const auto& s : kept_)
        if (s.get() != driving && s->isStreamingOpen())
            members_.push_back(Member{s.get()});
    return true;
}

void UnitGroup::restart(uint32_t rate)
{
    {
        std::lock_guard<std::mutex> lock(rateMutex_);
        watchedRate_ = rate;
    }
    for (Member& m : members_)
    {
        m.startCount = m.stream->completedCount();
        m.offset = 0;
        m.inputEntry = -1;
        m.outputEntry = -1;
        m.stream->restartLooks();
    }
    servedCount_ = members_.empty() ? 0 : members_[0].startCount;
    servedPeriods_ = 0;
    firstSwitch_ = true;
}

UnitGroup::Step UnitGroup::takePeriod()
{
    Step step;
    if (members_.empty())
        return step;
    Member& driving = members_[0];
    const DeviceStream::Period newest = driving.stream->newestPeriod();
    // A count already served is no new period: its signal came after the count was read for the switch
    // before.
    if (newest.count == servedCount_ || newest.capture < 0)
        return step;
    const uint64_t n = servedPeriods_ + (newest.count - servedCount_);
    // The driving unit's own count since start (the periods served may have passed its 32-bit wrap).
    const auto own = static_cast<int64_t>(static_cast<uint32_t>(newest.count - driving.startCount));
    driving.inputEntry = driving.stream->captureEntry(own, own, newest.capture);
    driving.outputEntry = driving.stream->playbackEntry(own, own, newest.playback);
    for (size_t i = 1; i < members_.size(); ++i)
    {
        Member& m = members_[i];
        const DeviceStream::Period seen = m.stream->newestPeriod();
        const int64_t done = static_cast<uint32_t>(seen.count - m.startCount); // its periods since start
        if (firstSwitch_)
            m.offset = done - static_cast<int64_t>(n) - kMarginPeriods;
        const int64_t block = static_cast<int64_t>(n) + m.offset;
        const int64_t behind = done - block;
        const int64_t ahead = 2 * kMarginPeriods - behind;
        // Of a ring of R periods the kernel driver's own are the one it fills next and, on output, the one it
        // plays: a block may lie up to R - 2 periods behind the unit's newest, an output period as far ahead.
        const int64_t room = static_cast<int64_t>(m.stream->ringPeriods()) - 2;
        if (behind < 0 || behind > room || ahead > room)
        {
            step.kind = Step::OutOfStep;
            step.unit = m.stream;
            return step;
        }
        // A block before the unit's first period is none: the host keeps the silence its buffers were
        // cleared to.
        m.inputEntry = m.stream->captureEntry(block, done, seen.capture);
        m.outputEntry = m.stream->playbackEntry(block + 2 * kMarginPeriods, done, seen.playback);
    }
    firstSwitch_ = false;
    servedCount_ = newest.count;
    servedPeriods_ = n;
    for (const Member& m : members_)
        m.stream->setOutputEntry(m.outputEntry);
    step.kind = Step::Served;
    step.periods = n;
    step.time = newest.time;
    return step;
}

void UnitGroup::readInputs(uint32_t sampleOffset) const
{
    for (const Member& m : members_)
        m.stream->readInputs(sampleOffset, m.inputEntry);
}

void UnitGroup::writeOutputs(uint32_t sampleOffset) const
{
    for (const Member& m : members_)
        m.stream->writeOutputs(sampleOffset);
}

UnitGroup::Looked UnitGroup::lookAtMembers()
{
    Looked looked;
    // The looks and their judgement are one: a rate setRate sent between them would be taken for news.
    std::unique_lock<std::mutex> lock(rateMutex_, std::try_to_lock);
    for (const Member& m : members_)
        if (m.stream->look(kLostAfterMissedLooks) == DeviceStream::Look::Gone)
        {
            looked.gone = m.stream;
            return looked;
        }
    if (!lock.owns_lock() || members_.empty())
        return looked;
    const auto answeredRate = [](const DeviceStream* s)
    { return s->lastLookAnswered() ? s->device()->driverInfo().sampleRate : 0; };
    const uint32_t driving = answeredRate(members_[0].stream);
    if (driving != 0 && driving != watchedRate_)
    {
        watchedRate_ = driving;
        looked.changedTo = driving;
    }
    for (size_t i = 1; i < members_.size() && looked.mismatched == nullptr; ++i)
    {
        const uint32_t rate = answeredRate(members_[i].stream);
        if (rate != 0 && rate != watchedRate_)
            looked.mismatched = members_[i].stream;
    }
    return looked;
}

} // namespace asiodrv
