// The c_zel interface over the stand-in plug-in: the c_zelError protocol of
// every operation, frames and their planes, and the blocking display loop
// (under an X display).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bindle.h"
#include "bindle_state.h"
#include "fixture_hopper.h"

namespace {

class BindleTest : public ::testing::Test {
protected:
    void SetUp() override {
        bindle::ResetStateForTests();
        fixtureReset();
    }
    FixtureControl& fx = fixtureControl();
};

// One operation of the interface: how to call it, and the slot answer that
// decides its outcome (nullptr: the operation has no slot of its own).
struct Operation {
    const char* name;
    std::function<void()> call;
    // A pointer to member names the answer flag without tying the table to an object; the test
    // applies it with fx.*op.result.
    bool FixtureControl::*result;
    // Tells whether the plug-in was reached: a running count where the fixture keeps one,
    // otherwise 0 or 1 derived from the recorded argument.
    std::function<int(const FixtureControl&)> slotCalls;
};

// ReadParamFile, SetSize, SetRate and SetFrameDiv are detected by the argument they leave in the
// fixture. The values passed here must therefore be non-zero or non-empty, or a call that did
// arrive would look like none.
std::vector<Operation> Operations() {
    return {
        {"Open", [] { c_zelOpen(); }, &FixtureControl::openResult,
         [](const FixtureControl& f) { return f.opens; }},
        {"Close", [] { c_zelClose(); }, &FixtureControl::closeResult,
         [](const FixtureControl& f) { return f.closes; }},
        {"ReadParamFile", [] { c_zelReadParamFile("head.ini"); }, &FixtureControl::readParamsResult,
         [](const FixtureControl& f) { return f.paramFile.empty() ? 0 : 1; }},
        {"SetSize", [] { c_zelSetSize(640, 480); }, &FixtureControl::setSizeResult,
         [](const FixtureControl& f) { return f.sizeW ? 1 : 0; }},
        {"SetRate", [] { c_zelSetRate(15); }, &FixtureControl::setRateResult,
         [](const FixtureControl& f) { return f.rate ? 1 : 0; }},
        {"SetFrameDiv", [] { c_zelSetFrameDiv(2); }, &FixtureControl::setFrameDivResult,
         [](const FixtureControl& f) { return f.frameDiv ? 1 : 0; }},
        {"Start", [] { c_zelStart(); }, &FixtureControl::startResult,
         [](const FixtureControl& f) { return f.starts; }},
        {"Stop", [] { c_zelStop(); }, &FixtureControl::stopResult,
         [](const FixtureControl& f) { return f.stops; }},
        {"SetColor", [] { c_zelSetColor(1, 0); }, &FixtureControl::setColorResult,
         [](const FixtureControl& f) { return f.colorCalls; }},
        {"SetRect(1)", [] { c_zelSetRect(1); }, &FixtureControl::setRectReturns,
         [](const FixtureControl& f) { return f.rectRequests; }},
    };
}

TEST_F(BindleTest, EveryOperationFailsBeforeTheSourceExists) {
    for (const Operation& op : Operations()) {
        // Preset to success, so the -1 below can only come from this call and not from the one
        // before.
        c_zelError = 0;
        op.call();
        EXPECT_EQ(c_zelError, -1) << op.name;
        EXPECT_EQ(op.slotCalls(fx), 0) << op.name;
    }
    // The unary plus turns each lambda into a plain function pointer; without it the list would
    // hold unrelated types and not compile.
    for (auto call : {+[] { c_zelGetImage(10); }, +[] { c_zelCalcStereo(); },
                      +[] { c_zelDisplay(0); }, +[] { c_zelSetRect(0); }}) {
        c_zelError = 0;
        call();
        EXPECT_EQ(c_zelError, -1);
    }
    c_zelError = 0;
    EXPECT_EQ(c_zelImageLeft(), nullptr);
    EXPECT_EQ(c_zelError, -1);
    EXPECT_EQ(c_zelSourceObject(), nullptr);
    EXPECT_EQ(c_zelImageObject(), nullptr);
    // None of the failed calls may create a source on the side.
    EXPECT_EQ(fx.created, 0);
}

TEST_F(BindleTest, EveryOperationReportsWhatItsSlotAnswered) {
    c_zelGetVideoObject();
    ASSERT_EQ(c_zelError, 0);
    for (const Operation& op : Operations()) {
        for (bool answer : {true, false}) {
            fx.*op.result = answer;
            // Clears the recorded arguments, so that the operations without a counter start from 0
            // again and the "greater than before" check works for them on both passes.
            fx.paramFile.clear();
            fx.sizeW = fx.rate = fx.frameDiv = 0;
            const int before = op.slotCalls(fx);
            // 7 is neither outcome, so an operation that leaves the error untouched fails for both
            // answers.
            c_zelError = 7;
            op.call();
            EXPECT_EQ(c_zelError, answer ? 0 : -1) << op.name << " answering " << answer;
            EXPECT_GT(op.slotCalls(fx), before) << op.name;
        }
    }
}

TEST_F(BindleTest, OperationsPassTheirArgumentsOn) {
    c_zelGetVideoObject();
    c_zelOpen();
    EXPECT_EQ(fx.openSerial, nullptr);  // no serial: the first device
    c_zelSetSize(640, 480);
    c_zelSetRate(7);
    c_zelSetFrameDiv(3);
    c_zelSetColor(0, 5);
    c_zelReadParamFile("calib/head.ini");
    EXPECT_EQ(fx.sizeW, 640);
    EXPECT_EQ(fx.sizeH, 480);
    EXPECT_EQ(fx.rate, 7);
    EXPECT_EQ(fx.frameDiv, 3);
    // The ints act as flags: 0 turns left colour off, and 5 counts as on just as 1 would.
    EXPECT_FALSE(fx.colorL);
    EXPECT_TRUE(fx.colorR);
    EXPECT_EQ(fx.paramFile, "calib/head.ini");
    c_zelReadParamFile(nullptr);
    EXPECT_EQ(c_zelError, -1);
}

TEST_F(BindleTest, SetRectSucceedsWhenTheStateMatchesTheRequest) {
    c_zelGetVideoObject();
    // The slot returns a state rather than a success flag, so switching off succeeds when it
    // returns false. The request is compared as a truth value: on = 5 with true returned gives 0,
    // although 5 and 1 differ as numbers.
    struct Case {
        int on;
        bool returned;
        int expected;
    } cases[] = {{0, false, 0}, {0, true, -1}, {1, true, 0}, {1, false, -1}, {5, true, 0}};
    for (const Case& c : cases) {
        fx.setRectReturns = c.returned;
        c_zelSetRect(c.on);
        EXPECT_EQ(c_zelError, c.expected) << "on " << c.on << " returned " << c.returned;
        EXPECT_EQ(fx.rectOn, c.on != 0);
    }
}

TEST_F(BindleTest, GetVideoObjectRetriesAFailedPluginAndKeepsTheFirstSource) {
    fx.createFails = true;
    c_zelGetVideoObject();
    EXPECT_EQ(c_zelError, -1);
    EXPECT_EQ(c_zelSourceObject(), nullptr);
    // A failed creation leaves no source behind, so the next operation fails as if none had been
    // asked for.
    c_zelOpen();
    EXPECT_EQ(c_zelError, -1);
    // Asking again and again makes one processor, not one per attempt.
    zelStereoProcess* processor = bindle::state().process;
    // The processor exists although the source could not be made, and later attempts must reuse
    // it.
    ASSERT_NE(processor, nullptr);
    c_zelGetVideoObject();
    c_zelGetVideoObject();
    EXPECT_EQ(bindle::state().process, processor);

    fx.createFails = false;
    c_zelGetVideoObject();
    EXPECT_EQ(c_zelError, 0);
    EXPECT_EQ(bindle::state().process, processor);
    zelVideoImages* first = c_zelSourceObject();
    ASSERT_NE(first, nullptr);
    c_zelGetVideoObject();
    EXPECT_EQ(c_zelError, 0);
    EXPECT_EQ(c_zelSourceObject(), first);
    // Counts the one successful creation; the three failed attempts and the repeated request after
    // it add nothing.
    EXPECT_EQ(fx.created, 1);
}

TEST_F(BindleTest, ObjectAccessorsLeaveTheErrorAlone) {
    c_zelGetVideoObject();
    // An arbitrary value that neither success nor failure would write.
    c_zelError = 42;
    c_zelSourceObject();
    c_zelImageObject();
    EXPECT_EQ(c_zelError, 42);
}

TEST_F(BindleTest, TimedOutGrabLeavesNoFrameAndNoPlanes) {
    c_zelGetVideoObject();
    // A good grab comes first, so there is a current frame for the timed-out one to drop.
    c_zelGetImage(20);
    ASSERT_EQ(c_zelError, 0);
    ASSERT_NE(c_zelImageObject(), nullptr);
    // With no frames left the plug-in lets the next grab time out.
    fx.framesLeft = 0;
    c_zelGetImage(250);
    EXPECT_EQ(fx.lastTimeout, 250);
    EXPECT_EQ(c_zelError, -1);
    EXPECT_EQ(c_zelImageObject(), nullptr);
    using Accessor = const void* (*)();
    for (Accessor a : {+[]() -> const void* { return c_zelImageLeft(); },
                       +[]() -> const void* { return c_zelImageRight(); },
                       +[]() -> const void* { return c_zelImageLeftColor(); },
                       +[]() -> const void* { return c_zelImageRightColor(); },
                       +[]() -> const void* { return c_zelImageDisparity(); }}) {
        // Reset before each accessor, so that every one of them has to report the missing frame
        // itself.
        c_zelError = 0;
        EXPECT_EQ(a(), nullptr);
        EXPECT_EQ(c_zelError, -1);
    }
    c_zelCalcStereo();
    EXPECT_EQ(c_zelError, -1);
}

TEST_F(BindleTest, GreyFrameHasGreyPlanesOnly) {
    c_zelGetVideoObject();
    c_zelGetImage(500);
    ASSERT_EQ(c_zelError, 0);
    const unsigned char* left = c_zelImageLeft();
    EXPECT_EQ(c_zelError, 0);
    ASSERT_NE(left, nullptr);
    // Compares the whole plane with the plug-in's own left buffer, not just a sample pixel.
    EXPECT_EQ(0, std::memcmp(left, fx.left.data(), fx.left.size()));
    const unsigned char* right = c_zelImageRight();
    EXPECT_EQ(c_zelError, 0);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right[0], FixtureRightGrey(0, 0, fx.width));

    // Each missing plane must set the error itself. The first check follows a successful
    // c_zelImageRight, which left it at 0.
    EXPECT_EQ(c_zelImageLeftColor(), nullptr);
    EXPECT_EQ(c_zelError, -1);
    EXPECT_EQ(c_zelImageRightColor(), nullptr);
    EXPECT_EQ(c_zelError, -1);
    EXPECT_EQ(c_zelImageDisparity(), nullptr);
    EXPECT_EQ(c_zelError, -1);
}

TEST_F(BindleTest, ColourPlanesFollowTheFrameNotAnEarlierOne) {
    c_zelGetVideoObject();
    fx.withColorLeft = fx.withColorRight = true;
    c_zelGetImage(500);
    const unsigned char* color = c_zelImageLeftColor();
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(c_zelError, 0);
    // Four bytes per pixel: 4 * 5 + 2 = 22 is channel 2 of the pixel in row 0, column 5.
    EXPECT_EQ(color[4 * 5 + 2], FixtureColor(0, 5, fx.width, 2, false));
    ASSERT_NE(c_zelImageRightColor(), nullptr);

    // The next frame is grey; the buffers of the colour frame still exist.
    fx.withColorLeft = fx.withColorRight = false;
    c_zelGetImage(500);
    ASSERT_EQ(c_zelError, 0);
    EXPECT_EQ(c_zelImageLeftColor(), nullptr);
    EXPECT_EQ(c_zelError, -1);
    EXPECT_EQ(c_zelImageRightColor(), nullptr);
    // A present plane sets the error back to 0 after the failed colour requests.
    EXPECT_NE(c_zelImageLeft(), nullptr);
    EXPECT_EQ(c_zelError, 0);
}

TEST_F(BindleTest, DisparityOfTheFrameIsHandedOut) {
    c_zelGetVideoObject();
    fx.withDisparity = true;
    c_zelGetImage(500);
    const short* d = c_zelImageDisparity();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(c_zelError, 0);
    // Row-major index: row 3, column 7 lies at 3 * width + 7.
    EXPECT_EQ(d[3 * fx.width + 7], FixtureDisparity(3, 7));
    // Row 0, column 7 is a negative value, which has to come through with its sign.
    EXPECT_LT(d[7], 0);
}

TEST_F(BindleTest, CalcStereoReportsWhetherTheMatchingSucceeded) {
    c_zelGetVideoObject();
    c_zelCalcStereo();
    EXPECT_EQ(c_zelError, -1);  // no frame yet

    // Too small for the matcher: CalcStereo answers false, and so must we.
    c_zelGetImage(500);
    c_zelCalcStereo();
    EXPECT_EQ(c_zelError, -1);
    // The failed matching must not leave a disparity plane to hand out.
    EXPECT_EQ(c_zelImageDisparity(), nullptr);

    // Large enough for the matcher. The new size takes effect with the next grab, so a fresh frame
    // is needed before CalcStereo.
    fx.width = 48;
    fx.height = 32;
    c_zelGetImage(500);
    c_zelCalcStereo();
    EXPECT_EQ(c_zelError, 0);
    EXPECT_NE(c_zelImageDisparity(), nullptr);
    EXPECT_EQ(c_zelError, 0);
}

}  // namespace
