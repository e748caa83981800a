// The image window: reduction, the stored copy, drawing read back from the
// screen, selection and key events, and numbered BMP saving.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "imageRows.h"
#include "temp_dir.h"
#include "zelWindow.h"

namespace {

// One call of the BMP writer, with its own copy of the pixels, since the buffer passed in belongs
// to the window and a later Save may reuse it. Many tests never show their window: they call its
// methods, then check its public fields or these records. Those that call showAndSettle read the
// real pixels back from the screen.
struct Written {
    std::string name;
    int width, height;
    std::vector<uchar> pixels;
};
std::vector<Written> written;
// What recordWriter returns; a test sets it to -1 to act out a failed write.
int writerResult = 0;

int recordWriter(const char* name, const uchar* rgbx, int w, int h, int) {
    // Four bytes a pixel, rows packed, so the picture is w * h * 4 bytes long.
    written.push_back({name, w, h, std::vector<uchar>(rgbx, rgbx + (size_t)w * h * 4)});
    return writerResult;
}

std::vector<uchar> greyImage(int w, int h, uchar v) { return std::vector<uchar>((size_t)w * h, v); }

// A frame whose planes are the caller's vectors.
struct Frame {
    zelStereoImage image;
    std::vector<uchar> left, right, color;
    std::vector<short> disparity;
    // Leaves haveColor and haveDisparity alone, although both planes are filled; a test that draws
    // them must set the flag first.
    Frame(int w, int h) {
        image.ip.width = w;
        image.ip.height = h;
        image.ip.gamma = 0.0;
        left = greyImage(w, h, 10);
        right = greyImage(w, h, 20);
        color.assign((size_t)w * h * 4, 0);
        for (size_t i = 0; i < color.size(); i += 4) color[i] = 200, color[i + 1] = 100, color[i + 2] = 50;
        disparity.assign((size_t)w * h, 0);
        // The image only borrows the vectors' memory, so the vectors must not be resized while it
        // is in use.
        image.left = left.data();
        image.right = right.data();
        image.color = color.data();
        image.disparity = disparity.data();
        image.haveImages = true;
    }
    // image is declared first and so destroyed last, after the vectors have gone. Clearing its
    // pointers here keeps its destruction from meeting memory that the vectors own.
    ~Frame() { image.left = image.right = image.color = nullptr, image.disparity = nullptr; }
};

// Sets the globals behind Fl::event_x(), event_y() and event_state() and calls handle() directly,
// past FLTK's event queue. Fl::event_button() is e_keysym less FL_Button, hence the sum. state
// holds the buttons still down, so a release passes 0 there and names its button only in the last
// argument.
void sendMouse(zelWindow& w, int event, int x, int y, int state, int button = 0) {
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_state = state;
    Fl::e_keysym = FL_Button + button;
    w.handle(event);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        written.clear();
        writerResult = 0;
        // bmpWriter is static and shared by all windows, so TearDown must put the real writer back
        // or later tests would write no files.
        zelWindow::bmpWriter = recordWriter;
    }
    void TearDown() override { zelWindow::bmpWriter = zelWriteImageColorBMP; }
};

}  // namespace

TEST_F(WindowTest, StartsAsTheFieldTableSays) {
    zelWindow w(0, 0, 320, 240);
    EXPECT_EQ(w.type(), FL_DOUBLE_WINDOW);
    EXPECT_EQ(w.winWidth, 320);
    EXPECT_EQ(w.winHeight, 240);
    EXPECT_EQ(w.imageWidth, 320);
    EXPECT_EQ(w.lineStride, 320);
    // This and the plane codes below are plain numbers, so a changed enum value fails here.
    EXPECT_EQ(w.displayType, 6);
    EXPECT_EQ(w.overlayWhich, 100);
    EXPECT_EQ(w.lineColor, FL_BLACK);
    EXPECT_STREQ(w.saveName, "image");
    EXPECT_EQ(w.gamma, 0.0);
    // No buffer exists before the first image, although the image size and stride already hold the
    // window's.
    EXPECT_EQ(w.imageBuffer, nullptr);
}

TEST_F(WindowTest, DecimationGivesTrueImageCoordinates) {
    struct Case {
        int w, h, decimation, drawnW, drawnH;
    };
    const Case cases[] = {{640, 480, 2, 320, 240}, {321, 240, 2, 160, 120},
                          {1280, 960, 4, 320, 240}, {320, 240, 1, 320, 240},
                          {640, 240, 2, 320, 120}};
    for (const Case& c : cases) {
        // A fresh window for each case, so no reduction carries over from the case before.
        zelWindow w(0, 0, 320, 240);
        Frame f(c.w, c.h);
        w.DrawImage(&f.image, 100, nullptr);
        EXPECT_EQ(w.xDecimation, c.decimation) << c.w << "x" << c.h;
        EXPECT_EQ(w.yDecimation, c.decimation) << c.w << "x" << c.h;
        EXPECT_EQ(w.imageWidth, c.drawnW) << c.w << "x" << c.h;
        EXPECT_EQ(w.imageHeight, c.drawnH) << c.w << "x" << c.h;
        EXPECT_EQ(w.pixelStep, c.decimation);
        // The source rows are packed, so skipping rows multiplies the width: 321 * 2 = 642, 1280 *
        // 4 = 5120.
        EXPECT_EQ(w.lineStride, c.w * c.decimation);
        EXPECT_EQ(w.Win2ImY(50), 50 * c.decimation);
        EXPECT_EQ(w.Im2WinX(100), 100 / c.decimation);
        // A selection of window (10, 20) 30 x 40 is that times the factor.
        w.selX = 10, w.selY = 20, w.selW = 30, w.selH = 40;
        int x, y, sw, sh;
        // The selection ends at window (40, 60), inside the drawn size of each case, so no
        // clamping disturbs the plain multiplication.
        w.GetSelection(&x, &y, &sw, &sh);
        EXPECT_EQ(x, 10 * c.decimation);
        EXPECT_EQ(y, 20 * c.decimation);
        EXPECT_EQ(sw, 30 * c.decimation);
        EXPECT_EQ(sh, 40 * c.decimation);
    }
}

TEST_F(WindowTest, FramesPickTheirPlanes) {
    zelWindow w(0, 0, 64, 48);
    Frame f(64, 48);
    int overlays = 0;
    // The handler writes through arg, while calls below pass nullptr or 0x1. That works only
    // because this window stays hidden and nothing is drawn; a shown window would need a real
    // counter in each call.
    w.overlayHandler = [](zelWindow*, int, void* arg) { ++*(int*)arg; };

    w.DrawImage(&f.image, 103, &overlays);  // no colour yet: nothing copied
    EXPECT_EQ(w.imageBuffer, nullptr);
    // The requested plane is remembered even when the frame does not have it yet.
    EXPECT_EQ(w.overlayWhich, 103);
    f.image.haveColor = true;
    w.DrawImage(&f.image, 103, &overlays);
    EXPECT_EQ(w.displayType, 5);
    EXPECT_EQ(w.bufferUsed, 64 * 48 * 4);
    EXPECT_EQ(w.imageBuffer[0], 200);
    w.DrawImage(&f.image, 101, nullptr);
    EXPECT_EQ(w.displayType, 6);
    EXPECT_EQ(w.imageBuffer[0], 20);
    f.image.haveDisparity = true;
    // The full scale is the product, 64 * 16 = 1024, because disparities are stored in sub-pixel
    // steps.
    f.image.dp.numDisp = 64, f.image.dp.subpixel = 16;
    w.DrawImage(&f.image, 1, nullptr);
    EXPECT_EQ(w.displayType, 1);
    EXPECT_EQ(w.dispRange, 1024);
    EXPECT_EQ(w.bufferUsed, 64 * 48 * 2);
    // The left plane is drawn, but overlayWhich keeps the 42 as given, which the check after the
    // refused frame relies on.
    w.DrawImage(&f.image, 42, nullptr);  // any other code: left
    EXPECT_EQ(w.imageBuffer[0], 10);

    // A frame without images leaves everything as it was.
    f.image.haveImages = false;
    w.DrawImage(&f.image, 101, (void*)0x1);
    EXPECT_EQ(w.overlayWhich, 42);
    EXPECT_EQ(w.imageBuffer[0], 10);
    // A null frame must simply be ignored; returning without a crash is all that is expected.
    w.DrawImage(nullptr, 100, nullptr);
}

TEST_F(WindowTest, DisplayImageKeepsWhatItDraws) {
    zelWindow w(0, 0, 320, 240);
    // Colour first, then a grey plane shown directly: the grey type holds.
    std::vector<uchar> colour(8 * 8 * 4, 7);
    ASSERT_TRUE(w.DisplayImage(colour.data(), 8, 8, 8, 5, 0, 1, 0.0, 0, 0));
    EXPECT_EQ(w.displayType, 5);
    std::vector<uchar> grey = greyImage(4, 3, 9);
    ASSERT_TRUE(w.DisplayImage(grey.data(), 4, 3, 4, 6, 0, 1, 0.0, 0, 0));
    EXPECT_EQ(w.displayType, 6);
    // bufferUsed follows the current plane, 4 * 3 bytes, even though the colour plane before it
    // needed 8 * 8 * 4 = 256.
    EXPECT_EQ(w.bufferUsed, 12);

    // Row stride and pixel step are part of the copy.
    std::vector<uchar> strided(10 * 3, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) strided[y * 10 + x * 2] = (uchar)(1 + y * 4 + x);
    ASSERT_TRUE(w.DisplayImage(strided.data(), 4, 3, 10, 6, 0, 2, 0.0, 0, 0));
    // The copy ends at the last pixel used, not at the end of its row: row 2 starts at 20, pixel 3
    // lies 6 further, and one more makes 27 bytes instead of 30.
    EXPECT_EQ(w.bufferUsed, 10 * 2 + 3 * 2 + 1);
    // The last pixel, 1 + 2 * 4 + 3 = 12.
    EXPECT_EQ(w.imageBuffer[2 * 10 + 3 * 2], 12);

    // The buffer only grows.
    const int capacity = w.bufferCapacity;
    ASSERT_TRUE(w.DisplayImage(grey.data(), 2, 2, 2, 6, 0, 1, 0.0, 0, 0));
    EXPECT_EQ(w.bufferCapacity, capacity);

    // Planes that cannot be described are refused and change nothing.
    EXPECT_FALSE(w.DisplayImage(nullptr, 4, 3, 4, 6, 0, 1, 0.0, 0, 0));
    // Each call from here on has one bad argument: width 0, step 0, stride -4, and 7, which is no
    // display type.
    EXPECT_FALSE(w.DisplayImage(grey.data(), 0, 3, 4, 6, 0, 1, 0.0, 0, 0));
    EXPECT_FALSE(w.DisplayImage(grey.data(), 4, 3, 4, 6, 0, 0, 0.0, 0, 0));
    EXPECT_FALSE(w.DisplayImage(grey.data(), 4, 3, -4, 6, 0, 1, 0.0, 0, 0));
    EXPECT_FALSE(w.DisplayImage(grey.data(), 4, 3, 4, 7, 0, 1, 0.0, 0, 0));
    // Still the 2 x 2 plane accepted before the refusals.
    EXPECT_EQ(w.bufferUsed, 4);
}

TEST_F(WindowTest, GammaTableBuiltOnceForItsValue) {
    zelWindow w(0, 0, 32, 32);
    std::vector<uchar> grey = greyImage(4, 4, 100);
    w.DisplayImage(grey.data(), 4, 4, 4, 6, 0, 1, 0.85, 0, 0);
    uchar expected[256];
    zelBuildGammaTable(0.85, expected);
    EXPECT_EQ(std::memcmp(w.gammaTable, expected, 256), 0);
    // Same gamma: the table is kept as it is.
    w.gammaTable[3] = 77;
    w.DisplayImage(grey.data(), 4, 4, 4, 6, 0, 1, 0.85, 0, 0);
    // The 77 was planted by hand; building the table again for 0.85 would have put 6 there.
    EXPECT_EQ(w.gammaTable[3], 77);
    // 1.0 records the gamma but keeps the old table (it is not used).
    w.DisplayImage(grey.data(), 4, 4, 4, 6, 0, 1, 1.0, 0, 0);
    EXPECT_EQ(w.gamma, 1.0);
    EXPECT_EQ(w.gammaTable[3], 77);
}

TEST_F(WindowTest, RightButtonSelection) {
    zelWindow w(0, 0, 320, 240);
    // Push and release at one point: no selection.
    sendMouse(w, FL_PUSH, 100, 50, FL_BUTTON3, 3);
    EXPECT_TRUE(w.selecting);
    sendMouse(w, FL_RELEASE, 100, 50, 0, 3);
    EXPECT_FALSE(w.selecting);
    EXPECT_EQ(w.selW, 0);
    EXPECT_EQ(w.selH, 0);

    // (100, 50) to (60, 80).
    sendMouse(w, FL_PUSH, 100, 50, FL_BUTTON3, 3);
    sendMouse(w, FL_DRAG, 60, 80, FL_BUTTON3, 3);
    // The drag went left and down, so the corner is the smaller of each coordinate and the size
    // stays positive: x = 60 and width 100 - 60, y = 50 and height 80 - 50.
    EXPECT_EQ(w.selX, 60);
    EXPECT_EQ(w.selY, 50);
    EXPECT_EQ(w.selW, 40);
    EXPECT_EQ(w.selH, 30);
    sendMouse(w, FL_RELEASE, 60, 80, 0, 3);  // FLTK has cleared the button bit
    EXPECT_FALSE(w.selecting);
    // The release ends the dragging but keeps the rectangle, for GetSelection and drawing.
    EXPECT_EQ(w.selW, 40);

    // A left-button drag, or the right with a left held, is no selection.
    EXPECT_EQ(w.handle((Fl::e_state = FL_BUTTON1, FL_PUSH)), 0);
    // The declined push must not wipe the earlier rectangle.
    EXPECT_EQ(w.selW, 40);

    // A drag that leaves the window stays on it.
    sendMouse(w, FL_PUSH, 300, 200, FL_BUTTON3, 3);
    sendMouse(w, FL_DRAG, 900, 700, FL_BUTTON3, 3);
    // The pointer position is cut to the window edge, so the rectangle from (300, 200) is 20 x 40.
    EXPECT_EQ(w.selX + w.selW, 320);
    EXPECT_EQ(w.selY + w.selH, 240);
}

TEST_F(WindowTest, SelectionIsClampedToTheImage) {
    zelWindow w(0, 0, 320, 240);
    Frame f(321, 240);  // drawn 160 x 120 at factor 2
    w.DrawImage(&f.image, 100, nullptr);
    // Reaches to window (250, 200), well past the drawn 160 x 120.
    w.selX = 150, w.selY = 100, w.selW = 100, w.selH = 100;
    int x, y, sw, sh;
    w.GetSelection(&x, &y, &sw, &sh);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    // The limit is the full image width and not the drawn width times the factor: 160 * 2 = 320
    // would lose the odd last column. The width comes out as 321 - 300 = 21.
    EXPECT_EQ(x + sw, 321);
    EXPECT_EQ(y + sh, 240);
    w.selX = 200, w.selY = 150, w.selW = 10, w.selH = 10;  // wholly beyond the image
    w.GetSelection(&x, &y, &sw, &sh);
    EXPECT_EQ(sw, 0);
    EXPECT_EQ(sh, 0);
}

TEST_F(WindowTest, HandlersSeeEventsFirst) {
    zelWindow w(0, 0, 320, 240);
    // Static, because only a lambda without captures converts to the plain function pointers of
    // the handlers, and such a lambda can still write to static locals.
    static int lastEvent, lastButtons, lastModifiers, lastKey, keyModifiers;
    w.mouseHandler = [](int e, int, int, int b, int m, zelWindow*) {
        lastEvent = e, lastButtons = b, lastModifiers = m;
        return 1;
    };
    sendMouse(w, FL_PUSH, 10, 10, FL_BUTTON3 | FL_SHIFT, 3);
    EXPECT_EQ(lastEvent, FL_PUSH);
    // The single state word is handed over in two parts, buttons and modifiers, each with its bits
    // in FLTK's own positions.
    EXPECT_EQ(lastButtons, FL_BUTTON3);
    EXPECT_EQ(lastModifiers, FL_SHIFT);
    EXPECT_FALSE(w.selecting);  // the handler took it
    w.mouseHandler = [](int, int, int, int, int, zelWindow*) { return 0; };
    sendMouse(w, FL_PUSH, 10, 10, FL_BUTTON3, 3);
    EXPECT_TRUE(w.selecting);  // declined: the selection goes on

    w.keyHandler = [](int k, int m, zelWindow*) {
        lastKey = k, keyModifiers = m;
        return 1;
    };
    EXPECT_EQ(w.handle(FL_FOCUS), 1);  // with a key handler it takes the keyboard
    Fl::e_keysym = 'a';
    Fl::e_state = FL_CTRL;
    EXPECT_EQ(w.handle(FL_KEYBOARD), 1);
    EXPECT_EQ(lastKey, 'a');
    // Unlike the mouse handler, the key handler gets the modifier bits moved down to 0..15, so
    // FL_CTRL arrives as 4.
    EXPECT_EQ(keyModifiers, (FL_CTRL >> 16) & 0xF);
    // Cleared so that the 'a' from before cannot be mistaken for a new call.
    lastKey = 0;
    Fl::e_keysym = FL_Left;  // 256 and above never reach the handler
    Fl::e_state = 0;
    EXPECT_EQ(w.handle(FL_KEYBOARD), 0);
    EXPECT_EQ(lastKey, 0);
}

TEST_F(WindowTest, NumberedFileNames) {
    zelWindow w(0, 0, 16, 8);
    // NULL keeps the base name and -1 keeps the numbering, so repeated calls count up from
    // image-00000.
    EXPECT_TRUE(w.Save(NULL, -1));
    EXPECT_TRUE(w.Save(NULL, -1));
    EXPECT_TRUE(w.Save("x", 7));
    EXPECT_TRUE(w.Save(NULL, -1));
    EXPECT_TRUE(w.Save("y.bmp", -1));
    EXPECT_TRUE(w.Save(NULL, -1));
    // Ends the test here when a call is missing, since the lines below index into written.
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(written[0].name, "image-00000.bmp");
    EXPECT_EQ(written[1].name, "image-00001.bmp");
    EXPECT_EQ(written[2].name, "x-00007.bmp");
    EXPECT_EQ(written[3].name, "x-00008.bmp");
    EXPECT_EQ(written[4].name, "y.bmp");
    // Writing y.bmp under its exact name still used up number 9, so this one gets 10. The base is
    // taken whole, extension included.
    EXPECT_EQ(written[5].name, "y.bmp-00010.bmp");
    // The picture has the window's size, even though no image was shown in it.
    EXPECT_EQ(written[0].width, 16);
    EXPECT_EQ(written[0].height, 8);

    // The base name is the window's own copy.
    char temp[32];
    std::strcpy(temp, "left");
    w.Save(temp, 0);
    // Had the window kept only the caller's pointer, the next generated name would begin with
    // XXXX.
    std::strcpy(temp, "XXXX");
    w.Save(NULL, -1);
    EXPECT_EQ(written.back().name, "left-00001.bmp");

    // Names are cut at 255 characters.
    const std::string longName(400, 'n');
    w.Save(longName.c_str(), 3);
    EXPECT_EQ(written.back().name.size(), 255u);

    // A failed write is reported.
    writerResult = -1;
    EXPECT_FALSE(w.Save(NULL, -1));
}

TEST_F(WindowTest, SavedPictureOfAHiddenWindow) {
    zelWindow w(0, 0, 8, 4);
    std::vector<uchar> grey(16 * 8);
    for (int i = 0; i < 16 * 8; ++i) grey[i] = (uchar)i;
    // 16 x 8 halves to fill the 8 x 4 window. The window is not on screen, so Save has to render
    // the stored image instead of reading pixels back.
    w.DisplayImage(grey.data(), 16, 8, 16, 6, 0, 1, 0.0, 0, 0);  // factor 2
    ASSERT_TRUE(w.Save("hidden.bmp", -1));
    const Written& p = written.back();
    // Window (3, 1) shows image (6, 2).
    const uchar* px = &p.pixels[(1 * 8 + 3) * 4];
    // Image (6, 2) is element 38 and holds 38; a grey pixel is written as three equal colour
    // bytes.
    EXPECT_EQ(px[0], 2 * 16 + 6);
    EXPECT_EQ(px[1], 2 * 16 + 6);
    EXPECT_EQ(px[2], 2 * 16 + 6);
}

// ---- on screen -------------------------------------------------------------

TEST_F(WindowTest, DrawThenClearReadsBackBlack) {
    zelWindow w(0, 0, 320, 240);
    // The window must be mapped before anything is drawn, or reading it back would not return its
    // pixels.
    showAndSettle(&w);
    std::vector<uchar> grey = greyImage(640, 480, 200);
    w.DisplayImage(grey.data(), 640, 480, 640, 6, 0, 1, 0.0, 0, 0);
    auto shown = readBack(&w);
    EXPECT_EQ(pixelAt(shown, 320, 0, 0)[0], 200);
    EXPECT_EQ(pixelAt(shown, 320, 319, 239)[1], 200);

    w.redraw();  // a redraw through draw() keeps the whole image stored
    Fl::flush();
    // The stored plane keeps its full 640 x 480 size; the reduction happens while painting.
    EXPECT_EQ(w.bufferUsed, 640 * 480);
    w.ClearImage();
    auto cleared = readBack(&w);
    for (size_t i = 0; i < cleared.size(); ++i) ASSERT_EQ(cleared[i], 0) << "byte " << i;
    w.redraw();  // and it stays black
    auto again = readBack(&w);
    EXPECT_EQ(pixelAt(again, 320, 160, 200)[0], 0);
    w.hide();
}

TEST_F(WindowTest, DrawsGreyColourAndDisparity) {
    zelWindow w(0, 0, 64, 48);
    showAndSettle(&w);

    // Grey at factor 2 with a coordinate pattern; the rest of the window black.
    std::vector<uchar> grey(64 * 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) grey[y * 64 + x] = (uchar)(x + 2 * y);
    w.DisplayImage(grey.data(), 64, 48, 64, 6, 0, 1, 0.0, 0, 0);  // fits: factor 1
    auto p = readBack(&w);
    // The pattern gives 10 + 2 * 5 = 20 at this pixel.
    EXPECT_EQ(pixelAt(p, 64, 10, 5)[0], 20);
    std::vector<uchar> big(128 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) big[y * 128 + x] = (uchar)(x + y);
    w.DisplayImage(big.data(), 128, 64, 128, 6, 0, 1, 0.0, 0, 0);  // 64 x 32 drawn
    p = readBack(&w);
    EXPECT_EQ(pixelAt(p, 64, 10, 5)[0], 20 + 10);  // image (20, 10)
    // The image before had 10 + 2 * 40 = 90 here, so the uncovered rows 32 to 47 must be painted
    // black and not left alone.
    EXPECT_EQ(pixelAt(p, 64, 10, 40)[0], 0);       // below the image

    // Grey through the gamma table.
    w.DisplayImage(grey.data(), 64, 48, 64, 6, 0, 1, 0.5, 0, 0);
    p = readBack(&w);
    EXPECT_EQ(pixelAt(p, 64, 10, 5)[0], w.gammaTable[20]);
    // Rules out a table that changes nothing, which would let the line above pass without any
    // gamma. The square root law takes 20 to 71.
    EXPECT_NE(w.gammaTable[20], 20);

    // Colour: R, G, B drawn, the fourth byte not.
    std::vector<uchar> colour(64 * 48 * 4);
    for (size_t i = 0; i < colour.size(); i += 4)
        colour[i] = 250, colour[i + 1] = 120, colour[i + 2] = 30, colour[i + 3] = 255;
    w.DisplayImage(colour.data(), 64, 48, 64, 5, 0, 1, 0.0, 0, 0);
    p = readBack(&w);
    EXPECT_EQ(pixelAt(p, 64, 30, 30)[0], 250);
    EXPECT_EQ(pixelAt(p, 64, 30, 30)[1], 120);
    EXPECT_EQ(pixelAt(p, 64, 30, 30)[2], 30);

    // Disparity through the palette; no match and a full scale of 0 are black.
    std::vector<short> disp(64 * 48, 509);
    disp[0] = -1;
    w.DisplayImage(disp.data(), 64, 48, 64, 1, 512, 1, 0.0, 0, 0);
    p = readBack(&w);
    // 509 of 512 falls on palette entry 253, which is (255, 12, 0).
    EXPECT_EQ(pixelAt(p, 64, 5, 5)[0], 255);
    EXPECT_EQ(pixelAt(p, 64, 5, 5)[1], 12);
    EXPECT_EQ(pixelAt(p, 64, 0, 0)[0], 0);
    w.DisplayImage(disp.data(), 64, 48, 64, 1, 0, 1, 0.0, 0, 0);
    p = readBack(&w);
    for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(p[i], 0);
    w.hide();
}

TEST_F(WindowTest, SelectionAndOverlayAreDrawn) {
    zelWindow w(0, 0, 64, 48);
    showAndSettle(&w);
    std::vector<uchar> grey = greyImage(64, 48, 0);
    // Set before DisplayImage so that the drawing it triggers already includes the selection.
    w.selX = 10, w.selY = 10, w.selW = 20, w.selH = 10;
    w.overlayHandler = [](zelWindow* win, int, void*) {
        // rect() draws in lineColor, so the colour has to be set first.
        win->lineColor = FL_WHITE;
        win->rect(40, 30, 10, 5);
    };
    w.DisplayImage(grey.data(), 64, 48, 64, 6, 0, 1, 0.0, 0, 0);
    auto p = readBack(&w);
    // (20, 10) lies on the top edge of the selection, which starts at (10, 10) and is 20 wide.
    EXPECT_EQ(pixelAt(p, 64, 20, 10)[0], 255);  // FL_RED
    EXPECT_EQ(pixelAt(p, 64, 20, 10)[1], 0);
    // The green byte tells the white outline (255) from both the red selection and the black image
    // (0).
    EXPECT_EQ(pixelAt(p, 64, 45, 30)[1], 255);  // the owner's white outline
    EXPECT_EQ(pixelAt(p, 64, 45, 32)[1], 0);    // inside it stays black
    w.hide();
}

TEST_F(WindowTest, SaveReadsTheScreen) {
    zelWindow w(0, 0, 32, 16);
    showAndSettle(&w);
    std::vector<uchar> colour(32 * 16 * 4);
    for (size_t i = 0; i < colour.size(); i += 4)
        colour[i] = 10, colour[i + 1] = 20, colour[i + 2] = 30, colour[i + 3] = 0;
    w.DisplayImage(colour.data(), 32, 16, 32, 5, 0, 1, 0.0, 0, 0);
    w.selX = 2, w.selY = 2, w.selW = 10, w.selH = 10;
    // The selection was changed after the image was drawn, so without a redraw the screen would
    // still lack its outline.
    w.redraw();
    ASSERT_TRUE(w.Save(NULL, 0));
    const Written& s = written.back();
    EXPECT_EQ(s.name, "image-00000.bmp");
    // (20, 8) lies outside the selection, so it shows the image's own colour.
    EXPECT_EQ(s.pixels[(8 * 32 + 20) * 4 + 0], 10);
    EXPECT_EQ(s.pixels[(8 * 32 + 20) * 4 + 2], 30);
    EXPECT_EQ(s.pixels[(2 * 32 + 5) * 4 + 0], 255);  // the red selection is part of the picture
    w.hide();
}

TEST_F(WindowTest, SavedFileReadsBack) {
    // Replaces the recorder from SetUp, so real files are written here; TearDown sets this same
    // writer, so nothing needs restoring.
    zelWindow::bmpWriter = zelWriteImageColorBMP;
    zelWindow w(0, 0, 8, 6);
    std::vector<uchar> colour(8 * 6 * 4);
    // The largest red value is 47 * 5 = 235, which fits a byte, so each pixel keeps a red of its
    // own.
    for (int i = 0; i < 8 * 6; ++i) colour[i * 4] = (uchar)(i * 5), colour[i * 4 + 1] = 7;
    w.DisplayImage(colour.data(), 8, 6, 8, 5, 0, 1, 0.0, 0, 0);
    zeltest::TempDir tmp;
    const std::string name = tmp.Path("shot.bmp");
    ASSERT_TRUE(w.Save(name.c_str(), -1));
    // Room for the largest image the library handles; the reader is also told the capacity.
    std::vector<uchar> back(ZEL_MAX_WIDTH * ZEL_MAX_HEIGHT * 4);
    int bw = 0, bh = 0;
    ASSERT_GE(zelReadFileBMPCap(name.c_str(), back.data(), back.size(), &bw, &bh, 0), 0);
    EXPECT_EQ(bw, 8);
    EXPECT_EQ(bh, 6);
    // Pixel (3, 2) has red 19 * 5 = 95. Rows returned upside down would give row 3 instead, with
    // 27 * 5 = 135.
    EXPECT_EQ(back[(2 * 8 + 3) * 4], (2 * 8 + 3) * 5);
    EXPECT_EQ(back[(2 * 8 + 3) * 4 + 1], 7);
    // An unwritable place is a failure, not a silent loss.
    EXPECT_FALSE(w.Save(tmp.Path("missing/shot.bmp").c_str(), -1));
}
