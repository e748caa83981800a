// The text window that collects the system's diagnostic lines, with a menu
// to save the log and copy the selection.
#pragma once
#include <FL/Fl_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Text_Buffer.H>

#include "zelExport.h"

class ZEL_API zelDebugWin : public Fl_Window {
public:
    zelDebugWin(int w, int h, const char* title);
    ~zelDebugWin() override;

    // Appends one formatted line (cut to 1023 characters) and scrolls to it.
    // Outside text (device strings, file names) must come in as a "%s"
    // argument, never as the format. NULL does nothing.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Scrolls to the end of the text.
    void Bottom();
    // Writes the whole text to file; false for NULL or a failed write.
    bool Save(const char* file);
    // Copies a non-empty selection to the clipboard; false when there was
    // nothing to copy.
    bool CopySelection();

    static void cb_SaveFile(Fl_Widget* w, void* window);
    static void cb_Copy(Fl_Widget* w, void* window);
    static Fl_Menu_Item debugMenu[];

    Fl_Text_Display* textDisplay;
    Fl_Text_Buffer* textBuffer;
    char lineBuffer[1024];
};
