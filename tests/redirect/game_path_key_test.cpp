#include "redirect/game_path_key.h"

#include <gtest/gtest.h>

#include <string>

namespace qk {
namespace {

struct KeyCase {
    std::string path;
    std::string key;  // empty: no key
};

class GamePathKeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(GamePathKeyTable, MakesKey) {
    char buffer[kGamePathKeyCapacity];
    const std::string_view key = makeGamePathKey(GetParam().path, buffer, sizeof buffer);
    EXPECT_EQ(key, GetParam().key);
    if (!key.empty()) {
        EXPECT_EQ(key.data(), buffer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    GamePaths, GamePathKeyTable,
    testing::Values(KeyCase{R"(C:\Games\Blitz\Data\textures\tank.dds)", "Data/textures/tank.dds"},
                    KeyCase{R"(Data\gui\flag.png)", "Data/gui/flag.png"},
                    KeyCase{"../res/packs/sound/shot.bank", "Data/sound/shot.bank"}, KeyCase{"Data", "Data"},
                    KeyCase{"packs", "Data"}, KeyCase{"Data/", "Data/"},
                    KeyCase{"C:/Data.bak/Data/x.txt", "Data/x.txt"}, KeyCase{"C:/MyData/x.txt", ""},
                    KeyCase{"C:/game/data/x.txt", ""}, KeyCase{"C:/game/PACKS/x.txt", ""},
                    KeyCase{"packs/x/Data/y.txt", "Data/x/Data/y.txt"},
                    KeyCase{"Data/packs/y.txt", "Data/packs/y.txt"}, KeyCase{"packsData/y.txt", ""},
                    KeyCase{"Datapacks/packs/z", "Data/z"}, KeyCase{"", ""}, KeyCase{"Dat", ""},
                    KeyCase{"Data/Textures/Tank.DDS", "Data/Textures/Tank.DDS"},
                    KeyCase{R"(mix\packs/a\b/c.txt)", "Data/a/b/c.txt"},
                    KeyCase{R"(x\Data\y\Data\packs\z)", "Data/y/Data/packs/z"}));

// The key must fit with one byte to spare, and a path that does not fit loses its key instead of
// being cut to another file's name.
TEST(GamePathKey, RestOf507BytesFitsAnd508DoesNot) {
    char buffer[kGamePathKeyCapacity];
    const std::string fits = "C:/Data/" + std::string(506, 'a');
    const std::string_view key = makeGamePathKey(fits, buffer, sizeof buffer);
    ASSERT_EQ(key.size(), 511u);
    EXPECT_EQ(key.substr(0, 5), "Data/");

    const std::string tooLong = "C:/Data/" + std::string(507, 'a');
    EXPECT_TRUE(makeGamePathKey(tooLong, buffer, sizeof buffer).empty());
    EXPECT_TRUE(makeGamePathKey("Data", buffer, 4).empty());
    EXPECT_EQ(makeGamePathKey("Data", buffer, 5), "Data");
}

// A path view of a buffer holding the token only past its end must not be read beyond its length.
TEST(GamePathKey, ReadsOnlyWithinThePathView) {
    const std::string storage =
        "C:/Dat"
        "a/x";
    char buffer[kGamePathKeyCapacity];
    EXPECT_TRUE(makeGamePathKey(std::string_view(storage).substr(0, 6), buffer, sizeof buffer).empty());
    EXPECT_EQ(makeGamePathKey(std::string_view(storage).substr(0, 7), buffer, sizeof buffer), "Data");
}

}  // namespace
}  // namespace qk
