// The stereo engine's records: image and matching parameters, the stereo
// parameter block, 3D points and the stereo frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zelExport.h"

typedef unsigned char uchar;

// On-device processing modes of the stereo processor.
enum proc_mode_type {
    PROC_MODE_OFF = 0,            // processor off
    PROC_MODE_NONE = 1,           // both images passed through unprocessed
    PROC_MODE_TEST = 2,           // test pattern
    PROC_MODE_RECTIFIED = 3,      // rectified grey images
    PROC_MODE_DISPARITY = 4,      // disparity with the rectified left image
    PROC_MODE_DISPARITY_RAW = 5   // disparity with the unrectified left image
};

// Sub-window and output geometry of a source or a frame.
struct ZEL_API zelImageParams {
    int windowWidth = 320, windowHeight = 240;  // sub-window on the imager
    int offsetX = 0, offsetY = 0;               // its offset
    int width = 320, height = 240;              // output image size
    double vergence = 0.0;
    double gamma = 0.85;
    bool rectified = false;                     // images are rectified
};

// Stereo matching settings and the valid area of the last match.
struct ZEL_API zelDisparityParams {
    int corrSize = 11;       // correlation window, odd, 5..21
    int confThresh = 10;     // texture (confidence) threshold, 0..40
    int uniqueThresh = 10;   // uniqueness threshold, 0..40
    int speckleSize = 100;   // smallest region kept, pixels (0 = filter off)
    int speckleDiff = 4;     // largest step inside a region, in 1/subpixel px
    uchar flag = 0;
    int numDisp = 64;        // disparity search range, 16..256 in steps of 16
    int subpixel = 16;       // disparity units per pixel
    int horopter = 0;        // disparity offset of the search range
    int offsetY = 0;         // vertical offset of the right image
    int validLeft = 0, validTop = 0, validWidth = 0, validHeight = 0;  // area with results
    int borderX = 0, borderY = 0;
};

// One camera of the stereo parameter block.
//   intrinsics: [1] cx, [2] cy, [3] fx, [4] fy (pixels at width x height),
//               [6] k1, [7] k2, [8] k3 radial, [9] t1, [10] t2 tangential,
//               [0] and [5] unused.
//   rectTerms:  the rectifying rotation (9, row-major), then the new 3 x 4
//               projection (12, row-major).
struct ZEL_API zelCamParams {
    int width = 0, height = 0;             // calibrated image size
    double pixelWidth = 0.0, pixelHeight = 0.0;  // mm
    double intrinsics[11] = {0};
    float rectTerms[21] = {0};
};

// The stereo parameter block. Tx, Ty, Tz place the right camera in the left
// camera's frame (mm); Rx, Ry, Rz are its rotation vector (Rodrigues, the
// right camera's axes in the left camera's frame: a point p of the right
// camera's frame is R p + T in the left camera's frame). The image sizes
// are those of the images the block is applied to; 0 means the calibrated
// size, any other size scales the camera model (fx, cx and the first row of
// the rectified projection by width / calibrated width, fy, cy and the second
// row by height / calibrated height). Distortion is the radial-tangential
// model on normalised coordinates: r2 = x^2 + y^2,
//   xd = x (1 + k1 r2 + k2 r2^2 + k3 r2^3) + 2 t1 x y + t2 (r2 + 2 x^2)
//   yd = y (1 + k1 r2 + k2 r2^2 + k3 r2^3) + t1 (r2 + 2 y^2) + 2 t2 x y
// A rectified pixel (u, v) of a camera looks along R^T K'^-1 (u, v, 1), with R
// its rectifying rotation and K' the left 3 x 3 of its new projection.
struct ZEL_API zelSP {
    double auxValue = 0.0;
    double imageGamma = 0.0;
    int leftImageWidth = 0, leftImageHeight = 0;
    int rightImageWidth = 0, rightImageHeight = 0;
    int haveRect = 0;                      // > 0: rectification terms valid
    zelCamParams left, right;
    double Tx = 0.0, Ty = 0.0, Tz = 0.0;
    double Rx = 0.0, Ry = 0.0, Rz = 0.0;
    // Disparity offset (pixels) of the disparities the block goes with: the
    // horopter the matcher searched from. Stored disparities d mean a pixel
    // shift of d / subpixel + dispOffset. Written by CalcStereo and Calc3D.
    int dispOffset = 0;
};

// A reconstructed point, metres in the left rectified camera's frame.
struct ZEL_API zel3Dpoint {
    int32_t valid;  // > 0: present
    float z, y, x;
};

// One stereo frame. Planes are width x height of ip: grey one byte a pixel,
// colour four bytes (R, G, B, one byte without meaning), disparity int16 in
// 1/subpixel pixels with values < 0 for "no match".
class ZEL_API zelStereoImage {
public:
    zelStereoImage();
    ~zelStereoImage();
    zelStereoImage(const zelStereoImage&) = delete;
    zelStereoImage& operator=(const zelStereoImage&) = delete;

    uchar* left = nullptr;
    uchar* right = nullptr;
    uchar* color = nullptr;
    uchar* colorRight = nullptr;
    bool haveColor = false;
    bool haveColorRight = false;
    bool haveImages = false;
    bool haveDisparity = false;
    bool have3D = false;
    zelImageParams ip;
    short* disparity = nullptr;
    zelDisparityParams dp;
    zel3Dpoint* pts3D = nullptr;   // width x height records after any Calc3D
    int numPts3D = 0;
    double transform[16];          // 4 x 4 row-major, applied to 3D points; identity by default
    zelSP sp;

    // Deep copy of src into planes this frame owns (reused when large enough).
    bool CopyFrom(zelStereoImage* src, int flags = 0);
    void SetSP(const zelSP* p);
    bool SetHoropter(int h);
    // Points the frame at the caller's planes (they stay the caller's unless
    // copy is set). Clears haveDisparity and have3D.
    bool SetImages(uchar* left, uchar* right, uchar* color, uchar* colorRight,
                   uchar* unrectLeft = nullptr, uchar* unrectRight = nullptr,
                   bool rectified = false, bool copy = false);
    // Installs a disparity plane (the caller's); sets haveDisparity.
    bool SetDisparity(short* d);
    // Bring the parameter block in step with the frame: image sizes,
    // rectification state, matching geometry. Called in this order each frame.
    void ImageToSP();
    void RectToSP();
    void DispToSP();
    // Drops the references to the planes (frees only what the frame owns).
    void ReleaseImages();

    bool SaveToFile(const char* name);
    bool SaveDisparity(const char* name, bool bmp);
    bool Save3DPointArray(const char* name);
    bool SaveWRL(const char* name);

    // Engine-internal storage (owned planes and point array).
    struct Store;
    Store* store = nullptr;
};
