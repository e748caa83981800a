/*
 * Keeps logged lines in one process-wide list behind one mutex; the queries work on a copy from
 * Lines(), so logging can go on while they search.
 */
#include "log_capture.h"

#include <mutex>

namespace zeltest {
namespace {

// Built on first use, so a hook that fires during static initialisation still finds it ready.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
}

}  // namespace

void LogCapture::Hook(const char* line) {
    std::lock_guard<std::mutex> g(lock());
    // A null line is stored as an empty one, since std::string can't be built from null.
    lines().push_back(line ? line : "");
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> g(lock());
    lines().clear();
}

std::vector<std::string> LogCapture::Lines() {
    std::lock_guard<std::mutex> g(lock());
    // The copy is made before the guard unlocks.
    return lines();
}

bool LogCapture::Has(const std::string& line) {
    for (const std::string& l : Lines())
        if (l == line) return true;
    return false;
}

bool LogCapture::HasPrefix(const std::string& prefix) {
    // compare() clamps to the line's length, so a line shorter than the prefix doesn't match; an
    // empty prefix matches once anything is logged.
    for (const std::string& l : Lines())
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

std::string LogCapture::Text(const std::string& indent) {
    std::string s;
    for (const std::string& l : Lines()) s += indent + l + "\n";
    return s;
}

}  // namespace zeltest
