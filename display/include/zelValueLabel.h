// A label with a value shown through a printf format (frame rate, device
// read-outs).
#pragma once
#include <FL/Fl_Widget.H>

#include "zelExport.h"

class ZEL_API zelValueLabel : public Fl_Widget {
public:
    zelValueLabel(int x, int y, int w, int h, const char* label, const char* initial);

    void draw() override;
    // Sets both the format and the shown text (cut to 255); NULL keeps them.
    void SetFormat(const char* text);
    // Show the value through the format. A format that does not take
    // exactly one value of that kind is shown as it stands.
    void SetInt(int value);
    void SetDouble(double value);

    Fl_Color textColor = FL_BLACK;
    char format[256];
    char text[256];
};
