// Input choice, acquisition buttons and the Device menu.
#pragma once

void updateAcqButtons();
void updateInputWidgets();
// Fills the Device menu from the video object's enumerator (once, at start-up).
void enumerateDevices();
// Looks the three switched menu items up again (adding items may move them).
void findMenuItems();
// Exit commands: close the video object and leave the loop with 1. The
// interface itself is freed only after the loop has ended.
void requestExit();
