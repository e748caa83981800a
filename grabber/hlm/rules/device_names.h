// What kind of stereo source a device name stands for, read from the end of
// the name the camera library builds ("... #<16 hex digits of the chip id>"):
// the last 4 characters are the serial number, the fifth from the end the
// device-type digit.
#pragma once
#include <string>
#include <vector>

namespace hlm {

struct DevicePlan {
    bool ok = false;
    int leftIndex = -1;
    int rightIndex = -1;           // >= 0: a camera pair
    bool preferBinning = false;    // samplePreference 1
    const char* errorText = nullptr;   // for errorText, NULL: leave it
    std::vector<std::string> log;      // lines in order
};

// Decides the source for device index among nameCount names. A pair's
// partner is searched among the first searchCount of them (the listed
// devices): the matched pair by equal length, equal serial and the partner's
// type digit, the fixed pair by its partner's serial.
DevicePlan PlanDevice(char** names, int nameCount, int searchCount, int index);

// The name ends in serial (a name shorter than the serial never does).
bool NameEndsWith(const char* name, const char* serial);

}  // namespace hlm
