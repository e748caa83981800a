#include "faces.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <fontconfig/fontconfig.h>

#include <string>

const char* const kHelveticaMetricFamilies[] = {"Nimbus Sans", "Liberation Sans", nullptr};

bool fontFamilyInstalled(const char* family) {
    if (!family || !*family || !FcInit()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool found = false;
    if (match) {
        // fontconfig always answers with some font: only a match whose own
        // family names carry the one asked for means it is there.
        FcChar8* name = nullptr;
        for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch;
             ++i) {
            found = FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}

const char* useHelveticaMetricFaces() {
    static const char* chosen = nullptr;
    static bool done = false;
    if (done) return chosen;
    done = true;
    for (const char* const* family = kHelveticaMetricFamilies; *family; ++family) {
        if (!fontFamilyInstalled(*family)) continue;
        // FLTK's Xft names start with the style: ' ' plain, 'B' bold,
        // 'I' italic, 'P' bold italic. The names must outlive the program's
        // windows.
        static std::string names[4];
        const char styles[4] = {' ', 'B', 'I', 'P'};
        for (int i = 0; i < 4; ++i) {
            names[i] = std::string(1, styles[i]) + *family;
            Fl::set_font(static_cast<Fl_Font>(FL_HELVETICA + i), names[i].c_str());
        }
        chosen = *family;
        break;
    }
    return chosen;
}
