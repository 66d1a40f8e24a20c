#pragma once
// Writes small zip archives for tests with entry names taken byte for byte, including names no
// well-behaved archiver would write ("Data/../../x", "C:/Data/x").
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace qk::test {

struct ZipEntry {
    std::string name;  // a name ending in '/' is a folder entry
    std::string data;
    std::time_t modified = 0;  // 0: libzip's default (now)
};

inline void makeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    zip_error_t error;
    zip_error_init(&error);
#ifdef _WIN32
    zip_source_t* file = zip_source_win32w_create(path.c_str(), 0, -1, &error);
#else
    zip_source_t* file = zip_source_file_create(path.c_str(), 0, -1, &error);
#endif
    ASSERT_NE(file, nullptr);
    zip_t* archive = zip_open_from_source(file, ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << zip_error_strerror(&error);
    for (const ZipEntry& entry : entries) {
        zip_int64_t index;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The archive keeps its own copy: zip_close reads the data after this loop.
            auto* copy = static_cast<char*>(malloc(entry.data.size() + 1));
            memcpy(copy, entry.data.data(), entry.data.size());
            zip_source_t* source = zip_source_buffer(archive, copy, entry.data.size(), 1);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        if (entry.modified) zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), entry.modified, 0);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
    zip_error_fini(&error);
}

/// Bytes no compressor can shrink, so that unpacking them takes a while.
inline std::string incompressible(std::size_t size) {
    std::string data(size, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return data;
}

}  // namespace qk::test
