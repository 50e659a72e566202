#include <QApplication>
#include <gtest/gtest.h>

// One Qt application for the whole test binary; CTest runs screens offscreen.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
