/*
 * Checks that the work directory's path contains the tests' temporary prefix.
 */
#include <gtest/gtest.h>
#include "support/test_support.h"
TEST(Skeleton, RunsInFreshDirectory) { EXPECT_NE(TestWorkDir().find("/tmp/quindral-test-"), std::string::npos); }
