/*
 * Holds a copy of a frame's points in six parallel arrays and draws them with OpenGL under a view
 * that can be turned, moved and scaled. LoadPoints fills the arrays and picks the depth to turn
 * about; draw sets up the camera once per context and calls ApplyView when viewChanged is set.
 * Mouse drags change two of the angles and take the same path through viewChanged and redraw.
 */
#include "PointCloudWindow.h"

#include <FL/Fl.H>
#include <FL/gl.h>
#include <GL/glu.h>

#include <initializer_list>
#include <new>

#include "disparityPalette.h"
#include "point_cloud.h"
#include "view3d_state.h"

namespace {
// The table is shared through view3DState and rebuilt only when the effective gamma changes. A
// frame gamma of 2.2 counts as 1 and gives a linear table; 0.5 gives square roots, so entry 64 is
// about 0.50.
const float* gammaTableFor(double imageGamma) {
    View3DState& s = view3DState;
    const double g = view3d::tableGamma(imageGamma);
    if (g != s.gammaOfTable) {
        view3d::buildGammaTable(g, s.gammaTable);
        s.gammaOfTable = g;
    }
    return s.gammaTable;
}
}  // namespace

PointCloudWindow::PointCloudWindow(int x, int y, int w, int h) : Fl_Gl_Window(x, y, w, h) {
    mode(FL_RGB | FL_DOUBLE | FL_DEPTH);
    // Constructing an FLTK group opens it; closing it here keeps widgets made later from becoming
    // children of this view.
    end();
}

PointCloudWindow::~PointCloudWindow() { releaseArrays(); }

// Nulling the pointers lets this run again, as in reserve followed by the destructor, because
// deleting null does nothing.
void PointCloudWindow::releaseArrays() {
    for (float** a : {&red, &green, &blue, &pointX, &pointY, &pointZ}) {
        delete[] *a;
        *a = nullptr;
    }
    capacity = 0;
}

// All six arrays are had or none. Capacity only grows: with room for 1000, a request for 800
// reuses the arrays, while 1200 frees them, contents included, before allocating.
bool PointCloudWindow::reserve(int n) {
    if (n <= capacity) return true;
    releaseArrays();
    for (float** a : {&red, &green, &blue, &pointX, &pointY, &pointZ}) {
        *a = new (std::nothrow) float[size_t(n)];
        if (!*a) {
            releaseArrays();
            return false;
        }
    }
    capacity = n;
    return true;
}

bool PointCloudWindow::LoadPoints(zelStereoImage* image) {
    const float* gamma = gammaTableFor(image ? image->ip.gamma : 1.0);
    const int n = image ? int(view3d::pointRecords(*image)) : 0;
    numPoints = n;
    const bool ok = reserve(n);
    // This zero stands when memory ran out or there is no image, so draw never reads missing
    // arrays.
    numPoints = 0;
    if (ok && image) {
        numPoints = view3d::gatherPoints(*image, gamma, disparityPalette,
                                         {pointX, pointY, pointZ, red, green, blue, capacity});
    }
    centerZ = 1.0f;
    // Widens the window from 20 to 90 pixels until one holds a usable point. A miss writes 0 to
    // centerZ, so the default of 1 is put back each time.
    for (int a = 20; a <= 90 && image; a += 10) {
        if (FindCenter(image, a)) break;
        centerZ = 1.0f;
    }
    viewChanged = 1;
    redraw();
    return ok;
}

bool PointCloudWindow::FindCenter(zelStereoImage* image, int a) {
    if (!image) {
        centerZ = 0.0f;
        return false;
    }
    return view3d::findCenter(*image, a, &centerZ);
}

view3d::ViewState PointCloudWindow::viewState() const {
    view3d::ViewState v;
    v.rotY = rotY;
    v.rotX = rotX;
    v.rotZ = rotZ;
    v.scale = scale;
    v.transX = transX;
    v.transY = transY;
    v.transZ = transZ;
    v.centerX = centerX;
    v.centerY = centerY;
    v.centerZ = centerZ;
    return v;
}

// The pop drops the previous view and uncovers the saved camera matrix; the push saves it again,
// so the stack depth stays the same. OpenGL applies the calls to a point in reverse: centre to
// origin, scale, turn about Z, X and Y, then move. The cloud therefore turns about its centre. The
// set-up in draw must have run first in this context.
void PointCloudWindow::ApplyView() {
    glPopMatrix();
    glPushMatrix();
    glTranslatef(transX, transY, transZ);
    glRotatef(rotY, 0.0f, 1.0f, 0.0f);
    glRotatef(rotX, 1.0f, 0.0f, 0.0f);
    glRotatef(rotZ, 0.0f, 0.0f, 1.0f);
    glScalef(scale, scale, scale);
    glTranslatef(-centerX, -centerY, -centerZ);
    viewChanged = 0;
}

void PointCloudWindow::draw() {
    if (!context_valid()) {
        // A new context: camera set-up, the look-at matrix kept on the stack
        // so every ApplyView starts again from it. A resize of the same
        // context keeps all of it (and its viewport): the next 3D Display
        // replaces a resized view anyway, and set-up again would stack a
        // second perspective and grow the matrix stack.
        const view3d::ViewCamera& c = view3d::kViewCamera;
        glLoadIdentity();
        glShadeModel(GL_FLAT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_POINT_SMOOTH);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(c.fovY, c.aspect, c.zNear, c.zFar);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(c.eye[0], c.eye[1], c.eye[2], c.target[0], c.target[1], c.target[2],
                  c.up[0], c.up[1], c.up[2]);
        // Provides the saved entry that the first pop in ApplyView needs.
        glPushMatrix();
        glPointSize(1.0f);
        // The matrix on top is the bare camera: the view must be applied.
        viewChanged = 1;
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (viewChanged) ApplyView();

    glDisable(GL_TEXTURE_2D);
    glBegin(GL_POINTS);
    for (int k = 0; k < numPoints; ++k) {
        glColor3f(red[k], green[k], blue[k]);
        glVertex3f(pointX[k], pointY[k], pointZ[k]);
    }
    glEnd();

    // Drawn under the cloud's matrix, so the axes turn with it. X (blue) and Y (green) are 1 unit
    // long, Z (red) is 20.
    if (showAxes) {
        glBegin(GL_LINES);
        glColor3f(0.0f, 0.0f, 1.0f);
        glVertex3f(0.0f, 0.0f, 0.0f);
        glVertex3f(1.0f, 0.0f, 0.0f);
        glColor3f(0.0f, 1.0f, 0.0f);
        glVertex3f(0.0f, 0.0f, 0.0f);
        glVertex3f(0.0f, 1.0f, 0.0f);
        glColor3f(1.0f, 0.0f, 0.0f);
        glVertex3f(0.0f, 0.0f, 0.0f);
        glVertex3f(0.0f, 0.0f, 20.0f);
        glEnd();
    }
}

int PointCloudWindow::handle(int event) {
    switch (event) {
    case FL_PUSH:
        dragging = 1;
        lastX = Fl::event_x();
        lastY = Fl::event_y();
        // FLTK sends the drag and release events only to a widget that accepts the push by
        // returning nonzero.
        return 1;
    case FL_RELEASE:
        dragging = 0;
        return 1;
    case FL_DRAG:
        if (dragging) {
            const int x = Fl::event_x(), y = Fl::event_y();
            view3d::ViewState v = viewState();
            view3d::dragView(&v, x - lastX, y - lastY);
            rotY = v.rotY;
            rotX = v.rotX;
            // Each event turns the view by the movement since the last one: a push at x = 100 and
            // drags to 110 and 125 give steps of 10 and 15.
            lastX = x;
            lastY = y;
            viewChanged = 1;
            redraw();
        }
        return 1;
    default:
        return Fl_Gl_Window::handle(event);
    }
}
