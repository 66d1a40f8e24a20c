#include "hookkit/min_hook.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hookkit/code_memory.h"
#include "hookkit/inline_hook.h"
#include "hookkit/os.h"
#include "hookkit/thread_freezer.h"

namespace {

using qk::hookkit::InlineHook;
using qk::hookkit::ScopedProtection;
using qk::hookkit::ThreadFreezer;
using qk::hookkit::TrampolinePool;

struct Kit {
    std::mutex mutex;
    std::unique_ptr<TrampolinePool> pool;  // declared before the hooks: they hand their slots back to it
    std::vector<std::unique_ptr<InlineHook>> hooks;
};

// Never destroyed: at process exit other threads may be stopped anywhere, and rewriting code from a
// static destructor under the loader lock could wait on them forever. The process's end frees it all.
Kit& kit() {
    static Kit* instance = new Kit();
    return *instance;
}

std::vector<std::unique_ptr<InlineHook>>::iterator findHook(Kit& k, void* target) {
    return std::find_if(k.hooks.begin(), k.hooks.end(), [&](const auto& h) { return h->target() == target; });
}

/// Writes or restores the jumps of `hooks` in one pass with the other threads frozen.
MH_STATUS switchHooks(const std::vector<InlineHook*>& hooks, bool enable) {
    if (hooks.empty()) return MH_OK;
    std::vector<ScopedProtection> protections;
    protections.reserve(hooks.size());
    for (InlineHook* h : hooks) {
        auto p = ScopedProtection::make(h->target(), h->patchSize());
        if (!p) return MH_ERROR_MEMORY_PROTECT;
        protections.push_back(std::move(*p));
    }
    MH_STATUS status = MH_OK;
    {
        ThreadFreezer freezer;
        for (InlineHook* h : hooks) {
            if (enable) {
                h->writePatch();
            } else if (!h->restoreOriginal()) {
                status = MH_UNKNOWN;  // someone else's jump now sits there: theirs stays
            }
        }
        if (enable) {
            freezer.moveInstructionPointers([&](std::uintptr_t ip, std::uintptr_t& moved) {
                return std::any_of(hooks.begin(), hooks.end(),
                                   [&](InlineHook* h) { return h->ipAfterPatch(ip, moved); });
            });
        }
        for (InlineHook* h : hooks) qk::hookkit::os::flushInstructionCache(h->target(), h->patchSize());
    }
    return status;
}

/// Takes `hooks` out of the code and moves every thread out of their trampolines, in one freeze, so
/// that destroying them afterwards frees nothing a thread still runs.
void retireHooks(const std::vector<InlineHook*>& hooks) {
    // Moving threads out of a trampoline is not enough: a detour that is already running (the overlay's
    // Present on the render thread, say) calls its trampoline pointer after the hook is gone, and the
    // trampoline still leads to the restored original. Its few bytes stay for the rest of the process.
    for (InlineHook* h : hooks) {
        if (h->everEnabled()) h->keepTrampoline();
    }
    if (std::all_of(hooks.begin(), hooks.end(),
                    [](InlineHook* h) { return !h->enabled() && h->evacuated(); })) {
        return;  // never patched in since the last evacuation: no thread can be inside
    }
    std::vector<InlineHook*> enabled;
    std::vector<ScopedProtection> protections;
    enabled.reserve(hooks.size());
    protections.reserve(hooks.size());
    for (InlineHook* h : hooks) {
        if (!h->enabled()) continue;
        if (auto p = ScopedProtection::make(h->target(), h->patchSize())) {
            protections.push_back(std::move(*p));
            enabled.push_back(h);
        }
    }
    ThreadFreezer freezer;
    for (InlineHook* h : enabled) {
        (void)h->restoreOriginal();  // on failure the hook keeps its trampoline for good
    }
    freezer.moveInstructionPointers([&](std::uintptr_t ip, std::uintptr_t& moved) {
        return std::any_of(hooks.begin(), hooks.end(),
                           [&](InlineHook* h) { return !h->enabled() && h->ipBeforeRelease(ip, moved); });
    });
    for (InlineHook* h : hooks) {
        if (!h->enabled()) h->markEvacuated();
        qk::hookkit::os::flushInstructionCache(h->target(), h->patchSize());
    }
}

MH_STATUS switchOne(void* target, bool enable) {
    Kit& k = kit();
    std::lock_guard lock(k.mutex);
    if (!k.pool) return MH_ERROR_NOT_INITIALIZED;
    std::vector<InlineHook*> todo;
    if (target == MH_ALL_HOOKS) {
        for (auto& h : k.hooks) {
            if (h->enabled() != enable) todo.push_back(h.get());
        }
    } else {
        auto it = findHook(k, target);
        if (it == k.hooks.end()) return MH_ERROR_NOT_CREATED;
        if ((*it)->enabled() == enable) return enable ? MH_ERROR_ENABLED : MH_ERROR_DISABLED;
        todo.push_back(it->get());
    }
    return switchHooks(todo, enable);
}

}  // namespace

MH_STATUS MH_Initialize() {
    try {
        Kit& k = kit();
        std::lock_guard lock(k.mutex);
        if (k.pool) return MH_ERROR_ALREADY_INITIALIZED;
        k.pool = std::make_unique<TrampolinePool>();
        return MH_OK;
    } catch (...) {
        return MH_ERROR_MEMORY_ALLOC;
    }
}

MH_STATUS MH_Uninitialize() {
    try {
        Kit& k = kit();
        std::lock_guard lock(k.mutex);
        if (!k.pool) return MH_ERROR_NOT_INITIALIZED;
        std::vector<InlineHook*> all;
        for (auto& h : k.hooks) all.push_back(h.get());
        retireHooks(all);
        k.hooks.clear();
        k.pool.reset();
        return MH_OK;
    } catch (...) {
        return MH_ERROR_MEMORY_ALLOC;
    }
}

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    try {
        Kit& k = kit();
        std::lock_guard lock(k.mutex);
        if (!k.pool) return MH_ERROR_NOT_INITIALIZED;
        if (target != nullptr && findHook(k, target) != k.hooks.end()) return MH_ERROR_ALREADY_CREATED;
        auto made = InlineHook::create(target, detour, *k.pool);
        if (!made) return made.error().status;
        auto hook = std::move(made).value();
        if (original != nullptr) *original = hook->trampoline();
        k.hooks.push_back(std::move(hook));
        return MH_OK;
    } catch (...) {
        return MH_ERROR_MEMORY_ALLOC;
    }
}

MH_STATUS MH_RemoveHook(void* target) {
    try {
        Kit& k = kit();
        std::lock_guard lock(k.mutex);
        if (!k.pool) return MH_ERROR_NOT_INITIALIZED;
        auto it = findHook(k, target);
        if (it == k.hooks.end()) return MH_ERROR_NOT_CREATED;
        retireHooks({it->get()});
        const bool restored = !(*it)->enabled();
        k.hooks.erase(it);
        return restored ? MH_OK : MH_UNKNOWN;
    } catch (...) {
        return MH_ERROR_MEMORY_ALLOC;
    }
}

MH_STATUS MH_EnableHook(void* target) {
    try {
        return switchOne(target, true);
    } catch (...) {
        return MH_ERROR_MEMORY_ALLOC;
    }
}

MH_STATUS MH_DisableHook(void* target) {
    try {
        return switchOne(target, false);
    } catch (...) {
        return MH_ERROR_MEMORY_ALLOC;
    }
}
