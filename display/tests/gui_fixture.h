// Helpers for tests that show windows on the X display and read back what
// is on screen.
#pragma once
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/extensions/Xcomposite.h>

// Shows w and waits until the server has mapped it and its first expose
// has been handled, so later drawing lands on screen.
inline void showAndSettle(Fl_Window* w) {
    w->show();
    for (int i = 0; i < 300; ++i) {
        Fl::wait(0.01);
        XWindowAttributes a;
        if (fl_xid(w) && XGetWindowAttributes(fl_display, fl_xid(w), &a) &&
            a.map_state == IsViewable)
            break;
    }
    // Keep the window's own contents even where other test processes'
    // windows cover it, so reading it back sees what it drew.
    int event, error;
    if (fl_xid(w) && XCompositeQueryExtension(fl_display, &event, &error))
        XCompositeRedirectWindow(fl_display, fl_xid(w), CompositeRedirectAutomatic);
    for (int i = 0; i < 5; ++i) Fl::wait(0.01);
    w->redraw();
    Fl::flush();
    XSync(fl_display, False);
}

// The window's pixels, 3 bytes a pixel, top row first.
inline std::vector<unsigned char> readBack(Fl_Window* w) {
    Fl::check();
    Fl::flush();
    XSync(fl_display, False);
    std::vector<unsigned char> p((size_t)w->w() * w->h() * 3);
    w->make_current();
    fl_read_image(p.data(), 0, 0, w->w(), w->h(), 0);
    return p;
}

inline const unsigned char* pixelAt(const std::vector<unsigned char>& p, int width, int x,
                                    int y) {
    return &p[((size_t)y * width + x) * 3];
}
