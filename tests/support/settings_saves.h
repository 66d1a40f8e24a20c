#pragma once
// The settings are written by a thread of their own: a test that reads the settings file, or counts the log
// lines of its saves, lets that thread finish first.
#include <gtest/gtest.h>

#include <chrono>

#include "settings/config.h"

namespace qk::test {

/// Waits until the process-wide settings have written every save handed over (true), or a failed one has no
/// retry left. Far beyond any save: only a broken writer reaches the limit, and the test then fails.
inline bool settleSaves() {
    Config* config = Config::instance();
    const bool written = config == nullptr || config->waitWritten(std::chrono::seconds(30));
    EXPECT_TRUE(written) << "a settings save was not written";
    return written;
}

}  // namespace qk::test
