#include "mods/list/list_reconcile.h"

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mods/mod_names.h"
#include "platform/narrow_text.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

using Kind = ReconcileEvent::Kind;

// Whether a saved name's presence can be told from the listing alone: printable ASCII that Windows reads as
// written. A '~' may be an 8.3 short name, a trailing dot or blank is dropped before the name is looked up,
// and the characters Windows refuses make the look-up fail (which keeps the entry): the file system answers
// for those.
bool answeredByListing(std::string_view name) noexcept {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || std::string_view("<>:\"/\\|?*~").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// Whether the saved entry still has something at its place (true when that cannot be told); notes why an
// entry goes.
bool keepSaved(const ModEntry& mod, const RootListing& listing, const RootQuestions& questions,
               Reconciled& out) {
    if (!isFolderName(mod.name)) {
        out.events.push_back({Kind::notAFolderName, mod.name, {}});
        return false;
    }
    auto name = pathFromNarrow(mod.name);
    if (name && isOwnFileName(name->native())) {
        out.events.push_back({Kind::ownName, mod.name, {}});
        return false;
    }
    // A name in plain ASCII can match a listed name only in another letter case, and the listing holds every
    // ASCII name case-folded; a listed name beyond ASCII could match it only with as many characters. A name
    // the listing cannot rule out is asked of the file system: a settings file of 100,000 stale names would
    // otherwise cost 100,000 look-ups.
    const bool absent =
        !name || (answeredByListing(mod.name) && !listing.otherNameLengths.contains(name->native().size()) &&
                  !listing.asciiNames.contains(caseFolded(name->native())));
    NameCheck check = absent ? NameCheck{} : questions.exists(*name);
    switch (check.result) {
        case NameCheck::Result::found:
            return true;
        case NameCheck::Result::cannotTell:
            // Unknown is not gone: removing the entry would lose the player's order and switch for good.
            out.errors.push_back(std::move(check.error));
            out.events.push_back({Kind::couldNotCheck, mod.name, out.errors.back()});
            return true;
        case NameCheck::Result::notFound:
            break;
    }
    out.events.push_back({Kind::nonExistent, mod.name, {}});
    return false;
}

// Copies the saved entries whose folder is still there, keeping their order; `from` gets where each came
// from. Returns true when it dropped any.
bool prune(const ModList& saved, const RootListing& listing, const RootQuestions& questions, Reconciled& out,
           std::vector<std::size_t>& from) {
    // Pruning notes at most one event per entry: room for them all costs only the pages written, and spares
    // the copies of a growing vector when most names have gone.
    out.events.reserve(saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (!keepSaved(saved[i], listing, questions, out)) continue;
        out.list.push_back(saved[i]);
        from.push_back(i);
    }
    return out.list.size() != saved.size();
}

// A saved entry whose name differs from a listed folder's only in letter case, and which the file system
// takes for that same folder (a case-insensitive one: Windows, Wine), is that folder renamed by the player:
// it takes the folder's spelling and keeps its place and switch. Where an earlier start had already added the
// new spelling as an entry of its own, the topmost of them stays and the others go. Returns true when it
// changed the list.
bool adoptRenamedFolders(const ModList& saved, const std::vector<std::size_t>& from,
                         const std::vector<ModFolder>& folders, const RootQuestions& questions,
                         Reconciled& out) {
    std::unordered_set<std::string_view> listed;
    for (const ModFolder& folder : folders) listed.insert(folder.name);
    std::unordered_map<std::basic_string<PathChar>, std::vector<const ModFolder*>> listedByCase;
    bool changed = false;
    std::unordered_set<std::string_view> renamedTo;  // views the listing
    for (std::size_t i = 0; i < out.list.size(); ++i) {
        ModEntry& mod = out.list[i];
        if (listed.contains(mod.name)) continue;
        auto name = pathFromNarrow(mod.name);
        if (!name) continue;
        if (listedByCase.empty())
            for (const ModFolder& folder : folders)
                listedByCase[caseFolded(folder.fileName.native())].push_back(&folder);
        auto candidates = listedByCase.find(caseFolded(name->native()));
        if (candidates == listedByCase.end()) continue;
        for (const ModFolder* folder : candidates->second) {
            if (!questions.sameFolder(*name, folder->fileName)) continue;
            out.events.push_back({Kind::renamed, saved[from[i]].name, folder->name});
            out.renames.emplace_back(mod.name, folder->name);
            mod.name = folder->name;
            renamedTo.insert(folder->name);
            changed = true;
            break;
        }
    }
    if (renamedTo.empty()) return changed;
    std::unordered_set<std::string_view> seen;
    auto kept = out.list.begin();
    for (auto it = out.list.begin(); it != out.list.end(); ++it) {
        const auto renamed = renamedTo.find(it->name);
        if (renamed != renamedTo.end() && !seen.insert(*renamed).second) {
            out.events.push_back({Kind::secondEntry, *renamed, {}});
            continue;
        }
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    out.list.erase(kept, out.list.end());
    return changed;
}

// Appends the listed folders that the list does not name yet. Returns true when it changed the list.
bool appendNewFolders(ModList& list, const std::vector<ModFolder>& folders) {
    bool changed = false;
    std::unordered_set<std::string> known;
    known.reserve(list.size());
    for (const ModEntry& mod : list) known.insert(mod.name);
    for (const ModFolder& folder : folders) {
        if (!known.insert(folder.name).second) continue;
        list.push_back(ModEntry{folder.name, true});
        changed = true;
    }
    return changed;
}

}  // namespace

Reconciled reconcileModList(const ModList& saved, const RootListing& listing,
                            const RootQuestions& questions) {
    Reconciled out;
    std::vector<std::size_t> from;
    out.changed = prune(saved, listing, questions, out, from);
    out.changed = adoptRenamedFolders(saved, from, listing.folders, questions, out) || out.changed;
    out.changed = appendNewFolders(out.list, listing.folders) || out.changed;
    return out;
}

}  // namespace qk
