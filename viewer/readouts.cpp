/*
 * Answers a left press in an image window with a status line of pixel values, disparity, 3D point
 * and unrectified position, and a key press with its code. The mouse handler maps window to image
 * coordinates, checks them against the shown frame and then reads that frame's arrays at one
 * index.
 */
#include "readouts.h"

#include <FL/Enumerations.H>

#include "messages.h"
#include "viewer_state.h"
#include "viewer_ui.h"

int imageMouseHandler(int event, int x, int y, int buttons, int, zelWindow* window) {
    if (event != FL_PUSH || buttons != FL_BUTTON1) return 0;
    zelStereoImage* frame = currentImage;
    if (!frame || !currentSource || !window) return 1;
    x = window->Win2ImX(x);
    y = window->Win2ImY(y);
    // Buffer frames may be smaller than what the source delivers now: the
    // frame's own size bounds the read.
    const int w = frame->ip.width, h = frame->ip.height;
    if (x < 0 || y < 0 || x >= w || y >= h) return 1;
    // Row-major index: in a frame 64 wide, x = 3, y = 2 gives 2 * 64 + 3 = 131.
    const long at = long(y) * w + x;
    int v = frame->left ? frame->left[at] : 0;
    int dv = frame->right ? frame->right[at] : 0;
    float X = 0, Y = 0, Z = 0;
    if (functionMode == 1 && frame->haveDisparity && frame->disparity) {
        // The disparity takes the place of the right pixel in dv. At zero or below no point is
        // computed, and X, Y, Z stay 0.
        dv = frame->disparity[at];
        if (dv > 0)
            zelReconstruct3D(&X, &Y, &Z, float(x), float(y), dv, &frame->sp, frame->transform,
                             frame->dp.subpixel);
    }
    float ux = 0.0f, uy = 0.0f;
    currentSource->UnrectImagePoint(&ux, &uy, float(x), float(y), 101);
    statusMessage("(%d,%d) [v%d] [dv%d] X%d Y%d Z%d u(%d,%d)", x, y, v, dv, int(X * 1000),
                  int(Y * 1000), int(Z * 1000), int(ux), int(uy));
    return 1;
}

int imageKeyHandler(int key, int modifiers, zelWindow*) {
    statusMessage("key: %x  m: %x", key, modifiers);
    return 1;
}
