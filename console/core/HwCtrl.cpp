/*
 * Implements the control list and the shared result and dirty-channel logic of device-bound
 * controls. Every control sits in its window's singly linked list, newest first. Results from the
 * hardware thread are routed one way: zero posts a repaint to the message thread, a negative
 * result pauses and queues the request again, and a positive one is only logged. Banked controls
 * track the channels still to send in a 64-bit mask. The mask and the change counts are read and
 * written under the hardware thread's queue lock, so a read can be checked against them.
 */
#include "console/core/HwCtrl.h"

#include "platform/Debug.h"
#include "platform/Time.h"

#include <algorithm>

namespace console
{
namespace
{

// Pause on the hardware thread before a "try again" request is queued once more; it delays every
// other queued control too.
constexpr int kRetryPauseMs = 60;

} // namespace

void HwCtrlList::registerControl(HwCtrl& control)
{
    // Push at the head: constant time, which gives the list its newest-first order.
    control.listNext_ = head_;
    head_ = &control;
}

void HwCtrlList::unregisterControl(HwCtrl& control)
{
    // Walking the address of each link lets the head and inner nodes be unlinked by the same
    // assignment; a control not found leaves the list unchanged.
    for (HwCtrl** link = &head_; *link != nullptr; link = &(*link)->listNext_)
    {
        if (*link == &control)
        {
            *link = control.listNext_;
            control.listNext_ = nullptr;
            return;
        }
    }
}

HwCtrl::HwCtrl(HwCtrlList& list) : thread_(list.getHwThread()), list_(list)
{
    list.registerControl(*this);
}

HwCtrl::~HwCtrl()
{
    list_.unregisterControl(*this);
}

// Default: no image bits, so awaitsUnit asks the state about an empty set.
ConsoleState::ImageBits HwCtrl::sentBits(int) const
{
    return {};
}

bool HwCtrl::awaitsUnit(int channel) const
{
    return thread_.getState().awaitsUnit(sentBits(channel));
}

uint32_t HwCtrl::getChangeCount() const
{
    std::lock_guard<std::mutex> lock(thread_.getQueueLock());
    return setsQueued_;
}

bool HwCtrl::mayRead(int, uint32_t& changeCount) const
{
    std::lock_guard<std::mutex> lock(thread_.getQueueLock());
    if (setQueued_)
        return false;
    changeCount = setsQueued_;
    return true;
}

void HwCtrl::ResultNotifier::post(juce::Component* component)
{
    target_.store(component);
    triggerAsyncUpdate();
}

void HwCtrl::ResultNotifier::handleAsyncUpdate()
{
    // Only the latest posted component is kept, and several posts before this runs give a single
    // call.
    if (juce::Component* component = target_.load())
        component->handleCommandMessage(0);
}

void HwCtrl::handleGetResult(int rval, juce::Component* component)
{
    if (rval == 0)
    {
        if (component != nullptr)
            notifier_.post(component);
        return;
    }
    if (rval < 0)
    {
        platform::debugPrintf("Console - get rval is %d - sleeping", rval);
        platform::sleepMs(kRetryPauseMs);
        thread_.queueGet(*this);
        return;
    }
    platform::debugPrintf("Console - hard error for get - rval %d", rval);
}

void HwCtrl::handleSetResult(int rval)
{
    if (rval == 0)
        return;
    if (rval < 0)
    {
        platform::debugPrintf("Console - set rval is %d - sleeping", rval);
        platform::sleepMs(kRetryPauseMs);
        thread_.requeueSet(*this);
        return;
    }
    platform::debugPrintf("Console - hard error for set - rval %d", rval);
}

void HwCtrlBanked::markDirty(int channel)
{
    // The mask has 64 bits, so channels outside 0 to 63 are ignored without counting a change.
    if (channel < 0 || channel >= 64)
        return;
    std::lock_guard<std::mutex> lock(getHwThread().getQueueLock());
    dirty_ |= uint64_t(1) << channel;
    ++changes_;
}

void HwCtrlBanked::markDirtyRange(int first, int end, int step)
{
    if (step <= 0)
        return;
    // A negative first is clamped to 0 before stepping: first -3, end 5, step 2 marks channels 0,
    // 2 and 4.
    for (int channel = std::max(first, 0); channel < end && channel < 64; channel += step)
        markDirty(channel);
}

int HwCtrlBanked::nextDirty()
{
    std::lock_guard<std::mutex> lock(getHwThread().getQueueLock());
    if (dirty_ == 0)
        return -1;
    // The count of trailing zeros finds the lowest set bit, and dirty_ & (dirty_ - 1) clears it.
    // For example, a mask of 0b1010 returns 1 and leaves 0b1000.
    const int channel = __builtin_ctzll(dirty_);
    dirty_ &= dirty_ - 1;
    return channel;
}

uint64_t HwCtrlBanked::getDirtyMask() const
{
    std::lock_guard<std::mutex> lock(getHwThread().getQueueLock());
    return dirty_;
}

uint32_t HwCtrlBanked::getChangeCount() const
{
    std::lock_guard<std::mutex> lock(getHwThread().getQueueLock());
    return changes_;
}

bool HwCtrlBanked::mayRead(int channel, uint32_t& changeCount) const
{
    std::lock_guard<std::mutex> lock(getHwThread().getQueueLock());
    if (channel >= 0 && channel < 64 && (dirty_ >> channel & 1) != 0)
        return false;
    changeCount = changes_;
    return true;
}

void HwCtrlBanked::handleBankedSetResult(int channel, int rval)
{
    // The channel must be dirty again before the retry is queued, or the retry would find nothing to
    // send.
    if (rval < 0)
        markDirty(channel);
    handleSetResult(rval);
    // The remaining dirty channels are queued whatever the result was, so a positive error on one
    // channel does not stop the others.
    if (getDirtyMask() != 0)
        getHwThread().requeueSet(*this);
}

} // namespace console
