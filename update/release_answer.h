#pragma once
// The release service's answer: its body, collected under a size cap, and the tag in it.
#include <cstddef>
#include <string>
#include <string_view>

namespace qk {

/// The largest answer body accepted. A latest-release document is a few kilobytes;
/// a longer answer is not one, and the cap keeps a misbehaving server from making
/// the game's process buffer without bound.
inline constexpr std::size_t kMaxReleaseBodySize = std::size_t{1} << 20;

/// The answer body, appended chunk by chunk as it is read.
class ReleaseBody {
public:
    /// Appends a chunk. Returns false, and keeps nothing more, once the body would
    /// exceed kMaxReleaseBodySize.
    [[nodiscard]] bool append(std::string_view chunk);

    /// The bytes collected so far.
    [[nodiscard]] const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

/// The member "tag_name" of the body's top-level JSON object, or an empty string when
/// the body is not strict JSON, not an object, or has no string "tag_name".
[[nodiscard]] std::string tagFromReleaseBody(std::string_view body);

}  // namespace qk
