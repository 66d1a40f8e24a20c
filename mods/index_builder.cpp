#include "mods/index_builder.h"

#include <spdlog/spdlog.h>

#include <string_view>
#include <vector>

#include "platform/directory_reader.h"
#include "platform/narrow_text.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

using PathString = std::basic_string<PathChar>;

#ifdef _WIN32
constexpr PathChar kSeparator = L'\\';
#else
constexpr PathChar kSeparator = '/';
#endif

// One mod folder's walk. Keys and paths are grown and shrunk in place as the walk enters and leaves
// folders, so a file costs its listing entry, one narrow conversion and one insert.
class ModWalker {
public:
    ModWalker(FileIndexBuilder& builder, fs::path canonicalFolder)
        : builder_(builder), canonicalFolder_(std::move(canonicalFolder)) {}

    // `path` holds the folder's absolute path with a trailing separator; `key` the folder's key with a
    // trailing '/' (empty at the mod folder itself). A folder that cannot be listed, or that leads back into
    // one above it (a link the listing shows as a plain folder, as Wine does), is logged and left out: the
    // rest of the mods still reach the game.
    void walk(PathString& path, std::string& key) {
        FolderIdentity identity;
        const bool known = readFolderIdentity(path.c_str(), identity);
        if (known) {
            for (const FolderIdentity& above : ancestors_) {
                if (above == identity) {
                    spdlog::warn("Mod folder skipped, it leads back into a folder above it: {}",
                                 toNarrowLossy(PathView(path)));
                    return;
                }
            }
            ancestors_.push_back(identity);
        }
        walkListed(path, key);
        if (known) ancestors_.pop_back();
    }

private:
    void walkListed(PathString& path, std::string& key) {
        DirectoryReader reader(path.c_str());
        if (auto ec = reader.error()) {
            spdlog::warn("Mod folder skipped, it cannot be listed: {}: {}", toNarrowLossy(PathView(path)),
                         ec.message());
            return;
        }
        const std::size_t pathLength = path.size();
        const std::size_t keyLength = key.size();
        std::vector<PathString> folders;  // entered after the listing, in listing order
        DirectoryItem item;
        while (reader.next(item)) {
            if (item.kind == EntryKind::directory) {
                folders.emplace_back(item.name);
                continue;
            }
            path.append(item.name);
            if (item.kind == EntryKind::file) {
                addFile(path, key, item.name);
            } else if (item.kind == EntryKind::link) {
                addLink(path);
            }
            path.resize(pathLength);
        }
        if (auto ec = reader.error()) {
            spdlog::warn("Mod folder listed only in part: {}: {}", toNarrowLossy(PathView(path)), ec.message());
        }
        for (const PathString& folder : folders) {
            path.append(folder).push_back(kSeparator);
            auto narrow = toNarrow(PathView(folder));
            if (!narrow) {
                spdlog::warn("Mod folder skipped, its name has no form in the system code page: {}",
                             toNarrowLossy(PathView(path)));
            } else {
                appendKey(key, *narrow);
                key.push_back('/');
                walk(path, key);
            }
            path.resize(pathLength);
            key.resize(keyLength);
        }
    }

    static void appendKey(std::string& key, std::string_view narrow) {
        const std::size_t at = key.size();
        key.append(narrow);
        normalizeKeyInto(narrow, key.data() + at);
    }

    void addFile(const PathString& path, std::string& key, PathView name) {
        const std::size_t keyLength = key.size();
        auto narrow = toNarrow(name);
        if (!narrow) {
            spdlog::warn("Mod file skipped, its name has no form in the system code page: {}",
                         toNarrowLossy(PathView(path)));
            return;
        }
        appendKey(key, *narrow);
        builder_.addIfAbsent(key, path);
        key.resize(keyLength);
    }

    // A link is the one place where the key needs the file system's help: it is the target's place
    // relative to the mod folder, which may well lie outside it (and then no game key can reach it).
    void addLink(const PathString& path) {
        std::error_code ec;
        const fs::path link(path);
        const fs::file_status status = fs::status(link, ec);
        if (ec || !fs::is_regular_file(status)) return;  // dangling, or a folder: not entered
        const fs::path target = fs::weakly_canonical(link, ec);
        if (ec) {
            spdlog::warn("Mod file skipped, its link cannot be resolved: {}: {}", toNarrowLossy(link), ec.message());
            return;
        }
        const fs::path relative = target.lexically_relative(canonicalFolder_);
        if (relative.empty()) return;
        const auto generic = relative.generic_string<PathChar>();
        auto narrow = toNarrow(PathView(generic));
        if (!narrow) return;
        std::string key(narrow->size(), '\0');
        normalizeKeyInto(*narrow, key.data());
        builder_.addIfAbsent(key, path);
    }

    FileIndexBuilder& builder_;
    fs::path canonicalFolder_;
    std::vector<FolderIdentity> ancestors_;  // the folders the walk is inside, the mod folder first
};

}  // namespace

bool containsCyrillic(PathView name) noexcept {
#ifdef _WIN32
    for (wchar_t u : name)
        if (u >= 0x0400 && u <= 0x04FF) return true;
#else
    // U+0400 to U+04FF are the two-byte UTF-8 sequences that start with 0xD0 to 0xD3.
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        auto lead = static_cast<unsigned char>(name[i]);
        auto next = static_cast<unsigned char>(name[i + 1]);
        if (lead >= 0xD0 && lead <= 0xD3 && (next & 0xC0) == 0x80) return true;
    }
#endif
    return false;
}

IndexBuild buildFileIndex(const ModList& mods, const fs::path& modsRoot) {
    IndexBuild result;
    std::error_code ec;
    const fs::path root = fs::absolute(modsRoot, ec);
    if (ec) {
        result.error = "cannot form the absolute path of " + toNarrowLossy(modsRoot) + ": " + ec.message();
        return result;
    }

    // Missing folders are reported bottom to top, the order in which the lower mods give way to the upper
    // ones; the walk itself goes top down and keeps the first file of every key, which is the same index.
    std::vector<const ModEntry*> present(mods.size(), nullptr);
    for (std::size_t n = mods.size(); n-- > 0;) {
        const ModEntry& mod = mods[n];
        if (!mod.enabled) continue;
        auto name = pathFromNarrow(mod.name);
        // A name that now belongs to a regular file stays in the list but, like a missing folder, gives
        // no files.
        bool isFolder = name && !mod.name.empty() && fs::is_directory(fs::status(root / *name, ec));
        if (ec && ec != std::errc::no_such_file_or_directory) {
            result.error = "cannot check the folder of " + mod.name + ": " + ec.message();
            return result;
        }
        ec.clear();
        if (!isFolder) {
            spdlog::warn("Mod directory not found: {}", mod.name);
            continue;
        }
        present[n] = &mod;
    }

    FileIndexBuilder builder;
    for (const ModEntry* mod : present) {
        if (!mod) continue;
        const fs::path folder = root / *pathFromNarrow(mod->name);
        fs::path canonical = fs::canonical(folder, ec);
        if (ec) {
            result.error = "cannot resolve the folder of " + mod->name + ": " + ec.message();
            return result;
        }
        PathString path = folder.native();
        path.push_back(kSeparator);
        std::string key;
        ModWalker walker(builder, std::move(canonical));
        walker.walk(path, key);
    }
    result.index = builder.finish();
    if (!result.index) result.error = "the index outgrew its table";
    return result;
}

}  // namespace qk
