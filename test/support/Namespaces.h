// Fresh namespaces for tests that use the fixed production System V keys, host names or ports:
// what they create meets nothing outside the test and goes with it.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

namespace qtest {

// Moves the calling process into new namespaces of the kinds in flags (CLONE_NEWIPC,
// CLONE_NEWUTS, CLONE_NEWNET), new ones on every call; with CLONE_NEWNET the loopback interface
// is brought up. False with errno set when the system refuses (not root).
bool enterOwnNamespaces(int flags);

}  // namespace qtest

// In a test body or SetUp: enters the namespaces, or skips the test where that is refused.
#define QTEST_OWN_NAMESPACES(flags)                                              \
  do {                                                                           \
    if (!qtest::enterOwnNamespaces(flags))                                       \
      GTEST_SKIP() << "own namespaces refused (not root?): " << strerror(errno); \
  } while (0)
