#include "overlay/ui/name_filter.h"

namespace qk {

void foldCaseInto(std::string_view text, std::string& out) {
    out.assign(text);
    const std::size_t size = out.size();
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(out[i]);
        if (byte >= 'A' && byte <= 'Z') {
            out[i] = static_cast<char>(byte - 'A' + 'a');
            continue;
        }
        // U+0400 to U+043F are 0xD0 followed by 0x80 to 0xBF; the small forms of the capitals move by two
        // bytes' worth: U+0410-041F to U+0430-043F (0xD0 0xB0-0xBF), U+0420-042F to U+0440-044F (0xD1
        // 0x80-0x8F), U+0400-040F to U+0450-045F (0xD1 0x90-0x9F). Both forms take two bytes.
        if (byte != 0xD0 || i + 1 >= size) continue;
        const auto next = static_cast<unsigned char>(out[i + 1]);
        if (next >= 0x90 && next <= 0x9F) {
            out[i + 1] = static_cast<char>(next + 0x20);
        } else if (next >= 0xA0 && next <= 0xAF) {
            out[i] = static_cast<char>(0xD1);
            out[i + 1] = static_cast<char>(next - 0x20);
        } else if (next >= 0x80 && next <= 0x8F) {
            out[i] = static_cast<char>(0xD1);
            out[i + 1] = static_cast<char>(next + 0x10);
        }
        if (next >= 0x80 && next <= 0xBF) ++i;
    }
}

bool NameFilter::set(std::string_view typed) {
    if (typed == typed_) return false;
    typed_.assign(typed);
    foldCaseInto(typed, scratch_);
    if (scratch_ == folded_) return false;
    folded_.swap(scratch_);
    return true;
}

bool NameFilter::matches(std::string_view name) {
    if (folded_.empty()) return true;
    if (name.size() < folded_.size()) return false;
    foldCaseInto(name, scratch_);
    return std::string_view(scratch_).find(folded_) != std::string_view::npos;
}

}  // namespace qk
