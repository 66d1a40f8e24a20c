// The kit on real code: functions assembled at run time, hooked, called through the detour and the
// trampoline, unhooked. Under Windows (Wine) also while other threads run them; the native builds freeze
// no thread, so there the code being switched runs on this thread only.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <malloc.h>
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "code_builder.h"
#include "hookkit/min_hook.h"

namespace qk::hookkit {
namespace {

using testing::CodeArena;
using testing::le32;
using Fn = int(QK_WIN64_CALL*)(int);

std::atomic<Fn> gOriginal{nullptr};
std::atomic<long> gDetourCalls{0};

int QK_WIN64_CALL addThousand(int x) {
    gDetourCalls.fetch_add(1, std::memory_order_relaxed);
    return gOriginal.load()(x) + 1000;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class HookKit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MH_Initialize(), MH_OK); }
    void TearDown() override { MH_Uninitialize(); }
};

struct PrologueCase {
    const char* name;
    std::function<void(CodeArena&)> build;  // the function under test starts at code offset 0
    std::function<int(int)> expected;
    MH_STATUS nearStatus;                    // with free memory around the code
    MH_STATUS farStatus;                     // with nothing free within 2 GB: the absolute-jump fallback
    std::optional<std::size_t> callCounter;  // data offset the code increments on every call
};

const PrologueCase kPrologues[] = {
    {"RIP-relative read-modify-write and load",
     [](CodeArena& a) {
         *reinterpret_cast<int*>(a.data(0x10)) = 5;
         // add dword [rip+counter], 1 (immediate after the displacement); mov eax, [rip+cell]; add eax, ecx
         a.write(0, concat({{0x83, 0x05},
                            le32(a.ripTo(7, 0x20)),
                            {0x01},  //
                            {0x8B, 0x05},
                            le32(a.ripTo(13, 0x10)),  //
                            {0x01, 0xC8, 0xC3}}));
     },
     [](int x) { return x + 5; }, MH_OK, MH_ERROR_MEMORY_ALLOC, 0x20},
    {"short conditional jump, out of the copy (near) or into it (far)",
     [](CodeArena& a) {
         // xor eax,eax; test ecx,ecx; jz +5; mov eax,42; L: add eax,1000; ret
         a.write(0, {0x31, 0xC0, 0x85, 0xC9, 0x74, 0x05, 0xB8, 0x2A, 0, 0, 0, 0x05, 0xE8, 0x03, 0, 0, 0xC3});
     },
     [](int x) { return x == 0 ? 1000 : 1042; },
     MH_OK,
     MH_OK,
     {}},
    {"rel32 conditional jump far ahead, function ends inside the far patch",
     [](CodeArena& a) {
         // test ecx,ecx; jle L; lea eax,[rcx+1]; ret; ... L: mov eax,-1; ret
         a.write(0, concat({{0x85, 0xC9, 0x0F, 0x8E}, le32(0x40 - 8), {0x8D, 0x41, 0x01, 0xC3}}));
         a.write(0x40, {0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3});
     },
     [](int x) { return x <= 0 ? -1 : x + 1; },
     MH_OK,
     MH_OK,
     {}},
    {"short jump landing inside the copied bytes",
     [](CodeArena& a) {
         // jmp +1; int3; lea eax,[rcx+7]; imul eax,eax,3; add eax,2; add eax,1; ret
         a.write(0, {0xEB, 0x01, 0xCC, 0x8D, 0x41, 0x07, 0x6B, 0xC0, 0x03, 0x83, 0xC0, 0x02, 0x83, 0xC0, 0x01,
                     0xC3});
     },
     [](int x) { return (x + 7) * 3 + 3; },
     MH_OK,
     MH_OK,
     {}},
    {"call in the prologue",
     [](CodeArena& a) {
         // call helper; add eax,1; imul eax,eax,2; sub eax,3; ret -- helper: lea eax,[rcx+10]; ret
         a.write(
             0,
             concat({{0xE8}, le32(0x80 - 5), {0x83, 0xC0, 0x01, 0x6B, 0xC0, 0x02, 0x83, 0xE8, 0x03, 0xC3}}));
         a.write(0x80, {0x8D, 0x41, 0x0A, 0xC3});
     },
     [](int x) { return (x + 11) * 2 - 3; },
     MH_OK,
     MH_OK,
     {}},
    {"function shorter than the jump, followed by padding",
     [](CodeArena& a) {
         a.write(0, {0x8D, 0x41, 0x01, 0xC3});
     },  // lea eax,[rcx+1]; ret; int3...
     [](int x) { return x + 1; },
     MH_OK,
     MH_OK,
     {}},
    {"function shorter than the jump, followed by another function",
     [](CodeArena& a) {
         a.write(0, {0x8D, 0x41, 0x01, 0xC3, 0x55, 0x48, 0x89, 0xE5, 0x5D, 0xC3});
     },
     [](int x) { return x + 1; },
     MH_ERROR_UNSUPPORTED_FUNCTION,
     MH_ERROR_UNSUPPORTED_FUNCTION,
     {}},
    {"loop back into the copied bytes",
     [](CodeArena& a) {
         // xor eax,eax; L: inc eax; cmp eax,ecx; jl L; add eax,1000; ret. Only the far patch copies the
         // whole loop; the near one would leave the jl aiming into the jump, so only far is run.
         a.write(0, {0x31, 0xC0, 0xFF, 0xC0, 0x39, 0xC8, 0x7C, 0xFA, 0x05, 0xE8, 0x03, 0, 0, 0xC3});
     },
     [](int x) { return std::max(x, 1) + 1000; },
     MH_UNKNOWN,
     MH_OK,
     {}},
};

void checkHookLifecycle(const PrologueCase& c, CodeArena& arena, MH_STATUS expectedStatus, bool farLayout) {
    const int inputs[] = {-3, 0, 1, 5, 40};
    c.build(arena);
    const Fn f = arena.function<Fn>();
    std::vector<std::uint8_t> pristine(arena.code(), arena.code() + 32);
    auto bytesNow = [&] { return std::vector<std::uint8_t>(arena.code(), arena.code() + 32); };
    int calls = 0;
    auto expectAll = [&](Fn fn, int offset) {
        for (int x : inputs) {
            EXPECT_EQ(fn(x), c.expected(x) + offset) << "input " << x;
            ++calls;
        }
    };

    expectAll(f, 0);
    void* original = nullptr;
    ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(f), reinterpret_cast<void*>(&addThousand), &original),
              expectedStatus);
    if (expectedStatus != MH_OK) {
        EXPECT_EQ(bytesNow(), pristine);
        expectAll(f, 0);
        return;
    }
    gOriginal = reinterpret_cast<Fn>(original);
    EXPECT_EQ(bytesNow(), pristine) << "creating a hook must not touch the target";
    expectAll(f, 0);

    ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(f)), MH_OK);
    EXPECT_EQ(arena.code()[0], (farLayout ? 0xFF : 0xE9));
    expectAll(f, 1000);
    expectAll(gOriginal.load(), 0);
    EXPECT_TRUE(arena.codeIsReadOnly()) << "protection must be put back";

    ASSERT_EQ(MH_DisableHook(reinterpret_cast<void*>(f)), MH_OK);
    EXPECT_EQ(bytesNow(), pristine);
    expectAll(f, 0);
    expectAll(gOriginal.load(), 0);  // a disabled hook keeps its trampoline

    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    expectAll(f, 1000);
    ASSERT_EQ(MH_RemoveHook(reinterpret_cast<void*>(f)), MH_OK);
    EXPECT_EQ(bytesNow(), pristine);
    expectAll(f, 0);
    if (c.callCounter) {
        EXPECT_EQ(*reinterpret_cast<int*>(arena.data(*c.callCounter)), calls);
    }
}

TEST_F(HookKit, HooksRuntimeBuiltProloguesWithMemoryNearby) {
    for (const auto& c : kPrologues) {
        if (c.nearStatus == MH_UNKNOWN) continue;
        SCOPED_TRACE(c.name);
        CodeArena arena = CodeArena::anywhere();
        checkHookLifecycle(c, arena, c.nearStatus, false);
        (void)MH_RemoveHook(arena.code());  // after a failed check, so that the next case starts clean
    }
}

TEST_F(HookKit, FallsBackToAnAbsoluteJumpWhenNoMemoryIsNear) {
    for (const auto& c : kPrologues) {
        SCOPED_TRACE(c.name);
        CodeArena arena = CodeArena::isolated();
        checkHookLifecycle(c, arena, c.farStatus, true);
        (void)MH_RemoveHook(arena.code());
    }
}

TEST_F(HookKit, StatusesFollowTheHookLifecycle) {
    CodeArena arena = CodeArena::anywhere();
    arena.write(0, {0x8D, 0x41, 0x01, 0xC3});
    arena.write(0x40, {0x8D, 0x41, 0x02, 0xC3});
    void* f = arena.code();
    void* g = arena.code(0x40);
    void* detour = reinterpret_cast<void*>(&addThousand);
    int notCode = 0;

    EXPECT_EQ(MH_Initialize(), MH_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(MH_CreateHook(nullptr, detour, nullptr), MH_ERROR_NOT_EXECUTABLE);
    EXPECT_EQ(MH_CreateHook(&notCode, detour, nullptr), MH_ERROR_NOT_EXECUTABLE);
    EXPECT_EQ(MH_CreateHook(f, &notCode, nullptr), MH_ERROR_NOT_EXECUTABLE);
    EXPECT_EQ(MH_EnableHook(f), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(MH_RemoveHook(f), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);  // nothing to enable is no failure

    ASSERT_EQ(MH_CreateHook(f, detour, nullptr), MH_OK);  // the trampoline pointer is optional
    EXPECT_EQ(MH_CreateHook(f, detour, nullptr), MH_ERROR_ALREADY_CREATED);
    EXPECT_EQ(MH_DisableHook(f), MH_ERROR_DISABLED);
    void* originalG = nullptr;
    ASSERT_EQ(MH_CreateHook(g, detour, &originalG), MH_OK);
    EXPECT_EQ(MH_EnableHook(f), MH_OK);
    EXPECT_EQ(MH_EnableHook(f), MH_ERROR_ENABLED);
    EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);  // enables g, leaves f as it is
    gOriginal = reinterpret_cast<Fn>(originalG);
    EXPECT_EQ(reinterpret_cast<Fn>(g)(1), 1003);

    // Uninitialising takes every hook out of the code.
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(reinterpret_cast<Fn>(f)(1), 2);
    EXPECT_EQ(reinterpret_cast<Fn>(g)(1), 3);
    EXPECT_EQ(arena.code()[0], 0x8D);
    EXPECT_EQ(MH_Uninitialize(), MH_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(MH_CreateHook(f, detour, nullptr), MH_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(MH_Initialize(), MH_OK);  // for TearDown
}

TEST_F(HookKit, LeavesAJumpWrittenOverItsOwnInPlace) {
    CodeArena arena = CodeArena::anywhere();
    arena.write(0, {0x8D, 0x41, 0x01, 0xC3});
    arena.write(0x40, {0x8D, 0x41, 0x02, 0xC3});  // another tool's detour
    void* original = nullptr;
    ASSERT_EQ(MH_CreateHook(arena.code(), reinterpret_cast<void*>(&addThousand), &original), MH_OK);
    gOriginal = reinterpret_cast<Fn>(original);
    ASSERT_EQ(MH_EnableHook(arena.code()), MH_OK);
    const std::vector<std::uint8_t> foreign = concat({{0xE9}, le32(0x40 - 5)});
    arena.write(0, foreign);

    EXPECT_NE(MH_DisableHook(arena.code()), MH_OK);
    EXPECT_EQ(0, std::memcmp(arena.code(), foreign.data(), foreign.size()));
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(0, std::memcmp(arena.code(), foreign.data(), foreign.size()));
    EXPECT_EQ(arena.function<Fn>()(1), 3);
    // Our trampoline stays alive for anything that chained to it.
    EXPECT_EQ(gOriginal.load()(1), 2);
    ASSERT_EQ(MH_Initialize(), MH_OK);
}

#ifdef _WIN32

/// Writes `lea eax,[rcx+1]; add eax,eax; ret`, whose every call spends most of its time in the bytes a hook
/// replaces, and creates (not enables) its hook into addThousand.
Fn createDoublingHook(CodeArena& arena) {
    arena.write(0, {0x8D, 0x41, 0x01, 0x01, 0xC0, 0xC3});
    const Fn f = arena.function<Fn>();
    void* original = nullptr;
    gOriginal = nullptr;
    EXPECT_EQ(MH_CreateHook(reinterpret_cast<void*>(f), reinterpret_cast<void*>(&addThousand), &original),
              MH_OK);
    gOriginal = reinterpret_cast<Fn>(original);
    return f;
}

TEST_F(HookKit, HookingWhileOtherThreadsCallInATightLoop) {
    CodeArena arena = CodeArena::anywhere();
    const Fn f = createDoublingHook(arena);
    ASSERT_NE(gOriginal.load(), nullptr);
    gDetourCalls = 0;

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&, t] {
            for (int i = t; !stop.load(std::memory_order_relaxed); i = (i + 7) & 0xFFFF) {
                const int r = f(i);
                if (r != 2 * (i + 1) && r != 2 * (i + 1) + 1000) wrong.fetch_add(1);
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (int round = 0; round < 60; ++round) {
        ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(f)), MH_OK);
        std::this_thread::yield();
        ASSERT_EQ(MH_DisableHook(reinterpret_cast<void*>(f)), MH_OK);
    }
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(gDetourCalls.load(), 0);
    EXPECT_GT(calls.load(), gDetourCalls.load());
}

void spinMicroseconds(LONGLONG microseconds) {
    LARGE_INTEGER frequency, now, start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do {
        QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1'000'000 < microseconds * frequency.QuadPart);
}

// A game thread stopped inside malloc holds the heap lock until it runs again. Switching a hook must
// then not touch the heap until every thread is resumed, or it waits for that thread forever. (A
// regression hangs this test until CTest's time limit.)
TEST_F(HookKit, SwitchingNeverWaitsOnTheHeapLockOfAStoppedThread) {
    CodeArena arena = CodeArena::anywhere();
    const Fn f = createDoublingHook(arena);
    ASSERT_NE(gOriginal.load(), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<long> holds{0};
    std::thread holder([&] {
        // The heap behind malloc and free, which need not be the process heap.
        const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
        // Irregular gaps, so that the switches' own heap calls do not fall into step with the holds.
        for (unsigned gap = 1; !stop.load(); gap = (gap * 1103515245u + 12345u) & 0x7fffffffu) {
            HeapLock(heap);
            holds.fetch_add(1, std::memory_order_relaxed);
            spinMicroseconds(200);
            HeapUnlock(heap);
            spinMicroseconds(gap % 300);
        }
    });
    int failures = 0;
    for (int round = 0; round < 60 && failures == 0; ++round) {
        if (MH_EnableHook(reinterpret_cast<void*>(f)) != MH_OK) ++failures;
        if (MH_DisableHook(reinterpret_cast<void*>(f)) != MH_OK) ++failures;
    }
    stop = true;
    holder.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(holds.load(), 60);
}

// A thread stopped inside the displaced instructions is moved into their copies when the jump is
// written, and moved back before the trampoline memory is freed.
TEST_F(HookKit, MovesAThreadOutOfThePatchedBytesAndOutOfAFreedTrampoline) {
    CodeArena arena = CodeArena::anywhere();
    // L: mov eax,[rcx]; test eax,eax; jz L; mov eax,7; ret -- spins until *flag becomes non-zero.
    arena.write(0, {0x8B, 0x01, 0x85, 0xC0, 0x74, 0xFA, 0xB8, 0x07, 0, 0, 0, 0xC3});
    using Spin = int (*)(volatile int*);
    const auto spin = arena.function<Spin>();
    const auto code = reinterpret_cast<std::uintptr_t>(arena.code());
    volatile int flag = 0;
    std::atomic<int> result{0};
    std::atomic<DWORD> workerId{0};
    std::thread worker([&] {
        workerId = GetCurrentThreadId();
        result = spin(&flag);
    });
    while (workerId.load() == 0) Sleep(1);
    HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, workerId.load());
    ASSERT_NE(thread, nullptr);
    Sleep(50);

    auto ripOf = [&] {
        CONTEXT ctx{};
        ctx.ContextFlags = CONTEXT_CONTROL;
        EXPECT_TRUE(GetThreadContext(thread, &ctx));
        return static_cast<std::uintptr_t>(ctx.Rip);
    };
    // Stop the spinning thread on the TEST, inside the bytes the jump will cover.
    ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
    CONTEXT ctx{};
    ctx.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(thread, &ctx));
    ASSERT_GE(ctx.Rip, code);
    ASSERT_LT(ctx.Rip, code + 6);
    ctx.Rip = code + 2;
    ASSERT_TRUE(SetThreadContext(thread, &ctx));

    void* original = nullptr;
    ASSERT_EQ(MH_CreateHook(arena.code(), reinterpret_cast<void*>(&addThousand), &original), MH_OK);
    ASSERT_EQ(MH_EnableHook(arena.code()), MH_OK);
    const auto trampoline = reinterpret_cast<std::uintptr_t>(original);
    const std::uintptr_t moved = ripOf();
    EXPECT_GE(moved, trampoline);
    EXPECT_LT(moved, trampoline + 32);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(moved)[0], 0x85) << "should stand on the copied TEST";

    // Let it spin in the trampoline, then remove the hook while it runs there.
    ResumeThread(thread);
    Sleep(20);
    ASSERT_EQ(MH_RemoveHook(arena.code()), MH_OK);
    ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
    const std::uintptr_t back = ripOf();
    EXPECT_GE(back, code);
    EXPECT_LT(back, code + 6);
    ResumeThread(thread);

    flag = 1;
    worker.join();
    CloseHandle(thread);
    EXPECT_EQ(result.load(), 7);  // the call that was already running never enters the detour
}

using Crc32 = DWORD(WINAPI*)(DWORD, const BYTE*, INT);
std::atomic<Crc32> gCrcOriginal{nullptr};
std::atomic<int> gCrcCalls{0};

DWORD WINAPI countingCrc(DWORD initial, const BYTE* data, INT length) {
    ++gCrcCalls;
    return gCrcOriginal.load()(initial, data, length);
}

// A prologue nobody here wrote: a compiler-built function of the system's own ntdll.
TEST_F(HookKit, HooksACompiledSystemFunction) {
    const auto crc = reinterpret_cast<Crc32>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlComputeCrc32")));
    ASSERT_NE(crc, nullptr);
    const BYTE text[] = "quendakit";
    const DWORD expected = crc(0, text, sizeof text - 1);
    void* original = nullptr;
    ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(crc), reinterpret_cast<void*>(&countingCrc), &original),
              MH_OK);
    gCrcOriginal = reinterpret_cast<Crc32>(original);
    gCrcCalls = 0;
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(crc(0, text, sizeof text - 1), expected);
    EXPECT_EQ(gCrcCalls.load(), 1);
    ASSERT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(crc(0, text, sizeof text - 1), expected);
    EXPECT_EQ(gCrcCalls.load(), 1);
}

// Planning a hook on every export of real system DLLs: each either gets a trampoline or a clean refusal,
// and the code is left untouched. Prints how many could be hooked.
TEST_F(HookKit, PlansHooksOnRealExports) {
    void* detour = reinterpret_cast<void*>(&addThousand);
    for (const wchar_t* name : {L"kernelbase.dll", L"ntdll.dll", L"user32.dll"}) {
        const auto* base = reinterpret_cast<const std::uint8_t*>(LoadLibraryW(name));
        ASSERT_NE(base, nullptr);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
        const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
        int hooked = 0, refused = 0;
        for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
            const DWORD rva = functions[i];
            // Forwarders point into the export directory itself, not at code.
            if (rva == 0 || (rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size)) continue;
            void* target = const_cast<std::uint8_t*>(base + rva);
            std::uint8_t before[16];
            std::memcpy(before, target, sizeof before);
            const MH_STATUS status = MH_CreateHook(target, detour, nullptr);
            if (status == MH_OK) {
                ++hooked;
                EXPECT_EQ(MH_RemoveHook(target), MH_OK);
            } else if (status == MH_ERROR_UNSUPPORTED_FUNCTION || status == MH_ERROR_NOT_EXECUTABLE) {
                ++refused;  // data exports are not executable
            } else {
                ADD_FAILURE() << "export " << i << ": " << MH_StatusToString(status);
            }
            EXPECT_EQ(0, std::memcmp(before, target, sizeof before));
        }
        std::printf("  %ls: %d hookable, %d refused\n", name, hooked, refused);
        EXPECT_GT(hooked, refused);
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace qk::hookkit
