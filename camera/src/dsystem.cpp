// The camera bus over the 1394 driver: scan, names, camera cache.
#include <cstdlib>
#include <cstring>
#include <new>

#include "1394Camera.h"
#include "Lensbox.h"
#include "bus_parse.h"

dSystem::~dSystem() = default;

MSW_dSystem::MSW_dSystem() {
    driver = new (std::nothrow) C1394Camera();
    if (!driver || driver->RefreshCameraList() == CAM_NO_BUS) {
        dcamMessage("[dSystem] No bus available");
        return;
    }
    // Must be set before the scan, because Reset gives up while it is false.
    busAvailable = true;
    dcamMessage("[dSystem] Finding cameras on the bus");
    Reset(false);
}

MSW_dSystem::~MSW_dSystem() {
    // Each camera stops its own capture before it lets go of its driver.
    for (Known& k : known_) delete k.camera;
    known_.clear();
    // The driver goes after the cameras, whose destructors may still be stopping a capture.
    delete driver;
    for (char* s : strings_) std::free(s);
}

// Equal text gives back the same pointer, so repeated scans add no copies. The strings live until
// the destructor, which keeps names handed out before a Reset readable. Null means out of memory.
char* MSW_dSystem::Intern(const std::string& text) {
    for (char* s : strings_)
        if (text == s) return s;
    char* s = static_cast<char*>(std::malloc(text.size() + 1));
    if (!s) return nullptr;
    std::memcpy(s, text.c_str(), text.size() + 1);
    strings_.push_back(s);
    return s;
}

bool MSW_dSystem::Reset() { return Reset(false); }

// Rebuilds the tables from the nodes now on the bus. They are cleared first, so a failed scan
// leaves no cameras listed; the camera objects themselves survive in known_.
bool MSW_dSystem::Reset(bool acceptAll) {
    numCameras = 0;
    for (int i = 0; i < DSYS_MAX_CAMERAS; ++i) {
        cameraNames[i] = chipIDs[i] = nullptr;
        cameras[i] = nullptr;
        busNode[i] = 0;
        uidLow[i] = uidHigh[i] = 0;
    }
    if (!busAvailable || !driver || driver->RefreshCameraList() == CAM_NO_BUS) return false;

    const int n = driver->GetNumberCameras();
    dcamMessage("[Reset] %d cameras on the bus", n);
    for (int i = 0; i < n; ++i) {
        char text[C1394_DESCRIPTION_MAX];
        std::memset(text, 0, sizeof text);
        // A failed read becomes an empty text, which the parser rejects as too short, so the node
        // is skipped.
        if (driver->GetNodeDescription(i, text, sizeof text) != 0) text[0] = '\0';
        text[sizeof text - 1] = '\0';
        dcamMessage("[Reset] Device string: %s", text);

        dcam::NodeIdentity id;
        if (!dcam::ParseNodeDescription(text, sizeof text, acceptAll, &id)) continue;
        if (numCameras >= DSYS_MAX_CAMERAS) continue;
        char* name = Intern(id.name);
        char* chip = Intern(id.chipId);
        if (!name || !chip) continue;

        // Indexes count accepted nodes only, and busNode maps back: if node 0 is rejected and node
        // 1 accepted, camera 0 has busNode 1.
        const int k = numCameras++;
        cameraNames[k] = name;
        chipIDs[k] = chip;
        busNode[k] = i;
        // A device seen before keeps its camera object: clients may hold it.
        for (Known& known : known_)
            if (known.chipId == id.chipId && !cameras[k]) {
                // Two nodes can report the same chip id. One object must not serve two slots, so a
                // later slot looks for another known camera or stays empty until InitCamera fills
                // it.
                bool taken = false;
                for (int j = 0; j < k; ++j) taken = taken || cameras[j] == known.camera;
                if (taken) continue;
                cameras[k] = known.camera;
                known.camera->index = k;
            }
    }
    dcamMessage("[Reset] Found %d Ostrel cameras", numCameras);
    return true;
}

int MSW_dSystem::NumCameras() { return busAvailable ? numCameras : 0; }
char** MSW_dSystem::Names() { return cameraNames; }
char** MSW_dSystem::ChipIDs() { return chipIDs; }

// Reuses the slot's camera after attaching it again with SetCam, or creates and probes a new one.
// If SetCam fails the result is null, but the object stays cached for another try.
Lensbox* MSW_dSystem::InitCamera(int index) {
    if (!busAvailable || index < 0 || index >= numCameras) return nullptr;
    if (MSW_Lensbox* cam = static_cast<MSW_Lensbox*>(cameras[index])) {
        // SetCam replaces the driver object under a capture thread otherwise.
        if (cam->Running()) cam->Stop();
        return cam->SetCam(this, index) ? cam : nullptr;
    }
    MSW_Lensbox* cam = new (std::nothrow) MSW_Lensbox(this, index);
    if (!cam) return nullptr;
    if (!cam->Probed()) {
        delete cam;
        return nullptr;
    }
    cameras[index] = cam;
    // From here on known_ owns the camera: Reset may drop it from the table, and the destructor
    // deletes it.
    known_.push_back(Known{chipIDs[index], cam});
    return cam;
}

// With duplicate chip ids the lowest index wins.
Lensbox* MSW_dSystem::InitCamera(const char* chipId) {
    if (!busAvailable || !chipId) return nullptr;
    for (int i = 0; i < numCameras; ++i)
        if (chipIDs[i] && std::strcmp(chipIDs[i], chipId) == 0) return InitCamera(i);
    return nullptr;
}

// Start and Stop only report whether the bus exists; they touch no camera.
bool MSW_dSystem::Start() { return busAvailable; }
bool MSW_dSystem::Stop() { return busAvailable; }
