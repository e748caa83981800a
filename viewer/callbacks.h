// Every widget and menu callback of the viewer, grouped by the module that
// defines it.
#pragma once

// A forward declaration is enough because only pointers to the class appear, so including this
// header does not pull in FLTK.
class Fl_Widget;

// Gives each name the signature FLTK expects of a callback: ZEL_VIEWER_CB(cb_Exit); becomes void
// cb_Exit(Fl_Widget* w, void* data);. A definition with other parameters would be a separate
// overload, and uses of the declared one would fail to link.
#define ZEL_VIEWER_CB(name) void name(Fl_Widget* w, void* data)

// shell.cpp / acquisition.cpp / devices.cpp
ZEL_VIEWER_CB(cb_MainWindow);
ZEL_VIEWER_CB(cb_Exit);
// The widget must be an Fl_Choice, since the handler casts it without a check.
ZEL_VIEWER_CB(cb_Input);
// Shared by the Continuous and Freeze buttons, told apart by label.
ZEL_VIEWER_CB(cb_Continuous);
// Reads both side buttons afresh, so it ignores which one called.
ZEL_VIEWER_CB(cb_LeftRight);
ZEL_VIEWER_CB(cb_Device);
ZEL_VIEWER_CB(cb_CaptureMode);
// Computes points for the selection in the right window only.
ZEL_VIEWER_CB(cb_3DDisplay);
ZEL_VIEWER_CB(cb_CalibrateMenu);
// Does nothing more when refuseWhileBusy refuses.
ZEL_VIEWER_CB(cb_FirmwareParams);
ZEL_VIEWER_CB(cb_Debug);

// video_buffer.cpp
ZEL_VIEWER_CB(cb_Record);
ZEL_VIEWER_CB(cb_Clear);
ZEL_VIEWER_CB(cb_CurrentFrame);
ZEL_VIEWER_CB(cb_BufferSize);

// file_commands.cpp
ZEL_VIEWER_CB(cb_LoadImages);
ZEL_VIEWER_CB(cb_Store);
ZEL_VIEWER_CB(cb_StoreContinuous);
ZEL_VIEWER_CB(cb_LoadVideoBuffer);
ZEL_VIEWER_CB(cb_LoadStream);
ZEL_VIEWER_CB(cb_StoreStream);
ZEL_VIEWER_CB(cb_LoadParameters);
ZEL_VIEWER_CB(cb_StoreParameters);
ZEL_VIEWER_CB(cb_DownloadFromDevice);
ZEL_VIEWER_CB(cb_UploadToDevice);
ZEL_VIEWER_CB(cb_Stream);
ZEL_VIEWER_CB(cb_StreamCounter);

// panels.cpp
ZEL_VIEWER_CB(cb_Size);
ZEL_VIEWER_CB(cb_Frame);
ZEL_VIEWER_CB(cb_Rate);
ZEL_VIEWER_CB(cb_Function);
ZEL_VIEWER_CB(cb_MMX);
ZEL_VIEWER_CB(cb_Warp);
ZEL_VIEWER_CB(cb_Swap);
ZEL_VIEWER_CB(cb_LeftColor);
ZEL_VIEWER_CB(cb_RightColor);
ZEL_VIEWER_CB(cb_ColorCapable);
ZEL_VIEWER_CB(cb_Best);
ZEL_VIEWER_CB(cb_Conf);
ZEL_VIEWER_CB(cb_Unique);
ZEL_VIEWER_CB(cb_Disparity);
ZEL_VIEWER_CB(cb_Speckle);
ZEL_VIEWER_CB(cb_Window);
ZEL_VIEWER_CB(cb_XOff);
ZEL_VIEWER_CB(cb_MultiScale);
ZEL_VIEWER_CB(cb_ProcCapable);
ZEL_VIEWER_CB(cb_GammaSlider);
ZEL_VIEWER_CB(cb_Offset);
ZEL_VIEWER_CB(cb_Vergence);
ZEL_VIEWER_CB(cb_AutoExposure);
ZEL_VIEWER_CB(cb_AutoGain);
ZEL_VIEWER_CB(cb_Exposure);
ZEL_VIEWER_CB(cb_Gain);
ZEL_VIEWER_CB(cb_AutoBalance);
ZEL_VIEWER_CB(cb_Red);
ZEL_VIEWER_CB(cb_Blue);
ZEL_VIEWER_CB(cb_AutoBrightness);
ZEL_VIEWER_CB(cb_Brightness);
ZEL_VIEWER_CB(cb_Saturation);
ZEL_VIEWER_CB(cb_Sharpness);
ZEL_VIEWER_CB(cb_GammaButton);
ZEL_VIEWER_CB(cb_Video);
ZEL_VIEWER_CB(cb_Subwindow);
ZEL_VIEWER_CB(cb_VideoBuffer);

#undef ZEL_VIEWER_CB
