// The modal FLTK dialogs the viewer uses, behind one table so tests can
// script the answers.
#pragma once

struct ViewerDialogs {
    // fl_file_chooser: NULL when cancelled.
    const char* (*fileChooser)(const char* message, const char* pattern, const char* start,
                               int relative);
    // fl_choice with a plain (unformatted) question: 0, 1 or 2.
    int (*choice)(const char* question, const char* b0, const char* b1, const char* b2);
    // fl_alert and fl_ask with a plain text.
    void (*alert)(const char* text);
    int (*ask)(const char* question);
};

// The table in use; starts with the FLTK dialogs.
ViewerDialogs& viewerDialogs();
// Back to the FLTK dialogs.
void resetViewerDialogs();
