#pragma once
// Why an archive is not unpacked, as a value: decided where the fault is found, logged once at the edge of
// the import (archive_importer.cpp), so that every rule can be tested without reading a log.
#include <string>
#include <vector>

namespace qk {

enum class RefusalKind {
    // The archive's name: the mod folder it would make could not be loaded, or takes a place of our own.
    cyrillicName,
    unsupportedName,  // no narrow form, or not UTF-8, so the settings could not keep it
    deviceName,       // a Windows device name (detail: the folder name)
    ownName,          // QuendaKit's own files and folders (detail: the folder name)
    noFolderName,     // the name without its extension names no folder (empty, dots, spaces)
    // The archive's content: the same file is refused again for the same reason.
    notReadable,      // not of its format, or its directory cannot be read (detail: what the reader said)
    noDataFolder,     // no entry has a component that begins with "Data"
    ambiguousLayout,  // a zip whose directory can be read in more than one way, or could not be checked
    sharedData,       // zip entries that share stored data (detail: the two names)
    tooLarge,         // would unpack to more than the import's cap
    bomb,             // would unpack to far more than the archive's size allows a real mod (detail: how much)
    volume,           // one volume of an archive split into several files
    badEntries,   // entries that can never be written: links, encrypted, device names, no form (see entries)
    damaged,      // the data of an entry is damaged, cut short or longer than stated (detail: the entry)
    needsMemory,  // decoding needs more memory than the import allows (detail: how much)
    unsupportedMethod,  // an entry's method cannot be decoded (detail: "<entry> is compressed with <method>")
    // The disk's side: tried again at the next reload.
    folderIsFile,  // a file lies where the mod folder goes (detail: its path)
    notWritten,    // a file or folder could not be written (detail: entry and reason)
    notReplaced,   // files of an update could not take the old ones' place (detail: count and reason)
};

/// One entry that keeps its archive, with the reason in words: "Data/aux.dds: \"aux.dds\" is a Windows device
/// name".
struct RefusedEntry {
    std::string name;
    std::string why;
};

struct ImportRefusal {
    RefusalKind kind = RefusalKind::notReadable;
    std::string detail;
    std::vector<RefusedEntry> entries;  // badEntries only
    std::string libraryText{};          // damaged: what the archive library said, where it said anything
};

/// True when the refusal comes from the archive's bytes alone, so that the same file meets it again.
[[nodiscard]] inline bool dependsOnContentOnly(RefusalKind kind) noexcept {
    return kind != RefusalKind::folderIsFile && kind != RefusalKind::notWritten &&
           kind != RefusalKind::notReplaced;
}

}  // namespace qk
