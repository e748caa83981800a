// duoscope: the stereo viewer. Start-up, the main loop, and the interface
// freed only once the loop has ended.
#include "hopper.h"
#include "main_loop.h"
#include "startup.h"

namespace {

void setCapDebug(zelDebugHook hook) { capDebug = hook; }

}  // namespace

int main() {
    ViewerPlugin plugin;
    plugin.getVideoObject = getVideoObject;
    plugin.closeVideoObject = closeVideoObject;
    plugin.setDebugHook = setCapDebug;
    plugin.ident = zelVideoIdent;
    if (!viewerStartup(plugin)) return 1;
    const int code = mainLoop();
    viewerShutdown();
    return code;
}
