// The shared log writer: one line per call through capDebug, no newline,
// outside text only ever an argument.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hopper.h"

namespace {
std::vector<std::string> lines;
void record(const char* line) { lines.push_back(line); }
}  // namespace

TEST(CapMessage, WritesThroughHookWithoutNewline) {
    lines.clear();
    capDebug = nullptr;
    capMessage("[Open] %d", 1);  // no hook: nothing, no crash
    capDebug = record;
    capMessage("[Open] device %s", "%s%n%s");
    capMessage("[Start] %d of %d", 1, 2);
    capMessage(nullptr);
    capMessage("%s", std::string(3000, 'x').c_str());
    capDebug = nullptr;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[Open] device %s%n%s");
    EXPECT_EQ(lines[1], "[Start] 1 of 2");
    EXPECT_EQ(lines[2].size(), 255u);
}
