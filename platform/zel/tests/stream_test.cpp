/*
 * Drives the stream format from both ends: frames are written through zelStreamFile or a
 * zelVideoImages recording, then played back through zelStreamImages and compared. The last
 * argument of zelWriteStreamImage picks the writer: null for the one zelStreamFile opened,
 * streamAux for a source's own. Other tests build files byte by byte or damage finished ones, to
 * pin down where playback stops and what Open refuses. The last two follow a recording that is to
 * replace an older file, which happens only on closing, through failing writes and a process that
 * ends early.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "replace_file.h"
#include "temp_dir.h"
#include "zel.h"

namespace {

class Stream : public zeltest::TempDirTest {};

// An interleaved pair whose left samples are 10 + frame and right 200 + frame
// (per writer order), so playback can tell which image is which.
std::vector<uchar> pairFrame(int w, int h, int frame, bool leftFirst) {
    // Each pixel takes two bytes, one from each image, so an 8 x 6 frame is 96 bytes; the offsets
    // in later tests build on that.
    std::vector<uchar> b(2 * w * h);
    for (int i = 0; i < w * h; ++i) {
        uchar l = static_cast<uchar>(10 + frame), r = static_cast<uchar>(200 + frame);
        b[2 * i] = leftFirst ? l : r;
        b[2 * i + 1] = leftFirst ? r : l;
    }
    return b;
}

TEST_F(Stream, KindsSizesFrameNumbersSkipAndEnd) {
    const std::string name = path("s.kpf");
    ASSERT_GT(zelStreamFile(name.c_str(), 8, 6, 200, 0), 0) << zelError;
    // The stream is opened as 8 x 6, yet the third and fourth frames are smaller: size and kind
    // belong to each frame, not to the file.
    struct F {
        int kind, w, h;
    } frames[] = {{1, 8, 6}, {2, 8, 6}, {3, 4, 4}, {1, 6, 2}, {1, 8, 6}};
    for (int i = 0; i < 5; ++i) {
        auto b = pairFrame(frames[i].w, frames[i].h, i, true);
        ASSERT_GT(zelWriteStreamImage(frames[i].kind, b.data(), frames[i].w, frames[i].h, nullptr), 0);
    }
    uchar dummy[8] = {0};
    EXPECT_LT(zelWriteStreamImage(6, dummy, 2, 2, nullptr), 0);  // unknown kind
    EXPECT_LT(zelWriteStreamImage(1, dummy, 0, 2, nullptr), 0);
    zelStreamClose();
    EXPECT_LT(zelWriteStreamImage(1, dummy, 2, 2, nullptr), 0);  // closed

    zelStreamImages src;
    ASSERT_TRUE(src.Open(name.c_str())) << src.errorText;
    EXPECT_EQ(src.frameNum, 0);
    for (int i = 0; i < 5; ++i) {
        zelStereoImage* f = src.GetImage(0);
        ASSERT_NE(f, nullptr) << i;
        // frameNum counts the frames delivered, so it is also the index of the next one to read.
        EXPECT_EQ(src.frameNum, i + 1);
        EXPECT_EQ(f->ip.width, frames[i].w);
        EXPECT_EQ(f->ip.height, frames[i].h);
        EXPECT_TRUE(f->haveImages);
        // Kinds 2 and 3 hold colour samples, but without a SetColor call they play back with no
        // colour.
        EXPECT_FALSE(f->haveColor);
        if (frames[i].kind == 1) {
            EXPECT_EQ(f->left[0], 10 + i);
            EXPECT_EQ(f->right[frames[i].w * frames[i].h - 1], 200 + i);
        }
    }
    EXPECT_EQ(src.GetImage(0), nullptr);
    EXPECT_EQ(src.frameNum, 5);
    // Viewer's counter: frameNum 5, want 4 -> SkipFrame(4 - 5 - 1).
    ASSERT_TRUE(src.SkipFrame(-2));
    // Skips are relative to frameNum: 5 - 2 = 3, so the next GetImage reads index 3, the 6 x 2
    // frame, and leaves the counter at 4.
    EXPECT_EQ(src.frameNum, 3);
    zelStereoImage* f = src.GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(src.frameNum, 4);
    EXPECT_EQ(f->ip.width, 6);
    // From 4, a skip of -5 would land below zero and +1 on index 5, where the last frame is 4.
    // Both are refused without moving, which is why -4 then reaches the first frame.
    EXPECT_FALSE(src.SkipFrame(-5));
    EXPECT_FALSE(src.SkipFrame(1));   // past the last frame
    EXPECT_EQ(src.frameNum, 4);
    ASSERT_TRUE(src.SkipFrame(-4));
    EXPECT_EQ(src.GetImage(0)->left[0], 10);
}

TEST_F(Stream, ColourKindsAreDemosaicedWhenAsked) {
    // A uniform scene: every R site 200, G 100, B 50; RGGB and BGGR phases.
    const int w = 6, h = 4;
    for (int kind : {2, 3}) {
        std::vector<uchar> b(2 * w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Kind 2 has red on even rows and columns and blue on odd ones; kind 3 exchanges
                // the two. Pixel (0, 0) is therefore 200 for kind 2 and 50 for kind 3.
                bool red = (kind == 2) ? (y % 2 == 0 && x % 2 == 0) : (y % 2 == 1 && x % 2 == 1);
                bool blue = (kind == 2) ? (y % 2 == 1 && x % 2 == 1) : (y % 2 == 0 && x % 2 == 0);
                uchar v = red ? 200 : blue ? 50 : 100;
                // Both images get the same sample, so left and right colour can be held to the
                // same values.
                b[2 * (y * w + x)] = b[2 * (y * w + x) + 1] = v;
            }
        const std::string name = path("c" + std::to_string(kind) + ".kpf");
        ASSERT_GT(zelStreamFile(name.c_str(), w, h, 10, 0), 0);
        ASSERT_GT(zelWriteStreamImage(kind, b.data(), w, h, nullptr), 0);
        zelStreamClose();
        zelStreamImages src;
        ASSERT_TRUE(src.Open(name.c_str()));
        // Has to come before GetImage, since the frame is converted as it is read.
        src.SetColor(true, true);
        zelStereoImage* f = src.GetImage(0);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->haveColor);
        ASSERT_TRUE(f->haveColorRight);
        // In a uniform scene, averaging neighbours of one colour gives that colour back, so the
        // exact values must hold at the borders too, where neighbours are missing.
        for (int i = 0; i < w * h; ++i) {
            ASSERT_EQ(f->color[4 * i], 200) << kind << " " << i;
            ASSERT_EQ(f->color[4 * i + 1], 100);
            ASSERT_EQ(f->color[4 * i + 2], 50);
            ASSERT_EQ(f->left[i], 100);  // grey is G
            ASSERT_EQ(f->colorRight[4 * i + 2], 50);
        }
    }
}

TEST_F(Stream, DeviceDisparityFramesPlayBackWithTheirDisparity) {
    zelVideoImages video;
    // The name is given without an extension; the file appears as dev.kpf.
    ASSERT_TRUE(video.StreamOpen(path("dev").c_str(), 200, nullptr, 0));
    const uchar raw[8] = {0, 50, 10, 60, 255, 70, 3, 80};  // (disparity, image) x 4
    ASSERT_GT(zelWriteStreamImage(4, raw, 2, 2, video.streamAux), 0);
    video.Close();
    zelStreamImages src;
    ASSERT_TRUE(src.Open(path("dev.kpf").c_str()));
    zelStereoImage* f = src.GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->haveDisparity);
    // A device disparity is multiplied by 4 (10 gives 40, 255 gives 1020), while 0 means no match
    // and becomes -1.
    const short want[4] = {-1, 40, 1020, 12};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f->left[i], 50 + 10 * i);
        EXPECT_EQ(f->disparity[i], want[i]);
    }
}

TEST_F(Stream, TinyColourFramesStayInsideTheirPlanes) {
    const std::string name = path("tiny.kpf");
    ASSERT_GT(zelStreamFile(name.c_str(), 1, 1, 10, 0), 0);
    const uchar samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // In each of these shapes one side is a single pixel, so no full 2 x 2 colour cell exists. The
    // largest has 3 pixels and reads 6 of the 8 sample bytes.
    for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 2}, {1, 3}, {3, 1}}) {
        (void)h;
        ASSERT_GT(zelWriteStreamImage(w == 1 ? 2 : 3, samples, w, h, nullptr), 0);
    }
    zelStreamClose();
    zelStreamImages src;
    ASSERT_TRUE(src.Open(name.c_str()));
    src.SetColor(true, true);
    int n = 0;
    while (zelStereoImage* f = src.GetImage(0)) {
        EXPECT_TRUE(f->haveColor);
        ++n;
    }
    // Frames too small for a colour cell still have to be delivered, each with colour, not
    // dropped.
    EXPECT_EQ(n, 5);
}

TEST_F(Stream, TruncatedLastFrameEndsTheStreamCleanly) {
    const std::string name = path("t.kpf");
    ASSERT_GT(zelStreamFile(name.c_str(), 8, 6, 10, 0), 0);
    for (int i = 0; i < 3; ++i) {
        auto b = pairFrame(8, 6, i, true);
        ASSERT_GT(zelWriteStreamImage(1, b.data(), 8, 6, nullptr), 0);
    }
    zelStreamClose();
    auto size = std::filesystem::file_size(name);
    // The cuts add up. The file starts at 32 + 3 * (20 + 96) = 380 bytes and shrinks to 379, 329
    // and 214. The third frame needs all 380 and the second ends at 264, so 2, 2 and then 1 frames
    // remain.
    for (uintmax_t cut : {uintmax_t{1}, uintmax_t{50}, uintmax_t{96 + 20 - 1}}) {
        std::filesystem::resize_file(name, size - cut);
        size -= cut;
        zelStreamImages src;
        ASSERT_TRUE(src.Open(name.c_str()));
        int n = 0;
        while (src.GetImage(0)) ++n;
        EXPECT_EQ(n, cut == 1 || cut == 50 ? 2 : 1) << cut;
    }
}

TEST_F(Stream, HostileFramesAndFilesAreRefused) {
    const std::string name = path("h.kpf");
    ASSERT_GT(zelStreamFile(name.c_str(), 8, 6, 10, 0), 0);
    auto b = pairFrame(8, 6, 0, true);
    ASSERT_GT(zelWriteStreamImage(1, b.data(), 8, 6, nullptr), 0);
    ASSERT_GT(zelWriteStreamImage(1, b.data(), 8, 6, nullptr), 0);
    zelStreamClose();
    {   // second frame header claims a huge size
        FILE* f = fopen(name.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // The second frame header starts after the file header (32), the first frame header (20)
        // and its samples (96). Another 8 bytes skip its tag and kind, so the write hits the
        // width.
        fseek(f, 32 + 20 + 96 + 8, SEEK_SET);
        const uchar huge[4] = {0xff, 0xff, 0xff, 0x7f};
        fwrite(huge, 1, 4, f);
        fclose(f);
    }
    zelStreamImages src;
    // Opens all the same, because the first frame is complete; the bad header only ends playback
    // when it is reached.
    ASSERT_TRUE(src.Open(name.c_str()));
    EXPECT_NE(src.GetImage(0), nullptr);
    EXPECT_EQ(src.GetImage(0), nullptr);
    {
        FILE* f = fopen(path("junk.kpf").c_str(), "wb");
        fputs("this is not a stream", f);
        fclose(f);
    }
    EXPECT_FALSE(src.Open(path("junk.kpf").c_str()));
    EXPECT_NE(src.errorText[0], '\0');
    // The failed Open has also let go of the stream opened before it.
    EXPECT_EQ(src.GetImage(0), nullptr);
    EXPECT_FALSE(src.Open(path("none.kpf").c_str()));
}

// The grabber's recordings put the right image in byte 0; the converter's
// the left. Playback shows both the right way round.
TEST_F(Stream, BothWritersPlayBackLeftAsLeft) {
    zelVideoImages video;
    ASSERT_TRUE(video.StreamOpen(path("rec").c_str(), 200, nullptr, 0)) << zelError;
    EXPECT_STREQ(video.streamName, path("rec").c_str());
    // StreamOpen marks the parameters as due but does not start streaming; streamOn waits for
    // StreamStart.
    EXPECT_TRUE(video.streamParamsDue);
    EXPECT_FALSE(video.streamOn);
    EXPECT_TRUE(video.StreamStart());
    EXPECT_TRUE(video.streamOn);
    auto rightFirst = pairFrame(4, 2, 0, false);
    ASSERT_GT(zelWriteStreamImage(1, rightFirst.data(), 4, 2, video.streamAux), 0);
    EXPECT_TRUE(video.StreamStop());
    EXPECT_FALSE(video.streamOn);
    video.Close();  // closes the recording
    EXPECT_EQ(video.streamAux, nullptr);
    // Close has deleted the writer, and without one StreamStart refuses.
    EXPECT_FALSE(video.StreamStart());

    ASSERT_GT(zelStreamFile(path("pp.kpf").c_str(), 4, 2, 200, 0), 0);
    auto leftFirst = pairFrame(4, 2, 0, true);
    ASSERT_GT(zelWriteStreamImage(1, leftFirst.data(), 4, 2, nullptr), 0);
    zelStreamClose();

    for (const char* n : {"rec.kpf", "pp.kpf"}) {
        zelStreamImages src;
        ASSERT_TRUE(src.Open(path(n).c_str())) << n;
        zelStereoImage* f = src.GetImage(0);
        ASSERT_NE(f, nullptr);
        // The samples of rec.kpf begin with 200, 10 and those of pp.kpf with 10, 200. Both must
        // give left 10, so playback has to follow the byte order of each file's writer.
        EXPECT_EQ(f->left[0], 10) << n;
        EXPECT_EQ(f->right[0], 200) << n;
    }
}

TEST_F(Stream, SecondStreamOpenClosesTheFirstAndFailureSaysWhy) {
    zelVideoImages video;
    ASSERT_TRUE(video.StreamOpen(path("a.kpf").c_str(), 200, nullptr, 0));
    void* first = video.streamAux;
    ASSERT_TRUE(video.StreamOpen(path("b.kpf").c_str(), 200, nullptr, 0));
    // Comparing with the first pointer would prove nothing: the first writer is already deleted,
    // and the new one may get the same address.
    EXPECT_NE(video.streamAux, nullptr);
    (void)first;
    EXPECT_STREQ(video.streamName, path("b").c_str());
    // zelError is shared by the whole library, so it is emptied first; text found afterwards must
    // come from this call.
    zelError[0] = '\0';
    EXPECT_FALSE(video.StreamOpen(path("no/dir/c.kpf").c_str(), 200, nullptr, 0));
    EXPECT_NE(zelError[0], '\0');
    // The recording to b was closed before the new name was tried, so a failure leaves no writer
    // at all.
    EXPECT_EQ(video.streamAux, nullptr);
    EXPECT_FALSE(video.streamOn);
}

// Gives an empty string when the file can't be opened, so a match with non-empty text also shows
// that the file exists.
std::string slurp(const std::string& n) {
    std::ifstream in(n, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void putFile(const std::string& n, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of the statement, so the bytes are in the file
    // before the caller opens it.
    std::ofstream(n, std::ios::binary) << bytes;
}

// Lowest byte first whatever the host's byte order: 8 becomes 08 00 00 00.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

TEST_F(Stream, FilesWithoutACompleteFrameDoNotOpen) {
    // Eight bytes of tag and six 32-bit fields make the 32-byte file header; the lambda below
    // builds the 20-byte frame header the same way.
    const std::string head =
        std::string("ZELKPF01") + le32(1) + le32(0) + le32(8) + le32(6) + le32(0) + le32(0);
    auto frame = [](uint32_t w, uint32_t h) {
        return std::string("FRM1") + le32(1) + le32(w) + le32(h) + le32(0);
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no frames", head},
        {"huge header", head + frame(0xffffffffu, 0xffffffffu) + std::string(100, 'x')},
        {"past the size rule", head + frame(2560, 1920) + std::string(100, 'x')},
        {"short frame", head + frame(8, 6) + std::string(95, 'x')},
    };
    for (const Case& c : cases) {
        putFile(path("bad.kpf"), c.bytes);
        zelStreamImages src;
        EXPECT_FALSE(src.Open(path("bad.kpf").c_str())) << c.what;
        EXPECT_NE(strstr(src.errorText, "no complete frame"), nullptr) << c.what << ": " << src.errorText;
        EXPECT_EQ(src.GetImage(0), nullptr);
    }
    // The same headers with 96 sample bytes, one more than the short case, do open, so the
    // refusals above are due to the frames and not to the file header.
    putFile(path("ok.kpf"), head + frame(8, 6) + std::string(96, 'x'));
    zelStreamImages src;
    EXPECT_TRUE(src.Open(path("ok.kpf").c_str())) << src.errorText;
}

TEST_F(Stream, ARecordingReplacesTheOldFileOnlyWhenClosed) {
    const std::string target = path("rec.kpf");
    putFile(target, "an older recording");
    auto frame = pairFrame(4, 2, 0, false);
    {
        zelVideoImages video;
        ASSERT_TRUE(video.StreamOpen(path("rec").c_str(), 200, nullptr, 0));
        video.Close();  // nothing recorded: nothing replaced
        EXPECT_EQ(slurp(target), "an older recording");
        ASSERT_TRUE(video.StreamOpen(path("rec").c_str(), 200, nullptr, 0));
        // StreamStop only clears streamOn and leaves the writer open, so the three rounds end up
        // as three frames of one file.
        for (int round = 0; round < 3; ++round) {  // Stream on and off into one file
            video.StreamStart();
            ASSERT_GT(zelWriteStreamImage(1, frame.data(), 4, 2, video.streamAux), 0);
            video.StreamStop();
            EXPECT_EQ(slurp(target), "an older recording") << round;
        }
        // The next "Stream images to file" closes the first recording.
        ASSERT_TRUE(video.StreamOpen(path("next").c_str(), 200, nullptr, 0));
        zelStreamImages src;
        ASSERT_TRUE(src.Open(target.c_str())) << src.errorText;
        int n = 0;
        while (src.GetImage(0)) ++n;
        EXPECT_EQ(n, 3);
        // The second one is kept when its source goes away.
        ASSERT_GT(zelWriteStreamImage(1, frame.data(), 4, 2, video.streamAux), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(path("next.kpf")));

    // A write that fails loses the recording, never the old file.
    const std::string before = slurp(target);
    // The old file is now the three-frame recording made above, and this time the name is given
    // with its extension.
    zelVideoImages video;
    ASSERT_TRUE(video.StreamOpen(target.c_str(), 200, nullptr, 0));
    ASSERT_GT(zelWriteStreamImage(1, frame.data(), 4, 2, video.streamAux), 0);
    // Lets the next frame fail partway, after one was written in full; the -1 below turns the
    // failure off again before Close.
    zos::FailReplaceWritesAfter(10);
    EXPECT_LT(zelWriteStreamImage(1, frame.data(), 4, 2, video.streamAux), 0);
    zos::FailReplaceWritesAfter(-1);
    EXPECT_NE(strstr(zelError, "write error"), nullptr) << zelError;
    video.Close();
    EXPECT_EQ(slurp(target), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2)
        << "rec.kpf and next.kpf, no temporary file";
}

TEST_F(Stream, ARecordingCutOffByACrashStaysPlayable) {
    putFile(path("rec.kpf"), "old");
    // The child uses _exit codes, not assertions: a failed assertion would be recorded only in the
    // child's memory, and returning would run the rest of the test program twice. Code 2 means the
    // open failed, 3 a write.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        zelVideoImages video;
        if (!video.StreamOpen(path("rec").c_str(), 200, nullptr, 0)) _exit(2);
        auto frame = pairFrame(4, 2, 0, false);
        for (int i = 0; i < 3; ++i)
            if (zelWriteStreamImage(1, frame.data(), 4, 2, video.streamAux) < 0) _exit(3);
        _exit(0);  // no destructor, no close: as a crash leaves it
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(slurp(path("rec.kpf")), "old");
    std::string left;
    // The unfinished recording is found as the one file besides rec.kpf; its name contains the
    // target's. With no such file, left stays empty and the next check fails.
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename() != "rec.kpf") left = e.path().string();
    ASSERT_NE(left.find("rec.kpf"), std::string::npos) << left;
    zelStreamImages src;
    ASSERT_TRUE(src.Open(left.c_str())) << src.errorText;
    int n = 0;
    while (src.GetImage(0)) ++n;
    // _exit flushes no stdio buffers, so three readable frames mean that each write had handed its
    // bytes to the system before it returned.
    EXPECT_EQ(n, 3);
}

}  // namespace
