#include "overlay/overlay_state.h"

namespace qk {

OverlayState overlayState;

}  // namespace qk
