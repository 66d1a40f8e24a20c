#pragma once
// What the folder watch makes of the change notices of the whole mods tree, on values alone: each notice is
// noted against the name directly under the mods root that it concerns, and once the tree has been quiet the
// noted names are judged against what is at their place now.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qk {

/// One change of the mods root worth a reload.
struct FolderChange {
    enum class Kind {
        archiveAdded,
        folderAdded,
        folderRemoved,
        folderChanged,  // files added, removed or renamed inside a folder that was there before
        rootReturned,   // the mods root was removed and is there again
    };
    Kind kind = Kind::folderAdded;
    std::filesystem::path name;  // directly under the mods root
    /// When the watch last saw the name change: a reload whose listing began later has seen it.
    std::chrono::steady_clock::time_point seen{};
};

/// Why a reload runs, for the log: "Winter Maps.zip was added", "folder Alpha was removed".
[[nodiscard]] std::string describeChange(const FolderChange& change);

/// What a notice says happened to its file (the FILE_ACTION_* values, by meaning).
enum class NoticeAction { added, removed, modified, renamedFrom, renamedTo };

/// What the notices of one quiet spell did to one name directly under the mods root.
struct NameActivity {
    bool appeared = false;     // a notice about the name itself brought it (added, or renamed to it)
    bool gone = false;         // the last notice about the name itself took it away
    bool inside = false;       // a file or folder inside it was added, removed or renamed
    bool archiveName = false;  // named as an archive a reload unpacks
    std::chrono::steady_clock::time_point last{};
};

/// What the notices of one quiet spell did, by the names directly under the mods root they concern.
struct SpellActivity {
    std::map<std::filesystem::path, NameActivity> names;
    /// A rename's old name waits for its new one: the two are judged together.
    std::optional<std::filesystem::path> renamedFrom;
};

/// Notes one notice about `relative` (a path below the mods root, with the native separators). False when
/// it is none of a reload's business and must not hold back the quiet spell: QuendaKit's own files (the log,
/// the settings), a folder's own times changing, and an import moving files between its staging folder and a
/// mod folder (the reload that imports lists the mod folder afterwards).
bool noteNotice(SpellActivity& spell, const std::filesystem::path& relative, NoticeAction action,
                std::chrono::steady_clock::time_point now);
/// Ends one batch of notices: a rename whose new name did not follow moved something out of the tree.
/// True when that counts, as for noteNotice.
bool endNotices(SpellActivity& spell, std::chrono::steady_clock::time_point now);

/// What is at a noted name's place once the spell is over.
enum class FoundAs { folder, archive, nothing, other };

/// What a noted name comes to once the spell is over.
enum class Verdict { none, report, waitUntilFree };

/// The verdict on a noted name, and the kind of change reported when it is `report`. An archive is reported
/// only once its writer lets go (waitUntilFree); a file changed inside a folder asks for a reload as a
/// changed folder, since the index must learn of it.
[[nodiscard]] Verdict judgeActivity(const NameActivity& activity, FoundAs found, FolderChange::Kind& kind);

}  // namespace qk
