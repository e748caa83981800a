/*
 * Decides from device names alone whether a device is a stereo source and which camera indices
 * belong to it. PlanDevice first settles the names that need no partner, then has findBySerial
 * search the list for the other half of a pair. The result comes back in a DevicePlan, which also
 * collects the log lines in order instead of printing them. A refusal leaves ok false, and
 * errorText is set only when a pair camera's partner is not found.
 */
#include "device_names.h"

#include <cstdio>
#include <cstring>

namespace hlm {
namespace {

// fmt must consume one int and then one string, in that order. A line longer than 511 characters
// is cut, so a long device name shortens the log line and cannot overrun the buffer.
std::string format(const char* fmt, int a, const char* s) {
    char line[512];
    std::snprintf(line, sizeof line, fmt, a, s);
    return line;
}

// The character just before the four of the serial: a name ending in "34711" gives '3'. Names
// under five characters give '\0', which callers must not take for a digit.
char typeDigit(const char* name) {
    size_t n = std::strlen(name);
    return n >= 5 ? name[n - 5] : '\0';
}

// Points into name without copying, so the result lives only as long as name does.
const char* serialOf(const char* name) {
    size_t n = std::strlen(name);
    return n >= 4 ? name + n - 4 : name;
}

// Index of the first listed name other than self that ends in serial and has
// one of the type digits; -1 when none.
int findBySerial(char** names, int count, int self, const char* serial, const char* digits,
                 size_t length, DevicePlan& plan, bool logSearch) {
    for (int d = 0; d < count; ++d) {
        const char* other = names[d];
        if (!other) continue;
        if (logSearch) plan.log.push_back(format("[Open] Checking dev %d name %s", d, other));
        if (d == self) {
            if (logSearch) plan.log.push_back("[Open]  ...this is the reference camera");
            continue;
        }
        // A length of 0 switches this test off, which the search for the fixed pair uses.
        if (length && std::strlen(other) != length) continue;
        if (!NameEndsWith(other, serial)) continue;
        char t = typeDigit(other);
        // strchr also finds the terminator when asked for '\0', so a name without a type digit has
        // to be rejected before the lookup.
        if (!t || !std::strchr(digits, t)) continue;
        if (logSearch) plan.log.push_back("[Open]  ...matched serial number");
        return d;
    }
    return -1;
}

}  // namespace

bool NameEndsWith(const char* name, const char* serial) {
    if (!name || !serial) return false;
    size_t n = std::strlen(name), s = std::strlen(serial);
    // The length test must come first, because n - s is unsigned and would wrap for a short name.
    return n >= s && std::strcmp(name + n - s, serial) == 0;
}

DevicePlan PlanDevice(char** names, int nameCount, int searchCount, int index) {
    DevicePlan plan;
    plan.leftIndex = index;
    // leftIndex already holds index here, so a refused plan still carries it; ok is what tells the
    // two apart.
    if (!names || index < 0 || index >= nameCount || !names[index]) return plan;
    // The smaller count keeps the partner search inside the name array. The index itself is
    // checked against nameCount only, so it may lie beyond the searched part.
    const int count = searchCount < nameCount ? searchCount : nameCount;
    const char* name = names[index];
    plan.log.push_back(format("[Open] Checking device %d name %s", index, name));
    const size_t length = std::strlen(name);
    if (length < 10) return plan;

    static const char kBumble[] = "BumbleBee";
    // The length test keeps name + 20 inside the string.
    if (length > 30 && std::strncmp(name + 20, kBumble, 8) == 0) {
        plan.log.push_back(format("[Open] using stereo dev %d name %s", index, name));
        plan.preferBinning = true;
        plan.ok = true;
        return plan;
    }
    const char digit = typeDigit(name);
    switch (digit) {
    case '0':
    case '8':
    case 'f':
    case 'F':  // the chip id's hex case comes from the driver text as it is
        // One device delivers both views, so rightIndex stays -1.
        plan.log.push_back(format("[Open] using stereo dev %d name %s", index, name));
        plan.ok = true;
        return plan;
    case '1': {
        const char* partnerSerial;
        if (NameEndsWith(name, "2202")) partnerSerial = "2201";
        else if (NameEndsWith(name, "2201")) partnerSerial = "2202";
        else {
            plan.log.push_back("[Open] Single camera is not part of a stereo pair");
            return plan;
        }
        int partner = findBySerial(names, count, index, partnerSerial, "1", 0, plan, false);
        if (partner < 0) {
            plan.log.push_back("[Open] Failed to find stereo pair");
            plan.errorText = "Can't initialize stereo camera";
            return plan;
        }
        plan.log.push_back("[Open] Found a stereo pair with serial # 2201, 2202");
        // 2201 is the left camera of the fixed pair.
        bool selfLeft = NameEndsWith(name, "2201");
        // Either half gives the same plan: opening index 1 ending in 2202 with its partner at 0
        // yields left 0, right 1.
        plan.leftIndex = selfLeft ? index : partner;
        plan.rightIndex = selfLeft ? partner : index;
        plan.ok = true;
        return plan;
    }
    case '3':
    case '5': {
        plan.log.push_back("[Open] looking for a stereo pair of cameras");
        const char* partnerDigits = digit == '3' ? "5" : "3";
        int partner = findBySerial(names, count, index, serialOf(name), partnerDigits, length,
                                   plan, true);
        if (partner < 0) {
            plan.log.push_back("[Open] Failed to find stereo pair");
            plan.errorText = "Can't initialize stereo camera";
            return plan;
        }
        plan.rightIndex = partner;
        // A "5" device is the right camera.
        if (digit == '5') {
            // leftIndex still names the opened device, so both fields are set: opening a "5" at
            // index 1 with its "3" at 0 gives left 0, right 1.
            plan.rightIndex = index;
            plan.leftIndex = partner;
        }
        char line[128];
        std::snprintf(line, sizeof line, "[Open] Found a stereo pair, devices %d and %d",
                      plan.leftIndex, plan.rightIndex);
        plan.log.push_back(line);
        plan.ok = true;
        return plan;
    }
    default:
        plan.log.push_back("[Open] Not a stereo device");
        return plan;
    }
}

}  // namespace hlm
