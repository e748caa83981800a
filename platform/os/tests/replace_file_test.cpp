/*
 * Runs ReplaceFile against real files in a temporary folder. Each test compares the target's
 * contents afterwards, and most also count the folder's entries, where 1 means that no temporary
 * is left beside the target. Write failures are brought on by FailReplaceWritesAfter, so no full
 * disk is needed.
 */
#include "replace_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

class ReplaceFileTest : public ::testing::Test {
protected:
    // The byte limit is global to the process, so a test that ends early must not leave it on for
    // the next.
    void TearDown() override { zos::FailReplaceWritesAfter(-1); }
    static std::string slurp(const std::string& n) {
        std::ifstream in(n, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void put(const std::string& n, const std::string& s) {
        std::ofstream(n, std::ios::binary) << s;
    }
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    zeltest::TempDir tmp{"zosreplace"};
    // These are initialised from tmp, so tmp has to be declared before them.
    const std::string dir = tmp.dir(), target = tmp.Path("data.txt");
};

TEST_F(ReplaceFileTest, CommitPutsTheNewContentsInPlace) {
    put(target, "old contents");
    chmod(target.c_str(), 0640);
    zos::ReplaceFile f(target.c_str());
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(fs::path(f.TempPath()).parent_path(), fs::path(dir));
    EXPECT_TRUE(f.Write("new ", 4));
    // The result is 603 characters, past Printf's 256-byte buffer, so this takes the heap path.
    EXPECT_TRUE(f.Printf("%d %s", 42, std::string(600, 'x').c_str()));
    EXPECT_EQ(slurp(target), "old contents");  // nothing shows before the commit
    EXPECT_TRUE(f.Commit());
    EXPECT_EQ(slurp(target), "new 42 " + std::string(600, 'x'));
    EXPECT_EQ(entries(), 1u);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ReplaceFileTest, AWriteFailingPartWayKeepsTheOldFile) {
    const std::string old(5000, 'o');
    for (long long after : {0LL, 1LL, 4095LL, 4999LL}) {
        put(target, old);
        zos::FailReplaceWritesAfter(after);
        zos::ReplaceFile f(target.c_str());
        ASSERT_TRUE(f.IsOpen());
        bool ok = true;
        // Write stands before && ok so that all ten calls run even after a failure. At 4095, eight
        // writes use 4000 bytes and the ninth gets 95 of its 500; at 4999 only the tenth falls
        // short, by one byte.
        for (int i = 0; i < 10; ++i) ok = f.Write(std::string(500, 'n').data(), 500) && ok;
        EXPECT_FALSE(ok) << after;
        EXPECT_TRUE(f.Failed());
        EXPECT_FALSE(f.Commit()) << after;
        EXPECT_NE(std::string(f.Error()).find("write error"), std::string::npos);
        EXPECT_EQ(slurp(target), old) << after;
        EXPECT_EQ(entries(), 1u) << "temporary file left after " << after;
    }
}

TEST_F(ReplaceFileTest, DroppedOrDiscardedWritesLeaveNothing) {
    put(target, "keep");
    {
        zos::ReplaceFile f(target.c_str());
        f.Write("lost", 4);
    }
    zos::ReplaceFile g(target.c_str());
    g.Write("lost", 4);
    g.Discard();
    EXPECT_FALSE(g.IsOpen());
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(ReplaceFileTest, RefusesTargetsItCannotPlaceATemporaryBeside) {
    // The missing folder makes open fail; the empty name and the trailing slash are refused before
    // a file is tried.
    for (const std::string& bad : {dir + "/missing/x.txt", std::string(), dir + "/"}) {
        zos::ReplaceFile f(bad.c_str());
        EXPECT_FALSE(f.IsOpen()) << bad;
        EXPECT_FALSE(f.Write("x", 1));
        EXPECT_FALSE(f.Commit());
        EXPECT_STRNE(f.Error(), "");
    }
    // A name of the full 255 bytes still gets a temporary name that fits.
    const std::string longName = dir + "/" + std::string(251, 'n') + ".txt";
    zos::ReplaceFile f(longName.c_str());
    ASSERT_TRUE(f.IsOpen()) << f.Error();
    EXPECT_TRUE(f.Commit());
    EXPECT_TRUE(fs::exists(longName));
}

}  // namespace
