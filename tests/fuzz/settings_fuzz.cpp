// The settings file as whatever bytes a player, a crash or another tool left in it: loading never fails,
// the getters give a language and a list, and a save either leaves the old bytes or writes a document
// that reads back to the same settings.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "settings/config.h"

namespace {

namespace fs = std::filesystem;

using qk::fuzz::readAll;

[[noreturn]] void fail(const char* what) {
    qk::fuzz::fail("settings fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qk::fuzz::enterGameScratch("settings", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::error_code ec;
    fs::remove(qk::Config::backupPath(), ec);
    {
        std::ofstream out(qk::Config::settingsPath(), std::ios::binary | std::ios::trunc);
        out << input;
    }

    std::int32_t language;
    qk::ModList mods;
    {
        qk::Config config;
        language = config.getLanguage();
        mods = config.getMods();
        // The mod manager writes back what it read; the language selector does the same with the language.
        config.setMods(mods);
        config.setLanguage(language);
    }

    const std::string after = readAll(qk::Config::settingsPath());
    if (after.empty()) fail("the settings file is empty after a save");
    if (after != input) {
        // Replaced: the old bytes must have been kept aside if the document could not hold them.
        if (fs::exists(qk::Config::backupPath()) && readAll(qk::Config::backupPath()) != input)
            fail("the kept copy differs from the old file");
        qk::Config again;
        if (again.getLanguage() != language) fail("the language did not survive a save");
        if (again.getMods() != mods) fail("the mod list did not survive a save");
        if (!again.document().is_object()) fail("a saved document is not an object");
    }
    return 0;
}
