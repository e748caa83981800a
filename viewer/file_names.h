// File names of the viewer's file commands: the file choosers' start
// directory, numbered sequences ("pair017" -> "pair018"), the base name of a
// stored buffer and the name of a stored parameter file. The calibration
// dialog's file commands share the start directory and the sequence.
#pragma once
#include <cstddef>

constexpr int kNameLength = 256;

extern char (&nextName)[kNameLength];   // successor of the last stored numbered file
extern bool& nextNameValid;           // nextName is proposed to the next chooser

// Start for every file chooser (see the .cpp for the rule).
const char* fileChooserDir();
// Computes the successor of a numbered name into nextName.
bool nextSequenceName(const char* name);
// Called with each name the calibration dialog's file commands choose.
void fileNameHook(const char* name);
// Back to the start-up state (tests).
void resetFileNames();

enum class Successor { Invalid, Next, Wrapped, TooLong };
// The pure rule behind nextSequenceName: strips "??.bmp", then counts the
// last three digits up with carry (wrapping 999 to 000). out gets the
// successor; Invalid when the name is too short to number, TooLong (out
// empty) when it does not fit 255 characters or out.
Successor sequenceSuccessor(const char* name, char* out, size_t capacity);

// Base name of a stored buffer: "run.bmp" -> "r000", "take05" -> "take05000",
// "take005" -> "take005", "x-L" -> "x000". False when nothing is left of the
// name to number, or the name or the base does not fit 255 characters or out.
bool bufferBaseName(const char* name, char* out, size_t capacity);

// Name of a stored parameter file: "cal.txt" -> "cal.txt.ini", "cal.ini"
// stays, fewer than 4 characters give ".ini". A name that does not fit 255
// characters (or out) is refused with a status message: false, out empty.
bool parameterFileName(const char* chosen, char* out, size_t capacity);
