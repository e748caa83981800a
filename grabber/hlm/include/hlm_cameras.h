// The cameras behind an opened video object of the 1394 build, for clients
// that speak to the devices themselves (the viewer's device dialog). The
// plug-in exports nothing for this: the cameras are zelHLMAcquireVideo's
// members leftCamera and rightCamera, read in place at the offsets below,
// which the plug-in checks against its class where it is compiled
// (hlm_object.cpp), so a change of the class cannot go unnoticed. A client
// needs the class's headers no more than its code.
//
// Only for a video object of the 1394 build: check the plug-in's ident
// ("HLM ...") first.
#pragma once
#include <cstddef>
#include <cstring>

#include "Lensbox.h"
#include "zel.h"

namespace hlm {

// zelHLMAcquireVideo's first own members, in their order there; they follow
// the video object part.
struct VideoHead {
    int deviceCount;
    dSystem* bus;
    Lensbox* leftCamera;
    Lensbox* rightCamera;
};

constexpr std::size_t kLeftCameraOffset = sizeof(zelVideoImages) + offsetof(VideoHead, leftCamera);
constexpr std::size_t kRightCameraOffset = sizeof(zelVideoImages) + offsetof(VideoHead, rightCamera);

struct Cameras {
    Lensbox* left = nullptr;
    Lensbox* right = nullptr;
};

inline Cameras camerasOf(const zelVideoImages* video) {
    Cameras c;
    if (!video) return c;
    const char* object = reinterpret_cast<const char*>(video);
    std::memcpy(&c.left, object + kLeftCameraOffset, sizeof c.left);
    std::memcpy(&c.right, object + kRightCameraOffset, sizeof c.right);
    return c;
}

}  // namespace hlm
