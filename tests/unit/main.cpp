#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Death tests re-run the binary, so process-wide state that one test set
    // up (the log, the process language) never leaks into another's child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
