// Widget tests need one QApplication for the whole run.
#include <QApplication>

#include <gtest/gtest.h>

// Qt keeps its screen objects to the end of the process; they are not ours to free. Qt's own
// frames are the only ones in those reports, so our leaks still show.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libQt5Gui.so\nleak:libQt5Core.so\nleak:libQt5Widgets.so\n";
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
