#pragma once
// A game folder of its own for a test: the working directory moves into a fresh temporary folder, mod
// files are written under quendakit/, and the settings, archive importer and mod manager singletons
// are made from it and destroyed again afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "mods/import/archive_importer.h"
#include "mods/list/mod_manager.h"
#include "settings/config.h"
#include "tests/support/mod_edits.h"

namespace qk::test {

class ModFolderFixture : public testing::Test {
protected:
    ModFolderFixture() {
        previous_ = std::filesystem::current_path();
        root_ = std::filesystem::temp_directory_path() /
                ("qk-redirect-" + std::to_string(std::random_device{}()) + std::to_string(std::rand()));
        std::filesystem::create_directories(root_ / "quendakit");
        std::filesystem::current_path(root_);
    }
    ~ModFolderFixture() override {
        stopMods();
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    /// Moves the game into a folder of the given name inside the temporary one, before any mod file is
    /// written.
    void enterGameFolder(const std::filesystem::path& name) {
        std::filesystem::create_directories(root_ / name / "quendakit");
        std::filesystem::current_path(root_ / name);
    }

    /// Writes `text` to quendakit/`relative`, making its folders.
    std::filesystem::path writeModFile(const std::string& relative, const std::string& text) {
        return writeModFileAt(std::filesystem::path(relative), text);
    }
    std::filesystem::path writeModFileAt(const std::filesystem::path& relative, const std::string& text) {
        const std::filesystem::path file = std::filesystem::path("quendakit") / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return std::filesystem::absolute(file);
    }

    void startMods() {
        Config::create();
        ArchiveImporter::create();
        ModManager::create();
        settleEdits();  // the start-up's save is logged before a test's own lines
    }
    void stopMods() {
        ModManager::destroy();
        ArchiveImporter::destroy();
        Config::destroy();
    }

    std::filesystem::path root_;

private:
    std::filesystem::path previous_;
};

}  // namespace qk::test
