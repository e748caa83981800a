// Texts in the flash store come back from the device as quadlets. Two
// halves, chosen by the first input byte:
//  - packing: any bytes pack into an area of any size without writing past
//    it, and unpack to the text they came from;
//  - reading back: the library's text reader runs over a simulated head whose
//    calibration or user area holds the input's quadlets (no terminator, an
//    erased or zero quadlet anywhere, a read that fails part way), into a heap
//    buffer of exactly the caller's size. It must stay inside that buffer,
//    end what it copied with a NUL, copy exactly the stored bytes, and report
//    a cut text as a failure.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "flash_text.h"
#include "sim_bus.h"
#include "fuzz_util.h"

namespace {

uint32_t quadletAt(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr int kAreaQuadlets = static_cast<int>(FLASH_AREA_BYTES / 4);

void fuzzPacking(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const int maxQuadlets = data[0] % 40;  // areas smaller and larger than the text
    const uint8_t* text = data + 1;
    const int n = static_cast<int>(size - 1);
    std::unique_ptr<uint32_t[]> out(new uint32_t[maxQuadlets ? maxQuadlets : 1]);
    const int count = dcam::PackText(text, n, out.get(), maxQuadlets);
    check(count >= 0 && count <= maxQuadlets);
    const int full = n / 4 + 2;  // every lane, the partial quadlet and the closing zero
    check(count == (full < maxQuadlets ? full : maxQuadlets));
    // Unpacked, the quadlets give the text back (lanes after its end are 0).
    for (int i = 0; i < count; ++i) {
        char lanes[4];
        dcam::UnpackQuadlet(out[i], lanes);
        for (int k = 0; k < 4; ++k) {
            const int at = 4 * i + k;
            const char want = at < n ? static_cast<char>(text[at]) : '\0';
            check(lanes[k] == want);
        }
    }
    if (count == full) check(out[count - 1] == 0);
}

// One simulated head on virtual time, probed once for the whole run.
struct Head {
    zos::ManualClock clock;
    sim1394::SimDevice* device = nullptr;
    Lensbox* camera = nullptr;

    Head() {
        // zos is a static library: the camera library and the driver carry
        // their own copies of the clock; put the virtual one in theirs too.
        zos::setClock(&clock);
        using SetClockFn = void (*)(zos::Clock*);
        if (void* sym = dlsym(RTLD_DEFAULT, "_ZN3zos8setClockEPNS_5ClockE"))
            reinterpret_cast<SetClockFn>(sym)(&clock);
        sim1394::SimBus& bus = sim1394::SimBus::instance();
        bus.Clear();
        sim1394::DeviceConfig c = sim1394::DeviceConfig::StereoHead();
        c.storeCalibration = false;
        device = &bus.Add(c);
        dSystem* sys = dSysInit();
        if (!sys) abort();
        camera = sys->InitCamera(0);
        if (!camera) abort();
    }
};

Head& head() {
    static Head* h = new Head();  // lives to the end of the run
    return *h;
}

void fuzzReading(const uint8_t* data, size_t size) {
    if (size < 5) return;
    Head& h = head();
    const bool user = data[0] & 2;
    const bool fillText = data[0] & 4;  // quadlets after the input: text, or erased
    const bool failRead = data[0] & 8;
    const bool nullBuffer = data[0] & 16;  // with no room asked for, a NULL buffer too
    const int length = static_cast<int>(data[1] | (data[2] & 0x1F) << 8) - 8;  // -8 .. 8183
    const int failAt = data[3] | (data[4] & 3) << 8;                            // 0 .. 1023
    data += 5;
    size -= 5;

    const uint32_t area = user ? FLASH_USER : FLASH_CALIB;
    std::vector<uint32_t> stored(kAreaQuadlets, fillText ? 0x41424344u : FLASH_ERASED);
    const int given = static_cast<int>(size / 4) < kAreaQuadlets ? static_cast<int>(size / 4) : kAreaQuadlets;
    for (int i = 0; i < given; ++i) stored[i] = quadletAt(data + 4 * i);
    for (int i = 0; i < kAreaQuadlets; ++i) h.device->Poke(area + 4u * i, stored[i]);
    const uint32_t failAddress = area + 4u * static_cast<uint32_t>(failAt);
    if (failRead) h.device->FailReadAt(failAddress, true);

    const size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
    std::unique_ptr<char[]> buffer(new char[bytes ? bytes : 1]);
    std::memset(buffer.get(), 0x7E, bytes ? bytes : 1);
    char* target = length > 0 ? buffer.get() : (nullBuffer ? nullptr : buffer.get());
    const bool ok = user ? h.camera->GetUser(target, length) : h.camera->GetCalib(target, length);
    if (failRead) h.device->FailReadAt(failAddress, false);

    // What the reader must have done.
    if (stored[0] == FLASH_ERASED || (failRead && failAt == 0)) {
        check(!ok);
        return;
    }
    if (length <= 0) {
        check(ok);  // the area holds a text; nothing was to be copied
        return;
    }
    int end = 0;  // quadlets of text before the terminator
    while (end < kAreaQuadlets && !dcam::EndsText(stored[end])) ++end;
    const int room = length >= 5 ? (length - 5) / 4 + 1 : 0;  // whole quadlets that fit with the NUL
    // Quadlets 0 .. lastRead are read: up to the terminator or the first
    // one that no longer fits.
    int lastRead = end < room ? end : room;
    if (lastRead > kAreaQuadlets - 1) lastRead = kAreaQuadlets - 1;
    int copied = end < room ? end : room;
    bool complete = end <= room;
    if (failRead && failAt > 0 && failAt <= lastRead) {
        copied = failAt;
        complete = false;
    }
    check(ok == complete);
    check(buffer[4 * copied] == '\0');
    for (int i = 0; i < copied; ++i) {
        char lanes[4];
        dcam::UnpackQuadlet(stored[i], lanes);
        check(std::memcmp(buffer.get() + 4 * i, lanes, 4) == 0);
    }
}

}  // namespace

// The platform layer is a static library linked into this program and into
// the shared libraries under test alike: its duplicate globals are by design.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    if (data[0] & 1) fuzzReading(data, size);
    else fuzzPacking(data + 1, size - 1);
    return 0;
}
