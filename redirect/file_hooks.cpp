#include "redirect/file_hooks.h"

#include <spdlog/spdlog.h>

#include <cstdint>

#include "hookkit/min_hook.h"
#include "mods/list/mod_manager.h"
#include "redirect/function_locator.h"
#include "redirect/path_redirect.h"

namespace qk {
namespace {

constexpr const char* kCompressedCreateName = "File::CompressedCreate";
constexpr const char* kStatName = "tb::LowLevelFileApi::IsRegularFile";

// The game's own shapes; every argument but the path is passed on untouched.
using CompressedCreateFn = std::uintptr_t (*)(const char* path, std::uintptr_t value, std::uint32_t flags);
using StatFn = std::uintptr_t (*)(const char* path);

// Filled by the hooking library before the hooks are enabled; read only by the detours afterwards.
CompressedCreateFn gCompressedCreate = nullptr;
StatFn gStat = nullptr;

// A zero answer for a mod's file means it is gone since the index named it (its folder is being deleted, the
// reload that drops it is still to come): the game then gets its own file, as if no mod provided it.
std::uintptr_t compressedCreateDetour(const char* path, std::uintptr_t value, std::uint32_t flags) noexcept {
    RedirectBuffers buffers;
    const char* passed = redirectGamePath(path, buffers, "CompressedCreate");
    const std::uintptr_t opened = gCompressedCreate(passed, value, flags);
    if (opened == 0 && passed != path) return gCompressedCreate(path, value, flags);
    return opened;
}

std::uintptr_t statDetour(const char* path) noexcept {
    RedirectBuffers buffers;
    const char* passed = redirectGamePath(path, buffers, "Stat");
    const std::uintptr_t regular = gStat(passed);
    if (regular == 0 && passed != path) return gStat(path);
    return regular;
}

template <typename Fn>
void** trampolineSlot(Fn& slot) noexcept {
    return reinterpret_cast<void**>(&slot);
}

}  // namespace

FileHooks::FileHooks(std::atomic<bool>& running) {
    const MH_STATUS status = MH_Initialize();
    if (status != MH_OK) {
        spdlog::error("Failed to init MH: {}", MH_StatusToString(status));
        running.exchange(false);
        return;
    }
    try {
        ModManager::create();
    } catch (...) {
        // The destructor does not run for a constructor that throws: undo the library here.
        MH_Uninitialize();
        throw;
    }
}

FileHooks::~FileHooks() {
    MH_DisableHook(MH_ALL_HOOKS);
    MH_Uninitialize();
    ModManager::destroy();
}

bool FileHooks::install() {
    const FunctionLocator locator = FunctionLocator::mainModule();
    // Both are looked for even when the first is missing, so the log names every missing function.
    const std::uint8_t* compressedCreate = locator.locate(kCompressedCreateName);
    const std::uint8_t* stat = locator.locate(kStatName);
    if (compressedCreate == nullptr || stat == nullptr) return false;

    // The library wants the targets as writable pointers; it patches their code, never through these.
    auto* compressedCreateTarget = const_cast<std::uint8_t*>(compressedCreate);
    auto* statTarget = const_cast<std::uint8_t*>(stat);

    MH_STATUS status = MH_CreateHook(compressedCreateTarget, reinterpret_cast<void*>(&compressedCreateDetour),
                                     trampolineSlot(gCompressedCreate));
    if (status != MH_OK) {
        spdlog::error("Failed to create CompressedCreate hook: {}", MH_StatusToString(status));
        return false;
    }
    status = MH_CreateHook(statTarget, reinterpret_cast<void*>(&statDetour), trampolineSlot(gStat));
    if (status != MH_OK) {
        spdlog::error("Failed to create Stat hook: {}", MH_StatusToString(status));
        return false;
    }
    status = MH_EnableHook(MH_ALL_HOOKS);
    if (status != MH_OK) {
        spdlog::error("Failed to enable hooks: {}", MH_StatusToString(status));
        return false;
    }
    spdlog::info("Stat hook active at 0x{:X}", reinterpret_cast<std::uintptr_t>(stat));
    spdlog::info("CompressedCreate hook active at 0x{:X}\n",
                 reinterpret_cast<std::uintptr_t>(compressedCreate));
    return true;
}

}  // namespace qk
