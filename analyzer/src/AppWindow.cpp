/*
 * Keeps the analyzer window's position in the registry and maps the platform's message boxes onto
 * JUCE alert windows. The window opens the list's devices when built and closes them when
 * destroyed. restorePosition reads the saved place through the placement helper and moves the
 * window within its constrainer; the destructor saves the place and the frame again. The presenter
 * is a lambda handed to the platform layer, and it shows a box only on the message thread.
 */
#include "analyzer/AppWindow.h"

#include "analyzer/StatisticsPage.h"
#include "device/Text.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"

namespace analyzer
{

int readPositionValue(const char* name, int defaultValue)
{
    // The text starts as the default in decimal, so a key or value that cannot be read, or one
    // that is not REG_SZ, goes through the same getIntValue and gives the default.
    juce::String text(defaultValue);
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_CURRENT_USER, kSettingsKey, &key) == platform::ERROR_SUCCESS)
    {
        char data[64] = {};
        // One byte less than the buffer, so the last byte always stays zero whatever the value
        // holds.
        uint32_t size = sizeof data - 1;
        uint32_t type = 0;
        if (platform::regQueryValue(key, name, &type, data, &size) == platform::ERROR_SUCCESS &&
            type == platform::REG_SZ)
            text = device::textFromBytes(data, size);
        platform::regCloseKey(key);
    }
    return text.getIntValue();
}

void writePositionValue(const char* name, int value)
{
    platform::HKEY key = nullptr;
    if (platform::regCreateKey(platform::HKEY_CURRENT_USER, kSettingsKey, &key) != platform::ERROR_SUCCESS)
        return;
    const std::string text = std::to_string(value);
    // The size counts the terminating zero: -8 is written as "-8" plus its zero, 3 bytes.
    platform::regSetValue(key, name, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    platform::regCloseKey(key);
}

AppWindow::AppWindow(DeviceList& devices, int defaultX, int defaultY)
    : juce::DocumentWindow("Latenzor", juce::Colour(15, 15, 15),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      devices_(devices), defaultX_(defaultX), defaultY_(defaultY)
{
    // A device that cannot be opened stays in the list unopened; the window opens all the same.
    for (int i = 0; i < devices_.getCount(); ++i)
        if (device::vhw::Ptr d = devices_.getDevice(i))
            d->open();
    setTitleBarTextCentred(false);
    setOpaque(true);
    setUsingNativeTitleBar(true);
    // Set before the window is shown: a constrainer set later makes the framework replace the shown
    // window with a new one.
    constrainer_.setMinimumOnscreenAmounts(0x10000, 100, 100, 100);
    setConstrainer(&constrainer_);
    setContentOwned(new Content(devices_), true);
}

void AppWindow::restorePosition()
{
    const juce::Point<int> target =
        placement_.positionToAsk({readPositionValue("x", defaultX_), readPositionValue("y", defaultY_)},
                                 {readPositionValue("frame left", 0), readPositionValue("frame top", 0)});
    // setBoundsConstrained runs the target through constrainer_, so a place saved on a screen that
    // is gone is pulled back where it can be reached.
    placement_.place([&] { setBoundsConstrained(getBounds().withPosition(target)); });
}

AppWindow::~AppWindow()
{
    for (int i = 0; i < devices_.getCount(); ++i)
        if (device::vhw::Ptr d = devices_.getDevice(i))
            d->close();
    // The window's own position, and the frame the window manager put around it.
    writePositionValue("x", getX());
    writePositionValue("y", getY());
    const juce::Point<int> frame = placement_.frameToSave();
    writePositionValue("frame left", frame.x);
    writePositionValue("frame top", frame.y);
    // Deletes the owned page here, while the window and its members still exist.
    clearContentComponent();
}

void AppWindow::moved()
{
    juce::DocumentWindow::moved();
    placement_.windowMoved();
}

void AppWindow::broughtToFront()
{
    juce::DocumentWindow::broughtToFront();
    placement_.windowBroughtToFront();
}

void AppWindow::closeButtonPressed()
{
    // The window itself is not closed here; the application's quit request decides what happens.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void AppWindow::focusGained(juce::Component::FocusChangeType)
{
    if (juce::Component* page = getContentComponent())
        page->grabKeyboardFocus();
}

void installAlertWindowPresenter()
{
    platform::setMessageBoxPresenter(
        [](const std::string& title, const std::string& text, int type)
        {
            // Off the message thread no box can be shown, so the call answers OK without asking.
            if (!juce::MessageManager::existsAndIsCurrentThread())
                return platform::IDOK;
            const juce::String t = device::textFromBytes(title);
            const juce::String m = device::textFromBytes(text);
            // Only the low four bits choose the button set, so icon and other flags in the higher
            // bits do not change which box is shown.
            const int buttons = type & 0xF;
            if (buttons == platform::MB_OKCANCEL)
                return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::NoIcon, t, m, "OK",
                                                          "Cancel")
                           ? platform::IDOK
                           : platform::IDCANCEL;
            if (buttons == platform::MB_YESNO)
                return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, t, m, "Yes",
                                                          "No")
                           ? platform::IDYES
                           : platform::IDNO;
            // Any other button set is shown as a plain box with one OK button.
            juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::NoIcon, t, m, "OK");
            return platform::IDOK;
        });
}

} // namespace analyzer
