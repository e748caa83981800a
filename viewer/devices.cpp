/*
 * Fills the Device menu and handles picks from it. enumerateDevices asks videoObject for its
 * devices and adds a radio entry for each, or the fixed capture modes when there is no enumerator,
 * and then looks up the stored menu items again. Picking a device only records its number in
 * deviceIndex, while picking a capture mode goes straight to videoObject.
 */
#include <FL/Fl_Menu_.H>
#include <cstdio>
#include <string>
#include <string_view>

#include "acquisition.h"
#include "callbacks.h"
#include "messages.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

constexpr int kMaxItemLabel = 255;

struct CaptureMode {
    const char* label;
    int mode;
};
// Capture modes of a grabber without a device enumerator.
constexpr CaptureMode kCaptureModes[] = {{"Interlace", 0}, {"Multichannel", 1}, {"Dual grabbers", 2}};

// Menu labels treat '/' as a submenu separator, '\\' as an escape and '&' as
// a shortcut mark; a device name must show as it is.
std::string menuSafe(const char* name) {
    // For example, "a/b&c" becomes "a\/b&&c".
    std::string out;
    for (const char* p = name; *p; p++) {
        if (*p == '/' || *p == '\\') out += '\\';
        if (*p == '&') out += '&';
        out += *p;
    }
    return out;
}

}  // namespace

void enumerateDevices() {
    if (!videoObject || !mainUI) return;
    Fl_Menu_Bar* bar = mainUI->menuBar;
    const int n = videoObject->Enumerate();
    if (n < 0) {
        debugMessage("No device enumerator, analog framegrabber");
        bool first = true;
        for (const CaptureMode& m : kCaptureModes) {
            const std::string label = std::string("Device/") + m.label;
            bar->add(label.c_str(), 0, cb_CaptureMode, nullptr,
                     FL_MENU_RADIO | (first ? FL_MENU_VALUE : 0));
            first = false;
        }
        // Adding entries can move the menu's item array and leave stored item pointers dangling,
        // so they are looked up again after the last add.
        findMenuItems();
        return;
    }
    debugMessage("%d devices found:", n);
    char** names = videoObject->DeviceIDs();
    for (int i = 0; names && i < n && i < kMaxDevices && names[i]; i++) {
        debugMessage("   %s", names[i]);
        // The menu entry keeps the address of this element and cb_Device reads the number through
        // it later, so it must outlive this function. Numbers start at 1.
        deviceNumbers[i] = i + 1;
        char label[kMaxItemLabel + 1];
        std::snprintf(label, sizeof label, "Device/Device %d: #%s", i + 1,
                      menuSafe(names[i]).c_str());
        bar->add(label, 0, cb_Device, &deviceNumbers[i], FL_MENU_RADIO | (i == 0 ? FL_MENU_VALUE : 0));
    }
    findMenuItems();
    bar->redraw();
}

void findMenuItems() {
    if (!mainUI) return;
    calibrateItem = findMenuItem(mainUI->menuBar, "Calibrate...");
    subwindowItem = findMenuItem(mainUI->menuBar, "Subwindow...");
    firmwareItem = findMenuItem(mainUI->menuBar, "Firmware Params...");
}

void cb_Device(Fl_Widget*, void* data) {
    if (!data || refuseWhileBusy()) return;
    const int number = *static_cast<int*>(data);
    deviceIndex = number;
    statusMessage("Selecting device %d", number);
}

void cb_CaptureMode(Fl_Widget* w, void*) {
    const Fl_Menu_Item* item = static_cast<Fl_Menu_*>(w)->mvalue();
    if (!item || !item->label() || !videoObject || refuseWhileBusy()) return;
    // FLTK labels an entry with the last part of its path, so the comparison is made without
    // "Device/".
    for (const CaptureMode& m : kCaptureModes)
        if (std::string_view(item->label()) == m.label) videoObject->SetCapture(m.mode);
}
