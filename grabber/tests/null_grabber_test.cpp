// The null build: every slot answers as a source without a device, and no
// setting ever reaches the members clients read.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hopper.h"
#include "zelNullAcquireVideo.h"

namespace {

// The members clients read, captured for comparison.
struct Snapshot {
    // Bools, enums and ints are flattened into one vector so that a single EXPECT_EQ compares them
    // all. A difference is reported by position, to be looked up in the constructor's list.
    std::vector<int> values;
    std::string error;
    explicit Snapshot(zelNullAcquireVideo& v) {
        const zelImageParams& ip = v.ip;
        // Braces reject narrowing from floating point, hence the casts on vergence and gamma.
        // Scaling by 1000 first keeps three decimals: a vergence of 0.25 is stored as 250, where a
        // bare cast would give 0 and hide the change. Smaller differences than 0.001 can go
        // unnoticed.
        values = {ip.windowWidth, ip.windowHeight, ip.offsetX, ip.offsetY, ip.width, ip.height,
                  (int)(ip.vergence * 1000), (int)(ip.gamma * 1000), ip.rectified,
                  v.opened, v.imagerWidth, v.imagerHeight, v.samplePreference, v.maxFrameDiv,
                  v.subwindowCapable, v.decimation, v.binning, v.frameDiv, v.frameRate,
                  v.colorCapable, v.bayerBGGR, v.colorLeft, v.colorRight, v.disparityOnDevice,
                  v.rectifiedOnDevice, v.colorAlg, v.deviceProcessing, v.maxHoropter, v.horopter,
                  v.procMode, v.gainAutoAvail, v.gainManualAvail, v.exposureAutoAvail,
                  v.exposureManualAvail, v.balanceAutoAvail, v.balanceManualAvail,
                  v.brightnessAutoAvail, v.brightnessManualAvail, v.saturationAvail,
                  v.sharpnessAvail, v.gammaAvail, v.autoGain, v.autoExposure, v.autoBalance,
                  v.autoBrightness, v.gain, v.exposure, v.brightness, v.saturation, v.red,
                  v.blue, v.sharpness, v.gamma, v.streamKind, v.streamOn, v.HaveRect(),
                  v.GetRect(), v.GetDP()->numDisp, v.GetDP()->horopter};
        // Copied into a string, so the snapshot keeps the old text when the object's buffer is
        // written later, and the comparison is by content.
        error = v.errorText;
    }
};

// One table row. The std::function gives setters of different signatures the same shape, and name
// identifies the failing row in the test output.
struct Setter {
    const char* name;
    std::function<bool(zelNullAcquireVideo&)> call;
};

}  // namespace

TEST(NullGrabber, IdentityAndFactory) {
    EXPECT_STREQ(zelVideoIdent, "Null Interface");
    EXPECT_NE(std::strncmp(zelVideoIdent, "HLM", 3), 0);  // the device dialog refuses it
    // Loading the plug-in installs no log hook. This holds only while no earlier test in the same
    // process leaves one set.
    EXPECT_EQ(capDebug, nullptr);

    // Both objects are kept alive together, so different addresses prove that each call makes a
    // new object instead of handing out a shared one.
    zelVideoImages* a = getVideoObject();
    zelVideoImages* b = getVideoObject();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(dynamic_cast<zelNullAcquireVideo*>(a), nullptr);
    EXPECT_FALSE(a->deviceProcessing);
    EXPECT_EQ(a->procMode, PROC_MODE_NONE);

    closeVideoObject();  // releases nothing: the object still answers
    EXPECT_TRUE(a->Stop());
    EXPECT_FALSE(a->Open(0));
    // The caller owns what getVideoObject returns. Deleting through the base pointer relies on the
    // virtual destructor.
    delete a;
    delete b;
}

TEST(NullGrabber, OpenFailsWithText) {
    zelNullAcquireVideo v;
    // The text is cleared before each attempt, so a match must come from the Open call that
    // follows and not from an earlier one.
    v.errorText[0] = '\0';
    EXPECT_FALSE(v.Open(0));
    EXPECT_STREQ(v.errorText, "No video interface");
    v.errorText[0] = '\0';
    // The cast selects the serial overload; a plain 0, as above, selects the index overload.
    EXPECT_FALSE(v.Open((char*)NULL));
    EXPECT_STREQ(v.errorText, "No video interface");
    v.errorText[0] = '\0';
    EXPECT_FALSE(v.Open("12345"));
    EXPECT_STREQ(v.errorText, "No video interface");
    EXPECT_FALSE(v.opened);
}

TEST(NullGrabber, NeverRunsNorDeliversFrames) {
    zelNullAcquireVideo v;
    // Stop and Close succeed without a Start.
    EXPECT_TRUE(v.Stop());
    // Close is called here before any Start and again at the end, so it must succeed repeatedly on
    // the same object.
    EXPECT_TRUE(v.Close());
    EXPECT_FALSE(v.CheckParams());
    EXPECT_FALSE(v.Start());
    // Asked several times after the refused Start, to show that the answer does not change with
    // repetition.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.GetImage(400), nullptr);
    EXPECT_TRUE(v.Close());
}

// Runs each setter from a table against its own new object and compares snapshots taken before and
// after the call. A setter passes only if it returns false and leaves both the captured members
// and the error text alone.
TEST(NullGrabber, EverySettingRefusedAndNothingStored) {
    // Serves as the output buffer of the Get calls and as the input text of the Set calls. The
    // length 9 passed below is that of "untouched" without its terminator.
    char store[64] = "untouched";
    // SetExposure4 and SetExposure3 are the two overloads, told apart by argument count. The
    // device store rows capture store by reference, so it has to outlive this table.
    const std::vector<Setter> setters = {
        {"SetHoropter", [](zelNullAcquireVideo& v) { return v.SetHoropter(16); }},
        {"SetCapture", [](zelNullAcquireVideo& v) { return v.SetCapture(1); }},
        {"SetFormat", [](zelNullAcquireVideo& v) { return v.SetFormat(1); }},
        {"SetChannel", [](zelNullAcquireVideo& v) { return v.SetChannel(1); }},
        {"SetSwap", [](zelNullAcquireVideo& v) { return v.SetSwap(true); }},
        {"SetColor", [](zelNullAcquireVideo& v) { return v.SetColor(true, true); }},
        {"SetColorAlg", [](zelNullAcquireVideo& v) { return v.SetColorAlg(0); }},
        {"SetSize", [](zelNullAcquireVideo& v) { return v.SetSize(640, 480); }},
        {"SetSample", [](zelNullAcquireVideo& v) { return v.SetSample(2, 2); }},
        {"SetFrameDiv", [](zelNullAcquireVideo& v) { return v.SetFrameDiv(2); }},
        {"SetRate", [](zelNullAcquireVideo& v) { return v.SetRate(15); }},
        {"SetProcMode", [](zelNullAcquireVideo& v) { return v.SetProcMode(PROC_MODE_DISPARITY); }},
        {"SetOffset", [](zelNullAcquireVideo& v) { return v.SetOffset(4, 4, 2); }},
        {"SetExposure4", [](zelNullAcquireVideo& v) { return v.SetExposure(50, 50, false, false); }},
        {"SetExposure3", [](zelNullAcquireVideo& v) { return v.SetExposure(false, 50, 50); }},
        {"SetAutoExpParams", [](zelNullAcquireVideo& v) { return v.SetAutoExpParams(0.5, 2.0); }},
        {"SetAutoExpFilter", [](zelNullAcquireVideo& v) { return v.SetAutoExpFilter(1, 2, 3, 4, 5); }},
        {"SetBalance", [](zelNullAcquireVideo& v) { return v.SetBalance(true, 10, -10); }},
        {"SetGamma", [](zelNullAcquireVideo& v) { return v.SetGamma(1); }},
        {"SetBrightness", [](zelNullAcquireVideo& v) { return v.SetBrightness(false, 70); }},
        {"SetSaturation", [](zelNullAcquireVideo& v) { return v.SetSaturation(80); }},
        {"SetLevel", [](zelNullAcquireVideo& v) { return v.SetLevel(1, 2); }},
        {"SetCompanding", [](zelNullAcquireVideo& v) { return v.SetCompanding(true); }},
        {"GetDeviceCalib", [&](zelNullAcquireVideo& v) { return v.GetDeviceCalib(store, sizeof store); }},
        {"SetDeviceCalib", [&](zelNullAcquireVideo& v) { return v.SetDeviceCalib(store, 9); }},
        {"GetDeviceUser", [&](zelNullAcquireVideo& v) { return v.GetDeviceUser(store, sizeof store); }},
        {"SetDeviceUser", [&](zelNullAcquireVideo& v) { return v.SetDeviceUser(store, 9); }},
    };
    for (const Setter& s : setters) {
        // A new object for each row keeps a value stored by one setter from becoming the baseline
        // of the next, where it would go unseen.
        zelNullAcquireVideo v;
        const Snapshot before(v);
        EXPECT_FALSE(s.call(v)) << s.name;
        const Snapshot after(v);
        EXPECT_EQ(before.values, after.values) << s.name;
        // Unlike Open, a refused setting gives no reason: the previous error text has to survive.
        EXPECT_EQ(before.error, after.error) << s.name;
    }
    // Checked once after the loop, which covers all four device store calls, since they share the
    // buffer.
    EXPECT_STREQ(store, "untouched");

    // The slots without a result change nothing either.
    zelNullAcquireVideo v;
    const Snapshot before(v);
    // These return void, so comparing the members before and after is the only evidence available.
    v.SetDigitization();
    v.SetOffsets();
    EXPECT_EQ(before.values, Snapshot(v).values);
}

TEST(NullGrabber, ReachedThroughTheInterface) {
    // Clients hold a zelVideoImages*; the overrides must sit in the slots.
    zelVideoImages* v = getVideoObject();
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->SetSize(320, 240));
    // Compared with a default-constructed block instead of a literal, so the test keeps working if
    // the default width changes.
    EXPECT_EQ(v->ip.width, zelImageParams().width);
    EXPECT_FALSE(v->Open((char*)NULL));
    EXPECT_STREQ(v->errorText, "No video interface");
    EXPECT_EQ(v->GetImage(0), nullptr);
    // Four arguments bind to the virtual slot; the three-argument overload is declared in the null
    // class and is not what this checks.
    EXPECT_FALSE(v->SetExposure(10, 10, true, true));
    delete v;
}
