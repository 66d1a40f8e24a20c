#pragma once
// Whether an archive file holds its whole archive, read from the file's own structure. The import waits for
// an archive until no program holds it open for writing, but a copy made by a program outside Windows'
// sharing rules (a Linux tool under Wine, a download client) is never seen as held: a RAR whose writer
// stalled between two entries then reads as a whole, shorter archive, and its remaining entries would be
// lost when the archive is deleted. Each format's end record, where the structure says it lies, tells.
#include <cstdint>
#include <string>

#include "mods/import/zip_layout.h"
#include "mods/mod_names.h"

namespace qk {

enum class ArchiveEnd {
    complete,    // the format's end record is there, where the file's structure says
    incomplete,  // cut short: the end record is missing, or a record points past the end of the file
    unknown,     // not a layout this check can follow (encrypted RAR headers, a self-extracting stub, a
                 // damaged chain): the archive reader decides
};

struct ArchiveEndCheck {
    ArchiveEnd end = ArchiveEnd::unknown;
    std::string detail;  // a short English phrase for the log: "no end-of-archive record after 3 entries"
};

/// Checks the end of an archive file of `fileSize` bytes in `format`, reading only what the format's
/// structure points at (a RAR's block headers, a 7z's start header, a zip's last 64 KiB): cheap on a file of
/// gigabytes. Reads nothing outside [0, fileSize).
[[nodiscard]] ArchiveEndCheck checkArchiveEnd(ArchiveFormat format, std::uint64_t fileSize,
                                              const ReadAt& read);

}  // namespace qk
