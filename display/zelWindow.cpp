/*
 * Shows a grey, colour or disparity image in a double-buffered window, with a selection rectangle
 * and an overlay on top, and saves the picture as BMP. DisplayImage copies the caller's pixels and
 * works out how they fit the window; draw and the save path then work from that copy, so the
 * caller's buffer is not needed afterwards. DrawImage picks a plane of a stereo frame and feeds it
 * to DisplayImage. handle turns right-button drags into the selection, which GetSelection maps
 * back to image coordinates.
 */
#include "zelWindow.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include "imageRows.h"

// One writer shared by all windows; Save returns false while it is null.
zelColorBMPWriter zelWindow::bmpWriter = zelWriteImageColorBMP;

namespace {

// Mouse state bits the handlers see.
constexpr int kButtonMask = 0x0F000000;
constexpr int kModifierMask = 0x00FF0000;

// Bytes per pixel. The 0 for an unknown type makes DisplayImage refuse the image.
int elementSize(int type) {
    switch (type) {
    case ZEL_DISPLAY_GREY: return 1;
    case ZEL_DISPLAY_COLOR: return 4;
    case ZEL_DISPLAY_DISPARITY: return 2;
    default: return 0;
    }
}

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Stands in for the gamma table when no gamma applies, so RenderToSaveBuffer needs just one path.
struct IdentityTable {
    uchar v[256];
    IdentityTable() {
        for (int i = 0; i < 256; ++i) v[i] = (uchar)i;
    }
};
const IdentityTable kIdentity;

}  // namespace

zelWindow::zelWindow(int x, int y, int w, int h)
    : Fl_Double_Window(x, y, w, h),
      winWidth(w),
      winHeight(h),
      imageWidth(w),
      imageHeight(h),
      lineStride(w) {
    saveNameStore = "image";
    saveName = saveNameStore.c_str();
    std::memcpy(gammaTable, kIdentity.v, sizeof gammaTable);
    // The window holds no widgets; stop collecting the caller's next ones.
    end();
}

zelWindow::~zelWindow() {
    delete[] imageBuffer;
    delete[] saveBuffer;
}

void zelWindow::DrawImage(zelStereoImage* frame, int which, void* arg) {
    if (!frame) return;
    const int W = frame->ip.width, H = frame->ip.height;
    const zelFit fit = zelFitImage(W, H, W, 1, 0, 0, winWidth, winHeight);
    // Set even if the frame turns out to have no images, since GetSelection falls back on the
    // decimation while no image has been shown.
    xDecimation = yDecimation = fit.decimation;
    if (!frame->haveImages) return;

    const void* plane = nullptr;
    int type = ZEL_DISPLAY_GREY;
    switch (which) {
    case ZEL_PLANE_DISPARITY:
        type = ZEL_DISPLAY_DISPARITY;
        if (frame->haveDisparity) plane = frame->disparity;
        break;
    case ZEL_PLANE_RIGHT: plane = frame->right; break;
    case ZEL_PLANE_COLOR:
        type = ZEL_DISPLAY_COLOR;
        if (frame->haveColor) plane = frame->color;
        break;
    case ZEL_PLANE_COLOR_RIGHT:
        type = ZEL_DISPLAY_COLOR;
        if (frame->haveColorRight) plane = frame->colorRight;
        break;
    default: plane = frame->left; break;
    }
    // The overlay belongs to this call whether or not a plane was found; it
    // is drawn with the picture.
    overlayWhich = which;
    overlayArg = arg;
    // DisplayImage has already redrawn when it succeeds. Without a plane, or when it refuses, the
    // previous picture is drawn again so that the new overlay appears.
    if (!plane ||
        !DisplayImage(plane, W, H, W, type, frame->dp.numDisp * frame->dp.subpixel, 1,
                      frame->ip.gamma, 0, 0))
        DrawPixels();
}

// stride and step count pixels, not bytes. Each failure returns before any member changes, so the
// previous picture stays intact.
bool zelWindow::DisplayImage(const void* buffer, int w, int h, int stride, int type,
                             int range, int step, double g, int x, int y) {
    const int elem = elementSize(type);
    if (!buffer || w < 1 || h < 1 || step < 1 || stride < 0 || elem == 0) return false;
    // Everything the drawing may reach, strides and steps included.
    const long long count = (long long)stride * (h - 1) + (long long)step * (w - 1) + 1;
    // The last row counts only up to its last pixel: w 4, h 3, stride 10, step 1 gives 20 + 3 + 1
    // = 24 pixels, not 30, so nothing is read past a source that ends there.
    const long long size = count * elem;
    if (size > INT_MAX) return false;
    if (bufferCapacity < size) {
        uchar* grown = new (std::nothrow) uchar[size];
        if (!grown) return false;
        // The old buffer goes only once the new one exists, so a failed allocation loses nothing.
        // The buffer grows but never shrinks; bufferUsed tells how much of it is valid.
        delete[] imageBuffer;
        imageBuffer = grown;
        bufferCapacity = (int)size;
    }
    std::memcpy(imageBuffer, buffer, (size_t)size);
    bufferUsed = (int)size;
    displayType = type;
    fullWidth = w;
    fullHeight = h;
    dispRange = range;

    if (g != gamma) {
        gamma = g;
        // When the new gamma needs no table, the old contents stay, so grey and colour drawing
        // must ask zelGammaApplies before using it.
        if (zelGammaApplies(g)) zelBuildGammaTable(g, gammaTable);
    }

    // From here on imageWidth and imageHeight are the size on screen, while fullWidth and
    // fullHeight keep the source size that GetSelection clamps to.
    const zelFit fit = zelFitImage(w, h, stride, step, x, y, winWidth, winHeight);
    imageWidth = fit.width;
    imageHeight = fit.height;
    xOffset = fit.xOffset;
    yOffset = fit.yOffset;
    pixelStep = fit.pixelStep;
    lineStride = fit.lineStride;
    xDecimation = yDecimation = fit.decimation;
    DrawPixels();
    return true;
}

void zelWindow::ClearImage() {
    if (imageBuffer && bufferUsed > 0) {
        // All-ones is -1, "no match", for a disparity plane: black like zero
        // grey or colour.
        std::memset(imageBuffer, displayType == ZEL_DISPLAY_DISPARITY ? 0xFF : 0,
                    (size_t)bufferUsed);
    }
    // Size, offsets and overlay are kept, so the overlay is still drawn over the blanked picture.
    DrawPixels();
}

void zelWindow::GetSelection(int* x, int* y, int* w, int* h) const {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (selW > 0 && selH > 0) {
        const int iw = fullWidth > 0 ? fullWidth : winWidth * xDecimation;
        const int ih = fullHeight > 0 ? fullHeight : winHeight * yDecimation;
        // Both corners are mapped and clamped before the size is taken. In an image 640 wide,
        // corners mapping to 600 and 700 become 600 and 640, a width of 40.
        x0 = clampInt(Win2ImX(selX), 0, iw);
        y0 = clampInt(Win2ImY(selY), 0, ih);
        x1 = clampInt(Win2ImX(selX + selW), 0, iw);
        y1 = clampInt(Win2ImY(selY + selH), 0, ih);
    }
    // If either side is empty, both sizes become 0, so callers never get a rectangle with only one
    // of them positive.
    if (x1 - x0 <= 0 || y1 - y0 <= 0) x1 = x0, y1 = y0;
    if (x) *x = x0;
    if (y) *y = y0;
    if (w) *w = x1 - x0;
    if (h) *h = y1 - y0;
}

void zelWindow::line(int x1, int y1, int x2, int y2) {
    fl_color(lineColor);
    fl_line(x1, y1, x2, y2);
}

void zelWindow::rect(int x, int y, int w, int h) {
    fl_color(lineColor);
    fl_line(x, y, x + w, y);
    fl_line(x, y, x, y + h);
    fl_line(x + w, y, x + w, y + h);
    fl_line(x, y + h, x + w, y + h);
}

std::string zelWindow::SaveFileName(const char* base, int number) {
    char name[256];
    // Base "image" and number 7 give "image-00007.bmp".
    std::snprintf(name, sizeof name, "%s-%05d.bmp", base ? base : "image", number);
    return name;
}

// A name with a negative n is used exactly as given; otherwise the file name is built from the
// stored base name and the counter. Save("run", 3) writes run-00003.bmp, and a following
// Save(nullptr, -1) writes run-00004.bmp. The counter advances on each call, even a failed one.
bool zelWindow::Save(const char* name, int n) {
    const size_t bytes = (size_t)(winWidth > 0 ? winWidth : 0) * (winHeight > 0 ? winHeight : 0) * 4;
    // Allocated at the first save and then kept, which relies on winWidth and winHeight staying
    // the same.
    if (!saveBuffer && bytes > 0) saveBuffer = new (std::nothrow) uchar[bytes];
    if (n >= 0) saveCounter = n;
    if (name) {
        saveNameStore = std::string(name);
        // saveName points into saveNameStore, so it must be taken again after the assignment.
        saveName = saveNameStore.c_str();
    }
    const std::string generated = SaveFileName(saveName, saveCounter);
    saveCounter += 1;
    const std::string file = (name && n < 0) ? saveNameStore : generated;
    if (!saveBuffer) return false;

    // The picture is drawn again into an off-screen copy and read from there:
    // the screen itself may be covered by other windows.
    bool filled = false;
    // Inside draw, as when an overlay handler saves, a second draw would run that handler again,
    // so such a call takes the fallback below.
    if (shown() && !inDraw) {
        make_current();  // the off-screen copy takes this window's screen and depth
        Fl_Offscreen off = fl_create_offscreen(winWidth, winHeight);
        if (off) {
            fl_begin_offscreen(off);
            draw();
            // The alpha argument of 255 makes the result four bytes per pixel, matching the size
            // of saveBuffer.
            filled = fl_read_image(saveBuffer, 0, 0, winWidth, winHeight, 255) != nullptr;
            fl_end_offscreen();
            fl_delete_offscreen(off);
        }
    }
    // The fallback holds the image alone, without selection or overlay.
    if (!filled) RenderToSaveBuffer();
    return bmpWriter && bmpWriter(file.c_str(), saveBuffer, winWidth, winHeight, 0) >= 0;
}

void zelWindow::RenderToSaveBuffer() {
    const size_t bytes = (size_t)winWidth * winHeight * 4;
    std::memset(saveBuffer, 0, bytes);
    if (!imageBuffer || bufferUsed <= 0 || imageWidth <= 0) return;
    const int elem = elementSize(displayType);
    if (elem == 0) return;
    zelRowContext c{imageBuffer, dispRange, pixelStep, lineStride,
                    zelGammaApplies(gamma) ? gammaTable : kIdentity.v};
    // Only the part of the image that lands inside the window.
    const int x0 = xOffset < 0 ? -xOffset : 0;
    // With a window 640 wide, an image 800 wide and xOffset -80, x0 is 80 and x1 is 720, which
    // leaves the 640 visible pixels.
    const int x1 = xOffset + imageWidth > winWidth ? winWidth - xOffset : imageWidth;
    if (x1 <= x0) return;
    uchar row[3 * 4096];
    // Rows up to 4096 pixels use the stack; a wider one gets a heap buffer, freed at the end.
    uchar* rgb = (x1 - x0) <= 4096 ? row : new uchar[3 * (x1 - x0)];
    for (int y = 0; y < imageHeight; ++y) {
        const int wy = yOffset + y;
        if (wy < 0 || wy >= winHeight) continue;
        // xOffset + x0 is never negative: x0 cancels a negative offset and is 0 otherwise.
        uchar* dst = saveBuffer + ((size_t)wy * winWidth + xOffset + x0) * 4;
        if (displayType == ZEL_DISPLAY_GREY) {
            zelMonoRow(c, x0, y, x1 - x0, rgb);
            // The single grey value goes to all three channels; the fourth byte stays 0 from the
            // memset.
            for (int k = 0; k < x1 - x0; ++k, dst += 4) dst[0] = dst[1] = dst[2] = rgb[k];
        } else {
            if (displayType == ZEL_DISPLAY_COLOR)
                zelColorRow(c, x0, y, x1 - x0, rgb);
            else
                zelDisparityRow(c, x0, y, x1 - x0, rgb);
            for (int k = 0; k < x1 - x0; ++k, dst += 4) {
                dst[0] = rgb[3 * k];
                dst[1] = rgb[3 * k + 1];
                dst[2] = rgb[3 * k + 2];
            }
        }
    }
    if (rgb != row) delete[] rgb;
}

void zelWindow::DrawPixels() {
    // Drawing goes through draw() so the back buffer and the screen always
    // hold the same picture; a call from inside draw() (an overlay handler
    // showing an image) is picked up by that draw.
    if (!shown() || inDraw) return;
    redraw();
    // Paints now instead of waiting for the event loop, so images also appear while the caller is
    // busy in a loop of its own.
    Fl::flush();
}

void zelWindow::PaintImage() {
    const int X = xOffset, Y = yOffset, W = imageWidth, H = imageHeight;
    if (W <= 0 || H <= 0) return;
    // May live on the stack because the fl_draw_image functions make their callbacks before they
    // return.
    zelRowContext c{imageBuffer, dispRange, pixelStep, lineStride, gammaTable};
    const bool useTable = zelGammaApplies(gamma);
    switch (displayType) {
    case ZEL_DISPLAY_GREY:
        if (useTable)
            fl_draw_image_mono(drawMonoLine, &c, X, Y, W, H, 1);
        else
            fl_draw_image_mono(imageBuffer, X, Y, W, H, pixelStep, lineStride);
        break;
    // FLTK takes steps in bytes, hence the factor 4 on both pixel counts in the direct call. The
    // callback path delivers three bytes per pixel instead.
    case ZEL_DISPLAY_COLOR:
        if (useTable)
            fl_draw_image(drawColorLine, &c, X, Y, W, H, 3);
        else
            fl_draw_image(imageBuffer, X, Y, W, H, 4 * pixelStep, 4 * lineStride);
        break;
    // Disparities are 16-bit values that have to be turned into colours, so there is no direct
    // path for them.
    case ZEL_DISPLAY_DISPARITY: fl_draw_image(drawDisparityLine, &c, X, Y, W, H, 3); break;
    default: break;
    }
}

void zelWindow::draw() {
    // Makes DrawPixels return early while drawing, so an overlay handler that shows an image does
    // not start a nested redraw.
    inDraw = true;
    const bool haveImage = imageBuffer && bufferUsed > 0;
    const bool covers = haveImage && xOffset <= 0 && yOffset <= 0 &&
                        xOffset + imageWidth >= w() && yOffset + imageHeight >= h();
    // The black fill is skipped when the image hides it completely. The test uses the current w()
    // and h(), not the size given at construction.
    if (!covers) {
        fl_color(FL_BLACK);
        fl_rectf(0, 0, w(), h());
    }
    if (haveImage) PaintImage();
    DrawOverlay(overlayWhich, overlayArg);
    inDraw = false;
}

void zelWindow::DrawOverlay(int which, void* arg) {
    if (selW > 0 && selH > 0) {
        fl_color(FL_RED);
        fl_line(selX, selY, selX + selW, selY);
        fl_line(selX, selY, selX, selY + selH);
        fl_line(selX + selW, selY, selX + selW, selY + selH);
        fl_line(selX, selY + selH, selX + selW, selY + selH);
    }
    // Called last, so what the handler draws lies over both the image and the selection.
    if (overlayHandler) overlayHandler(this, which, arg);
}

int zelWindow::handle(int event) {
    if (Fl_Double_Window::handle(event)) return 1;

    // Drags may leave the window; the selection stays on it.
    const int x = clampInt(Fl::event_x(), 0, w());
    const int y = clampInt(Fl::event_y(), 0, h());
    const int key = Fl::event_key();
    const int state = Fl::event_state();
    const int buttons = state & kButtonMask;
    const int modifiers = state & kModifierMask;
    const bool mouse = event == FL_PUSH || event == FL_RELEASE || event == FL_DRAG;

    if (mouseHandler && mouse) {
        if (Fl::focus() != this) Fl::focus(this);
        // The handler gets the raw position, which may lie outside the window during a drag. A
        // nonzero result consumes the event, and the selection code below does not see it.
        const int r = mouseHandler(event, Fl::event_x(), Fl::event_y(), buttons, modifiers, this);
        if (r) return r;
    }

    // FLTK clears the released button from the state before the release
    // arrives, so a selection in progress ends on a right release.
    const bool rightAlone = buttons == FL_BUTTON3;
    const bool rightRelease =
        event == FL_RELEASE && (rightAlone || (selecting && Fl::event_button() == FL_RIGHT_MOUSE));
    // If another button is held too, buttons differs from FL_BUTTON3 and a push starts no
    // selection.
    if (mouse && (rightAlone || rightRelease)) {
        if (event == FL_PUSH) {
            selecting = true;
            selX = x;
            selY = y;
            selW = selH = 0;
            redraw();
            return 1;
        }
        if (event == FL_RELEASE) {
            // The rectangle is the one the last drag showed: going through
            // the drag rule again would empty it whenever the drag moved
            // the left or top edge onto the pointer.
            selecting = false;
            redraw();
            return 1;
        }
        // A drag level with the origin in either direction has no area, so the selection is
        // emptied.
        if (x == selX || y == selY) {
            selW = selH = 0;
        } else {
            // Keeps width and height positive when the pointer passes the origin: from selX 100, a
            // drag to 60 moves selX to 60 and gives a width of 40. The moved corner is the origin
            // for the next drag event.
            int cornerX = x, cornerY = y;
            if (x < selX) {
                cornerX = selX;
                selX = x;
            }
            if (y < selY) {
                cornerY = selY;
                selY = y;
            }
            selW = cornerX - selX;
            selH = cornerY - selY;
        }
        redraw();
        return 1;
    }

    // With a key handler the window accepts the keyboard focus, so keys
    // reach it without a click first.
    if ((event == FL_FOCUS || event == FL_UNFOCUS) && keyHandler) return 1;
    // FLTK numbers arrows, function keys and the like above 255, so those return 0 and stay open
    // to others. The shift and mask pack Shift, Caps Lock, Ctrl and Alt into bits 0 to 3; Ctrl
    // alone gives 4.
    if (event == FL_KEYBOARD && key < 256 && keyHandler)
        return keyHandler(key, (state >> 16) & 0xF, this);
    return 0;
}

// FLTK may ask for part of a row, so x is passed on as the first pixel wanted. context is the
// zelRowContext set up in PaintImage.
void zelWindow::drawMonoLine(void* context, int x, int y, int w, uchar* out) {
    zelMonoRow(*(const zelRowContext*)context, x, y, w, out);
}

void zelWindow::drawColorLine(void* context, int x, int y, int w, uchar* out) {
    zelColorRow(*(const zelRowContext*)context, x, y, w, out);
}

void zelWindow::drawDisparityLine(void* context, int x, int y, int w, uchar* out) {
    zelDisparityRow(*(const zelRowContext*)context, x, y, w, out);
}
