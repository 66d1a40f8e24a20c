#include "redirect/game_path_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "redirect/reported_once.h"
#include "redirect/short_folder_cache.h"

namespace qk {
namespace {

using PathString = std::filesystem::path::string_type;

PathString native(const char8_t* utf8) {
    return std::filesystem::path(utf8).native();
}

// A code page that holds ASCII only, and a volume whose short names the test decides.
struct AsciiCodePage {
    std::map<PathString, PathString> shortNames;     // absent: the file has none
    std::map<PathString, std::size_t> shortTooLong;  // the length the platform says it would need
    mutable int shortAsked = 0;

    NarrowResult narrow(PathView text, std::span<char> out) const noexcept {
        for (const PathChar c : text)
            if (static_cast<std::make_unsigned_t<PathChar>>(c) > 0x7F) return {NarrowFit::inexact, 0};
        if (text.size() + 1 > out.size()) return {NarrowFit::tooLong, text.size()};
        for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
        out[text.size()] = '\0';
        return {NarrowFit::exact, text.size()};
    }
    std::size_t shortPath(PathView file, std::span<PathChar> out) const noexcept {
        ++shortAsked;
        const PathString key(file);
        if (auto it = shortTooLong.find(key); it != shortTooLong.end()) return it->second;
        auto it = shortNames.find(key);
        if (it == shortNames.end()) return 0;
        std::copy(it->second.begin(), it->second.end(), out.begin());
        out[it->second.size()] = PathChar{};
        return it->second.size();
    }
};

TEST(GamePathName, OwnPathWhenExactElseShortPathElseNothing) {
    const PathString ascii = native(u8"C:/Games/Blitz/quendakit/Mod/Data/a.dds");
    const PathString cyrillic = native(u8"C:/Игры/Blitz/quendakit/Mod/Data/a.dds");
    const PathString cyrillicName = native(u8"C:/Games/Mod/Data/Жук.dds");
    const PathString cjk = native(u8"C:/游戏/quendakit/Mod/Data/a.dds");
    const PathString noShort = native(u8"D:/Игры/quendakit/Mod/Data/a.dds");
    const PathString longShort = native(u8"E:/Игры/quendakit/Mod/Data/a.dds");
    const PathString hugeShort = native(u8"F:/Игры/quendakit/Mod/Data/a.dds");
    AsciiCodePage codePage;
    codePage.shortNames[native(u8"C:/Игры")] = native(u8"C:/____~DNL");
    codePage.shortNames[cyrillicName] = native(u8"C:/Games/Mod/Data/_~~~~JLD.DDS");
    // A short name the code page still lacks, as a volume may keep for a short name in another script.
    codePage.shortNames[native(u8"C:/游戏")] = native(u8"C:/游戏");
    codePage.shortNames[native(u8"E:/Игры")] = native(u8"E:/") + PathString(40, PathChar('x'));
    codePage.shortTooLong[native(u8"F:/Игры")] = 700;

    struct Case {
        const char* what;
        const PathString& file;
        std::size_t room;
        GamePathName name;
        std::string written;  // for the two that name the file
        std::size_t length;   // for the rest
        bool shortAsked;
    };
    const std::size_t rest = std::string_view("/quendakit/Mod/Data/a.dds").size();
    const Case cases[] = {
        {"ASCII", ascii, 64, GamePathName::fullPath, "C:/Games/Blitz/quendakit/Mod/Data/a.dds", 0, false},
        {"folder outside, short folder", cyrillic, 64, GamePathName::shortPath,
         "C:/____~DNL/Blitz/quendakit/Mod/Data/a.dds", 0, true},
        {"name outside, short path", cyrillicName, 64, GamePathName::shortPath,
         "C:/Games/Mod/Data/_~~~~JLD.DDS", 0, true},
        {"short folder also outside", cjk, 64, GamePathName::unnameable, "", 0, true},
        {"no short folder", noShort, 64, GamePathName::unnameable, "", 0, true},
        {"ASCII too long keeps its length", ascii, 39, GamePathName::tooLong, "", 39, false},
        {"short folder fits, the whole does not", cyrillic, 20, GamePathName::tooLong, "", 11 + 6 + rest,
         true},
        {"short folder too long", longShort, 40, GamePathName::tooLong, "", 43 + rest, true},
        {"short folder beyond any buffer", hugeShort, 64, GamePathName::tooLong, "", 700 + rest, true},
    };
    for (const Case& c : cases) {
        ShortFolderCache folders;
        codePage.shortAsked = 0;
        char out[64];
        std::memset(out, 'x', sizeof out);
        const NamedGamePath named =
            nameForGame(PathView(c.file), std::span<char>(out, c.room), folders, codePage);
        EXPECT_EQ(named.name, c.name) << c.what;
        EXPECT_EQ(codePage.shortAsked != 0, c.shortAsked) << c.what;
        if (c.written.empty()) {
            EXPECT_EQ(named.length, c.length) << c.what;
        } else {
            EXPECT_EQ(std::string(out), c.written) << c.what;
            EXPECT_EQ(named.length, c.written.size()) << c.what;
        }
    }

    // The folder's short form is looked up once for every file below it.
    ShortFolderCache folders;
    codePage.shortAsked = 0;
    char out[64];
    for (const char8_t* file :
         {u8"C:/Игры/Blitz/quendakit/Mod/Data/a.dds", u8"C:/Игры/Blitz/quendakit/Mod/Data/b.dds",
          u8"C:/Игры/Blitz/quendakit/Other/Data/c.dds"}) {
        EXPECT_EQ(nameForGame(PathView(native(file)), out, folders, codePage).name, GamePathName::shortPath);
    }
    EXPECT_EQ(std::string(out), "C:/____~DNL/Blitz/quendakit/Other/Data/c.dds");
    EXPECT_EQ(codePage.shortAsked, 1);
}

TEST(ShortFolderCache, KeepsEachFolderOnceAndAnswersEveryThread) {
    static ShortFolderCache folders;
    std::vector<PathString> names;
    for (int i = 0; i < 3 * static_cast<int>(ShortFolderCache::kSlots); ++i)
        names.push_back(native(u8"C:/Игры") + std::filesystem::path(std::to_string(i)).native());
    const auto shortOf = [](std::size_t i) { return "C:/____~" + std::to_string(i); };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            char out[ShortFolderCache::kMaxBytes];
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < names.size(); ++i) {
                    if (const auto n = folders.find(PathView(names[i]), out)) {
                        if (std::string(out, *n) != shortOf(i)) ++wrong;
                    } else {
                        folders.keep(PathView(names[i]), shortOf(i));
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every slot holds a folder, and one folder holds at most a slot or two (threads racing on a first miss).
    std::size_t kept = 0;
    char out[ShortFolderCache::kMaxBytes];
    for (const PathString& name : names) kept += folders.find(PathView(name), out) ? 1 : 0;
    EXPECT_GE(kept, ShortFolderCache::kSlots / 2);
    EXPECT_LE(kept, ShortFolderCache::kSlots);
    EXPECT_FALSE(folders.find(PathView(names[0]), std::span<char>(out, 3))) << "no room for the short form";
}

TEST(ReportedOnce, EachFileOnceAcrossThreads) {
    static ReportedOnce reported;  // too large for a thread's stack in some runtimes
    constexpr int kThreads = 8;
    constexpr int kFiles = 500;
    std::vector<PathString> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(native(u8"C:/Игры/quendakit/Mod/Data/f") +
                        std::filesystem::path(std::to_string(i)).native());
    std::atomic<int> firsts{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round)
                for (const PathString& file : files)
                    if (reported.firstTime(PathView(file))) ++firsts;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(firsts.load(), kFiles);
}

TEST(ReportedOnce, AFullTableStaysSilent) {
    static ReportedOnce reported;
    int firsts = 0;
    for (std::size_t i = 0; i < 3 * ReportedOnce::kSlots; ++i) {
        const PathString file = native(u8"f") + std::filesystem::path(std::to_string(i)).native();
        firsts += reported.firstTime(PathView(file)) ? 1 : 0;
    }
    EXPECT_GT(firsts, static_cast<int>(ReportedOnce::kSlots) / 2);
    EXPECT_LE(firsts, static_cast<int>(ReportedOnce::kSlots));
    for (std::size_t i = 0; i < 3 * ReportedOnce::kSlots; ++i) {
        const PathString file = native(u8"f") + std::filesystem::path(std::to_string(i)).native();
        EXPECT_FALSE(reported.firstTime(PathView(file))) << i;
    }
}

}  // namespace
}  // namespace qk
