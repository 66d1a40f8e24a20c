#pragma once
// Faults that only the test build of the DLL can be asked to simulate, through
// the environment variable QK_TEST_FAULT (a comma-separated list of names). In
// the product this is a constant false and the fault points vanish.
#include <string_view>

#ifdef QK_TEST_BUILD
#include <cstdlib>
#endif

namespace qk {

inline bool testFault([[maybe_unused]] std::string_view name) {
#ifdef QK_TEST_BUILD
    const char* list = std::getenv("QK_TEST_FAULT");
    if (list == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (rest.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
#endif
    return false;
}

}  // namespace qk
