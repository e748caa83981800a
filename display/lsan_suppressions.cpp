// Sanitizer builds only: the font stack under FLTK (fontconfig) keeps its
// caches until the process ends, which the leak checker would report for
// every program that draws text. Compiled into each binary that links the
// display library, so it covers them without per-test settings. Weak, since
// a program that links several of the viewer's object libraries gets one copy
// from each.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
