// The debug window's log text, saving and copying.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include <FL/Fl.H>

#include "fltk_check.h"
#include "zelDebugWin.h"

namespace {
// Fl_Text_Buffer::text() returns a malloc'ed copy that the caller must free, so it is moved into a
// std::string first. The tests compare this whole text after each action on the window; only the
// last one shows its window and runs the event loop.
std::string text(zelDebugWin& w) {
    char* t = w.textBuffer->text();
    std::string s(t);
    free(t);
    return s;
}
}  // namespace

TEST(DebugWin, OpensWithTitleAndPrintsLines) {
    zelDebugWin w(500, 400, "ZEL Debugging Window");
    EXPECT_STREQ(w.label(), "ZEL Debugging Window");
    // The title is also the first line of the log, with an empty line after it, so the later
    // expectations in this test repeat this prefix.
    EXPECT_EQ(text(w), "ZEL Debugging Window\n\n");
    EXPECT_EQ(w.resizable(), w.textDisplay);
    // The top 30 pixels belong to the menu bar, which leaves 400 - 30 = 370 for the text.
    EXPECT_EQ(w.textDisplay->y(), 30);
    EXPECT_EQ(w.textDisplay->h(), 370);

    w.Print("%d devices found:", 2);
    EXPECT_EQ(text(w), "ZEL Debugging Window\n\n2 devices found:\n");
    // The insertion point at the end of the buffer is the trace that Print's scrolling leaves
    // without a screen.
    EXPECT_EQ(w.textDisplay->insert_position(), w.textBuffer->length());
    w.Print(NULL);
    w.Print("%s", "100% [Open] %s%n");  // outside text stays text
    EXPECT_EQ(text(w), "ZEL Debugging Window\n\n2 devices found:\n100% [Open] %s%n\n");

    const std::string longLine(2000, 'q');
    w.Print("%s", longLine.c_str());
    const std::string all = text(w);
    // The last 1025 characters are the newline of the line before, 1023 kept characters and the
    // newline Print adds. The cut therefore applies to the message and does not swallow its line
    // end.
    EXPECT_EQ(all.substr(all.size() - 1025), "\n" + std::string(1023, 'q') + "\n");
}

TEST(DebugWin, SaveWritesExactlyTheText) {
    zelDebugWin w(300, 200, "log");
    w.Print("[Open] %s", "camera 1");
    EXPECT_FALSE(w.Save(NULL));
    EXPECT_FALSE(w.Save("/nonexistent-dir/for/sure/log.txt"));

    // mkstemp writes the final name over the X's, so this must be a writable array. It also
    // creates the file, so Save overwrites an existing empty one.
    char name[] = "/tmp/zeldebugXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(w.Save(name));
    std::ifstream in(name, std::ios::binary);
    std::stringstream back;
    back << in.rdbuf();
    EXPECT_EQ(back.str(), text(w));
    std::remove(name);
}

TEST(DebugWin, CopiesOnlyANonEmptySelection) {
    zelDebugWin w(300, 200, "log");
    EXPECT_FALSE(w.CopySelection());
    w.textBuffer->select(0, 3);
    EXPECT_TRUE(w.CopySelection());
    // A selection that starts where it ends holds no characters, so it counts as nothing to copy.
    w.textBuffer->select(5, 5);
    EXPECT_FALSE(w.CopySelection());
}

TEST(DebugWin, MenuItems) {
    zelDebugWin w(300, 200, "log");
    // In FLTK's flat menu arrays the items of a submenu follow its title and end with an empty
    // item, which is why index 2 is passed over and Edit stands at 3.
    const Fl_Menu_Item* m = zelDebugWin::debugMenu;
    EXPECT_STREQ(m[0].label(), "&File");
    EXPECT_STREQ(m[1].label(), "&Save File");
    EXPECT_EQ(m[1].shortcut(), FL_CTRL + 's');
    EXPECT_EQ(m[1].callback(), zelDebugWin::cb_SaveFile);
    EXPECT_STREQ(m[3].label(), "&Edit");
    EXPECT_STREQ(m[4].label(), "&Copy");
    EXPECT_EQ(m[4].shortcut(), FL_CTRL + 'c');
    EXPECT_EQ(w.children(), 2);  // the text display and the menu bar
}

TEST(DebugWin, ShownWindowKeepsEventsFlowing) {
    zelDebugWin w(300, 200, "log");
    w.show();
    // Gives up after 100 waits of 10 ms, so a window that does not appear fails the test and does
    // not hang it.
    for (int i = 0; i < 100 && !w.visible(); ++i) Fl::wait(0.01);
    EXPECT_NE(fltk_check(), 0);
    for (int i = 0; i < 50; ++i) w.Print("line %d", i);
    w.Bottom();
    EXPECT_NE(fltk_check(), 0);
    w.hide();
}
