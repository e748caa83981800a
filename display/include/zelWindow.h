// The image window: one plane of a stereo frame (grey, colour or disparity),
// shrunk by powers of two to fit, with a right-button selection, mouse, key
// and overlay handlers, and numbered colour BMP saving.
#pragma once
#include <string>

#include <FL/Fl_Double_Window.H>

#include "zel.h"
#include "disparityPalette.h"

class zelWindow;

// Handlers the owner sets directly; a non-zero result means "handled".
typedef int (*zelMouseHandler)(int event, int x, int y, int buttons, int modifiers,
                               zelWindow* window);
typedef int (*zelKeyHandler)(int key, int modifiers, zelWindow* window);
typedef void (*zelOverlayHandler)(zelWindow* window, int which, void* arg);
// The colour BMP writer Save goes through (the engine's by default; tests
// may swap in a recorder). Negative result = not written.
typedef int (*zelColorBMPWriter)(const char* name, const uchar* rgbx, int width, int height,
                                 int flags);

// Plane codes of DrawImage.
enum {
    ZEL_PLANE_DISPARITY = 1,
    ZEL_PLANE_LEFT = 100,
    ZEL_PLANE_RIGHT = 101,
    ZEL_PLANE_COLOR = 103,
    ZEL_PLANE_COLOR_RIGHT = 104
};

// Display types: what one element of the shown plane is.
enum {
    ZEL_DISPLAY_DISPARITY = 1,  // int16 through disparityPalette
    ZEL_DISPLAY_COLOR = 5,      // 4 bytes R, G, B, unused
    ZEL_DISPLAY_GREY = 6        // 1 byte
};

// The constructor ends the window's child list, so widgets created after it
// go to the caller's group.
class ZEL_API zelWindow : public Fl_Double_Window {
public:
    zelWindow(int x, int y, int w, int h);
    ~zelWindow() override;

    // Shows plane `which` of frame (plane codes above); arg is handed to the
    // overlay. A frame without images draws nothing.
    void DrawImage(zelStereoImage* frame, int which, void* arg);
    // Shows a raw plane of w x h pixels, `stride` elements between rows and
    // `step` between pixels, as display `type`, placed at window (x, y).
    // The window keeps its own copy. False (nothing changed) for a plane
    // that cannot be described: no buffer, w or h < 1, step < 1, stride < 0,
    // unknown type.
    bool DisplayImage(const void* buffer, int w, int h, int stride, int type, int dispRange,
                      int step, double gamma, int x, int y);
    // Blacks out the whole window until the next image.
    void ClearImage();

    // Window <-> image coordinates under the current reduction.
    int Win2ImX(int x) const { return x * xDecimation; }
    int Win2ImY(int y) const { return y * yDecimation; }
    int Im2WinX(int x) const { return x / xDecimation; }
    int Im2WinY(int y) const { return y / yDecimation; }
    // The selection in image coordinates, limited to the image; w = h = 0
    // when there is none.
    void GetSelection(int* x, int* y, int* w, int* h) const;

    // Drawing helpers in lineColor for overlays (call from draw or the
    // overlay handler).
    void line(int x1, int y1, int x2, int y2);
    void rect(int x, int y, int w, int h);

    // Writes the window's picture as a colour BMP. n >= 0 restarts the
    // numbering at n; a name becomes the base of later generated names, and
    // with n < 0 it is also the exact file written. True when written.
    bool Save(const char* name, int n);

    void draw() override;
    int handle(int event) override;
    virtual void DrawOverlay(int which, void* arg);

    // Generated file name for base and number: "%s-%05d.bmp", at most 255
    // characters.
    static std::string SaveFileName(const char* base, int number);

    static zelColorBMPWriter bmpWriter;

    // Selection rectangle in window pixels; width or height 0 = none.
    int selX = 0, selY = 0, selW = 0, selH = 0;
    int winWidth, winHeight;
    int saveCounter = 0;
    const char* saveName;      // points at the window's own copy
    // The image as drawn (after halving) and how it maps onto the buffer.
    int imageWidth, imageHeight;
    int xDecimation = 1, yDecimation = 1;
    int xOffset = 0, yOffset = 0;
    int pixelStep = 1;
    int lineStride;
    uchar* imageBuffer = nullptr;
    int displayType = ZEL_DISPLAY_GREY;
    int bufferUsed = 0;
    int bufferCapacity = 0;
    int dispRange = 0;
    double gamma = 0.0;
    uchar gammaTable[256];
    bool selecting = false;
    zelMouseHandler mouseHandler = nullptr;
    zelKeyHandler keyHandler = nullptr;
    zelOverlayHandler overlayHandler = nullptr;
    Fl_Color lineColor = FL_BLACK;
    void* overlayArg = nullptr;
    int overlayWhich = ZEL_PLANE_LEFT;
    uchar* saveBuffer = nullptr;

private:
    // Brings the stored image onto the screen now (nothing while hidden).
    void DrawPixels();
    // Draws the stored image into the current drawing target.
    void PaintImage();
    // Renders the stored image into saveBuffer when the window is not on
    // screen to read back from.
    void RenderToSaveBuffer();
    static void drawMonoLine(void* context, int x, int y, int w, uchar* out);
    static void drawColorLine(void* context, int x, int y, int w, uchar* out);
    static void drawDisparityLine(void* context, int x, int y, int w, uchar* out);

    std::string saveNameStore;
    int fullWidth = 0, fullHeight = 0;  // size of the image before halving
    bool inDraw = false;
};
