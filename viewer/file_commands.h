// The File menu: loading BMP pairs, the video buffer and streams; storing
// frames, disparity, 3D points, WRL files and the buffer; recording streams;
// moving stereo parameters between files, sources and the device.
#pragma once

// Writes the current frame's images under name; false when there is none or
// the engine could not write them.
bool saveCurrentImages(const char* name);
// Stores the ring as a numbered BMP sequence starting at name's base.
void storeVideoBuffer(const char* name);
