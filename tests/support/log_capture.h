// The lines a log hook receives (zelDebug, capDebug, dcamDebug: all plain
// functions of one line), kept for the test to look at. The hook may be
// called from any thread.
#pragma once
#include <string>
#include <vector>

namespace zeltest {

class LogCapture {
public:
    // Install as the hook: capDebug = LogCapture::Hook;
    static void Hook(const char* line);
    static void Clear();
    static std::vector<std::string> Lines();
    // A line equal to `line` / starting with `prefix` was logged.
    static bool Has(const std::string& line);
    static bool HasPrefix(const std::string& prefix);
    // Every line, each followed by a newline (for failure messages).
    static std::string Text(const std::string& indent = "");
};

}  // namespace zeltest
