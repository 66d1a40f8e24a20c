// The modules the game held when it created its window, noted once at that moment.
#include <windows.h>

#include <atomic>
#include <string>

#include "sim/actions.h"
#include "sim/modules_at_window.h"

namespace sim {
namespace {

// The product and the test build of the DLL: either may be what a launcher brings in.
constexpr const wchar_t* kProductDll = L"quendakit.dll";
constexpr const wchar_t* kTestDll = L"quendakit-test.dll";

std::atomic<bool> recorded{false};
std::atomic<bool> productLoaded{false};
std::atomic<bool> testLoaded{false};

// modules-at-window: "modules-at-window quendakit=yes product=yes test=no", where
// quendakit says whether either build was loaded before the window was created.
ActionRegistration modulesAtWindow("modules-at-window", [](Game&, const ActionArgs&) -> std::string {
    if (!recorded.load()) return "error=" + quote("not recorded");
    const auto yesNo = [](bool value) { return value ? std::string("yes") : std::string("no"); };
    return "quendakit=" + yesNo(productLoaded.load() || testLoaded.load()) +
           " product=" + yesNo(productLoaded.load()) + " test=" + yesNo(testLoaded.load());
});

}  // namespace

void recordModulesAtWindow() {
    productLoaded.store(GetModuleHandleW(kProductDll) != nullptr);
    testLoaded.store(GetModuleHandleW(kTestDll) != nullptr);
    recorded.store(true);
}

}  // namespace sim
