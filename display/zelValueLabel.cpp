/*
 * Paints one line of text on a filled box, where the text is either a fixed string or a number put
 * through a stored printf format. SetFormat stores its string both as format and as text; SetInt
 * and SetDouble render a value over the text if the format suits its type, and otherwise show the
 * format as it stands.
 */
#include "zelValueLabel.h"

#include <cstdio>
#include <cstring>

#include <FL/fl_draw.H>

namespace {

// dst must hold 256 bytes; longer text is cut to 255 characters. Going through "%s" keeps percent
// signs in src literal.
void copyCut(char* dst, const char* src) {
    std::snprintf(dst, 256, "%s", src);
}

enum class Kind { Int, Double };

// True when printf reads at most one value, of the kind given, from format
// ("%%" reads none). Anything else would read arguments that are not there.
bool safeFormat(const char* format, Kind kind) {
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0'", *p)) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        // For a double, "%5.1lf" passes, while "%ld" fails for an int because no length modifier
        // is skipped there.
        if (kind == Kind::Double && *p == 'l') ++p;  // "%lf" is a double too
        // Needed before strchr, which would find the terminator in any string and let a format
        // ending in "%" pass.
        if (!*p) return false;
        const char* allowed = kind == Kind::Int ? "diouxXc" : "fFeEgGaA";
        if (!std::strchr(allowed, *p)) return false;
        ++conversions;
    }
    return conversions <= 1;
}

}  // namespace

zelValueLabel::zelValueLabel(int x, int y, int w, int h, const char* label,
                             const char* initial)
    : Fl_Widget(x, y, w, h) {
    copy_label(label);
    copyCut(format, initial ? initial : "");
    copyCut(text, initial ? initial : "");
    labelcolor(FL_BLACK);
    align(FL_ALIGN_LEFT);
    labelfont(FL_HELVETICA);
    labelsize(14);
}

void zelValueLabel::draw() {
    fl_color(color());
    fl_rectf(x(), y(), w(), h());
    fl_font(FL_HELVETICA_BOLD, labelsize());
    fl_color(textColor);
    // fl_draw wants the baseline: with y 0, h 30, font height 16 and descent 4 it is 15 + 8 - 4 =
    // 19.
    fl_draw(text, x(), y() + h() / 2 + fl_height() / 2 - fl_descent());
}

void zelValueLabel::SetFormat(const char* t) {
    // Null keeps the current format and text.
    if (t) {
        copyCut(format, t);
        copyCut(text, t);
    }
    redraw();
}

void zelValueLabel::SetInt(int value) {
    if (safeFormat(format, Kind::Int))
        std::snprintf(text, sizeof text, format, value);
    else
        copyCut(text, format);
    redraw();
}

void zelValueLabel::SetDouble(double value) {
    if (safeFormat(format, Kind::Double))
        std::snprintf(text, sizeof text, format, value);
    else
        copyCut(text, format);
    redraw();
}
