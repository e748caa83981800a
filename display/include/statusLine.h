// Status lines are one-line outputs, which draw a line break as "^J": they
// show a message without the line breaks at its ends, while the message
// itself (for the debug window) stays as it is.
#pragma once
#include <cstring>

// The part of text a status line shows: its start, and its length in *length.
inline const char* statusLineText(const char* text, int* length) {
    while (*text == '\n' || *text == '\r') ++text;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    *length = int(n);
    return text;
}
