// Writes the files a new user tries calibration with:
// - calibration.sim, a bus description of one colour head with the
//   processor whose stored calibration is off, showing a printed
//   checkerboard on its tour of poses;
// - calib000-L.bmp / calib000-R.bmp ..., one 640 x 480 grey pair from each
//   pose of that head's tour, for "Load All";
// - a processor configuration image for "Config KOBU", named for the file
//   pattern of that head (which is also the default head's) and scrambled
//   as its ".dat" name says.
//
//   duoscope_calibration_samples <folder>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "1394Camera.h"
#include "processor_flash.h"
#include "sim_bus.h"
#include "zelFiles.h"

namespace {

const char kDescription[] =
    "# One colour stereo head with the stereo processor whose stored calibration\n"
    "# is off (focal lengths 2 % long, principal points 4 px off, the right\n"
    "# camera turned half a degree). It shows a printed checkerboard of 9 x 7\n"
    "# squares of 27 mm on a tour of 20 poses, each held for 60 frames (2 s at\n"
    "# 30 fps), with a little sensor noise and lens blur.\n"
    "#   SIM1394_CONFIG=calibration.sim ../bin/duoscope\n"
    "head color processor id=0123 target squares=9x7 square=27 hold=60 noise=1 blur=1 miscalibrated\n";

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The name a configuration file of this head takes: the chooser's pattern
// for it, "{stem*.bin,stem*.dat}", with the scrambled form chosen.
std::string ConfigFileName(const sim1394::DeviceConfig& c) {
    const std::string pattern = configFilePattern(c.phase != sim1394::BayerPhase::Mono, int(c.fwVersion),
                                                  int(c.cameraVersion));
    const size_t open = pattern.find(','), star = pattern.rfind('*');
    if (open == std::string::npos || star == std::string::npos || star < open) return "";
    return pattern.substr(open + 1, star - open - 1) + "sim.dat";
}

// A stand-in configuration image: a header line and 64 KiB of pattern.
std::vector<uint8_t> ConfigImage() {
    std::vector<uint8_t> image(0x10000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i * 31 + 7) ^ (i >> 8));
    const std::string head = "KOBU stereo processor configuration (simulated head)\n";
    std::copy(head.begin(), head.end(), image.begin());
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    if (!WriteText(dir + "/calibration.sim", kDescription)) {
        std::fprintf(stderr, "%s: can't write %s/calibration.sim\n", argv[0], dir.c_str());
        return 1;
    }

    sim1394::SimBus& bus = sim1394::SimBus::instance();
    std::string err;
    if (!bus.Configure(kDescription, &err)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], err.c_str());
        return 1;
    }
    const sim1394::DeviceConfig head = bus.Device(0).Config();
    // The pairs are the head's own views in grey: the same optics and tour
    // through a mono imager (the board is neutral grey).
    sim1394::DeviceConfig grey = head;
    grey.phase = sim1394::BayerPhase::Mono;
    bus.Clear();
    sim1394::SimDevice& d = bus.Add(grey);
    C1394Camera cam;
    if (cam.SelectCamera(0) || cam.SetVideoFormat(0) || cam.SetVideoMode(3) || cam.SetVideoFrameRate(4)) {
        std::fprintf(stderr, "%s: the simulated head refuses 640 x 480 at 30 fps\n", argv[0]);
        return 1;
    }
    constexpr int W = 640, H = 480;
    std::vector<uint8_t> frame(d.FrameBytes()), left(size_t(W) * H), right(size_t(W) * H);
    const int poses = int(d.TargetTour().size());
    for (int p = 0; p < poses; ++p) {
        if (d.Render(frame.data(), uint32_t(frame.size()), d.TargetPoseTime(p)) != uint32_t(2 * W * H)) {
            std::fprintf(stderr, "%s: rendering pose %d failed\n", argv[0], p);
            return 1;
        }
        for (size_t i = 0; i < left.size(); ++i) {
            right[i] = frame[2 * i];
            left[i] = frame[2 * i + 1];
        }
        char base[32];
        std::snprintf(base, sizeof base, "calib%03d", p);
        const std::string stem = dir + "/" + base;
        if (zelWriteImageBMP((stem + "-L.bmp").c_str(), left.data(), W, H) < 0 ||
            zelWriteImageBMP((stem + "-R.bmp").c_str(), right.data(), W, H) < 0) {
            std::fprintf(stderr, "%s: can't write %s: %s\n", argv[0], stem.c_str(), zelError);
            return 1;
        }
    }
    bus.Clear();

    const std::string config = ConfigFileName(head);
    std::vector<uint8_t> image = ConfigImage();
    // The scrambling is its own inverse: the key stream XORed once more.
    descramble(image.data(), int(image.size()), kConfigKeySeed);
    std::FILE* f = config.empty() ? nullptr : std::fopen((dir + "/" + config).c_str(), "wb");
    const bool ok = f && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (!f || std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "%s: can't write the configuration image %s\n", argv[0], config.c_str());
        return 1;
    }
    std::printf("calibration.sim, %d calibration pairs and %s in %s\n", poses, config.c_str(), dir.c_str());
    return 0;
}
