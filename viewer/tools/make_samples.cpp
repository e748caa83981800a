// Writes the sample data a new user starts with: a numbered sequence of BMP
// pairs (sample000-L.bmp / -R.bmp ...) of a box moving in front of a
// textured wall, and the same scene as a stream file (sample.kpf).
//
//   duoscope_samples <folder> [pairs]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "sample_pairs.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [pairs]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 20;
    if (pairs < 1 || pairs > 1000) {
        std::fprintf(stderr, "%s: pairs must be 1..1000\n", argv[0]);
        return 2;
    }
    mkdir(dir.c_str(), 0755);
    SampleScene scene;
    scene.background = 6;
    scene.box = 20;
    for (int i = 0; i < pairs; i++) {
        char base[32];
        std::snprintf(base, sizeof base, "sample%03d", i);
        scene.frame = i;
        if (!writeStereoPair(dir + "/" + base, scene)) {
            std::fprintf(stderr, "%s: can't write %s/%s: %s\n", argv[0], dir.c_str(), base, zelError);
            return 1;
        }
    }
    if (!writeStereoStream(dir + "/sample.kpf", scene, pairs)) {
        std::fprintf(stderr, "%s: can't write %s/sample.kpf: %s\n", argv[0], dir.c_str(), zelError);
        return 1;
    }
    std::printf("%d sample pairs and sample.kpf in %s\n", pairs, dir.c_str());
    return 0;
}
