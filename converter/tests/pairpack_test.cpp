/*
 * Checks the converter at three levels: the name and PGM helpers called directly, the whole
 * program called in-process through run(), and the built executable started through a shell. The
 * in-process tests write numbered image pairs into the fixture's temporary directory, convert
 * them, then look at the exit code, the messages and the frames read back with zelStreamImages.
 * Each run() replaces text, so its messages must be checked before the next one.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clock.h"
#include "pairpack_core.h"
#include "replace_file.h"
#include "temp_dir.h"
#include "zel.h"

namespace {

using namespace pairpack;

class Pairpack : public zeltest::TempDirTest {
protected:

    // Runs the converter in-process; returns the exit code, output in text.
    int run(std::vector<std::string> args) {
        // args is a by-value copy, so putting the program name in front leaves the caller's list
        // alone. It must happen before the pointers are collected, since an insert can move the
        // strings.
        args.insert(args.begin(), "pairpack");
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        char* buf = nullptr;
        size_t len = 0;
        FILE* out = open_memstream(&buf, &len);
        int code = pairpackMain(static_cast<int>(argv.size()), argv.data(), out);
        // open_memstream only guarantees buf and len after a flush or close, so the stream is
        // closed before text is filled. The buffer is malloc'd and belongs to the caller, hence
        // the free().
        fclose(out);
        text.assign(buf, len);
        free(buf);
        return code;
    }
    // Pair n: left pixels (x + n) & 0xff rising along rows, right 255 - that.
    void writeBmpPair(int n, int w, int h) {
        std::vector<uchar> l(w * h), r(w * h);
        // i counts through the whole image, not per row, so each pixel depends on its position and
        // on n: pair 3 has left 5 and right 250 at i = 2. Swapped sides or frames out of order
        // therefore show up on reading back.
        for (int i = 0; i < w * h; ++i) {
            l[i] = static_cast<uchar>(i + n);
            r[i] = static_cast<uchar>(255 - l[i]);
        }
        char ln[64], rn[64];
        snprintf(ln, sizeof ln, "l%03d.bmp", n);
        snprintf(rn, sizeof rn, "r%03d.bmp", n);
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_GT(zelWriteImageBMP(path(ln).c_str(), l.data(), w, h), 0);
        ASSERT_GT(zelWriteImageBMP(path(rn).c_str(), r.data(), w, h), 0);
    }
    void writeFile(const std::string& n, const std::string& bytes) {
        // The stream closes when the function returns, so the bytes are on file before a reader
        // opens it. Binary mode keeps raw P5 pixels unchanged.
        std::ofstream f(path(n), std::ios::binary);
        f << bytes;
    }
    std::string text;
};

TEST(NamePatterns, OnlyOneIntegerConversion) {
    for (const char* ok : {"l%03d.bmp", "%d.pgm", "a%%b%-4d.pgm", "x%x.bmp", "%+.3i.bmp",
                           "dir/%05u-L.bmp"})
        EXPECT_TRUE(validNamePattern(ok)) << ok;
    // "%%.bmp" fails because an escaped percent sign is no conversion, and "%10000d" because of
    // its width, which alone is far beyond kNameMax.
    for (const char* bad : {"%s.bmp", "%n.bmp", "%d%d.bmp", "none.bmp", "%ld.bmp", "%*d.bmp",
                            "%1$d.bmp", "%10000d.bmp", "%", "a%", "%p.bmp", "%f.bmp", "%%.bmp",
                            "%c.bmp"})
        EXPECT_FALSE(validNamePattern(bad)) << bad;
    char name[kNameMax];
    ASSERT_TRUE(formatName(name, "a%%b%03d.bmp", 7));
    EXPECT_STREQ(name, "a%b007.bmp");
    // 250 letters, nine digits and ".bmp" make 263 characters, more than the 256 of kNameMax,
    // although the pattern itself is valid.
    std::string longPattern(250, 'x');
    longPattern += "%09d.bmp";
    EXPECT_FALSE(formatName(name, longPattern.c_str(), 1));
    EXPECT_FALSE(formatName(name, "%s", 1));
}

// ".kpf" is exactly four characters, not longer, so it still gets the suffix; "a.KPF" gets it
// because the comparison is case-sensitive.
TEST(OutputNames, Table) {
    struct {
        const char* arg;
        const char* want;
    } cases[] = {{nullptr, "stream.kpf"}, {"run1", "run1.kpf"}, {"run1.kpf", "run1.kpf"},
                 {".kpf", ".kpf.kpf"}, {"a.KPF", "a.KPF.kpf"}};
    for (auto& c : cases) {
        std::string out;
        ASSERT_TRUE(outputName(c.arg, &out));
        EXPECT_EQ(out, c.want);
    }
    std::string out;
    EXPECT_FALSE(outputName(std::string(300, 'a').c_str(), &out));
    EXPECT_EQ(fileTypeOf("l%03d.bmp"), FileType::BMP);
    EXPECT_EQ(fileTypeOf("l%03d.pgm"), FileType::PGM);
    EXPECT_EQ(fileTypeOf("l%03d.BMP"), FileType::Other);
    // Shorter than the four characters that are compared.
    EXPECT_EQ(fileTypeOf("bmp"), FileType::Other);
}

// The expected values pin down scaling and rounding: 5 of 15 gives 5 * 255 / 15 = 85, and the
// big-endian sample 0x8000 gives 32768 * 255 / 65535 = 127.502, which must round to 128. That
// sample contains a zero byte, so its string is built with an explicit length.
TEST_F(Pairpack, PgmReaderTable) {
    struct Case {
        const char* what;
        std::string bytes;
        int w, h;
        std::vector<uchar> want;
    } cases[] = {
        {"P5 size on the magic line", std::string("P5 3 2 255\n") + "\x01\x02\x03\x04\x05\x06", 3,
         2, {1, 2, 3, 4, 5, 6}},
        {"comments anywhere", std::string("P5\n# a\n3 # b\n2\n# c\n255\n") + "abcdef", 3, 2,
         {'a', 'b', 'c', 'd', 'e', 'f'}},
        {"P2 maxval 255", "P2\n2 1\n255\n7 250\n", 2, 1, {7, 250}},
        {"P2 300 of 300", "P2\n2 1\n300\n300 0\n", 2, 1, {255, 0}},
        {"P2 maxval 15", "P2\n# c\n3 1\n15\n15 0 5\n", 3, 1, {255, 0, 85}},
        {"P5 16-bit", std::string("P5\n2 1\n65535\n") + std::string("\xff\xff\x80\x00", 4), 2, 1,
         {255, 128}},
    };
    for (const Case& c : cases) {
        writeFile("p.pgm", c.bytes);
        // The 0xee filling acts as a guard: the byte just after the last expected pixel must still
        // hold it after the read.
        std::vector<uchar> buf(64, 0xee);
        int w = -1, h = -1;
        ASSERT_EQ(readPGM(path("p.pgm").c_str(), &h, &w, buf.data(), buf.size(), stderr), 1)
            << c.what;
        EXPECT_EQ(w, c.w) << c.what;
        EXPECT_EQ(h, c.h) << c.what;
        EXPECT_EQ(std::vector<uchar>(buf.begin(), buf.begin() + c.want.size()), c.want) << c.what;
        EXPECT_EQ(buf[c.want.size()], 0xee) << c.what;
    }
    for (const char* bad : {"P6\n1 1\n255\nx", "P5\n99999 99999\n255\n", "P5\n-3 2\n255\n",
                            "P5\n0 2\n255\n", "P5\n4 4\n255\nab", "P2\n2 2\n255\n1 2 3",
                            "P5\nx y\n255\n", "P5\n2 1\n0\nab", "P5\n2 1\n70000\nab", "P5"}) {
        writeFile("bad.pgm", bad);
        std::vector<uchar> buf(64);
        // Starting from -1 proves that the reader itself sets both sizes to 0 on failure.
        int w = -1, h = -1;
        EXPECT_EQ(readPGM(path("bad.pgm").c_str(), &h, &w, buf.data(), buf.size(), stderr), -1)
            << bad;
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    char* b = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&b, &len);
    int w, h;
    uchar buf[4];
    EXPECT_EQ(readPGM(path("missing.pgm").c_str(), &h, &w, buf, 4, out), -1);
    writeFile("txt.pgm", "hello");
    EXPECT_EQ(readPGM(path("txt.pgm").c_str(), &h, &w, buf, 4, out), -1);
    // Closing comes first so that b and len cover both messages.
    fclose(out);
    std::string msgs(b, len);
    free(b);
    EXPECT_NE(msgs.find("ERROR: file " + path("missing.pgm") + " open failed\n"), std::string::npos);
    EXPECT_NE(msgs.find("pgm read " + path("txt.pgm") + ": not a pgm file\n"), std::string::npos);
}

// The first missing left file, l005.bmp, is the normal end of a sequence: its message is printed,
// yet the exit code is 0.
TEST_F(Pairpack, FivePairsGiveFiveFramesLeftFirst) {
    for (int n = 0; n < 5; ++n) writeBmpPair(n, 6, 4);  // non-square
    int code = run({path("l%03d.bmp"), path("r%03d.bmp"), path("out")});
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find("File type is BMP\n"), std::string::npos);
    EXPECT_NE(text.find("Starting stream file " + path("out") + ".kpf, size 6 x 4\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("can't open file: " + path("l005.bmp")), std::string::npos) << text;
    EXPECT_NE(text.find("Processed 5 files, exiting\n"), std::string::npos) << text;

    zelStreamImages src;
    ASSERT_TRUE(src.Open(path("out.kpf").c_str())) << src.errorText;
    for (int n = 0; n < 5; ++n) {
        zelStereoImage* f = src.GetImage(0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ip.width, 6);
        EXPECT_EQ(f->ip.height, 4);
        for (int i = 0; i < 24; ++i) {
            ASSERT_EQ(f->left[i], static_cast<uchar>(i + n));
            ASSERT_EQ(f->right[i], static_cast<uchar>(255 - ((i + n) & 0xff)));
        }
    }
    // After the fifth frame the reader reports the end with null, so no extra frame was written.
    EXPECT_EQ(src.GetImage(0), nullptr);
}

// The left files are P2 and the right ones P5, so both PGM forms feed one stream. 100 pairs are
// just enough to reach the first "Frame 100" message.
TEST_F(Pairpack, PgmSequenceAndFrameCounterEveryHundred) {
    for (int n = 0; n < 100; ++n) {
        char ln[32], rn[32];
        snprintf(ln, sizeof ln, "a%d.pgm", n);
        snprintf(rn, sizeof rn, "b%d.pgm", n);
        writeFile(ln, std::string("P2\n2 1\n255\n1 2\n"));
        writeFile(rn, std::string("P5\n2 1\n255\n") + "\x03\x04");
    }
    zos::ManualClock clock(0);
    zos::ScopedClock use(&clock);
    EXPECT_EQ(run({path("a%d.pgm"), path("b%d.pgm"), path("p.kpf")}), 0) << text;
    EXPECT_NE(text.find("File type is PGM\n"), std::string::npos);
    EXPECT_NE(text.find("Frame 100\n"), std::string::npos);
    EXPECT_NE(text.find("Processed 100 files"), std::string::npos);
    // Nothing in the test moves the manual clock, so the run itself advanced it from 0 to 200, an
    // average of 2 ticks per pair.
    EXPECT_EQ(zos::GetTickCount(), 200u);
    zelStreamImages src;
    ASSERT_TRUE(src.Open(path("p.kpf").c_str()));
    zelStereoImage* f = src.GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->left[1], 2);
    EXPECT_EQ(f->right[0], 3);
}

TEST_F(Pairpack, RefusalsAndExitCodes) {
    // With only the program name the usage text counts as success; a bad pattern prints the same
    // text but returns kExitUsage.
    EXPECT_EQ(run({}), 0);
    EXPECT_NE(text.find("Usage is: pairpack"), std::string::npos);
    EXPECT_EQ(run({path("%s.bmp"), path("r%03d.bmp")}), kExitUsage);
    EXPECT_NE(text.find("Usage is: pairpack"), std::string::npos);
    EXPECT_EQ(run({path("l%03d.bmp"), path("%n%03d.bmp")}), kExitUsage);
    // The pattern is valid here and only the type is unknown, so the code is kExitFailed rather
    // than kExitUsage.
    EXPECT_EQ(run({path("l%03d.BMP"), path("r%03d.bmp")}), kExitFailed);
    EXPECT_NE(text.find("File type is not .bmp or .pgm\n"), std::string::npos);

    // No first pair: nothing written, no stream file, a failure.
    EXPECT_EQ(run({path("l%03d.bmp"), path("r%03d.bmp"), path("none")}), kExitFailed);
    EXPECT_NE(text.find("Processed 0 files"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("none.kpf")));

    // The stream cannot be opened.
    writeBmpPair(0, 4, 4);
    // Pair 0 exists, so the run gets past its input and fails on the missing directory no/dir.
    EXPECT_EQ(run({path("l%03d.bmp"), path("r%03d.bmp"), path("no/dir/s")}), kExitFailed);
    EXPECT_NE(text.find("Can't open stream file " + path("no/dir/s.kpf")), std::string::npos);
}

// Returns all bytes of the file; the empty second iterator marks the end. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::string& n) {
    std::ifstream in(n, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Pairpack, AFailingRunLeavesTheOldStream) {
    for (int i = 0; i < 3; ++i) writeBmpPair(i, 4, 4);
    ASSERT_EQ(run({path("l%03d.bmp"), path("r%03d.bmp"), path("s")}), kExitOk) << text;
    const std::string good = slurp(path("s.kpf"));
    // Requires the old stream byte for byte, and exactly one directory entry whose name starts
    // with "s.kpf"; rfind with position 0 is a prefix test, so leftovers with a longer name are
    // counted too.
    auto keptAlone = [&](const char* why) {
        EXPECT_EQ(slurp(path("s.kpf")), good) << why;
        size_t streams = 0;
        for (auto& e : std::filesystem::directory_iterator(dir))
            streams += e.path().filename().string().rfind("s.kpf", 0) == 0;
        EXPECT_EQ(streams, 1u) << why << ": temporary file left";
    };

    writeBmpPair(2, 8, 4);  // the stream's size was 4 x 4
    EXPECT_EQ(run({path("l%03d.bmp"), path("r%03d.bmp"), path("s")}), kExitFailed);
    EXPECT_NE(text.find("Pair 2: size 8 x 4 differs"), std::string::npos) << text;
    EXPECT_NE(text.find("Processed 2 files"), std::string::npos);
    keptAlone("size change");

    // A truncated input file.
    std::string bytes = slurp(path("l000.bmp"));
    // Pair 2 gets its proper size back, leaving the shortened l001.bmp as the only fault.
    writeBmpPair(2, 4, 4);
    writeFile("l001.bmp", bytes.substr(0, bytes.size() - 5));
    EXPECT_EQ(run({path("l%03d.bmp"), path("r%03d.bmp"), path("s")}), kExitFailed);
    EXPECT_NE(text.find("truncated file"), std::string::npos) << text;
    keptAlone("truncated input");

    // The disk fills while the stream is written.
    writeBmpPair(1, 4, 4);
    zos::FailReplaceWritesAfter(60);
    EXPECT_EQ(run({path("l%03d.bmp"), path("r%03d.bmp"), path("s")}), kExitFailed);
    // Writes must work again for the later runs, so the forced failure is switched off straight
    // after this one.
    zos::FailReplaceWritesAfter(-1);
    EXPECT_NE(text.find("Write error"), std::string::npos) << text;
    keptAlone("full disk");

    // A run that fails before any stream existed leaves none.
    std::vector<uchar> wide(5 * 4);
    // Pair 0 is still good, so the mismatch of widths 4 and 5 appears only at pair 1, and t.kpf
    // must not exist even then.
    ASSERT_GT(zelWriteImageBMP(path("r001.bmp").c_str(), wide.data(), 5, 4), 0);
    EXPECT_EQ(run({path("l%03d.bmp"), path("r%03d.bmp"), path("t")}), kExitFailed);
    EXPECT_NE(text.find("Pair 1: left image is 4 x 4, right image 5 x 4"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("t.kpf")));
}

TEST_F(Pairpack, HostileHeadersAreRefusedCleanly) {
    writeBmpPair(0, 4, 4);
    // Pair 1's left file claims 100000 x 100000 pixels.
    std::ifstream in(path("l000.bmp"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A BMP header stores the width at offset 18, low byte first, so 4 becomes 0x7f7f7f = 8355711
    // while the height keeps its value.
    bytes[18] = bytes[19] = bytes[20] = '\x7f';
    writeFile("l001.bmp", bytes);
    writeFile("r001.bmp", bytes);
    EXPECT_EQ(run({path("l%03d.bmp"), path("r%03d.bmp"), path("h")}), kExitFailed);
    EXPECT_NE(text.find("Processed 1 files"), std::string::npos) << text;

    // 2000 * 2000 = 4000000 pixels exceed the 1228800 of kMaxPixels. The files hold a header only,
    // so the size must be refused before pixels are read.
    writeFile("big0.pgm", "P5\n2000 2000\n255\n");
    writeFile("big1.pgm", "P5\n2000 2000\n255\n");
    EXPECT_EQ(run({path("big%d.pgm"), path("big%d.pgm"), path("g")}), kExitFailed);
    EXPECT_NE(text.find("image too large"), std::string::npos) << text;
}

// Appends the program's output, stderr included, to *out and returns its exit code, or -1 when the
// pipe cannot be opened or the program did not exit normally.
int runBinary(const std::string& args, std::string* out) {
    std::string cmd = std::string(PAIRPACK_EXE) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) *out += buf;
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Pairpack, ProgramConvertsTheSampleSequence) {
    std::string out;
    const std::string sample = PAIRPACK_SAMPLE_DIR;
    // Single quotes keep the shell from splitting the paths.
    EXPECT_EQ(runBinary("'" + sample + "/left%03d.bmp' '" + sample + "/right%03d.bmp' '" +
                            path("sample") + "'",
                        &out),
              0)
        << out;
    EXPECT_NE(out.find("Processed 5 files, exiting"), std::string::npos) << out;
    zelStreamImages src;
    ASSERT_TRUE(src.Open(path("sample.kpf").c_str()));
    int frames = 0;
    while (zelStereoImage* f = src.GetImage(0)) {
        EXPECT_EQ(f->ip.width, 320);
        ++frames;
    }
    EXPECT_EQ(frames, 5);
    // runBinary() appends, so the earlier output has to go first.
    out.clear();
    EXPECT_EQ(runBinary("a%d.txt b%d.txt", &out), 1) << out;  // not 255
}

}  // namespace
