// The settings file as a player edits it by hand: well-formed JSON whose saved mods use the lenient forms
// (switches written as numbers or words in any letter case with blanks around, entries without a name or a
// switch, extra keys, "mods" written twice). The input chooses the document; the program knows what each
// form means and checks that the list is read so, that a file the next save changes is kept aside exactly
// once beforehand, and that the saved file reads back to the same list, written plainly.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "settings/config.h"

namespace {

namespace fs = std::filesystem;

using qk::fuzz::readAll;

[[noreturn]] void fail(const char* what) {
    qk::fuzz::fail("settings repair fuzz", what);
}

// Takes the input's bytes one by one; zeros once they run out.
class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t below(std::size_t n) { return byte() % n; }
    bool empty() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A switch as written, and what it says: on, off, or nothing plain (then the mod stays off).
struct Switch {
    std::string json;
    std::optional<bool> says;
    bool plainBoolean = false;
};

Switch makeSwitch(Choices& in) {
    static const char* const kWords[] = {"true", "false", "1", "0", "yes", "no", "on", "off"};
    static const struct {
        const char* json;
        std::optional<bool> says;
    } kOthers[] = {{"1", true},       {"0", false},   {"1.0", true},   {"0.0", false},
                   {"-0.0", false},   {"1e0", true},  {"10e-1", true}, {"2", {}},
                   {"-1", {}},        {"0.5", {}},    {"null", {}},    {"[]", {}},
                   {"{}", {}},        {"[true]", {}}, {"\"\"", {}},    {"\"\\t\"", {}},
                   {"\"tru\"", {}},   {"\"y\"", {}},  {"\"onn\"", {}}, {"\"\\u0074rue\"", true},
                   {"\"\\nyes\"", {}}};
    switch (in.below(4)) {
        case 0: {
            const bool on = (in.byte() & 1) != 0;
            return {on ? "true" : "false", on, true};
        }
        case 1: {
            const std::size_t pick = in.below(std::size(kOthers));
            return {kOthers[pick].json, kOthers[pick].says, false};
        }
        default: {
            // A word in any letter case, with spaces and tabs around it; now and then one letter too many.
            const std::size_t w = in.below(std::size(kWords));
            std::string word = kWords[w];
            const std::uint8_t cases = in.byte();
            for (std::size_t i = 0; i < word.size(); ++i)
                if ((cases >> (i % 8)) & 1 && word[i] >= 'a' && word[i] <= 'z')
                    word[i] = static_cast<char>(word[i] - 32);
            std::string text;
            for (std::size_t n = in.below(3); n > 0; --n) text += in.byte() & 1 ? "\\t" : " ";
            text += word;
            for (std::size_t n = in.below(3); n > 0; --n) text += in.byte() & 1 ? "\\t" : " ";
            const bool spoilt = in.below(8) == 0;
            if (spoilt) text += "x";
            std::optional<bool> says;
            if (!spoilt) says = w % 2 == 0;
            return {"\"" + text + "\"", says, false};
        }
    }
}

std::string makeName(Choices& in) {
    static const char* const kNames[] = {
        "ModA", "ModB", "HD Textures", "\\u041C\\u043E\\u0434", "a\\\\b", "quote\\\"d", "", " ", "ModA"};
    return kNames[in.below(std::size(kNames))];
}

// The decoded text of a name as the generator writes it.
std::string decodedName(const std::string& written) {
    return nlohmann::json::parse("\"" + written + "\"").get<std::string>();
}

struct Document {
    std::string text;
    qk::ModList expected;
    bool changedBySave = false;  // the next save drops or changes something the file holds
};

// One "mods" list; `expected` and `lossy` say how it must be read.
std::string makeModsList(Choices& in, qk::ModList& expected, bool& lossy) {
    expected.clear();
    lossy = false;
    std::string text = "[";
    const std::size_t count = in.below(6);
    for (std::size_t n = 0; n < count; ++n) {
        if (n) text += ",";
        switch (in.below(8)) {
            case 0:  // not an entry at all
                text += in.byte() & 1 ? "\"ModA\"" : "[1]";
                lossy = true;
                continue;
            case 1:  // a name that is not text
                text += "{\"name\":7,\"enabled\":true}";
                lossy = true;
                continue;
            default:
                break;
        }
        const std::string name = makeName(in);
        std::string entry = "{\"name\":\"" + name + "\"";
        qk::ModEntry mod{decodedName(name), false};
        if (in.below(6) == 0) {
            lossy = true;  // no switch: stays off
        } else {
            const Switch s = makeSwitch(in);
            entry += ",\"enabled\":" + s.json;
            mod.enabled = s.says.value_or(false);
            if (!s.plainBoolean) lossy = true;
        }
        if (in.below(8) == 0) {
            entry += ",\"note\":\"mine\"";
            lossy = true;
        }
        text += entry + "}";
        expected.push_back(mod);
    }
    return text + "]";
}

Document makeDocument(Choices& in) {
    Document doc;
    doc.text = "{";
    bool first = true;
    auto key = [&](const std::string& k) {
        if (!first) doc.text += in.byte() & 1 ? ",\n    " : ",";
        first = false;
        doc.text += "\"" + k + "\":";
    };
    if (in.byte() & 1) {
        key("language");
        doc.text += std::to_string(in.below(20));
    }
    bool lossy = false;
    const std::size_t lists = in.below(8) == 0 ? 2 : 1;  // now and then written twice: the last one is read
    for (std::size_t n = 0; n < lists; ++n) {
        key("mods");
        doc.text += makeModsList(in, doc.expected, lossy);
    }
    doc.changedBySave = lossy || lists > 1;
    if (in.byte() & 1) {
        key("other");
        doc.text += "{\"kept\":[1,2,3]}";
    }
    doc.text += "}";
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qk::fuzz::enterGameScratch("settings-repair", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Choices in(data, size);
    const Document doc = makeDocument(in);
    std::error_code ec;
    fs::remove(qk::Config::backupPath(), ec);
    std::ofstream(qk::Config::settingsPath(), std::ios::binary | std::ios::trunc) << doc.text;

    {
        qk::Config config;
        if (config.getMods() != doc.expected) {
            std::fprintf(stderr, "document: %s\nread:", doc.text.c_str());
            for (const auto& mod : config.getMods())
                std::fprintf(stderr, " [%s %d]", mod.name.c_str(), mod.enabled);
            std::fprintf(stderr, "\nexpected:");
            for (const auto& mod : doc.expected)
                std::fprintf(stderr, " [%s %d]", mod.name.c_str(), mod.enabled);
            std::fprintf(stderr, "\n");
            fail("the saved mods were not read as their forms say");
        }
        config.setMods(config.getMods());
    }
    const bool kept = fs::exists(qk::Config::backupPath());
    if (kept != doc.changedBySave)
        fail(kept ? "a file the save kept intact was kept aside"
                  : "a file the save changed was not kept aside");
    if (kept && readAll(qk::Config::backupPath()) != doc.text)
        fail("the kept copy differs from the old file");

    // The repaired file reads back to the same list, every switch a plain true or false, and is not kept
    // aside again.
    fs::remove(qk::Config::backupPath(), ec);
    {
        qk::Config again;
        if (again.getMods() != doc.expected) fail("the repaired file reads back to another list");
        for (const auto& element : again.document().value("mods", nlohmann::json::array()))
            if (!element.at("enabled").is_boolean()) fail("a repaired switch is not true or false");
        again.setMods(again.getMods());
    }
    if (fs::exists(qk::Config::backupPath())) fail("a repaired file was kept aside again");
    return 0;
}
