// The pair commands: Capture, Features, Load, Save, Delete, Load All, Save
// All and the all-pairs Features.
#include <cstdio>
#include <cstring>

#include "calib_dialog.h"
#include "zel.h"

namespace {

// Size of the name buffers, terminator included, so a finished file name holds at most 255
// characters.
constexpr int kNameBuffer = 256;
// Display gamma for pairs read from files; a captured pair uses the gamma of its frame's
// parameters instead.
constexpr double kLoadedGamma = 0.85;

// The widget data must be the dialog that is open now. A null or differing pointer ends the
// command before it touches the pair stores.
bool HaveDialog(void* data) {
    if (data && data == calibDialog) return true;
    printf("null?\n");
    return false;
}

// Each pair tab carries its 0-based pair index in user_data. With no tab selected, or an index
// outside 0 to 19, the result falls back to pair 0, so callers may index the stores with it
// unchecked.
int SelectedPair(CalibrationUI* ui) {
    Fl_Widget* tab = ui->tabs->value();
    const intptr_t p = tab ? reinterpret_cast<intptr_t>(tab->user_data()) : 0;
    return p >= 0 && p < kCalibPairs ? int(p) : 0;
}

const char* Choose(const char* title) {
    return calibHost().chooseFile(title, "{*.bmp}");
}

// The comparison is case-sensitive: "a.bmp" ends with ".bmp", "a.BMP" does not. The length test
// keeps the pointer from moving before the start of a shorter string.
bool EndsWith(const char* s, const char* tail) {
    const size_t n = strlen(s), t = strlen(tail);
    return n >= t && !strcmp(s + n - t, tail);
}

void ClearThumbs(int pair) {
    for (PointOverlayWindow* w : {leftThumbs[pair], rightThumbs[pair]}) {
        if (!w) continue;
        w->ClearImage();
        w->ClearPoints();
    }
}

// With raw false the raw pair stays as it is; Capture uses this because it overwrites the raw
// pixels and sizes right afterwards.
void ClearPair(int pair, bool raw) {
    clearWorkPair(pair);
    if (raw) clearRawPair(pair);
    ClearThumbs(pair);
}

void ShowWorkPair(int pair, double gamma) {
    CalibPair& w = workPairs[pair];
    if (leftThumbs[pair])
        leftThumbs[pair]->DisplayImage(w.left.pixels, w.left.width, w.left.height, w.left.width,
                                       ZEL_DISPLAY_GREY, 0, 1, gamma, 0, 0);
    if (rightThumbs[pair])
        rightThumbs[pair]->DisplayImage(w.right.pixels, w.right.width, w.right.height, w.right.width,
                                        ZEL_DISPLAY_GREY, 0, 1, gamma, 0, 0);
}

// Raw to work copy and the views; false when the pair cannot be stored.
bool StorePair(int pair, int w, int h, double gamma) {
    // The copies are not bounded here, so w x h must already have passed pairSizeFits, and both
    // raw images must hold that size. Capture and loadPair check this before they call.
    CalibPair& raw = rawPairs[pair];
    CalibPair& work = workPairs[pair];
    std::memcpy(work.left.pixels, raw.left.pixels, size_t(w) * h);
    std::memcpy(work.right.pixels, raw.right.pixels, size_t(w) * h);
    work.left.width = work.right.width = w;
    work.left.height = work.right.height = h;
    // AddImage reports the size of the stored view, which is larger than w x h for small images.
    // The work pair takes that size before it is shown, while the raw pair keeps the original one.
    // When AddImage fails, the thumbnails are not updated.
    int w2 = w, h2 = h;
    if (AddImage(work.left.pixels, work.right.pixels, w, h, pair, &w2, &h2) < 0) return false;
    work.left.width = work.right.width = w2;
    work.left.height = work.right.height = h2;
    ShowWorkPair(pair, gamma);
    return true;
}

// Width and height are written only after the read and the size check succeed, so a failure leaves
// the old size fields standing. The buffer's capacity goes along to bound what the reader stores.
int ReadBMP(const char* name, CalibImage* into) {
    int w = 0, h = 0;
    if (zelReadFileBMPCap(name, into->pixels, sizeof into->pixels, &w, &h, 1) < 0) return -1;
    if (!pairSizeFits(w, h)) return -1;
    into->width = w;
    into->height = h;
    return 0;
}

}  // namespace

void cb_PairCapture(Fl_Widget*, void* data) {
    if (!HaveDialog(data)) return;
    CalibCommand command("Capture");
    if (!command) return;
    calibMessage("Capturing image pair from framegrabber.");
    const int pair = SelectedPair(calibDialog);
    zelStereoImage* f = calibHost().currentImage();
    if (!f || !f->haveImages || !f->left || !f->right) {
        calibMessage("There is no image available, please start Video input.");
        return;
    }
    const int w = f->ip.width, h = f->ip.height;
    // Checked before ClearPair, so a frame that is refused leaves the selected pair as it was.
    if (!pairSizeFits(w, h)) {
        calibMessage("Image of %dx%d is too large for the calibration store.", w, h);
        return;
    }
    ClearPair(pair, false);
    CalibPair& raw = rawPairs[pair];
    std::memcpy(raw.left.pixels, f->left, size_t(w) * h);
    std::memcpy(raw.right.pixels, f->right, size_t(w) * h);
    raw.left.width = raw.right.width = w;
    raw.left.height = raw.right.height = h;
    const bool ok = StorePair(pair, w, h, f->sp.imageGamma);
    calibMessage(ok ? "Image pair captured from framegrabber." : "Image pair could not be stored.");
}

// Loads both images of a pair from the name of either one. The last six characters are cut without
// being looked at: "shots03-R.bmp" gives the base "shots03", from which "shots03-L.bmp" and
// "shots03-R.bmp" are built. The caller clears the slot first.
bool loadPair(const char* fileName, int pair) {
    const size_t n = strlen(fileName);
    char base[kNameBuffer], name[kNameBuffer + 8];
    // A name that holds no "-L.bmp" to cut, or whose names would not fit,
    // names no pair: the left image cannot be loaded.
    if (n < 6 || n - 6 + 7 > sizeof base - 1) {
        calibMessage("Could not load (left) image from file\n");
        return false;
    }
    std::memcpy(base, fileName, n - 6);
    base[n - 6] = 0;
    CalibPair& raw = rawPairs[pair];
    snprintf(name, sizeof name, "%s-L.bmp", base);
    if (ReadBMP(name, &raw.left) < 0) {
        calibMessage("Could not load (left) image from file\n");
        return false;
    }
    snprintf(name, sizeof name, "%s-R.bmp", base);
    if (ReadBMP(name, &raw.right) < 0) {
        calibMessage("Could not load (right) image from file\n");
        return false;
    }
    // Both files are expected to share one size; a right image of another
    // size than the left would be copied beyond what the left one holds.
    if (raw.right.width != raw.left.width || raw.right.height != raw.left.height) {
        calibMessage("Left and right images differ in size\n");
        clearRawPair(pair);
        return false;
    }
    return StorePair(pair, raw.right.width, raw.right.height, kLoadedGamma);
}

void cb_PairLoad(Fl_Widget*, void* data) {
    if (!HaveDialog(data)) return;
    CalibCommand command("Load");
    if (!command) return;
    calibMessage("Loading image pair from file; please enter a filename...");
    const int pair = SelectedPair(calibDialog);
    const char* name = Choose("Load BMP files");
    if (!name) return;
    calibHost().fileNameHook(name);
    // A name without the ending is dropped before the slot is cleared, so the pair there survives.
    // Past this point the old pair is gone even if loading fails.
    if (strlen(name) <= 4 || !EndsWith(name, ".bmp")) return;
    ClearPair(pair, true);
    if (loadPair(name, pair)) calibMessage("Loaded image pair from file.");
}

// Takes a base name without the side suffix and writes the raw images, not the work copies, so the
// files keep the size the pair was captured or loaded at.
bool savePair(const char* base, int pair) {
    const CalibPair& raw = rawPairs[pair];
    if (raw.left.width == 0 || raw.left.height == 0) {
        calibMessage("Cannot save image pair; a pair has not been loaded or captured yet.");
        return false;
    }
    char names[2][kNameBuffer];
    // snprintf returns the length the full text needs, so a cut name shows as 256 or more; a base
    // of 249 characters is the longest that fits. The right name has the same length and needs no
    // test of its own.
    if (snprintf(names[0], sizeof names[0], "%s-L.bmp", base) >= int(sizeof names[0])) {
        calibMessage("File name too long");
        return false;
    }
    snprintf(names[1], sizeof names[1], "%s-R.bmp", base);
    // Both files or neither: a disk that fills up after the left file would
    // otherwise leave a new left file beside the old right one.
    const char* const targets[2] = {names[0], names[1]};
    const uchar* const images[2] = {raw.left.pixels, raw.right.pixels};
    const int widths[2] = {raw.left.width, raw.right.width}, heights[2] = {raw.left.height, raw.right.height};
    int failed = 0;
    if (zelWriteImagePairBMP(targets, images, widths, heights, &failed) < 0) {
        calibMessage("Could not write %s", names[failed]);
        return false;
    }
    return true;
}

void cb_PairSave(Fl_Widget*, void* data) {
    if (!HaveDialog(data)) return;
    CalibCommand command("Save");
    if (!command) return;
    const int pair = SelectedPair(calibDialog);
    const CalibPair& raw = rawPairs[pair];
    // Tested before the file chooser opens, so that nobody is asked for a name when there is
    // nothing to write.
    if (raw.left.width == 0 || raw.left.height == 0) {
        calibMessage("Cannot save image pair; a pair has not been loaded or captured yet.");
        return;
    }
    calibMessage("Saving image pair to file; please enter a filename...");
    const char* name = calibHost().chooseFile("Save BMP files", "{*.bmp}");
    if (!name) return;
    calibHost().fileNameHook(name);
    if (savePair(name, pair))
        calibMessage("Image pair saved to file.");
    else
        calibMessage("Image pair could not be saved to file.");
}

// Turns the chosen name into a base ending in two digits and overwrites those digits for each
// pair. "shots-L.bmp" becomes "shots", then "shots00", and the first pair goes to "shots01-L.bmp"
// and "shots01-R.bmp".
void cb_SaveAll(Fl_Widget*, void* data) {
    if (!HaveDialog(data)) return;
    CalibCommand command("Save All", CalibCommand::Long);
    if (!command) return;
    calibMessage("Saving image pair to file; please enter a filename...");
    const char* chosen = calibHost().chooseFile("Save BMP files", "{*.bmp}");
    if (!chosen) {
        calibMessage("Empty file name");
        return;
    }
    calibHost().fileNameHook(chosen);
    if (!*chosen) {
        calibMessage("Empty file name");
        return;
    }
    char base[kNameBuffer];
    // Room for the two digits and the "-L.bmp" savePair adds.
    if (strlen(chosen) + 2 + 6 >= sizeof base) {
        calibMessage("File name too long");
        return;
    }
    strcpy(base, chosen);
    size_t n = strlen(base);
    // Removes ".bmp" and then a dash with the one character after it, whichever that is. Both
    // length tests leave at least one character of the name.
    if (n > 4 && EndsWith(base, ".bmp")) {
        n -= 4;
        base[n] = 0;
        if (n > 2 && base[n - 2] == '-') base[n -= 2] = 0;
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Pads to two trailing digits, which only hold the place and set no start number: "run7"
    // becomes "run70", and the first pair is still written as "run01".
    if (n == 0 || !digit(base[n - 1])) {
        strcat(base, "00");
    } else if (n < 2 || !digit(base[n - 2])) {
        strcat(base, "0");
    }
    // Measured again because the padding may have lengthened the name; the loop writes at n - 2
    // and n - 1.
    n = strlen(base);
    int saved = 0, failed = 0;
    for (int p = 0; p < kCalibPairs; ++p) {
        if (rawPairs[p].left.width == 0 || rawPairs[p].left.height == 0) continue;
        char digits[4];
        // The number is the slot's, not a running count: with only slots 1 and 3 filled, the files
        // are numbered 01 and 03. It never exceeds 20, so two digits are enough.
        snprintf(digits, sizeof digits, "%02d", p + 1);
        base[n - 2] = digits[0];
        base[n - 1] = digits[1];
        // A pair that fails is counted and the loop goes on with the next one.
        ++(savePair(base, p) ? saved : failed);
    }
    if (failed)
        calibMessage("%d of %d image pairs could not be saved to files", failed, saved + failed);
    else if (saved == 0)   // not one pair to write: nothing was saved
        calibMessage("Cannot save image pair; a pair has not been loaded or captured yet.");
    else
        calibMessage("Image pairs saved to files");
}

void cb_PairDelete(Fl_Widget*, void* data) {
    if (!HaveDialog(data)) return;
    CalibCommand command("Delete");
    if (!command) return;
    const int pair = SelectedPair(calibDialog);
    // The pixel stores and the calibration's views are separate, so both calls are needed to empty
    // the slot.
    ClearPair(pair, true);
    RemoveImage(pair);
}

void cb_LoadAll(Fl_Widget*, void* data) {
    if (!HaveDialog(data)) return;
    CalibCommand command("Load All", CalibCommand::Long);
    if (!command) return;
    calibMessage("Loading image pair from file; please enter a filename...");
    const char* chosen = Choose("Load BMP files");
    if (!chosen) return;
    calibHost().fileNameHook(chosen);
    const size_t len = strlen(chosen);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The character at len - 7 is the one just before "-L.bmp" and must be a digit. The length
    // test keeps that index above zero, and the upper bound makes the copy into name fit.
    if (len <= 7 || len >= kNameBuffer || !EndsWith(chosen, ".bmp") || !digit(chosen[len - 7])) {
        calibMessage("Selected image is not part of a sequence");
        return;
    }
    char name[kNameBuffer];
    strcpy(name, chosen);
    const size_t last = len - 7;
    // Counts up to three digits backwards from last. For "shots007-L.bmp" last is 7, k ends at 3,
    // first is 5 and start is 7, so the slots are loaded from 007, 008 and so on.
    int k = 1;
    while (k < 3 && last >= size_t(k) && digit(name[last - k])) ++k;
    const size_t first = last - k + 1;
    int start = 0;
    for (size_t i = first; i <= last; ++i) start = start * 10 + (name[i] - '0');
    int loaded = 0;
    for (int i = 0; i < kCalibPairs; ++i) {
        // Slots are emptied one at a time, just before their own load, so those after the first
        // failure keep their pairs.
        ClearPair(i, true);
        RemoveImage(i);
        char number[16];
        snprintf(number, sizeof number, "%03d", (start + i) % 1000);
        // Copies the last k of the three digits over the old ones, so the name keeps its length:
        // with k = 2, "012" supplies "12".
        for (int d = 0; d < k; ++d) name[first + d] = number[3 - k + d];
        calibMessage("Loading %s", name);
        // The first pair that cannot be loaded ends the sequence, which is also how a series
        // shorter than 20 pairs stops.
        if (!loadPair(name, i)) break;
        ++loaded;
    }
    calibMessage("Loaded %d image pairs from files", loaded);
}

// Searches one pair and brings its thumbnails up to date. DetectFeatures gives 1 for success and 0
// for a failed search; a negative result prints no message and leaves the found flags alone. Only
// 1 returns true.
bool detectPairFeatures(int pair) {
    const int r = DetectFeatures(pair);
    if (r == 1) {
        calibMessage("Done detecting features for image pair %d", pair + 1);
    } else if (r == 0) {
        calibMessage("!!! Error detecting features in image pair %d", pair + 1);
        // The right view is searched only when the left one succeeded.
        const int target = targetCornerCount();
        // A left count that differs from the target puts the failure on the left view; otherwise
        // the right one is reported.
        const int left = viewCornerCount(pair, 0);
        const bool leftFailed = left != target;
        calibDebug("%s view of image pair %d: %d corners found, the target has %d",
                     leftFailed ? "Left" : "Right", pair + 1,
                     leftFailed ? left : viewCornerCount(pair, 1), target);
    }
    if (r >= 0 && pair >= 0 && pair < kCalibPairs) {
        if (leftThumbs[pair]) leftThumbs[pair]->found = r == 1;
        if (rightThumbs[pair]) rightThumbs[pair]->found = r == 1;
    }
    if (pair >= 0 && pair < kCalibPairs) {
        for (int side = 0; side < 2; ++side) {
            int n = 0;
            // The points are passed on whatever the result was, so the thumbnails do not keep
            // those of an earlier search.
            CalibPoint* row = GetThumbPoints(pair, side, &n);
            PointOverlayWindow* w = side ? rightThumbs[pair] : leftThumbs[pair];
            if (w) w->SetPoints(row, n);
        }
        // Brings the pair's tab to the front on success, so during the all-pairs run the tabs
        // follow the search. The dialog may be absent here.
        if (r == 1 && calibDialog) calibDialog->tabs->value(calibDialog->pairTabs[pair]);
    }
    return r == 1;
}

void cb_PairFeatures(Fl_Widget*, void* data) {
    if (!HaveDialog(data)) return;
    CalibCommand command("Features");
    if (!command) return;
    detectPairFeatures(SelectedPair(calibDialog));
}

void cb_Features(Fl_Widget*, void*) {
    CalibCommand command("Features", CalibCommand::Long);
    if (!command) return;
    calibMessage("Detecting features in all captured/loaded image pairs; please wait...");
    // The loop reads this flag before each pair, so clearing it during a search stops the run once
    // that pair is done. The count so far is still reported.
    calibRunning = true;
    int count = 0;
    for (int p = 0; p < kCalibPairs && calibRunning; ++p) {
        // An empty slot is no pair, even when its views outlived an opening
        // of the dialog; a pair searched before is not searched again, and
        // counts only when both views found the whole target.
        if (rawPairs[p].left.width == 0) continue;
        int n = 0;
        // Only the left view's count decides whether a pair was searched before; one with no left
        // corners is searched again.
        GetThumbPoints(p, 0, &n);
        const int target = targetCornerCount();
        if (n > 0 ? viewCornerCount(p, 0) == target && viewCornerCount(p, 1) == target
                  : detectPairFeatures(p))
            ++count;
    }
    calibRunning = false;
    calibMessage("Found features in %d image pairs", count);
}
