#pragma once

// Inline function hooks for 64-bit Windows: the operations of the MinHook API,
// implemented by our own kit.

/// Outcome of every hook operation.
enum MH_STATUS {
    MH_UNKNOWN = -1,
    MH_OK = 0,
    MH_ERROR_ALREADY_INITIALIZED,
    MH_ERROR_NOT_INITIALIZED,
    MH_ERROR_ALREADY_CREATED,
    MH_ERROR_NOT_CREATED,
    MH_ERROR_ENABLED,
    MH_ERROR_DISABLED,
    MH_ERROR_NOT_EXECUTABLE,
    MH_ERROR_UNSUPPORTED_FUNCTION,
    MH_ERROR_MEMORY_ALLOC,
    MH_ERROR_MEMORY_PROTECT,
    MH_ERROR_MODULE_NOT_FOUND,
    MH_ERROR_FUNCTION_NOT_FOUND,
};

/// Passed to MH_EnableHook/MH_DisableHook to act on every created hook at once.
#define MH_ALL_HOOKS nullptr

/// Makes the kit ready; MH_ERROR_ALREADY_INITIALIZED on a second call.
MH_STATUS MH_Initialize();
/// Disables and removes every hook and releases the kit's memory.
MH_STATUS MH_Uninitialize();
/// Builds a disabled hook that sends calls of `target` to `detour`; `*original` (if given) receives a
/// pointer that runs the target's own code.
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);
/// Disables (if needed) and removes the hook on `target`.
MH_STATUS MH_RemoveHook(void* target);
/// Activates the hook on `target`, or every created hook for MH_ALL_HOOKS.
MH_STATUS MH_EnableHook(void* target);
/// Deactivates the hook on `target`, or every hook for MH_ALL_HOOKS, writing the original bytes back.
MH_STATUS MH_DisableHook(void* target);
/// The status's name for log lines, "(unknown)" for values outside the enumeration.
const char* MH_StatusToString(MH_STATUS status);
