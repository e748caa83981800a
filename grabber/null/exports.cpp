#include <new>

#include "hopper.h"
#include "zelNullAcquireVideo.h"

const char* zelVideoIdent = "Null Interface";

zelVideoImages* getVideoObject() {
    // Nothing may throw across the plug-in boundary; the caller reports NULL.
    try {
        return new (std::nothrow) zelNullAcquireVideo();
    } catch (...) {
        return nullptr;
    }
}

void closeVideoObject() {}
