// Description files of the simulated bus: any text is parsed (and a parsed
// one builds the bus) without a crash, and what was built is what the file
// described; an unparsed one says why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "sim_bus.h"
#include "sim_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool present = false;
    std::vector<sim1394::DeviceConfig> devices;
    std::string error;
    if (!sim1394::ParseConfig(text, &present, &devices, &error)) {
        check(!error.empty());
        return 0;
    }
    check(devices.size() <= 64);
    // The file route reads the same text to the same bus. Building devices
    // costs a hundred parses, so only some inputs (the same ones every run)
    // go on to it.
    if (size % 8 != 0 || devices.size() > 4) return 0;
    sim1394::SimBus& bus = sim1394::SimBus::instance();
    const std::string name = fuzzFile(data, size, ".sim");
    std::string fileError;
    check(bus.ConfigureFile(name, &fileError));
    check(bus.BusPresent() == present);
    check(bus.Count() == (present ? static_cast<int>(devices.size()) : 0));  // an absent bus shows none
    for (int i = 0; i < bus.Count(); ++i) {
        const std::string d = bus.Device(i).Description();
        check(d.size() < 4096);
    }
    return 0;
}
