#pragma once

// The rules that span the units one driver object streams as one device: one buffer size and one sample
// rate on every unit it streams, the unit whose period signal drives the buffer switches, and every other
// unit's blocks handed in order and in step with the driving unit's.
//
// In step: the units' periods arrive a fraction of a period apart, in either order, and each unit's
// completed count goes on by one a period. At the first switch of a start every other unit's newest block
// less one is paired with the driving unit's newest, and that relation holds for the whole run: at the
// driving unit's period n, another unit hands its block n + k and takes the host's output for its period
// n + k + 2, k fixed at that first switch. Its periods may fall anywhere within one of the driving unit's
// and the margin of one period covers either order, so its inputs reach the host, and its outputs the
// converters, up to kLatencyPeriods later than the driving unit's (the latencies the driver reports count
// them). A ring of four periods leaves the block handed from zero to two periods behind the unit's newest
// and the output's period from zero to two ahead of it; a unit outside that (its count stopped, it runs
// another rate, it fell a ring behind) is out of step, and no block of it is handed.

#include "asio/DeviceStream.h"
#include "asio/DriverTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace asiodrv
{

class UnitGroup
{
public:
    using Streams = std::vector<std::unique_ptr<DeviceStream>>;

    // The periods another unit's block lies behind its newest at the first switch, and the periods its
    // inputs and outputs may come later than the driving unit's.
    static constexpr int32_t kMarginPeriods = 1;
    static constexpr uint32_t kLatencyPeriods = 2 * kMarginPeriods;
    // The looks at a unit that got no answer in a row after which it is lost.
    static constexpr uint32_t kLostAfterMissedLooks = 3;

    // The driver's kept units, which outlive the group.
    explicit UnitGroup(const Streams& kept) : kept_(kept) {}
    UnitGroup(const UnitGroup&) = delete;
    UnitGroup& operator=(const UnitGroup&) = delete;

    // ---- one size and one rate (host threads) ----

    // The unit whose buffer size and rate are the driver's: the driving unit while buffers are prepared,
    // otherwise the first kept unit no other client streams on (the first kept unit when all are held).
    // Null without kept units.
    DeviceStream* reference() const;
    // Before their streaming opens, every unit in `units` is brought to the size and the rate: a unit at
    // another size is set (the kernel driver refuses while another client streams on it), one at another
    // rate is set unless its rate is locked or another client streams on it. A unit that does not take
    // them answers InvalidMode with a debug line naming it; NotPresent when one does not answer.
    Result bringTo(const std::vector<DeviceStream*>& units, uint32_t size, uint32_t rate) const;
    // Every kept unit to the rate, or none: InvalidMode when a unit at another rate is another client's,
    // HWMalfunction when one refuses, after the units already set were put back (NoMemory when memory for
    // their rates is short). The rate watched while
    // streaming moves with it, so the host's own change is no news to the streaming thread.
    Result setRate(uint32_t rate);

    // ---- the streamed units ----

    // createBuffers, once streaming opened: the kept units with open streaming, the driving unit first.
    // False when memory is short.
    bool form(DeviceStream* driving);
    void disband() { members_.clear(); }
    DeviceStream* driving() const { return members_.empty() ? nullptr : members_[0].stream; }
    size_t size() const { return members_.size(); }

    // start, before any unit starts: the counts runs are measured from (the kernel driver's counts go on
    // across stop and start), and the rate watched from now on.
    void restart(uint32_t rate);

    // ---- the streaming thread ----

    // What a signal brought: no new period of the driving unit, one to serve (the driving unit's periods
    // since start, past its count's 32-bit wrap, and the capture time stamp of its block), or a unit out of
    // step.
    struct Step
    {
        enum Kind
        {
            None,
            Served,
            OutOfStep
        } kind = None;
        uint64_t periods = 0;
        int64_t time = 0;
        DeviceStream* unit = nullptr;
    };
    // Finds each member's block and output period for the driving unit's newest period. Only a period
    // served sets the output entries and counts as served.
    Step takePeriod();
    // The copies of the period taken: every member's block into the half at sampleOffset; and (outputReady's
    // thread) the host's half to every member's output period.
    void readInputs(uint32_t sampleOffset) const;
    void writeOutputs(uint32_t sampleOffset) const;

    // The looks at the members while streaming: one GetDriverInfo each. A member that does not answer is
    // logged and is gone once its interface is no longer listed or kLostAfterMissedLooks looks in a row
    // went unanswered. The rates answered are judged unless setRate is sending one meanwhile: a driving
    // unit's rate other than the one watched becomes the one watched (changedTo), and a member whose
    // rate differs from the driving unit's is named (mismatched).
    struct Looked
    {
        DeviceStream* gone = nullptr;
        uint32_t changedTo = 0;
        DeviceStream* mismatched = nullptr;
    };
    Looked lookAtMembers();

private:
    struct Member
    {
        DeviceStream* stream = nullptr;
        uint32_t startCount = 0;  // its completed count before the start
        int64_t offset = 0;       // its block at the driving unit's period n is n + offset
        int32_t inputEntry = -1;  // the block of the period taken (-1: none, the host keeps silence)
        int32_t outputEntry = -1; // where the host's half of the period taken goes
    };

    const Streams& kept_;
    // Between form and disband; the driving unit first. Written by host threads while no streaming thread
    // runs; the streaming thread's own while one does (outputReady only reads the units).
    std::vector<Member> members_;
    uint32_t servedCount_ = 0;
    uint64_t servedPeriods_ = 0;
    bool firstSwitch_ = true;
    // The driving unit's rate the looks compare with; setRate holds the lock while it sends, and a look
    // that finds it taken judges no rate.
    std::mutex rateMutex_;
    uint32_t watchedRate_ = 0; // guarded by rateMutex_
};

} // namespace asiodrv
