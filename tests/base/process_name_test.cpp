#include <gtest/gtest.h>

#include "base/process.h"

namespace {

TEST(ProcessName, IsTheLowerCasedFileNameAndTheGateLooksOnlyThere) {
    struct Case {
        const char* path;
        const char* name;
        bool host;
    };
    const Case cases[] = {
        {R"(C:\Games\Blitz\Blitz.exe)", "blitz.exe", true},
        {R"(C:\Games\blitz\game.exe)", "game.exe", false},
        {"C:/Games/WoT/WorldOfTanksBLITZ.exe", "worldoftanksblitz.exe", true},
        {"blitz", "blitz", true},
        {"blit", "blit", false},
        {R"(C:\dir\)", "", false},
        // Only ASCII letters are lowered: a non-ASCII byte stays as it is.
        {"C:\\\xC4\\BL\xC4TZ.exe", "bl\xC4tz.exe", false},
    };
    for (const Case& c : cases) {
        const std::string name = qk::processNameFromPath(c.path);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(qk::isHostGame(name), c.host) << c.path;
    }
}

}  // namespace
