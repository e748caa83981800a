// Read-outs of the image windows: the pixel, disparity and 3D point under a
// left click, and the key pressed.
#pragma once

class zelWindow;

int imageMouseHandler(int event, int x, int y, int buttons, int modifiers, zelWindow* window);
int imageKeyHandler(int key, int modifiers, zelWindow* window);
