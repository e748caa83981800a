// The lens model of the stereo parameter block (zelCamParams intrinsics
// [6] k1, [7] k2, [8] k3, [9] t1, [10] t2): radial and tangential distortion
// of normalised image coordinates (x = X / Z, y = Y / Z). The calibration
// solver estimates these terms and the engine's rectification inverts them,
// so both evaluate the model from here and cannot drift apart.
#pragma once

struct zelLensDistortion {
    double k1 = 0, k2 = 0, k3 = 0;   // radial: r^2, r^4, r^6
    double t1 = 0, t2 = 0;           // tangential
};

// Distorted position (xd, yd) of the ideal position (x, y).
inline void zelDistort(const zelLensDistortion& d, double x, double y, double* xd, double* yd) {
    const double r2 = x * x + y * y;
    const double radial = 1 + r2 * (d.k1 + r2 * (d.k2 + r2 * d.k3));
    *xd = x * radial + 2 * d.t1 * x * y + d.t2 * (r2 + 2 * x * x);
    *yd = y * radial + d.t1 * (r2 + 2 * y * y) + 2 * d.t2 * x * y;
}

// The Jacobian of zelDistort at (x, y), row-major: J[0] = dxd/dx,
// J[1] = dxd/dy, J[2] = dyd/dx, J[3] = dyd/dy.
inline void zelDistortJacobian(const zelLensDistortion& d, double x, double y, double J[4]) {
    const double r2 = x * x + y * y;
    const double radial = 1 + r2 * (d.k1 + r2 * (d.k2 + r2 * d.k3));
    const double dr = d.k1 + r2 * (2 * d.k2 + 3 * d.k3 * r2);   // d radial / d r2
    J[0] = radial + x * dr * 2 * x + 2 * d.t1 * y + d.t2 * 6 * x;
    J[1] = x * dr * 2 * y + 2 * d.t1 * x + d.t2 * 2 * y;
    J[2] = y * dr * 2 * x + d.t1 * 2 * x + 2 * d.t2 * y;
    J[3] = radial + y * dr * 2 * y + d.t1 * 6 * y + 2 * d.t2 * x;
}
