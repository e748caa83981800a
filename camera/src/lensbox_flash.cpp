// Calibration and user texts in the device's flash store.
#include <cstring>

#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "flash_text.h"

namespace {

// Log texts for one flash area, so that StoreText and LoadText can serve both. The gate, start and
// read members are used as format strings and must keep their single conversion: a 32-bit word for
// gate and start, a byte count for read. The others are printed as plain strings. The tables below
// are filled by position, so the member order must match theirs.
struct AreaTexts {
    const char* setGate;    // "FW firmware" line of the store
    const char* getGate;
    const char* setName;    // log prefix
    const char* getName;
    const char* setStart;
    const char* getStart;
    const char* tooLarge;
    const char* setEmpty;
    const char* getEmpty;
    const char* erasing;
    const char* cleared;
    const char* found;
    const char* read;
};

const AreaTexts kCalibTexts = {
    "[SetCalib]FW firmware:  %08X", "[GetCalib] FW firmware:  %08X", "[SetCalib]", "[GetCalib]",
    "[SetCalib] Calibration start: 0x%08X", "[GetCalib] Calibration start: 0x%08X",
    "[SetCalib] Calibration file too large", "[SetCalib] No calibration parameters",
    "[GetCalib] No calibration parameters", "[SetCalib] Erasing calibration parameters",
    "[SetCalib] Cleared calibration parameters", "[GetCalib] Found calibration", "[GetCalib] Read %d bytes",
};
const AreaTexts kUserTexts = {
    "[SetUser] FW firmware:  %08X", "[GetUser] FW firmware:  %08X", "[SetUser]", "[GetUser]",
    "[SetUser] User info start: 0x%08X", "[GetUser] User info start: 0x%08X", "[SetUser] User info too large",
    "[SetUser] No user info", "[GetUser] No user info", "[SetUser] Erasing previous user info",
    "[SetUser] Cleared user info", "[GetUser] Found user info", "[GetUser] Read %d bytes",
};

constexpr int kAreaQuadlets = static_cast<int>(FLASH_AREA_BYTES / 4);

}  // namespace

// Reads the firmware version and refuses flash access if the read fails or FirmwareGate rejects
// the word. StoreText and LoadText call it before they touch the area. The version line is logged
// before the result is tested, so it also appears when the read failed.
bool MSW_Lensbox::FlashGate(const char* gateLine, const char* name) {
    uint32_t word = 0xFFFFFFFFu;
    const bool ok = ReadQuadlet(REG_FW_VERSION, &word);
    dcamMessage(gateLine, word);
    if (!ok) {
        dcamMessage("%s No firmware versioning", name);
        return false;
    }
    if (!dcam::FirmwareGate(word)) {
        dcamMessage("%s Firmware version (%d %d) absent or too low", name, static_cast<int>(dcam::FwMajor(word)),
                    static_cast<int>(dcam::FwMinor(word)));
        return false;
    }
    return true;
}

// Erases the area sector by sector and stops at the first failure, which can leave earlier sectors
// erased and later ones not. StoreText allows for this by checking more than the first quadlet on
// its next run.
bool MSW_Lensbox::EraseArea(uint32_t area, const char* name) {
    for (int s = 0; s < FLASH_AREA_SECTORS; ++s) {
        const uint32_t sector = dcam::SectorAddress(area, s);
        // Each sector needs both words in this order, the first to BADPIX_FLAGS and the second to
        // the sector's own address; the second is not sent if the first fails.
        if (!WriteQuadlet(BADPIX_FLAGS, FLASH_ERASE_WORDS[0]) || !WriteQuadlet(sector, FLASH_ERASE_WORDS[1])) {
            dcamMessage("%s Erase failed at 0x%08X", name, sector);
            return false;
        }
        zos::Sleep(FLASH_ERASE_WAIT_MS);
        uint32_t check = 0;
        // Success is judged by reading back the sector's first quadlet after the wait.
        if (!ReadQuadlet(sector, &check) || check != FLASH_ERASED) {
            dcamMessage("%s Erase failed at 0x%08X", name, sector);
            return false;
        }
    }
    return true;
}

// Replaces the text in one area, or clears it when length is 0 or less. Length and pointer are
// checked before any erase, so a refused call leaves the stored text intact. After the erase has
// begun a failure can leave the area empty or partly written.
bool MSW_Lensbox::StoreText(uint32_t area, int limit, const char* text, int length, bool calib) {
    if (!initialized) return false;
    const AreaTexts& t = calib ? kCalibTexts : kUserTexts;
    if (!FlashGate(t.setGate, t.setName)) return false;

    uint32_t first = 0;
    if (!ReadQuadlet(area, &first)) {
        dcamMessage("%s Read failed at 0x%08X", t.setName, area);
        return false;
    }
    dcamMessage(t.setStart, first);
    if (length > limit) {
        dcamMessage("%s", t.tooLarge);
        return false;
    }
    if (length > 0 && !text) {
        dcamMessage("%s No text to store", t.setName);
        return false;
    }

    uint32_t image[kAreaQuadlets];
    // The count includes the closing zero. Five characters such as ABCDE pack to 0x41424344,
    // 0x45000000 and 0, so three quadlets; four characters also take three, as PackText adds an
    // empty pending quadlet before the closing one.
    const int count =
        length > 0 ? dcam::PackText(reinterpret_cast<const unsigned char*>(text), length, image, kAreaQuadlets) : 0;

    // Flash bits only clear on a write: erase unless every quadlet about to
    // be written still reads erased (an earlier erase may have stopped part
    // way, or an earlier write may have failed after the first quadlet).
    bool erased = first == FLASH_ERASED;
    // Starts at 1 because first already holds quadlet 0, and stops at the first one that is not
    // erased. When clearing, count is 0, so the first quadlet alone decides.
    for (int i = 1; erased && i < count; ++i) {
        uint32_t q = 0;
        if (!ReadQuadlet(area + 4u * static_cast<uint32_t>(i), &q)) {
            dcamMessage("%s Read failed at 0x%08X", t.setName, area + 4u * static_cast<uint32_t>(i));
            return false;
        }
        erased = q == FLASH_ERASED;
    }
    if (first == FLASH_ERASED) dcamMessage("%s", t.setEmpty);
    if (!erased) {
        dcamMessage("%s", t.erasing);
        if (!EraseArea(area, t.setName)) return false;
    }
    // For a clear request the work ends here, whether the area was just erased or already read as
    // empty.
    if (length <= 0) {
        dcamMessage("%s", t.cleared);
        return true;
    }

    for (int i = 0; i < count; ++i) {
        const uint32_t addr = area + 4u * static_cast<uint32_t>(i);
        if (!WriteQuadlet(addr, image[i])) {
            dcamMessage("%s Write failed at 0x%08X", t.setName, addr);
            return false;
        }
    }
    uint32_t check = 0;
    // Confirms the quadlet by which LoadText tells an empty area from a stored text.
    if (!ReadQuadlet(area, &check) || check != image[0]) {
        dcamMessage("%s Write failed at 0x%08X", t.setName, area);
        return false;
    }
    dcamMessage("Wrote %d bytes", length);
    return true;
}

// Reads an area into the caller's buffer and ends it with a zero byte. With length 0 or less it
// only reports whether something is stored and needs no buffer. False can also mean a text that
// was cut or broken off, in which case the buffer holds the part read so far.
bool MSW_Lensbox::LoadText(uint32_t area, char* buffer, int length, bool calib) {
    if (!initialized) return false;
    const AreaTexts& t = calib ? kCalibTexts : kUserTexts;
    if (!FlashGate(t.getGate, t.getName)) return false;

    uint32_t first = 0;
    if (!ReadQuadlet(area, &first)) {
        dcamMessage("%s Read failed at 0x%08X", t.getName, area);
        return false;
    }
    dcamMessage(t.getStart, first);
    if (first == FLASH_ERASED) {
        dcamMessage("%s", t.getEmpty);
        return false;
    }
    if (length <= 0) {
        dcamMessage("%s", t.found);
        return true;
    }
    if (!buffer) return false;

    int filled = 0;
    bool complete = true;
    // Bounded by the area size, so a store without an end mark cannot lead the read beyond it.
    for (int i = 0; i < kAreaQuadlets; ++i) {
        uint32_t q = 0;
        if (i == 0) {
            q = first;
        } else if (!ReadQuadlet(area + 4u * static_cast<uint32_t>(i), &q)) {
            buffer[filled] = '\0';
            dcamMessage("%s Read failed at 0x%08X", t.getName, area + 4u * static_cast<uint32_t>(i));
            return false;
        }
        if (dcam::EndsText(q)) break;
        // Room is needed for four characters and the closing zero. With a length of 8 the first
        // quadlet fits, but 4 + 5 = 9 exceeds 8, so the text is cut at 4 bytes.
        if (filled + 5 > length) {
            complete = false;  // text remains that the buffer cannot take
            break;
        }
        dcam::UnpackQuadlet(q, buffer + filled);
        filled += 4;
    }
    buffer[filled] = '\0';
    dcamMessage(t.read, filled);
    if (!complete) dcamMessage("%s Buffer too small, text cut at %d bytes", t.getName, filled);
    return complete;
}

bool MSW_Lensbox::GetCalib(char* buffer, int length) { return LoadText(FLASH_CALIB, buffer, length, true); }
bool MSW_Lensbox::SetCalib(const char* text, int length) {
    return StoreText(FLASH_CALIB, FLASH_CALIB_MAX_BYTES, text, length, true);
}
bool MSW_Lensbox::GetUser(char* buffer, int length) { return LoadText(FLASH_USER, buffer, length, false); }
bool MSW_Lensbox::SetUser(const char* text, int length) {
    return StoreText(FLASH_USER, FLASH_USER_MAX_BYTES, text, length, false);
}
