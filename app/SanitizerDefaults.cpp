// Qt's offscreen and xcb platform plugins never free their screen objects, nor D-Bus what the
// X session opens; LeakSanitizer would turn every clean exit of a dev build into a failure.
// Linked into the program and its tests only.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:libqxcb.so\n"
           "leak:libQt5XcbQpa.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
#endif
