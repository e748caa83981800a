// The GL view of the 3D point view: draws the loaded cloud, the axes, and
// turns the cloud with mouse drags.
#pragma once
#include <FL/Fl_Gl_Window.H>

#include "view_transform.h"
#include "zel.h"

class PointCloudWindow : public Fl_Gl_Window {
public:
    PointCloudWindow(int x, int y, int w, int h);
    ~PointCloudWindow() override;
    PointCloudWindow(const PointCloudWindow&) = delete;
    PointCloudWindow& operator=(const PointCloudWindow&) = delete;

    void draw() override;
    int handle(int event) override;

    // Takes the points of image (copied; the frame may go away) and redraws.
    // False when the arrays for them could not be had: the cloud is empty.
    bool LoadPoints(zelStereoImage* image);
    // Depth of the nearest point in the a x a window about the image centre.
    bool FindCenter(zelStereoImage* image, int a);
    // Replaces the model-view matrix by the camera's and this view's turn,
    // scale and move.
    void ApplyView();

    view3d::ViewState viewState() const;

    int dragging = 0;
    int lastX = 0, lastY = 0;
    int numPoints = 0;
    int viewChanged = 0;
    int showAxes = 1;
    float rotY = 0.0f;
    float rotX = 180.0f;
    float rotZ = 0.0f;
    float scale = 1.0f;
    float transX = 0.0f, transY = 0.0f, transZ = 0.0f;
    float centerX = 0.0f, centerY = 0.0f, centerZ = 1.0f;
    int capacity = 0;
    float* red = nullptr;
    float* green = nullptr;
    float* blue = nullptr;
    float* pointX = nullptr;
    float* pointY = nullptr;
    float* pointZ = nullptr;
    float zoomBase = view3d::kZoomBase;

private:
    bool reserve(int n);
    void releaseArrays();
};
