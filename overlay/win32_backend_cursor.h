#pragma once
// Force-included into Dear ImGui's Win32 backend alone, so that its per-frame cursor query reaches the
// overlay's cursor feed (overlay/cursor_feed.h) instead of the system.
#include <windows.h>

BOOL qkBackendGetCursorPos(LPPOINT point) noexcept;

#define GetCursorPos qkBackendGetCursorPos
