// Every mutable value of the 3D view, each declared once with its start-up
// value, so that reset3DView() (later_dialogs.h) can restore all of them by
// one assignment.
#pragma once

class Display3DUI;

struct View3DState {
    // The one 3D window, made by the first show3D and kept for the run.
    Display3DUI* display3D = nullptr;
    // Size of the view at the last rebuild. It starts unlike the constructed
    // view (415 x 330), so the first show3D always builds a fresh one.
    int builtWidth = 425;
    int builtHeight = 340;
    // One colour table for every view; rebuilt only when a frame's gamma
    // changes (gammaOfTable -1: not built yet).
    float gammaTable[256] = {};
    double gammaOfTable = -1.0;
};

extern View3DState view3DState;
