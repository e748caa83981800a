// The value label's formats and texts.
#include <string>

#include <gtest/gtest.h>

#include "zelValueLabel.h"

// The labels are built without a window and judged by their public format and text buffers;
// nothing is drawn. The initial string fills both buffers, so a label shows its raw format until a
// value is set.
TEST(ValueLabel, StartsWithTheInitialText) {
    zelValueLabel v(10, 10, 80, 20, "Rate", "%3.1f");
    EXPECT_STREQ(v.format, "%3.1f");
    EXPECT_STREQ(v.text, "%3.1f");
    EXPECT_STREQ(v.label(), "Rate");
    EXPECT_EQ(v.textColor, FL_BLACK);
    EXPECT_EQ(v.labelcolor(), FL_BLACK);
    EXPECT_EQ(v.labelsize(), 14);
    EXPECT_EQ(v.labelfont(), 0);
    EXPECT_EQ(v.align(), FL_ALIGN_LEFT);
}

TEST(ValueLabel, Formats) {
    struct Case {
        const char* format;
        // Chooses between SetInt and SetDouble; the other number in the row is then unused.
        bool isInt;
        int i;
        double d;
        const char* shown;
    };
    // 418 is 0x1a2, padded to four digits as "01a2". "%f" with an int and "%d" with a double are
    // refused because the conversion must match the kind of value passed.
    const Case cases[] = {
        {"%3.1f", false, 0, 12.34, "12.3"},
        {"%04x", true, 418, 0, "01a2"},
        {"%d fps", true, 30, 0, "30 fps"},
        {"%lf", false, 0, 2.5, "2.500000"},
        {"yes", true, 5, 0, "yes"},
        {"100%%", true, 5, 0, "100%"},
        // Formats that would read a value that is not there are shown as text.
        {"%d of %d", true, 1, 0, "%d of %d"},
        {"%s", true, 1, 0, "%s"},
        {"%f", true, 1, 0, "%f"},
        {"%d", false, 0, 1.5, "%d"},
        {"%*d", true, 3, 0, "%*d"},
        {"%n", true, 3, 0, "%n"},
        {"50%", true, 3, 0, "50%"},
    };
    for (const Case& c : cases) {
        zelValueLabel v(0, 0, 50, 20, "", "");
        v.SetFormat(c.format);
        if (c.isInt)
            v.SetInt(c.i);
        else
            v.SetDouble(c.d);
        EXPECT_STREQ(v.text, c.shown) << c.format;
    }
}

TEST(ValueLabel, SetFormatKeepsOnNullAndCuts) {
    zelValueLabel v(0, 0, 50, 20, "", "%d");
    v.SetFormat(NULL);
    EXPECT_STREQ(v.format, "%d");
    const std::string longFormat(300, 'f');
    v.SetFormat(longFormat.c_str());
    // 255 characters and the terminator fill the 256-byte buffers.
    EXPECT_EQ(std::string(v.format), std::string(255, 'f'));
    EXPECT_EQ(std::string(v.text), std::string(255, 'f'));
    // The format has 6 + 100 = 106 characters and fits, but its output would have 200 + 100 = 300.
    // So this cut happens while the value is formatted, not while the format is stored.
    const std::string wide = "%0200d" + std::string(100, 'z');
    v.SetFormat(wide.c_str());
    v.SetInt(1);
    EXPECT_EQ(std::string(v.text).size(), 255u);
}
