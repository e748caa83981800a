// Synthetic stereo pairs for the tests and the sample data: a textured
// background plane with a nearer box in front of it; the right image sees
// each surface shifted by its disparity.
#pragma once
#include <string>
#include <vector>

#include "zel.h"

struct SampleScene {
    int width = 320, height = 240;
    int background = 8;   // disparity of the background plane, pixels
    int box = 8;          // disparity of the box (equal: a flat scene)
    int frame = 0;        // moves the box across the scene
};

// Left and right grey images of the scene.
void makeStereoPair(const SampleScene& scene, std::vector<uchar>* left,
                    std::vector<uchar>* right);
// Writes base-L.bmp and base-R.bmp; false when either fails.
bool writeStereoPair(const std::string& base, const SampleScene& scene);
// The flat scene of w x h at one disparity.
bool writeStereoPair(const std::string& base, int w, int h, int shift, int frame);
// A stream of frames of the moving scene ("left image first"); false on failure.
bool writeStereoStream(const std::string& name, SampleScene scene, int frames);
