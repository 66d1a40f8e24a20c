#pragma once
// Which mod names a typed filter shows: case-insensitive, anywhere in the name. Letters are folded by a table
// of our own (ASCII and the Cyrillic block), not by the C library's locale, so the answer is the same on
// every system and in every language the game runs in; other scripts match exactly.
#include <string>
#include <string_view>

namespace qk {

/// Writes `text` (UTF-8) with ASCII capitals and Cyrillic capitals (U+0400 to U+042F) made small into `out`,
/// which is reused: no allocation once it has grown to the longest text. Every other byte is kept, so text
/// that is not valid UTF-8 still folds to itself.
void foldCaseInto(std::string_view text, std::string& out);

/// A filter as typed, folded once; matching reuses one buffer.
class NameFilter {
public:
    /// Sets the typed text; true when what it shows changed (the folded text differs).
    bool set(std::string_view typed);
    [[nodiscard]] bool empty() const noexcept { return folded_.empty(); }
    /// Whether `name` holds the filter anywhere, ignoring case; an empty filter matches every name.
    [[nodiscard]] bool matches(std::string_view name);

private:
    std::string folded_;
    std::string scratch_;
    std::string typed_;
};

}  // namespace qk
