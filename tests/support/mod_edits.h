#pragma once
// The mod manager saves and indexes an edited list on a thread of its own, and the settings are written by
// another: a test that looks at the index, the settings file or the log lines of saves lets both finish.
#include <gtest/gtest.h>

#include "mods/list/mod_manager.h"
#include "tests/support/settings_saves.h"

namespace qk::test {

/// Waits until the process-wide mod manager has saved and indexed every edit handed over (publishing the
/// index, so call it on the list's thread), then until the settings are written.
inline bool settleEdits() {
    if (ModManager* mods = ModManager::instance()) {
        EXPECT_TRUE(mods->settleEdits()) << "an edit was not committed";
    }
    return settleSaves();
}

}  // namespace qk::test
