/*
 * Supplies the viewer's message boxes and file chooser through one replaceable table of functions.
 * Callers get the table by reference and can swap its entries; resetViewerDialogs puts the FLTK
 * versions back.
 */
#include "dialogs.h"

#include <FL/Fl_File_Chooser.H>
#include <FL/fl_ask.H>

namespace {

const char* flChooser(const char* message, const char* pattern, const char* start, int relative) {
    return fl_file_chooser(message, pattern, start, relative);
}
// The FLTK message boxes are printf-style: the texts go in as arguments.
int flChoice(const char* q, const char* b0, const char* b1, const char* b2) {
    return fl_choice("%s", b0, b1, b2, q);
}
void flAlert(const char* text) { fl_alert("%s", text); }
// The result is the button's position: No gives 0, Yes gives 1.
int flAsk(const char* q) { return fl_choice("%s", "No", "Yes", nullptr, q); }

ViewerDialogs fltkDialogs() { return ViewerDialogs{flChooser, flChoice, flAlert, flAsk}; }

ViewerDialogs current = fltkDialogs();

}  // namespace

ViewerDialogs& viewerDialogs() { return current; }
void resetViewerDialogs() { current = fltkDialogs(); }
