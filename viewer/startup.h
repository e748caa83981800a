// Start-up and shut-down of the viewer around its main loop.
#pragma once
#include "zel.h"

// What the grabber plug-in exports, gathered so tests can hand in fakes.
struct ViewerPlugin {
    zelVideoImages* (*getVideoObject)() = nullptr;
    void (*closeVideoObject)() = nullptr;
    // Points the plug-in's debug hook at the viewer's sink.
    void (*setDebugHook)(zelDebugHook hook) = nullptr;
    const char* ident = "";
};

// The plug-in in use (set by viewerStartup).
ViewerPlugin& viewerPlugin();

// Builds the debug window, the sources, the interface and the buffer, in the
// viewer's start-up order. show: show the main window (tests may keep it
// hidden). False when nothing can run.
bool viewerStartup(const ViewerPlugin& plugin, bool show = true);
// After the loop: frees the interface object (its windows stay).
void viewerShutdown();
// Tests: frees everything viewerStartup made and resets the globals.
void viewerTeardown();
