// Helpers shared by the container and LZMA tests: scratch files and
// deterministic test data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace kztest {

// A scratch directory removed with everything in it when the test ends.
class CScratchDir {
public:
    // Tries up to 1000 folder names under the system temp folder, each built from a random number
    // and the attempt count, and keeps the first one that create_directory makes; create_directory
    // reports false for a name already taken, so that name is skipped. If every attempt fails,
    // m_path holds the last name tried and no folder was made.
    CScratchDir() {
        const auto base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            m_path = base / ("kz_container_test_" + std::to_string(random()) + "_" + std::to_string(attempt));
            std::error_code ec;
            if (std::filesystem::create_directory(m_path, ec)) return;
        }
    }
    // The error_code overload of remove_all is used so that a failed removal is ignored instead of
    // thrown from the destructor.
    ~CScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // Copying is deleted so that only one object removes the folder.
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    // Only builds the path inside the folder; the file is not created.
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Creates or truncates the file; a failure to open or write is not reported.
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be checked counts as absent instead of
    // throwing.
    return std::filesystem::exists(path, ec);
}

// Deterministic mixed data: text-like runs, repeats and noise, so that the
// encoder emits literals, matches and repeated matches.
inline std::vector<uint8_t> MixedData(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> out;
    out.reserve(size);
    // The seed is mixed into the xorshift state, so the same seed and size always give the same
    // bytes.
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    static const char* const kWords[] = {"setup ", "runtime ", "archive ", "marker ", "\r\n", "0123456789 "};
    while (out.size() < size) {
        const uint32_t r = next();
        // The low two bits of each draw choose the kind of chunk, and the bits from 8 upward
        // choose its word, length or distance, so one draw steers both.
        switch (r % 4) {
        case 0:
            for (const char* w = kWords[(r >> 8) % 6]; *w && out.size() < size; ++w) out.push_back(uint8_t(*w));
            break;
        case 1:
            for (uint32_t i = 0; i < 1 + (r >> 8) % 40 && out.size() < size; ++i) out.push_back(uint8_t(next()));
            break;
        case 2:
            if (out.size() > 64) {
                // Example: with 100 bytes written, the distance is (r >> 8) % 99, so from lies
                // between 1 and 99; copying from from + i lets the copy run into the bytes it is
                // appending, as an overlapping match does.
                const size_t from = out.size() - 1 - (r >> 8) % std::min<size_t>(out.size() - 1, 4096);
                for (size_t i = 0; i < 3 + (r >> 20) % 60 && out.size() < size; ++i) out.push_back(out[from + i]);
            }
            break;
        default:
            // A run of 0 to 99 zero bytes.
            for (uint32_t i = 0; i < (r >> 8) % 100 && out.size() < size; ++i) out.push_back(0);
            break;
        }
    }
    return out;
}

}  // namespace kztest
