#include "mods/list/watch_events.h"

#include "mods/mod_names.h"
#include "platform/log_text.h"

namespace qk {

namespace fs = std::filesystem;

std::string describeChange(const FolderChange& change) {
    const std::string name = printablePath(change.name);
    switch (change.kind) {
        case FolderChange::Kind::archiveAdded:
            return name + " was added";
        case FolderChange::Kind::folderAdded:
            return "folder " + name + " was added";
        case FolderChange::Kind::folderRemoved:
            return "folder " + name + " was removed";
        case FolderChange::Kind::folderChanged:
            return "folder " + name + " was changed";
        case FolderChange::Kind::rootReturned:
            return name + " is back";
    }
    return name;
}

namespace {

// The name directly under the mods root that `relative` lies in, and whether it is that name itself.
fs::path topName(const fs::path& relative, bool& itself) {
    const auto& text = relative.native();
    const auto cut = text.find(fs::path::preferred_separator);
    itself = cut == std::string::npos;
    return fs::path(text.substr(0, cut));
}

bool isOwn(const fs::path& relative) {
    bool itself = false;
    const fs::path top = topName(relative, itself);
    return top.empty() || isOwnFileName(top.native());
}

bool note(SpellActivity& spell, const fs::path& relative, NoticeAction action,
          std::chrono::steady_clock::time_point now) {
    bool itself = false;
    const fs::path top = topName(relative, itself);
    if (top.empty() || isOwnFileName(top.native())) return false;
    const bool archiveName = archiveFormat(top) != ArchiveFormat::none;
    // A folder's own times change with every file written in it; the files' notices say what happened.
    if (itself && action == NoticeAction::modified && !archiveName) return false;
    NameActivity& activity = spell.names[top];
    activity.last = now;
    activity.archiveName = archiveName;
    if (itself) {
        if (action != NoticeAction::modified) {
            activity.gone = action == NoticeAction::removed || action == NoticeAction::renamedFrom;
            activity.appeared = activity.appeared || !activity.gone;
        }
    } else if (action != NoticeAction::modified) {
        activity.inside = true;
    }
    // A file still being written inside holds the spell open, so that a copy is judged once it has ended.
    return true;
}

}  // namespace

bool noteNotice(SpellActivity& spell, const fs::path& relative, NoticeAction action,
                std::chrono::steady_clock::time_point now) {
    bool counts = false;
    if (spell.renamedFrom) {
        fs::path from = std::move(*spell.renamedFrom);
        spell.renamedFrom.reset();
        if (action == NoticeAction::renamedTo) {
            if (isOwn(from) || isOwn(relative)) return false;
            counts = note(spell, from, NoticeAction::renamedFrom, now);
            return note(spell, relative, action, now) || counts;
        }
        counts = note(spell, from, NoticeAction::renamedFrom, now);
    }
    if (action == NoticeAction::renamedFrom) {
        spell.renamedFrom = relative;
        return counts;
    }
    return note(spell, relative, action, now) || counts;
}

bool endNotices(SpellActivity& spell, std::chrono::steady_clock::time_point now) {
    if (!spell.renamedFrom) return false;
    fs::path from = std::move(*spell.renamedFrom);
    spell.renamedFrom.reset();
    return note(spell, from, NoticeAction::renamedFrom, now);
}

Verdict judgeActivity(const NameActivity& activity, FoundAs found, FolderChange::Kind& kind) {
    switch (found) {
        case FoundAs::folder:
            // A folder taken away and put back in one spell (a case-only rename) is the folder it was.
            if (activity.gone) return Verdict::none;
            if (activity.appeared) {
                kind = FolderChange::Kind::folderAdded;
                return Verdict::report;
            }
            if (!activity.inside) return Verdict::none;
            kind = FolderChange::Kind::folderChanged;
            return Verdict::report;
        case FoundAs::archive:
            return Verdict::waitUntilFree;
        case FoundAs::nothing:
            // An archive goes when it is unpacked: that is no folder of the list gone.
            if (!activity.gone || activity.archiveName) return Verdict::none;
            kind = FolderChange::Kind::folderRemoved;
            return Verdict::report;
        case FoundAs::other:
            return Verdict::none;
    }
    return Verdict::none;
}

}  // namespace qk
