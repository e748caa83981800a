// FLTK's sans faces for the programs' windows.
#pragma once

// The layouts were made for Helvetica metrics, while FLTK's "sans" resolves
// through fontconfig to whatever the machine prefers (often a much wider
// face). Points FLTK's faces 0-3 (Helvetica, bold, italic, bold italic) at
// the first installed Helvetica-metric family, and leaves them as they are
// when none is installed. Returns the family used, or nullptr. Call before
// the first window is drawn; calling again is harmless.
const char* useHelveticaMetricFaces();

// The families tried, in order (nullptr-terminated).
extern const char* const kHelveticaMetricFamilies[];

// True when fontconfig has this family itself (not a substitute for it).
bool fontFamilyInstalled(const char* family);
