// A BMP pair as the viewer loads it: the file source reads it (with a colour
// companion and swapped on request), the frame is matched and reconstructed,
// then stored every way the File menu stores it. Input: one flag byte, two
// length bytes, the left file, then the right file (the left again when the
// rest is empty).
//   flag bit 0: the left file doubles as the colour companion
//   flag bit 1: swap the pair
//   flag bits 2-7 and the bytes after the lengths pick the WRL region
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zel.h"
#include "fuzz_util.h"

namespace {

const std::string& workDir() {
    static const std::string dir = [] {
        std::string d = fuzzTempDir() + "/zelfuzz-pairs-" + std::to_string(static_cast<long>(getpid()));
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

void put(const std::string& name, const uint8_t* data, size_t n) {
    FILE* f = fopen(name.c_str(), "wb");
    if (!f) abort();
    if (n) fwrite(data, 1, n, f);
    fclose(f);
}

// A plain pinhole pair, so that matched pixels give points.
void setGeometry(zelStereoImage* f) {
    zelSP sp;
    sp.left.width = sp.right.width = f->ip.width;
    sp.left.height = sp.right.height = f->ip.height;
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        c->intrinsics[1] = f->ip.width / 2.0;
        c->intrinsics[2] = f->ip.height / 2.0;
        c->intrinsics[3] = c->intrinsics[4] = 400;
    }
    sp.Tx = -90;
    f->SetSP(&sp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    size_t leftBytes = static_cast<size_t>(data[1] | (data[2] << 8));
    data += 3;
    size -= 3;
    if (leftBytes > size) leftBytes = size;
    const std::string dir = workDir();
    const std::string base = dir + "/p";
    const uint8_t* right = data + leftBytes;
    size_t rightBytes = size - leftBytes;
    if (rightBytes == 0) right = data, rightBytes = leftBytes;
    put(base + "-L.bmp", data, leftBytes);
    put(base + "-R.bmp", right, rightBytes);
    if (flags & 1)
        put(base + "-C.bmp", data, leftBytes);
    else
        unlink((base + "-C.bmp").c_str());

    // One source for the run, as the viewer keeps one: its planes are the
    // engine's full-size buffers, made once.
    static zelFileImages& src = *new zelFileImages;
    src.SetSwap((flags & 2) != 0);
    if (!src.Open((base + "-L.bmp").c_str())) return 0;
    zelStereoImage* f = src.GetImage(0);
    check(f != nullptr);
    check(zelFrameSizeValid(f->ip.width, f->ip.height) && f->haveImages);

    static zelStereoProcess* process = [] {
        auto* p = new zelStereoProcess;
        p->SetThreads(1);
        return p;
    }();
    const std::string out = dir + "/out";
    f->SaveToFile(out.c_str());
    process->CalcStereo(f, false);
    f->SaveDisparity((out + "-d.txt").c_str(), false);
    f->SaveDisparity((out + "-d.bmp").c_str(), true);
    setGeometry(f);
    // The region of the WRL store, as a selection in the right window gives it.
    const int x = (flags >> 2) % 16 - 4, y = (flags >> 4) % 4 - 1;
    const int w = size > 1 ? static_cast<int8_t>(data[0]) : 0;
    const int h = size > 1 ? static_cast<int8_t>(data[1]) : 0;
    f->have3D = false;
    process->Calc3D(f, x, y, w, h, nullptr, nullptr, 0, nullptr, nullptr);
    if (f->have3D) check(f->numPts3D == f->ip.width * f->ip.height);
    f->SaveWRL((out + ".wrl").c_str());
    f->have3D = false;
    if (process->Calc3D(f, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr))
        check(f->have3D && f->numPts3D == f->ip.width * f->ip.height);
    f->Save3DPointArray((out + "-3d.txt").c_str());
    f->SaveWRL((out + ".wrl").c_str());
    return 0;
}
