#include "overlay/overlay_state.h"

namespace qk {

std::unique_ptr<FontHandles> fontHandles = std::make_unique<FontHandles>();
std::atomic<bool> visibleFlag{false};
ModManager* modManagerRef = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free, "the visible flag must stay a plain byte");

}  // namespace qk
