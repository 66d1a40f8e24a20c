#include "mods/index/mod_catalog.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "mods/index/file_index.h"
#include "mods/name_warnings.h"
#include "platform/directory_reader.h"
#include "platform/log_text.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr PathChar kSeparator = L'\\';
#else
constexpr PathChar kSeparator = '/';
#endif

// One mod folder's walk, depth first in listing order. Keys and paths are grown and shrunk in place as the
// walk enters and leaves folders, so a file costs its listing entry, one narrow conversion and one insert.
// The walk keeps its own stack of folders: a mod tree can be thousands of folders deep, and the thread that
// builds the first index is the game's start thread, whose stack a recursion per folder overflows.
class ModWalker {
public:
    ModWalker(ModCatalog& catalog, const fs::path& folder, std::size_t folderLength)
        : catalog_(catalog), folder_(folder), folderLength_(folderLength) {}

    // `path` holds the mod folder's absolute path with a trailing separator; `key` is empty.
    void walk(PathString& path, std::string& key) {
        enter(path, key);
        while (!stack_.empty()) {
            Level& level = stack_.back();
            path.resize(level.pathLength);
            key.resize(level.keyLength);
            if (level.next == level.folders.size()) {
                if (level.counted) ancestors_.pop_back();
                stack_.pop_back();
                continue;
            }
            const PathString& folder = level.folders[level.next++];
            path.append(folder).push_back(kSeparator);
            const auto narrow = narrowName(folder);
            if (!narrow) {
                if (nameWarnings().firstTime("no-code-page", fs::path(path)))
                    spdlog::warn("Mod folder skipped, its name has no form in the system code page: {}",
                                 printablePath(fs::path(path)));
                continue;
            }
            appendKey(key, *narrow);
            key.push_back('/');
            enter(path, key);  // may grow the stack: `level` is not used after this
        }
    }

private:
    // A folder being walked: the sub-folders its listing held, entered one after another.
    struct Level {
        std::vector<PathString> folders;
        std::size_t next = 0;
        std::size_t pathLength = 0;
        std::size_t keyLength = 0;
        bool counted = false;  // it is on ancestors_
    };

    // Indexes the files of the folder at `path` (with a trailing separator; `key` its key with a trailing
    // '/') and stacks its sub-folders. A folder that cannot be listed, or that leads back into one above it
    // (a link the listing shows as a plain folder, as Wine does), is logged and left out: the rest of the
    // mods still reach the game.
    void enter(PathString& path, std::string& key) {
        DirectoryReader reader(path.c_str());
        if (auto ec = reader.error()) {
            spdlog::warn("Mod folder skipped, it cannot be listed: {}: {}", printablePath(fs::path(path)),
                         ec.message());
            return;
        }
        // The index alone, from the open listing: the whole identity costs more under Wine than listing the
        // folder, and only a folder whose index matches one above it can be that folder.
        std::uint64_t index = 0;
        const bool known = reader.folderIndex(index);
        if (known) {
            for (const Ancestor& above : ancestors_) {
                if (above.index == index && sameFolder(path, above.pathLength)) {
                    if (nameWarnings().firstTime("loop", fs::path(path)))
                        spdlog::warn("Mod folder skipped, it leads back into a folder above it: {}",
                                     printablePath(fs::path(path)));
                    return;
                }
            }
        }
        Level level;
        level.pathLength = path.size();
        level.keyLength = key.size();
        level.counted = known;
        DirectoryItem item;
        while (reader.next(item)) {
            if (item.kind == EntryKind::directory) {
                level.folders.emplace_back(item.name);
                continue;
            }
            path.append(item.name);
            if (item.kind == EntryKind::file) {
                addFile(path, key, item.name, item.size);
            } else if (item.kind == EntryKind::link) {
                addLink(path);
            }
            path.resize(level.pathLength);
        }
        if (auto ec = reader.error()) {
            spdlog::warn("Mod folder listed only in part: {}: {}", printablePath(fs::path(path)),
                         ec.message());
        }
        if (known) ancestors_.push_back({index, level.pathLength});
        stack_.push_back(std::move(level));
    }

    // A name's narrow form, in a buffer of the walk's own (a file costs no allocation of its own), or
    // nothing when some character has none.
    std::optional<std::string_view> narrowName(PathView name) {
        narrow_.resize(name.size() * 3 + 2);  // a UTF-16 unit is at most three bytes in any code page
        const NarrowResult narrow = toNarrowExactInto(name, narrow_);
        if (narrow.fit != NarrowFit::exact) return std::nullopt;
        return std::string_view(narrow_.data(), narrow.length);
    }

    // Whether the folder at `path` is the one at its first `aboveLength` characters.
    static bool sameFolder(const PathString& path, std::size_t aboveLength) {
        FolderIdentity here, above;
        return readFolderIdentity(path.c_str(), here) &&
               readFolderIdentity(PathString(path, 0, aboveLength).c_str(), above) && here == above;
    }

    static void appendKey(std::string& key, std::string_view narrow) {
        const std::size_t at = key.size();
        key.append(narrow);
        normalizeKeyInto(narrow, key.data() + at);
    }

    void addFile(const PathString& path, std::string& key, PathView name, std::uint64_t bytes) {
        const std::size_t keyLength = key.size();
        const auto narrow = narrowName(name);
        if (!narrow) {
            if (nameWarnings().firstTime("no-code-page", fs::path(path)))
                spdlog::warn("Mod file skipped, its name has no form in the system code page: {}",
                             printablePath(fs::path(path)));
            return;
        }
        appendKey(key, *narrow);
        add(key, path, bytes);
        key.resize(keyLength);
    }

    // A link is the one place where the key needs the file system's help: it is the target's place
    // relative to the mod folder. A target outside the folder has no such place and no game key could
    // reach it, so it gives no key.
    void addLink(const PathString& path) {
        const FinalPath target = resolveFinalPath(path.c_str());
        if (target.error) {
            if (nameWarnings().firstTime("unresolved-link", fs::path(path)))
                spdlog::warn("Mod file skipped, its link cannot be resolved: {}: {}",
                             printablePath(fs::path(path)), target.error.message());
            return;
        }
        if (!target.isFile) return;  // a folder: not entered
        const PathView inside = relativeToFolder(target.path);
        if (inside.empty()) return;
        PathString relative(inside);
        for (PathChar& c : relative)
            if (c == kSeparator) c = '/';
        auto narrow = toNarrow(PathView(relative));
        if (!narrow) return;
        std::string key(narrow->size(), '\0');
        normalizeKeyInto(*narrow, key.data());
        add(key, path);
    }

    void add(std::string_view key, const PathString& path, std::uint64_t bytes = 0) {
        catalog_.addFile(key, PathView(path).substr(folderLength_), bytes);
    }

    // The part of `target` below the mod folder, or empty when it lies elsewhere.
    PathView relativeToFolder(PathView target) {
        const PathView folder(canonicalFolder());
        if (target.size() <= folder.size() + 1 || target.substr(0, folder.size()) != folder) return {};
        if (target[folder.size()] != kSeparator) return {};
        return target.substr(folder.size() + 1);
    }

    // Where the mod folder finally leads, to place links inside it; asked for at the first link only, as
    // most mods hold none and the question costs more under Wine than listing a folder. Should the file
    // system not say (Wine cannot past 260 characters), the folder's own path serves: only links found
    // inside it differ.
    const PathString& canonicalFolder() {
        if (!canonicalKnown_) {
            FinalPath canonical = resolveFinalPath(folder_.c_str());
            canonicalFolder_ = canonical.error ? folder_.native() : std::move(canonical.path);
            canonicalKnown_ = true;
        }
        return canonicalFolder_;
    }

    ModCatalog& catalog_;
    const fs::path& folder_;
    std::size_t folderLength_;    // of the folder's path with its trailing separator
    PathString canonicalFolder_;  // without a trailing separator
    bool canonicalKnown_ = false;
    std::string narrow_;
    // A folder the walk is inside: its index and the length of its path (with the trailing separator).
    struct Ancestor {
        std::uint64_t index;
        std::size_t pathLength;
    };
    std::vector<Ancestor> ancestors_;  // the mod folder first
    std::vector<Level> stack_;
};

}  // namespace

const ModCatalog::Mod* ModCatalog::find(std::string_view name) const noexcept {
    auto it =
        std::lower_bound(byName_.begin(), byName_.end(), name,
                         [this](std::uint32_t n, std::string_view wanted) { return mods_[n].name < wanted; });
    return it != byName_.end() && mods_[*it].name == name ? &mods_[*it] : nullptr;
}

std::size_t ModCatalog::memoryBytes() const noexcept {
    std::size_t bytes = sizeof(*this) + mods_.capacity() * sizeof(Mod) +
                        byName_.capacity() * sizeof(std::uint32_t) + files_.capacity() * sizeof(File) +
                        keys_.capacity() + paths_.capacity() * sizeof(PathChar);
    for (const Mod& mod : mods_) {
        if (mod.name.capacity() > std::string().capacity()) bytes += mod.name.capacity() + 1;
        if (mod.folder.capacity() > PathString().capacity())
            bytes += (mod.folder.capacity() + 1) * sizeof(PathChar);
    }
    return bytes;
}

void ModCatalog::beginMod(std::string name, PathString folder, bool found) {
    Mod& mod = mods_.emplace_back();
    mod.name = std::move(name);
    mod.folder = std::move(folder);
    mod.found = found;
    mod.firstFile = files_.size();
}

void ModCatalog::addFile(std::string_view key, PathView pathInFolder, std::uint64_t bytes) {
    File file;
    file.keyAt = keys_.size();
    file.keyLength = static_cast<std::uint32_t>(key.size());
    file.pathAt = paths_.size();
    file.pathLength = static_cast<std::uint32_t>(pathInFolder.size());
    keys_.append(key);
    paths_.append(pathInFolder);
    files_.push_back(file);
    ++mods_.back().fileCount;
    mods_.back().totalBytes += bytes;
}

void ModCatalog::finish() {
    byName_.resize(mods_.size());
    for (std::uint32_t n = 0; n < byName_.size(); ++n) byName_[n] = n;
    // The first entry of a name wins, as the list never holds a name twice.
    std::sort(byName_.begin(), byName_.end(), [this](std::uint32_t a, std::uint32_t b) {
        const int order = mods_[a].name.compare(mods_[b].name);
        return order < 0 || (order == 0 && a < b);
    });
    files_.shrink_to_fit();
    keys_.shrink_to_fit();
    paths_.shrink_to_fit();
}

CatalogBuild catalogModFiles(const ModList& mods, const fs::path& modsRoot) {
    std::error_code ec;
    const fs::path root = fs::absolute(modsRoot, ec);
    if (ec)
        return Unexpected("cannot form the absolute path of " + printablePath(modsRoot) + ": " +
                          ec.message());
    auto catalog = std::make_unique<ModCatalog>();
    for (const ModEntry& mod : mods) {
        auto name = pathFromNarrow(mod.name);
        // A name that now belongs to a regular file stays in the list but, like a missing folder, gives no
        // files.
        const bool isFolder = name && !mod.name.empty() && fs::is_directory(fs::status(root / *name, ec));
        if (ec && ec != std::errc::no_such_file_or_directory)
            return Unexpected("cannot check the folder of " + printable(mod.name) + ": " + ec.message());
        ec.clear();
        if (!isFolder) {
            catalog->beginMod(mod.name, {}, false);
            continue;
        }
        const fs::path folder = root / *name;
        PathString path = folder.native();
        path.push_back(kSeparator);
        catalog->beginMod(mod.name, path, true);
        std::string key;
        ModWalker walker(*catalog, folder, path.size());
        walker.walk(path, key);
    }
    catalog->finish();
    return catalog;
}

}  // namespace qk
