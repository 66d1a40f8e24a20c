#include "update/release_answer.h"

#include <nlohmann/json.hpp>

namespace qk {

bool ReleaseBody::append(std::string_view chunk) {
    if (chunk.size() > kMaxReleaseBodySize - text_.size()) return false;
    text_.append(chunk);
    return true;
}

std::string tagFromReleaseBody(std::string_view body) {
    // No exceptions, no comments: a malformed body is a discarded value.
    const auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false,
                                                /*ignore_comments=*/false);
    if (!document.is_object()) return {};
    const auto tag = document.find("tag_name");
    if (tag == document.end() || !tag->is_string()) return {};
    return tag->get<std::string>();
}

}  // namespace qk
