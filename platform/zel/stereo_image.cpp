// The stereo frame record: owned planes, flag rules and its save operations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "replace_file.h"
#include "zel_internal.h"

// Buffers behind the frame's public pointers. Those pointers lead either into these vectors or to
// memory of the caller, and growing a vector can move its data, so a pointer has to be taken again
// after a resize.
struct zelStereoImage::Store {
    std::vector<uchar> left, right, color, colorRight;
    std::vector<short> disparity;
    std::vector<zel3Dpoint> points;
    uchar* unrectLeft = nullptr;   // the caller's, when given
    uchar* unrectRight = nullptr;
};

namespace {

bool sizeOk(const zelImageParams& ip) { return zelFrameSizeValid(ip.width, ip.height); }

// Copies n bytes of src into the owned vector (grown only when too small).
uchar* ownCopy(std::vector<uchar>& v, const uchar* src, size_t n) {
    // resize can throw bad_alloc, which CopyFrom and SetImages catch. A vector longer than n keeps
    // its old tail, so its size is no measure of the current image.
    if (v.size() < n) v.resize(n);
    memcpy(v.data(), src, n);
    return v.data();
}

void setIdentity(double* t) {
    for (int i = 0; i < 16; ++i) t[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// Puts a written file in place; zelError says why when it failed.
bool commitText(zos::ReplaceFile& f, const char* name) {
    if (f.Commit()) return true;
    snprintf(zelError, sizeof zelError, "%.200s: %.50s", name, f.Error());
    return false;
}

}  // namespace

zelStereoImage::zelStereoImage() : store(new Store) { setIdentity(transform); }

zelStereoImage::~zelStereoImage() { delete store; }

// Sets only the pointer: haveDisparity stays as it was and a reused plane still holds old values,
// so the caller fills the plane and then raises the flag, as CopyFrom does.
short* zelFrameDisparity(zelStereoImage* f) {
    if (!f || !sizeOk(f->ip)) return nullptr;
    size_t n = static_cast<size_t>(f->ip.width) * f->ip.height;
    try {
        if (f->store->disparity.size() < n) f->store->disparity.resize(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    f->disparity = f->store->disparity.data();
    return f->disparity;
}

// Leaves have3D and numPts3D to the caller. Reused records keep their former contents, and on
// failure pts3D still points where it did.
zel3Dpoint* zelFramePoints(zelStereoImage* f, int count) {
    if (!f || count <= 0) return nullptr;
    try {
        if (f->store->points.size() < static_cast<size_t>(count))
            f->store->points.resize(count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    f->pts3D = f->store->points.data();
    return f->pts3D;
}

// Deep copy: planes src owns or borrows from a caller both end up in this frame's Store, so they
// no longer depend on src. Copying a frame to itself succeeds without work; a null src fails.
bool zelStereoImage::CopyFrom(zelStereoImage* src, int /*flags*/) {
    if (!src || src == this) return src == this;
    ip = src->ip;
    dp = src->dp;
    sp = src->sp;
    memcpy(transform, src->transform, sizeof transform);
    // Cleared before anything is copied; a flag is raised again only once its plane is in place,
    // so a plane that was absent or failed to copy is not announced.
    haveImages = haveColor = haveColorRight = haveDisparity = have3D = false;
    left = right = color = colorRight = nullptr;
    numPts3D = 0;
    // No plane can be measured without a valid size. That counts as success only for a source that
    // claims no images.
    if (!sizeOk(ip)) return !src->haveImages;
    const size_t n = static_cast<size_t>(ip.width) * ip.height;
    try {
        if (src->left) left = ownCopy(store->left, src->left, n);
        if (src->right) right = ownCopy(store->right, src->right, n);
        if (src->haveColor && src->color) {
            color = ownCopy(store->color, src->color, 4 * n);
            haveColor = true;
        }
        if (src->haveColorRight && src->colorRight) {
            colorRight = ownCopy(store->colorRight, src->colorRight, 4 * n);
            haveColorRight = true;
        }
        // ip was copied above, so zelFrameDisparity sizes the plane for n values. It catches
        // bad_alloc itself and returns null, which leaves haveDisparity false here.
        if (src->haveDisparity && src->disparity && zelFrameDisparity(this)) {
            memcpy(disparity, src->disparity, n * sizeof(short));
            haveDisparity = true;
        }
        if (src->have3D && src->pts3D) {
            // The array gets at least one record per pixel, more if numPts3D says so. For a
            // caller's array of a 4 x 2 frame with numPts3D 10, count is 10, avail and copy are 8,
            // and the last two records are zeroed, which the save methods skip as not valid.
            size_t count = std::max(n, static_cast<size_t>(std::max(src->numPts3D, 0)));
            // An engine-owned array says how long it is; a caller's array
            // holds width x height records.
            size_t avail = src->pts3D == src->store->points.data() ? src->store->points.size() : n;
            size_t copy = std::min(avail, count);
            if (zelFramePoints(this, static_cast<int>(count))) {
                memcpy(pts3D, src->pts3D, copy * sizeof(zel3Dpoint));
                for (size_t i = copy; i < count; ++i) pts3D[i] = zel3Dpoint{0, 0, 0, 0};
                numPts3D = src->numPts3D;
                have3D = true;
            }
        }
    } catch (const std::bad_alloc&) {
        snprintf(zelError, sizeof zelError, "out of memory copying a %d x %d frame", ip.width,
                 ip.height);
        haveImages = false;
        return false;
    }
    haveImages = src->haveImages && left && right;
    return true;
}

void zelStereoImage::SetSP(const zelSP* p) {
    if (p) sp = *p;
}

bool zelStereoImage::SetHoropter(int h) {
    dp.horopter = h;
    return true;
}

bool zelStereoImage::SetImages(uchar* l, uchar* r, uchar* c, uchar* cr, uchar* ul, uchar* ur,
                               bool rectified, bool copy) {
    // Results computed from the previous images do not belong to the new ones, so their flags drop
    // while the buffers stay for reuse.
    haveDisparity = false;
    have3D = false;
    store->unrectLeft = ul;
    store->unrectRight = ur;
    ip.rectified = rectified;
    // Without a copy the frame borrows the pointers, so the caller has to keep that memory alive
    // while the frame uses it. The unrectified images above are borrowed in either case.
    if (copy && sizeOk(ip)) {
        const size_t n = static_cast<size_t>(ip.width) * ip.height;
        try {
            left = l ? ownCopy(store->left, l, n) : nullptr;
            right = r ? ownCopy(store->right, r, n) : nullptr;
            color = c ? ownCopy(store->color, c, 4 * n) : nullptr;
            colorRight = cr ? ownCopy(store->colorRight, cr, 4 * n) : nullptr;
        } catch (const std::bad_alloc&) {
            left = right = color = colorRight = nullptr;
            haveImages = haveColor = haveColorRight = false;
            return false;
        }
    } else {
        left = l;
        right = r;
        color = c;
        colorRight = cr;
    }
    haveColor = color != nullptr;
    haveColorRight = colorRight != nullptr;
    haveImages = left != nullptr && right != nullptr;
    return true;
}

// Borrows the plane: it is taken to hold width x height values, which the save and copy methods
// read without asking for its length.
bool zelStereoImage::SetDisparity(short* d) {
    if (!d) return false;
    disparity = d;
    haveDisparity = true;
    return true;
}

void zelStereoImage::ImageToSP() {
    sp.leftImageWidth = sp.rightImageWidth = ip.width;
    sp.leftImageHeight = sp.rightImageHeight = ip.height;
}

void zelStereoImage::RectToSP() {
    // Nothing to bring over here: the source's Rectify carries its block,
    // scaled to the frame's size, into the frame when it rectifies.
}

void zelStereoImage::DispToSP() {
    // Keep the valid area of the last match inside the image.
    auto clampTo = [](int& v, int lo, int hi) { v = v < lo ? lo : (v > hi ? hi : v); };
    // Left and top come first because the room for width and height depends on them. In a frame
    // 640 pixels wide, validLeft 600 and validWidth 100 end as 600 and 40.
    clampTo(dp.validLeft, 0, std::max(ip.width, 0));
    clampTo(dp.validTop, 0, std::max(ip.height, 0));
    clampTo(dp.validWidth, 0, std::max(ip.width - dp.validLeft, 0));
    clampTo(dp.validHeight, 0, std::max(ip.height - dp.validTop, 0));
}

// Drops every view, but empties only the four image buffers; the disparity and point vectors stay
// allocated for the next zelFrameDisparity or zelFramePoints.
void zelStereoImage::ReleaseImages() {
    left = right = color = colorRight = nullptr;
    store->unrectLeft = store->unrectRight = nullptr;
    haveImages = haveColor = haveColorRight = false;
    haveDisparity = have3D = false;
    disparity = nullptr;
    pts3D = nullptr;
    numPts3D = 0;
    store->left.clear();
    store->left.shrink_to_fit();
    store->right.clear();
    store->right.shrink_to_fit();
    store->color.clear();
    store->color.shrink_to_fit();
    store->colorRight.clear();
    store->colorRight.shrink_to_fit();
}

// "pair017-L.bmp", "pair017-L", "pair017.bmp" and "pair017" all name the
// pair with base "pair017".
std::string zelPairBase(const char* name) {
    std::string b = name ? name : "";
    auto endsWith = [&](const char* s) {
        size_t n = strlen(s);
        return b.size() >= n && b.compare(b.size() - n, n, s) == 0;
    };
    // The extension goes first, since the view letter stands at the end only once it is gone.
    if (endsWith(".bmp")) b.resize(b.size() - 4);
    // A name of just two characters, such as -L, is kept, so this step cannot empty the base.
    if (b.size() > 2 && b[b.size() - 2] == '-' &&
        strchr("LRCQ", b[b.size() - 1]) != nullptr)
        b.resize(b.size() - 2);
    return b;
}

bool zelStereoImage::SaveToFile(const char* name) {
    if (!name || !*name) {
        snprintf(zelError, sizeof zelError, "no file name");
        return false;
    }
    if (!haveImages || !left || !right || !sizeOk(ip)) {
        snprintf(zelError, sizeof zelError, "frame has no images");
        return false;
    }
    const std::string base = zelPairBase(name);
    const std::string leftName = base + "-L.bmp", rightName = base + "-R.bmp";
    const char* const names[2] = {leftName.c_str(), rightName.c_str()};
    const uchar* const images[2] = {left, right};
    const int widths[2] = {ip.width, ip.width}, heights[2] = {ip.height, ip.height};
    bool ok = zelWriteImagePairBMP(names, images, widths, heights) >= 0;
    // Each colour write stands before && ok, so it runs even after an earlier file failed, and a
    // failure still makes the result false.
    if (haveColor && color)
        ok = zelWriteImageColorBMP((base + "-C.bmp").c_str(), color, ip.width, ip.height, 0) >=
                 0 && ok;
    if (haveColorRight && colorRight)
        ok = zelWriteImageColorBMP((base + "-Q.bmp").c_str(), colorRight, ip.width, ip.height,
                                   0) >= 0 && ok;
    return ok;
}

bool zelStereoImage::SaveDisparity(const char* name, bool bmp) {
    if (!name || !*name || !haveDisparity || !disparity || !sizeOk(ip)) {
        snprintf(zelError, sizeof zelError, "no disparity to save");
        return false;
    }
    const int w = ip.width, h = ip.height;
    const int sub = dp.subpixel > 0 ? dp.subpixel : 16;
    if (bmp) {
        // Same scale as the image window: full scale is numDisp pixels; no match is black.
        const long full = static_cast<long>(dp.numDisp > 0 ? dp.numDisp : 64) * sub;
        std::vector<uchar> img(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < img.size(); ++i) {
            long d = disparity[i];
            // With numDisp 64 and subpixel 16, full is 1024: a raw value of 512 gives 512 * 255 /
            // 1024 = 127, and 1024 or more gives 255. The cap keeps the result within a byte.
            img[i] = d < 0 ? 0 : static_cast<uchar>(d >= full ? 255 : d * 255 / full);
        }
        return zelWriteImageBMP(name, img.data(), w, h) >= 0;
    }
    // Text: a header line, then one row of raw values (1/subpixel px, -1 none) per line.
    zos::ReplaceFile f(name);
    // Results of the single writes are not checked here: the row loop stops once Failed is true,
    // and commitText gives the final result.
    f.Printf("# zel disparity %d %d subpixel %d\n", w, h, sub);
    std::string line;
    for (int y = 0; y < h && !f.Failed(); ++y) {
        const short* row = disparity + static_cast<size_t>(y) * w;
        line.clear();
        char v[16];
        for (int x = 0; x < w; ++x) {
            const int n = snprintf(v, sizeof v, x ? " %d" : "%d", row[x] < 0 ? -1 : row[x]);
            line.append(v, static_cast<size_t>(n));
        }
        line += '\n';
        f.Write(line.data(), line.size());
    }
    return commitText(f, name);
}

// The point array holds a record for every pixel of the frame: the frame says
// so, and an engine-owned array is that long.
static bool pointsCoverFrame(const zelStereoImage& f) {
    if (!f.have3D || !f.pts3D || !sizeOk(f.ip)) return false;
    const size_t n = static_cast<size_t>(f.ip.width) * f.ip.height;
    // The sign is tested first because a negative count would turn into a huge size_t and pass.
    if (f.numPts3D < 0 || static_cast<size_t>(f.numPts3D) < n) return false;
    // ip can change after the array was allocated, so for an engine-owned array the real length is
    // compared as well as numPts3D. A caller's array has no length to ask for.
    return f.pts3D != f.store->points.data() || f.store->points.size() >= n;
}

bool zelStereoImage::Save3DPointArray(const char* name) {
    if (!name || !*name || !pointsCoverFrame(*this)) {
        snprintf(zelError, sizeof zelError, "no 3D points to save");
        return false;
    }
    const int w = ip.width, h = ip.height;
    size_t valid = 0;
    // Counted in a pass of its own because the header gives the total ahead of the points.
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) valid += pts3D[i].valid > 0;
    // One line per present point: image column and row, then X Y Z in metres.
    zos::ReplaceFile f(name);
    f.Printf("# zel 3D points %d %d valid %zu\n# u v X Y Z\n", w, h, valid);
    for (int y = 0; y < h && !f.Failed(); ++y)
        for (int x = 0; x < w; ++x) {
            const zel3Dpoint& p = pts3D[static_cast<size_t>(y) * w + x];
            if (p.valid > 0) f.Printf("%d %d %.6f %.6f %.6f\n", x, y, p.x, p.y, p.z);
        }
    return commitText(f, name);
}

bool zelStereoImage::SaveWRL(const char* name) {
    if (!name || !*name || !pointsCoverFrame(*this)) {
        snprintf(zelError, sizeof zelError, "no 3D points to save");
        return false;
    }
    const int w = ip.width, h = ip.height;
    const size_t n = static_cast<size_t>(w) * h;
    size_t valid = 0;
    for (size_t i = 0; i < n; ++i) valid += pts3D[i].valid > 0;
    // Refused before the ReplaceFile is created, so an empty point set writes nothing.
    if (valid == 0) {
        snprintf(zelError, sizeof zelError, "no valid 3D points");
        return false;
    }
    zos::ReplaceFile f(name);
    // A VRML 2.0 point set; points coloured from the colour or the grey image.
    // The camera looks along +Z with Y down, so Y and Z are turned for viewers.
    f.Printf("#VRML V2.0 utf8\n# zel point set, %zu points\n", valid);
    f.Printf("Shape {\n  geometry PointSet {\n    coord Coordinate {\n      point [\n");
    // A PointSet pairs colours with points by position, so this loop and the colour loop below
    // must skip the same records in the same order.
    for (size_t i = 0; i < n; ++i)
        if (pts3D[i].valid > 0)
            f.Printf("        %.5f %.5f %.5f,\n", pts3D[i].x, -pts3D[i].y, -pts3D[i].z);
    f.Printf("      ]\n    }\n");
    const uchar* grey = left;
    const uchar* rgb = haveColor ? color : nullptr;
    if (grey || rgb) {
        f.Printf("    color Color {\n      color [\n");
        for (size_t i = 0; i < n; ++i) {
            if (pts3D[i].valid <= 0) continue;
            double r, g, b;
            if (rgb) {
                // Bytes 0 to 255 become the 0 to 1 range of VRML colours: 51 gives 0.200. The
                // fourth byte of each pixel is not used.
                r = rgb[4 * i] / 255.0, g = rgb[4 * i + 1] / 255.0, b = rgb[4 * i + 2] / 255.0;
            } else {
                r = g = b = grey[i] / 255.0;
            }
            f.Printf("        %.3f %.3f %.3f,\n", r, g, b);
        }
        f.Printf("      ]\n    }\n");
    }
    f.Printf("  }\n}\n");
    return commitText(f, name);
}
