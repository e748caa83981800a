/*
 * Keeps a scrolling text log in a window of its own, with a menu to save the log or copy the
 * selected part. Print formats into a fixed member buffer, appends the line to the text buffer and
 * has Bottom scroll to it. The menu callbacks get the window back from their user data pointer and
 * pass the work to Save and CopySelection.
 */
#include "zelDebugWin.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/fl_ask.H>
#include <FL/Fl_File_Chooser.H>

namespace {
constexpr int kMenuHeight = 30;
constexpr int kSaveBlockSize = 131072;
}  // namespace

// An entry with a null label closes the open submenu, and the last one closes the whole menu.
Fl_Menu_Item zelDebugWin::debugMenu[] = {
    {"&File", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&Save File", FL_CTRL + 's', zelDebugWin::cb_SaveFile, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"&Edit", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 0, 0},
    {"&Copy", FL_CTRL + 'c', zelDebugWin::cb_Copy, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0}};

zelDebugWin::zelDebugWin(int w, int h, const char* title) : Fl_Window(w, h) {
    copy_label(title);
    lineBuffer[0] = '\0';
    textDisplay = new Fl_Text_Display(0, kMenuHeight, w, h - kMenuHeight);
    textBuffer = new Fl_Text_Buffer();
    textDisplay->buffer(textBuffer);
    resizable(textDisplay);

    Fl_Menu_Bar* menu = new Fl_Menu_Bar(0, 0, w, kMenuHeight);
    // The copy gets this window as the user data of its items, so the shared table can leave that
    // field null and still serve several windows.
    menu->copy(debugMenu, this);
    end();

    textBuffer->append("ZEL Debugging Window\n");
    textBuffer->append("\n");
}

zelDebugWin::~zelDebugWin() {
    // The display is a child and goes with the window; the buffer is ours.
    textDisplay->buffer(nullptr);
    // The base class destroys the display after this body has run, so it must have let go of the
    // buffer by now.
    delete textBuffer;
}

void zelDebugWin::Print(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    // Longer output is cut to fit the buffer, and a formatting error leaves an empty line.
    int n = std::vsnprintf(lineBuffer, sizeof lineBuffer, format, args);
    va_end(args);
    if (n < 0) lineBuffer[0] = '\0';
    // One append per line: every change of the buffer makes the display
    // measure its visible lines again, which is most of what a line costs.
    char line[sizeof lineBuffer + 1];
    // At most sizeof lineBuffer - 1 characters, so the newline and the terminator still fit in
    // line, which is one byte larger.
    const size_t len = std::strlen(lineBuffer);
    std::memcpy(line, lineBuffer, len);
    line[len] = '\n';
    line[len + 1] = '\0';
    textBuffer->append(line);
    Bottom();
}

void zelDebugWin::Bottom() {
    textDisplay->insert_position(textBuffer->length());
    textDisplay->show_insert_position();
}

bool zelDebugWin::Save(const char* file) {
    if (!file) return false;
    // The text buffer reports 0 for a complete write.
    return textBuffer->savefile(file, kSaveBlockSize) == 0;
}

bool zelDebugWin::CopySelection() {
    if (!textBuffer->selected()) return false;
    char* text = textBuffer->selection_text();
    bool copied = false;
    if (text && *text) {
        // The final 1 selects the clipboard rather than the selection buffer.
        Fl::copy(text, (int)std::strlen(text), 1);
        copied = true;
    }
    // selection_text hands over a malloc'ed copy, hence free and not delete.
    std::free(text);
    return copied;
}

void zelDebugWin::cb_SaveFile(Fl_Widget*, void* window) {
    zelDebugWin* win = (zelDebugWin*)window;
    const char* name = fl_file_chooser("Save File As?", "*.txt", "");
    // Null means the user cancelled, which is not an error.
    if (!name) return;
    if (!win->Save(name)) fl_alert("Could not write the log to %s", name);
}

void zelDebugWin::cb_Copy(Fl_Widget*, void* window) { ((zelDebugWin*)window)->CopySelection(); }
