#include <gtest/gtest.h>

#include <QCoreApplication>

// The main() of tests whose asynchronous operations run on the Qt event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
