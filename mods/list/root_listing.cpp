#include "mods/list/root_listing.h"

#include <spdlog/spdlog.h>

#include <system_error>
#include <utility>

#include "mods/mod_names.h"
#include "mods/name_warnings.h"
#include "platform/log_text.h"

namespace qk {

namespace fs = std::filesystem;

ListedAs RootListing::add(const fs::path& fileName, bool folder) {
    const auto& native = fileName.native();
    if (isAscii(native))
        asciiNames.insert(caseFolded(native));
    else
        otherNameLengths.insert(native.size());
    if (!folder) return ListedAs::notAFolder;
    // The import stages an archive in a folder of its own name before it becomes a mod: half-written Data
    // must never reach the list, nor the index built from it.
    if (isOwnFileName(native)) return ListedAs::ownName;
    if (containsCyrillic(native)) return ListedAs::cyrillic;
    auto narrow = toNarrow(fileName);
    // The settings file is UTF-8 and the name must lead back to the same folder: a name that cannot be
    // written both ways would be saved damaged or lost.
    if (!narrow || !isValidUtf8(*narrow)) return ListedAs::unsupported;
    folders.push_back(ModFolder{fileName, std::move(*narrow)});
    return ListedAs::mod;
}

RootListing listModsRoot(const fs::path& root) {
    RootListing listing;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        const fs::path name = entry.path().filename();
        std::error_code ec;
        const bool folder = entry.is_directory(ec);
        if (ec) spdlog::warn("Could not check {}: {}", printablePath(entry.path()), ec.message());
        switch (listing.add(name, folder && !ec)) {
            case ListedAs::cyrillic:
                if (nameWarnings().firstTime("cyrillic", name))
                    spdlog::warn("Mod \"{}\" skipped: Cyrillic in name. Rename folder to English to load.",
                                 printablePath(name));
                break;
            case ListedAs::unsupported:
                if (nameWarnings().firstTime("unsupported", name))
                    spdlog::warn(
                        "Mod \"{}\" skipped: unsupported characters in name. Rename folder to English to "
                        "load.",
                        printablePath(name));
                break;
            case ListedAs::mod:
            case ListedAs::notAFolder:
            case ListedAs::ownName:
                break;
        }
    }
    return listing;
}

}  // namespace qk
