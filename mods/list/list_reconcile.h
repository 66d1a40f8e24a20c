#pragma once
// The rules that reconcile the saved mod list with the folders on disk at every reload, on values alone: what
// one listing of the mods root found comes in, as do the two questions only the file system can answer, and
// what happened comes back as events for the caller to log.
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mods/list/list_merge.h"
#include "mods/list/root_listing.h"
#include "settings/mod_entry.h"

namespace qk {

/// The file system's answer to whether anything is at a saved name's place.
struct NameCheck {
    enum class Result { found, notFound, cannotTell };
    Result result = Result::notFound;
    std::string error;  // why it cannot tell
};

/// What only the file system can tell about names directly under the mods root.
struct RootQuestions {
    /// Whether anything is at `name`'s place, as the file system resolves the name: an 8.3 short name,
    /// trailing dots and blanks dropped, characters it refuses.
    std::function<NameCheck(const std::filesystem::path& name)> exists;
    /// Whether `saved` and `listed` lead to one folder (names that differ in letter case do on Windows).
    std::function<bool(const std::filesystem::path& saved, const std::filesystem::path& listed)> sameFolder;
};

/// One thing the reconcile did to the list that the player reads about in the log. The names view the saved
/// list and the listing that reconcileModList was given, and an error text views the Reconciled that holds
/// the event: it is read while those live. (A settings file of 100,000 stale names makes as many events, and
/// copies of their names would cost as much as a second list.)
struct ReconcileEvent {
    enum class Kind {
        notAFolderName,  // removed: the saved name is not one folder directly under the mods root
        ownName,         // removed: the saved name is one of QuendaKit's own, never a mod
        nonExistent,     // removed: nothing is at its place
        couldNotCheck,   // kept: the file system could not tell (`detail`: why)
        renamed,         // kept in its place with its switch: the folder is now spelled `detail`
        secondEntry,     // removed: a later entry of the new spelling (`name`) that a rename made twice
    };
    Kind kind = Kind::nonExistent;
    std::string_view name;  // as saved, but for secondEntry
    std::string_view detail;

    friend bool operator==(const ReconcileEvent&, const ReconcileEvent&) = default;
};

/// The saved list made to match the mods root. Moves, never copies: its events view its own error texts.
struct Reconciled {
    Reconciled() = default;
    Reconciled(Reconciled&&) = default;
    Reconciled& operator=(Reconciled&&) = default;
    Reconciled(const Reconciled&) = delete;
    Reconciled& operator=(const Reconciled&) = delete;

    ModList list;
    bool changed = false;
    std::vector<ModRename> renames;
    std::vector<ReconcileEvent> events;  // in the order they happened
    std::deque<std::string> errors;      // what the couldNotCheck events view; a deque keeps each in place
};

/// Reconciles `saved` with `listing`: entries whose folders have gone are dropped and the rest keep their
/// order; an entry the file system cannot tell about stays; an entry whose folder the player renamed in
/// letter case only takes the new spelling and keeps its place and switch (a later entry of that spelling
/// goes); the listed folders the list does not name yet are appended, switched on, in listing order. Only
/// names the listing cannot rule out are asked of `questions.exists`. Logs nothing.
[[nodiscard]] Reconciled reconcileModList(const ModList& saved, const RootListing& listing,
                                          const RootQuestions& questions);

}  // namespace qk
