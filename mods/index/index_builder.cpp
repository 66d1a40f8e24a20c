/*
 * Merges the files of the enabled mods into one index in which the topmost mod keeps a key. A
 * first pass matches list entries to catalog entries, a second offers their files to the builder
 * from the top down and, when asked, tells the conflict counter the outcome. The other overload
 * walks the disk for a catalog first.
 */
#include "mods/index/index_builder.h"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/log_text.h"

namespace qk {

IndexBuild buildFileIndex(const ModList& mods, std::shared_ptr<const ModCatalog> shared,
                          bool countConflicts) {
    const ModCatalog& catalog = *shared;
    // Missing folders are reported bottom to top, the order in which the lower mods give way to the upper
    // ones; the build itself goes top down and keeps the first file of every key, which is the same index.
    std::vector<const ModCatalog::Mod*> present(mods.size(), nullptr);
    for (std::size_t n = mods.size(); n-- > 0;) {
        const ModEntry& mod = mods[n];
        if (!mod.enabled) continue;
        const ModCatalog::Mod* entry = catalog.find(mod.name);
        if (entry == nullptr || !entry->found) {
            spdlog::warn("Mod directory not found: {}", printable(mod.name));
            continue;
        }
        present[n] = entry;
    }

    FileIndexBuilder builder;
    ConflictCounter counter(countConflicts ? catalog.mods().size() : 0);
    PathString path;
    for (const ModCatalog::Mod* mod : present) {
        if (mod == nullptr) continue;
        // The mod's position in the catalog, not in the list: the counts are laid out by it, and
        // ModConflicts::find() derives the same number.
        const auto number = static_cast<std::uint32_t>(mod - catalog.mods().data());
        path = mod->folder;
        const std::size_t folderLength = path.size();
        for (const ModCatalog::File& file : catalog.files(*mod)) {
            // Drops the previous file's part: after a folder path of 8 characters, each file is
            // appended at 8 again.
            path.resize(folderLength);
            path.append(catalog.path(file));
            if (builder.addIfAbsent(catalog.key(file), path)) {
                if (countConflicts) counter.provided(number);
            } else if (countConflicts) {
                counter.taken(builder.lastHolder(), number);
            }
        }
    }
    auto index = builder.finish();
    if (!index) return Unexpected(std::string("the index outgrew its table"));
    // `shared` is given away here, so `catalog` must not be read after this.
    if (countConflicts) index->attachConflicts(counter.finish(std::move(shared)));
    return index;
}

IndexBuild buildFileIndex(const ModList& mods, const std::filesystem::path& modsRoot, bool countConflicts) {
    CatalogBuild catalog = catalogModFiles(mods, modsRoot);
    if (!catalog) return Unexpected(std::move(catalog).error());
    return buildFileIndex(mods, std::shared_ptr<const ModCatalog>(std::move(*catalog)), countConflicts);
}

}  // namespace qk
