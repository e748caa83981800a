// A program linked with the default build loads the libhopper.so that sits
// beside it, not the one it was linked against.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "hopper.h"

namespace {
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
}  // namespace

TEST(HopperBeside, LoadsTheBuildInTheProgramsFolder) {
    Dl_info info{};
    ASSERT_NE(dladdr((void*)&getVideoObject, &info), 0);
    char exe[PATH_MAX] = {0};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    char lib[PATH_MAX] = {0};
    ASSERT_NE(realpath(info.dli_fname, lib), nullptr);
    EXPECT_EQ(folderOf(lib), folderOf(exe));
    EXPECT_EQ(std::string(lib).substr(std::string(lib).rfind('/') + 1), "libhopper.so");

    zelVideoImages* v = getVideoObject();
    ASSERT_NE(v, nullptr);
    delete v;
}
