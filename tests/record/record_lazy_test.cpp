// A program that links the recordings starts without libzip and the
// libcrypto it brings: they are loaded when the first sigrok session file is
// written. A program of its own, so that no other test has written one first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "record.h"

namespace fs = std::filesystem;

namespace {

std::string mapped_files() {
    std::ifstream maps("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(maps), {});
}

TEST(RecordLibraries, LibzipIsLoadedWithTheFirstSessionFileOnly) {
    std::string maps = mapped_files();
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("/libzip.so"), std::string::npos) << "libzip is loaded before any session file";
    EXPECT_EQ(maps.find("/libcrypto.so"), std::string::npos) << "libcrypto is loaded before any session file";

    const fs::path dir = fs::temp_directory_path() / ("kxrecord-lazy-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::vector<kxrecord::Entry> entries = {{1, 0.0, 0x7B, 1, 2, 3}, {2, 0.25, 0x7D, 4, 5, 6}};
    std::string error;
    // A text record needs no zip: still nothing loaded.
    ASSERT_TRUE(kxrecord::write_file((dir / "a.csv").string(), kxrecord::Format::csv, entries, error)) << error;
    EXPECT_EQ(mapped_files().find("/libzip.so"), std::string::npos);

    ASSERT_TRUE(kxrecord::write_file((dir / "a.sr").string(), kxrecord::Format::sr, entries, error)) << error;
    std::ifstream file(dir / "a.sr", std::ios::binary);
    std::string head(4, '\0');
    file.read(head.data(), 4);
    EXPECT_EQ(head, std::string("PK\x03\x04", 4)) << "not a zip archive";
    EXPECT_NE(mapped_files().find("/libzip.so"), std::string::npos);
    // The second file reuses the loaded library.
    ASSERT_TRUE(kxrecord::write_file((dir / "b.sr").string(), kxrecord::Format::sr, entries, error)) << error;
    fs::remove_all(dir);
}

}  // namespace
