// Rectification side of the source base: switches, parameter block and point
// mapping. (Placeholder until the rectification maps land.)
#include "zel.h"

#include <cstring>

struct zelAcquireImages::Impl {};

void zelAcquireImplFree(zelAcquireImages::Impl* impl) { delete impl; }

bool zelAcquireImages::HaveRect() { return sp.haveRect > 0; }
bool zelAcquireImages::SetRect(bool on) {
    rectOn = on && HaveRect();
    ip.rectified = rectOn;
    return rectOn;
}
bool zelAcquireImages::GetRect() { return rectOn; }
bool zelAcquireImages::SetRectForeign(zelRectForeignFn fn, void* data) {
    rectForeign = fn;
    rectForeignData = data;
    return true;
}
void zelAcquireImages::SetRectParams(const zelSP* p) {
    if (p) sp = *p;
}
bool zelAcquireImages::Rectify() { return RectifyFrame(frame); }
bool zelAcquireImages::RectifyFrame(zelStereoImage*) { return false; }
bool zelAcquireImages::UnrectImagePoint(float*, float*, float, float, int) { return false; }
int zelAcquireImages::GenIncWarpTable(uchar*, int) { return -1; }
