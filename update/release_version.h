#pragma once
// Release versions as the release service tags them (v2.5.0), read and compared.
#include <string_view>

namespace qk {

/// A release's version: three signed numbers compared in order.
struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

/// Reads a tag such as "v2.5.0", "V2.5.0", "v.2.5.0" or "2.5.0-beta" into `version`.
/// After an optional leading 'v' or 'V' and an optional '.', the rest is read the way
/// sscanf reads "%d.%d.%d": each number may follow white space and carry a sign, and
/// anything after the third number is ignored. A number that does not fit an int
/// makes the tag unreadable instead of wrapping. `version` is written only on success.
[[nodiscard]] bool parseVersion(std::string_view text, Version& version) noexcept;

/// True when `latest` is a later release than `current`: the first component in which
/// they differ decides.
[[nodiscard]] bool isNewer(const Version& latest, const Version& current) noexcept;

}  // namespace qk
