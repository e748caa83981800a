/*
 * Turns a requested image size, pixel type and speed into an IIDC format, mode and rate, with the
 * frame's dimensions and byte count. The size picks a column and the type, refined by the raw and
 * maker-colour flags, picks a row of constant tables; the cell found there gives mode and bytes
 * per pixel. Checks run in the order size, type, speed, and the caller's result is written only
 * after all three pass.
 */
#include "format_table.h"

#include "dcam_protocol.h"

namespace dcam {

namespace {

struct SizeEntry {
    dISIZE size;
    int width, height;
    int column;  // column of the mode table
};
constexpr SizeEntry kSizes[] = {
    {dISIZE_640x480, 640, 480, 0},
    {dISIZE_1024x768, 1024, 768, 1},
    {dISIZE_1280x960, 1280, 960, 2},
    {dISIZE_320x240, 320, 240, 3},
};

struct ModeCell {
    int mode;  // -1: not offered
    int bytes;
};
constexpr ModeCell kNone = {-1, 0};

// Rows of the mode table; columns 640x480, 1024x768, 1280x960, 320x240.
struct ModeRow {
    ModeCell cell[4];
};
constexpr ModeRow kColourMaker = {{{5, 1}, {5, 1}, {2, 1}, kNone}};
constexpr ModeRow kColourRaw = {{{4, 3}, kNone, {1, 3}, kNone}};
constexpr ModeRow kColour = {{{4, 3}, kNone, {1, 3}, {1, 2}}};
constexpr ModeCell kColour640At30 = {2, 2};
constexpr ModeRow kYuv422 = {{{3, 2}, kNone, {0, 2}, {1, 2}}};
constexpr ModeRow kYuv411 = {{{2, 2}, kNone, kNone, kNone}};
constexpr ModeRow kMonoRaw = {{{5, 1}, {5, 1}, {2, 1}, kNone}};
constexpr ModeRow kMono = {{{5, 1}, {5, 1}, {2, 1}, {1, 2}}};
constexpr ModeRow kRaw = {{{5, 1}, {5, 1}, {2, 1}, kNone}};

struct RateEntry {
    dISPEED speed;
    int rate;
};
constexpr RateEntry kRates[] = {
    {dISPEED_30, 4}, {dISPEED_60, 5}, {dISPEED_15, 3}, {dISPEED_7_5, 2}, {dISPEED_3_75, 1},
};

}  // namespace

// Sizes other than the two tested fall through to format 0, so the size must be validated first;
// ChooseFormat does this with its kSizes lookup.
int IidcFormatFor(dISIZE size) {
    return size == dISIZE_1280x960 ? 2 : (size == dISIZE_1024x768 ? 1 : 0);
}

FormatError ChooseFormat(dISIZE size, dITYPE type, dISPEED speed, bool raw, bool makerColour,
                         FormatChoice* out) {
    const SizeEntry* se = nullptr;
    for (const SizeEntry& e : kSizes)
        if (e.size == size) se = &e;
    if (!se) return FORMAT_BAD_SIZE;

    // Starting from kNone makes an unlisted type fail the same mode test as an empty table cell.
    // Colour at 1024x768 without makerColour, for instance, reads column 1 of kColour or
    // kColourRaw, finds mode -1 and returns FORMAT_BAD_TYPE.
    ModeCell cell = kNone;
    switch (type) {
    case dITYPE_COLOR:
        if (makerColour)
            cell = kColourMaker.cell[se->column];
        else if (raw)
            cell = kColourRaw.cell[se->column];
        else if (size == dISIZE_640x480 && speed == dISPEED_30)
            cell = kColour640At30;
        else
            cell = kColour.cell[se->column];
        break;
    case dITYPE_YUV422: cell = kYuv422.cell[se->column]; break;
    case dITYPE_YUV411: cell = kYuv411.cell[se->column]; break;
    case dITYPE_MONO: cell = (raw ? kMonoRaw : kMono).cell[se->column]; break;
    case dITYPE_RAW: cell = kRaw.cell[se->column]; break;
    default: break;
    }
    if (cell.mode < 0) return FORMAT_BAD_TYPE;

    int rate = -1;
    for (const RateEntry& r : kRates)
        if (r.speed == speed) rate = r.rate;
    if (rate < 0) return FORMAT_BAD_SPEED;

    FormatChoice c;
    c.iidcFormat = IidcFormatFor(size);
    c.iidcMode = cell.mode;
    c.iidcRate = rate;
    c.width = se->width;
    c.height = se->height;
    c.bytesPerPixel = cell.bytes;
    // The device's own frame size for the mode; YUV411 carries 12 bits a pixel.
    VideoMode vm = IidcMode(c.iidcFormat, c.iidcMode);
    // The mode's own size is used only if its dimensions agree with the table. At 640x480, 12 bits
    // a pixel make 460800 bytes, while the fallback with bytesPerPixel 2 would give 614400.
    if (vm.valid() && vm.width == c.width && vm.height == c.height)
        c.frameBytes = vm.frameBytes();
    else
        c.frameBytes = static_cast<uint32_t>(c.width) * c.height * c.bytesPerPixel;
    *out = c;
    return FORMAT_OK;
}

}  // namespace dcam
