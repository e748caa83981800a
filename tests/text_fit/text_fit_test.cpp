// Every label, choice item, button text and read-out of every window fits
// the box it is drawn in, measured with fl_measure in the face and size it
// is drawn with. Geometry that cannot hold its text even in Helvetica
// metrics is listed below as a known exception.
#include "viewer_fixture.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <memory>
#include <string>
#include <vector>

#include "Display3DUI.h"
#include "FirmwareParamsUI.h"
#include "calib_dialog.h"
#include "faces.h"
#include "messages.h"
#include "viewer_state.h"
#include "viewer_ui.h"
#include "zelDebugWin.h"

namespace {

// Window title and text of each widget whose geometry cannot hold its text
// even in Helvetica metrics (widths from Helvetica's own font metrics).
struct KnownException {
    const char* window;
    const char* text;
    const char* why;
};
const KnownException kKnownExceptions[] = {
    {"Internal Calibration", "tabs",
     "twenty pair tabs share a 380 px strip: FLTK squeezes them into slivers"},
    {"Internal Calibration", "Load params", "64 px of text in a 65 px button"},
    {"Firmware Parameters", "Read2", "32 px of text in a 35 px button"},
    {"Pelk ZEL Stereo System", "1280x960", "choice items are drawn at 14 px: 62 px in 57"},
    {"Pelk ZEL Stereo System", "1024x768", "choice items are drawn at 14 px: 62 px in 57"},
};

int exceptionHits[sizeof kKnownExceptions / sizeof kKnownExceptions[0]] = {};

bool knownException(const std::string& window, const std::string& text) {
    for (size_t i = 0; i < sizeof kKnownExceptions / sizeof kKnownExceptions[0]; ++i) {
        const KnownException& e = kKnownExceptions[i];
        if (window == e.window && text == e.text) {
            ++exceptionHits[i];
            return true;
        }
    }
    return false;
}

struct Rect {
    int x, y, w, h;
    bool Overlaps(const Rect& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};

int textWidth(const char* text, Fl_Font font, int size) {
    fl_font(font, size);
    int w = 0, h = 0;
    fl_measure(text, w, h, 1);
    return w;
}

// Collects every text that does not fit, as "window: what".
class FitWalker {
public:
    explicit FitWalker(Fl_Window* window)
        : window_(window), title_(window->label() ? window->label() : "") {}

    void Walk() { Visit(window_); }
    std::vector<std::string> misfits;

private:
    void Fail(const std::string& text, const std::string& how) {
        if (!knownException(title_, text)) misfits.push_back(title_ + ": \"" + text + "\" " + how);
    }

    void Visit(Fl_Widget* w) {
        if (w != window_) CheckLabel(w);
        if (auto* bar = dynamic_cast<Fl_Menu_Bar*>(w)) CheckMenuBar(bar);
        else if (auto* menu = dynamic_cast<Fl_Menu_*>(w)) CheckChoiceItems(menu);
        if (auto* input = dynamic_cast<Fl_Input_*>(w)) CheckInputText(input);
        if (auto* value = dynamic_cast<zelValueLabel*>(w)) CheckReadout(value);
        if (auto* tabs = dynamic_cast<Fl_Tabs*>(w)) CheckTabs(tabs);
        Fl_Group* g = w->as_group();
        // A window inside a window (image views, the 3D view) is its own
        // coordinate space and draws no texts of its own.
        if (!g || (w != window_ && w->as_window())) return;
        for (int i = 0; i < g->children(); ++i) Visit(g->child(i));
    }

    static bool HasText(const Fl_Widget* w) {
        return w->label() && *w->label() && w->labeltype() != FL_NO_LABEL;
    }

    // Where a neighbour draws: a widget without a box only its one line of
    // text (and indicator), anything else its whole box.
    static Rect Drawn(const Fl_Widget* o) {
        if (o->box() == FL_NO_BOX && !dynamic_cast<const Fl_Group*>(o) && HasText(o)) {
            const int th = o->labelsize();
            return Rect{o->x(), o->y() + (o->h() - th) / 2, o->w(), th};
        }
        return Rect{o->x(), o->y(), o->w(), o->h()};
    }

    static bool Holds(const Rect& r, const Rect& inner) {
        return r.x <= inner.x && r.y <= inner.y && r.x + r.w >= inner.x + inner.w &&
               r.y + r.h >= inner.y + inner.h;
    }

    // The sibling of w that the text of w runs into, nullptr when none.
    // Boxes and frames drawn around or behind widgets hold them, not collide.
    const Fl_Widget* SiblingHit(const Fl_Widget* w, const Rect& text) const {
        const Fl_Group* parent = w->parent();
        if (!parent) return nullptr;
        for (int i = 0; i < parent->children(); ++i) {
            const Fl_Widget* o = parent->child(i);
            if (o == w || !o->visible()) continue;
            const Rect r = Drawn(o);
            const bool background = (dynamic_cast<const Fl_Group*>(o) || typeid(*o) == typeid(Fl_Box));
            if (background && Holds(r, Rect{w->x(), w->y(), w->w(), w->h()})) {
                // The frame around the widget must hold its text too.
                if (!Holds(r, text) && o->box() != FL_NO_BOX) return o;
                continue;
            }
            if (background && Holds(r, text)) continue;
            if (!HasText(o) && (o->box() == FL_ENGRAVED_FRAME || o->box() == FL_EMBOSSED_FRAME ||
                                o->box() == FL_NO_BOX))
                continue;
            if (text.Overlaps(r)) return o;
        }
        return nullptr;
    }

    // The edges a text must stay inside: those of the nearest enclosing
    // group that draws a box, or of the window.
    void Edges(const Fl_Widget* w, int& left, int& right) const {
        for (const Fl_Group* g = w->parent(); g && g != window_; g = g->parent()) {
            if (g->box() != FL_NO_BOX) {
                left = g->x() + Fl::box_dx(g->box());
                right = g->x() + g->w() - Fl::box_dx(g->box());
                return;
            }
        }
        left = 0;
        right = window_->w();
    }

    static std::string Describe(const Fl_Widget* o) {
        std::string d = HasText(o) ? std::string("\"") + o->label() + "\"" : typeid(*o).name();
        return d + " at " + std::to_string(o->x()) + "," + std::to_string(o->y());
    }

    // Checks a text drawn unclipped at r: it stays inside its parent and
    // off its neighbours.
    void CheckPlaced(const Fl_Widget* w, const char* text, const Rect& r) {
        int px = 0, pr = 0;
        Edges(w, px, pr);
        if (r.x < px) Fail(text, "runs " + std::to_string(px - r.x) + " px past the left edge");
        if (r.x + r.w > pr)
            Fail(text, "runs " + std::to_string(r.x + r.w - pr) + " px past the right edge");
        if (const Fl_Widget* o = SiblingHit(w, r)) Fail(text, "runs into " + Describe(o));
    }

    void CheckLabel(Fl_Widget* w) {
        if (!HasText(w)) return;
        // Tab labels are the tab strip's; they are measured there.
        if (w->parent() && dynamic_cast<Fl_Tabs*>(w->parent())) return;
        const char* text = w->label();
        const int tw = textWidth(text, w->labelfont(), w->labelsize());
        const Fl_Align a = w->align();
        const bool inside = (a & FL_ALIGN_INSIDE) || !(a & (FL_ALIGN_LEFT | FL_ALIGN_RIGHT |
                                                           FL_ALIGN_TOP | FL_ALIGN_BOTTOM));
        const int th = w->labelsize();
        const int ty = w->y() + (w->h() - th) / 2;   // labels are centred vertically
        if (inside) {
            const int bx = Fl::box_dx(w->box());
            int lx = bx;   // where the label's room starts, from the widget's left
            if (auto* light = dynamic_cast<Fl_Light_Button*>(w)) {
                // The indicator comes off the left: a narrow light, or a
                // check or round mark the size of the label.
                const int dx = bx + 2;
                lx = light->down_box() ? dx + w->labelsize() : dx + w->labelsize() / 2 + 1;
            }
            int tx = w->x() + lx + (w->w() - lx - bx - tw) / 2;
            if (a & FL_ALIGN_LEFT) tx = w->x() + lx + 3;
            else if (a & FL_ALIGN_RIGHT) tx = w->x() + w->w() - bx - 3 - tw;
            if (w->box() == FL_NO_BOX && !w->as_group()) {
                // No box to be cut by: the text may reach past the widget,
                // as long as it meets nothing.
                CheckPlaced(w, text, Rect{tx, ty, tw, th});
            } else if (tx < w->x() + bx || tx + tw > w->x() + w->w() - bx) {
                const int over = std::max(w->x() + bx - tx, tx + tw - (w->x() + w->w() - bx));
                Fail(text, "(" + std::to_string(tw) + " px) runs " + std::to_string(over) +
                               " px out of its box");
            }
            return;
        }
        Rect r{0, ty, tw, th};
        if (a & (FL_ALIGN_TOP | FL_ALIGN_BOTTOM)) {
            // Above or below: at the widget's left or right edge, or centred.
            r.y = (a & FL_ALIGN_TOP) ? w->y() - r.h : w->y() + w->h();
            r.x = (a & FL_ALIGN_LEFT)    ? w->x()
                  : (a & FL_ALIGN_RIGHT) ? w->x() + w->w() - tw
                                         : w->x() + (w->w() - tw) / 2;
            if (w->as_group()) {
                // A group's caption sits on its own frame: only the width counts.
                if (tw > w->w()) Fail(text, "is wider than its frame");
                return;
            }
        } else if (a & FL_ALIGN_LEFT) {
            // FLTK gives a left label the room up to 3 px before the widget,
            // a right label the room from 3 px after it.
            r.x = w->x() - 3 - tw;
        } else {
            r.x = w->x() + w->w() + 3;
        }
        CheckPlaced(w, text, r);
    }

    void CheckChoiceItems(Fl_Menu_* menu) {
        // The chosen item is drawn 3 px in from the box, clipped where the
        // arrow (as wide as the inner height, at most 20 px) begins.
        const int dx = Fl::box_dx(FL_DOWN_BOX);
        const int inner = menu->h() - Fl::box_dh(FL_DOWN_BOX);
        const int room = menu->w() - 2 * dx - (inner > 20 ? 20 : inner) - 3;
        for (int i = 0; i < menu->size(); ++i) {
            const Fl_Menu_Item& item = menu->menu()[i];
            if (!item.label()) continue;
            const int size = item.labelsize() ? item.labelsize() : menu->textsize();
            const Fl_Font font = item.labelfont() ? item.labelfont() : menu->textfont();
            const int tw = textWidth(item.label(), font, size);
            if (tw > room)
                Fail(item.label(), "is " + std::to_string(tw) + " px in a " +
                                       std::to_string(room) + " px choice");
        }
    }

    void CheckMenuBar(Fl_Menu_Bar* bar) {
        // The bar lays its top-level items side by side, each 16 px wider
        // than its text.
        int used = 0;
        std::string last;
        for (const Fl_Menu_Item* m = bar->menu(); m && m->label(); m = m->next()) {
            used += m->measure(nullptr, bar) + 16;
            last = m->label();
        }
        if (used > bar->w() - Fl::box_dw(bar->box()))
            Fail(last, "leaves the menu bar (" + std::to_string(used) + " px in " +
                           std::to_string(bar->w()) + ")");
    }

    void CheckInputText(Fl_Input_* input) {
        const char* text = input->value();
        if (!text || !*text || input->type() == FL_MULTILINE_INPUT) return;
        const int tw = textWidth(text, input->textfont(), input->textsize());
        const int room = input->w() - Fl::box_dw(input->box()) - 6;
        if (tw > room) Fail(text, "is cut in its " + std::to_string(room) + " px field");
    }

    void CheckReadout(zelValueLabel* value) {
        const int tw = textWidth(value->text, FL_HELVETICA_BOLD, value->labelsize());
        if (tw > value->w()) Fail(value->text, "overflows its read-out");
    }

    void CheckTabs(Fl_Tabs* tabs) {
        // Each tab is its text plus 10 px; past the strip's width FLTK
        // squeezes them.
        int used = 0;
        for (int i = 0; i < tabs->children(); ++i) {
            const Fl_Widget* tab = tabs->child(i);
            if (tab->label()) used += textWidth(tab->label(), tab->labelfont(), tab->labelsize());
            used += 10;
        }
        if (used > tabs->w()) Fail("tabs", std::to_string(used) + " px of tabs in " +
                                               std::to_string(tabs->w()));
    }

    Fl_Window* window_;
    std::string title_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += "\n  " + l;
    return all;
}

class TextFitTest : public ViewerTest {};

TEST_F(TextFitTest, HelveticaMetricFamilyIsUsed) {
    // Without one of these packages the layout is drawn in a wider face.
    const char* family = useHelveticaMetricFaces();
    ASSERT_NE(family, nullptr) << "install fonts-urw-base35 or fonts-liberation2";
    Start();
    EXPECT_NE(std::strstr(Fl::get_font_name(FL_HELVETICA), family), nullptr);
    EXPECT_FALSE(fontFamilyInstalled("No Such Family Anywhere"));
}

TEST_F(TextFitTest, EveryTextOfEveryWindowFits) {
    Start();
    // The status line as the 1394 build leaves it after start-up.
    statusMessage("ZEL version %d.%d%c -- %s", zelEngineVersion / 10, zelEngineVersion % 10,
                  zelEngineSubVersion, "HLM Digital Stereo Interface");
    std::unique_ptr<Display3DUI> view3d(new Display3DUI());
    std::unique_ptr<FirmwareParamsUI> firmware(new FirmwareParamsUI());
    std::unique_ptr<CalibrationUI> calib(new CalibrationUI());
    const std::vector<Fl_Window*> windows = {
        mainUI->mainWindow,   mainUI->subWindow, mainUI->videoParamsWindow,
        mainUI->bufferWindow, debugWindow,       view3d->window,
        firmware->window,     calib->window};
    std::vector<std::string> misfits;
    for (Fl_Window* w : windows) {
        ASSERT_NE(w, nullptr);
        FitWalker walker(w);
        walker.Walk();
        misfits.insert(misfits.end(), walker.misfits.begin(), walker.misfits.end());
    }
    EXPECT_TRUE(misfits.empty()) << misfits.size() << " texts do not fit:" << joined(misfits);
    // An exception that no longer happens leaves the table.
    for (size_t i = 0; i < sizeof kKnownExceptions / sizeof kKnownExceptions[0]; ++i)
        EXPECT_GT(exceptionHits[i], 0) << kKnownExceptions[i].window << ": \""
                                       << kKnownExceptions[i].text << "\" now fits";
    delete calib->window;
    delete firmware->window;
    delete view3d->window;
}

}  // namespace
