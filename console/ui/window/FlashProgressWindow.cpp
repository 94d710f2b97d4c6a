/*
 * Shows the progress of a flash write in a small box of its own on the desktop. The setters take
 * the title, status and description from any thread under one lock, and the progress through an
 * atomic; paint draws from copies of them. signalFinished posts a message that marks the work
 * finished and ends the modal loop, so runUntilFinished runs that loop only when the end has not
 * been seen yet, and then hides the box. installFirmwareProgressWindow registers a factory for
 * uncentred boxes that carry the warning line.
 */
#include "console/ui/window/FlashProgressWindow.h"

#include "console/ui/window/ModalBoxes.h"

namespace console
{
namespace
{

constexpr int kWidth = 350;
constexpr int kHeight = 180;

} // namespace

FlashProgressWindow::FlashProgressWindow(juce::Component* centreOn, bool warning)
{
    setSize(kWidth, kHeight);
    // Centres on the given component. For example, one at x 100 with width 800 puts the left edge
    // at 100 + 400 - 175 = 325.
    if (centreOn != nullptr)
        setTopLeftPosition(centreOn->getX() + centreOn->getWidth() / 2 - kWidth / 2,
                           centreOn->getY() + centreOn->getHeight() / 2 - kHeight / 2);
    else
        centreWithSize(kWidth, kHeight);

    if (warning)
    {
        warning_ =
            std::make_unique<juce::Label>("warning", "Please do not turn off or disconnect your hardware.");
        warning_->setBounds(35, 40, 280, 20);
        warning_->setJustificationType(juce::Justification::centred);
        warning_->setColour(juce::Label::textColourId, findColour(juce::AlertWindow::textColourId));
        addAndMakeVisible(*warning_);
    }

    setOpaque(true);
    setVisible(true);
    addToDesktop(juce::ComponentPeer::windowHasDropShadow);
    toFront(true);
    startTimer(30);
}

FlashProgressWindow::~FlashProgressWindow()
{
    stopTimer();
    // A finish that was signalled but not yet delivered is dropped.
    cancelPendingUpdate();
}

void FlashProgressWindow::setTitle(const juce::String& text)
{
    std::lock_guard<std::mutex> lock(textLock_);
    title_ = text;
}

void FlashProgressWindow::setStatus(const juce::String& text)
{
    std::lock_guard<std::mutex> lock(textLock_);
    status_ = text;
}

void FlashProgressWindow::setDescription(const juce::String& text)
{
    std::lock_guard<std::mutex> lock(textLock_);
    description_ = text;
}

juce::String FlashProgressWindow::getTitle() const
{
    std::lock_guard<std::mutex> lock(textLock_);
    return title_;
}

juce::String FlashProgressWindow::getStatus() const
{
    std::lock_guard<std::mutex> lock(textLock_);
    return status_;
}

juce::String FlashProgressWindow::getDescription() const
{
    std::lock_guard<std::mutex> lock(textLock_);
    return description_;
}

void FlashProgressWindow::setProgress(float value)
{
    // A value is stored only when it exceeds the stored one by at least minimumStep_. A smaller
    // rise is ignored, and so is any fall while the step is not negative.
    if (value - progress_.load() >= minimumStep_.load())
        progress_.store(value);
}

void FlashProgressWindow::signalFinished()
{
    // Callable from any thread: the end is handled later on the message thread.
    triggerAsyncUpdate();
}

void FlashProgressWindow::handleAsyncUpdate()
{
    finished_ = true;
    // When the loop has not started yet, finished_ alone makes runUntilFinished skip it.
    if (isCurrentlyModal(false))
        exitModalState(0);
}

void FlashProgressWindow::runUntilFinished()
{
    // The end is delivered as a message, and messages are only dispatched inside the loop, so an
    // operation that ended before this point is seen here or in the loop's first dispatch.
    if (!finished_)
    {
        const ModalBoxUp up;
        runModalLoop();
    }
    setVisible(false);
}

void FlashProgressWindow::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // At the default width of 350, c is 280 and b is 35, the same span as the warning label.
    const int c = int(float(w) * 0.8f);
    const int b = (w - c) / 2;

    g.fillAll(findColour(juce::AlertWindow::backgroundColourId));
    g.setColour(findColour(juce::AlertWindow::outlineColourId));
    g.drawRect(1, 1, w - 2, h - 2, 1);

    // Copying under the lock keeps it held for no drawing call.
    juce::String title, status, description;
    {
        std::lock_guard<std::mutex> lock(textLock_);
        title = title_;
        status = status_;
        description = description_;
    }

    g.setFont(juce::Font(16.0f, juce::Font::bold));
    g.setColour(findColour(juce::AlertWindow::textColourId));
    g.drawFittedText(title, b, 15, c, 30, juce::Justification::centred, 1, 0.7f);

    const juce::Colour bar = findColour(juce::ProgressBar::foregroundColourId);
    g.setColour(bar);
    g.drawRect(b, 85, c, 22, 1);
    // The bar fills the inner width c - 2. At 350 wide and progress 0.5 that is 139 px, and it
    // never goes past 278.
    const float fill = juce::jlimit(0.0f, float(c - 2), float(c - 2) * progress_.load());
    if (fill > 0.0f)
        juce::LookAndFeel_V2::drawGlassLozenge(g, float(b + 1), 86.0f, fill, 20.0f, bar, 0.5f, 0.0f, true,
                                               true, true, true);

    g.setColour(findColour(juce::AlertWindow::textColourId));
    g.drawText(status, b, 85, c, 22, juce::Justification::centred, false);

    g.setFont(juce::Font(15.0f));
    g.drawFittedText(description, b, 125, c, 35, juce::Justification::centred, 1, 0.7f);
}

void installFirmwareProgressWindow()
{
    setFirmwareProgressFactory([] { return std::make_unique<FlashProgressWindow>(nullptr, true); });
}

} // namespace console
