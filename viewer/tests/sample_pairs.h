// Synthetic stereo pairs for tests and the sample sequence: a textured
// plane whose right image is the left one shifted by a known disparity.
#pragma once
#include <string>
#include <vector>

#include "zel.h"

// Left and right grey images of w x h; the right image sees the texture
// `shift` pixels further left (disparity = shift), frame moves the texture.
void makeStereoPair(int w, int h, int shift, int frame, std::vector<uchar>* left,
                    std::vector<uchar>* right);
// Writes base-L.bmp and base-R.bmp; false when either fails.
bool writeStereoPair(const std::string& base, int w, int h, int shift, int frame);
