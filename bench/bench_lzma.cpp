// LZMA and archive benchmarks, each measured against a named peer in the
// same run on the same bytes:
//   - decoding one LZMA-alone stream to a file: CLzmaFileDecoder against
//     `xz --format=lzma -dc` (liblzma); goal ratio >= 1.0
//   - extracting a stored archive file: CopyStoredArchiveFile against `cp`
//   - peak memory of decoding: goal dictionary + under 2 MiB
//   - compressing as the builder does (one stream, and four files in
//     parallel) against `xz --format=lzma -9`; goal ratio >= 1.0 in parallel
// The data is about 100 MB of mixed binary (KZ_BENCH_MB overrides the size).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime_data/container.h"
#include "runtime_data/lzma_decoder.h"
#include "runtime_data/lzma_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs a shell command and returns its wall time, or -1 when it failed.
double TimeCommand(const std::string& command) {
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double t = Seconds(start);
    return rc == 0 ? t : -1;
}

// Deterministic mixed binary data: machine-code-like noise, text, records
// with counters, zero runs and repeats of earlier data.
void MakeData(const std::string& path, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    static const char* const kText[] = {"Installing the product files... ", "C:\\Program Files\\Example\\bin\\",
                                        "<Component Id=\"Main\" Guid=\"", "HKEY_LOCAL_MACHINE\\SOFTWARE\\",
                                        "The operation completed successfully.\r\n"};
    uint32_t counter = 0;
    while (out.size() < size) {
        const uint64_t r = next();
        const size_t room = size - out.size();
        switch (r % 6) {
        case 0: {  // noise
            const size_t n = std::min<size_t>(room, 64 + (r >> 8) % 4096);
            for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(next() >> 24));
            break;
        }
        case 1: {  // text
            const size_t n = 1 + (r >> 8) % 20;
            for (size_t k = 0; k < n && out.size() < size; ++k)
                for (const char* t = kText[(r >> (16 + k)) % 5]; *t && out.size() < size; ++t) out.push_back(uint8_t(*t));
            break;
        }
        case 2: {  // records
            const size_t n = (r >> 8) % 200;
            for (size_t k = 0; k < n && out.size() + 16 <= size; ++k) {
                ++counter;
                for (int b = 0; b < 4; ++b) out.push_back(uint8_t(counter >> (8 * b)));
                for (int b = 0; b < 4; ++b) out.push_back(uint8_t((counter * 40) >> (8 * b)));
                for (int b = 0; b < 8; ++b) out.push_back(uint8_t(b == 0 ? (r >> 40) & 7 : 0));
            }
            break;
        }
        case 3: {  // zeros
            const size_t n = std::min<size_t>(room, (r >> 8) % 2048);
            out.insert(out.end(), n, 0);
            break;
        }
        default: {  // repeat of earlier data
            if (out.size() < 1024) break;
            const size_t distance = 1 + (r >> 8) % std::min<size_t>(out.size() - 1, 8u << 20);
            const size_t n = std::min<size_t>(room, 16 + (r >> 40) % 3000);
            const size_t from = out.size() - distance;
            for (size_t i = 0; i < n; ++i) out.push_back(out[from + i % distance]);
            break;
        }
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

bool SameFiles(const std::string& a, const std::string& b) {
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

uint64_t FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

// Resident set figures of this process from /proc, in KiB.
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len + 1);
    return -1;
}

// Run in a fresh process (the bench calls itself with --peak): decodes the
// stream and prints the resident size before and at its peak, in KiB.
int MeasurePeak(const char* stream, const char* output) {
    const long before = StatusKb("VmRSS");
    CLzmaFileDecoder decoder(stream);
    if (!decoder.DecodeToFile(0, output, nullptr, nullptr)) return 1;
    std::printf("%ld %ld %zu\n", before, StatusKb("VmHWM"), decoder.DictionaryBytesAllocated());
    return 0;
}

double Best(int runs, const std::function<double()>& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double t = f();
        if (t < 0) return -1;
        best = std::min(best, t);
    }
    return best;
}

void Ratio(const char* what, const char* peer, double ours, double theirs, const char* goal) {
    if (ours <= 0 || theirs <= 0) {
        std::printf("%-46s  n/a (a run failed)\n", what);
        return;
    }
    std::printf("%-46s  ours %7.2f s  %-26s %7.2f s  ratio %5.2f  (goal %s)\n", what, ours, peer, theirs,
                theirs / ours, goal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return MeasurePeak(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--make-data") == 0) {  // for bench_lzma_wine.sh
        MakeData(argv[2], size_t(std::max(1, std::atoi(argv[3]))) << 20);
        return 0;
    }
    const char* mbEnv = std::getenv("KZ_BENCH_MB");
    const size_t mb = mbEnv ? std::max(1, std::atoi(mbEnv)) : 100;
    const size_t size = mb << 20;
    char dirTemplate[] = "/tmp/kz_bench_lzma_XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string data = dir + "/data.bin";
    const std::string stream = dir + "/data.lzma";
    const std::string ours = dir + "/ours.out";
    const std::string theirs = dir + "/xz.out";
    if (std::system("command -v xz >/dev/null") != 0) {
        std::printf("bench_lzma: xz is not installed; nothing to compare against\n");
        return 1;
    }

    std::printf("bench_lzma: %zu MiB of mixed binary data in %s\n", mb, dir.c_str());
    MakeData(data, size);

    // Compression as the builder does it (level 7, dictionary fitted up to 16 MiB).
    uint64_t streamSize = 0;
    const auto encStart = Clock::now();
    const LzmaEncodeResult encoded = LzmaEncodeFile(data, size, stream, CLzmaEncodeOptions(), nullptr, nullptr, streamSize);
    const double encodeOne = encoded == LzmaEncodeResult::Ok ? Seconds(encStart) : -1;

    // Four quarters compressed at once, as the builder does with independent files.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    double encodeParallel = -1;
    {
        const std::string split = "cd '" + dir + "' && split -n 4 -d data.bin part";
        if (std::system(split.c_str()) == 0) {
            const auto start = Clock::now();
            std::vector<std::thread> threads;
            std::vector<int> ok(4, 0);
            for (int i = 0; i < 4; ++i)
                threads.emplace_back([&, i]() {
                    const std::string part = dir + "/part0" + std::to_string(i);
                    uint64_t n = 0;
                    ok[i] = LzmaEncodeFile(part, FileSize(part), part + ".lzma", CLzmaEncodeOptions(), nullptr, nullptr,
                                           n) == LzmaEncodeResult::Ok;
                });
            for (auto& t : threads) t.join();
            if (std::count(ok.begin(), ok.end(), 1) == 4) encodeParallel = Seconds(start);
        }
    }
    const double xz9 = TimeCommand("xz --format=lzma -9 -T1 -c '" + data + "' > '" + dir + "/xz9.lzma'");
    std::printf("compressed: ours %.1f%% of the input, xz -9 %.1f%%\n", 100.0 * streamSize / size,
                100.0 * FileSize(dir + "/xz9.lzma") / size);
    Ratio("compress one file (vs xz -9)", "xz --format=lzma -9", encodeOne, xz9, ">= 1.0 in parallel");
    char label[96];
    std::snprintf(label, sizeof(label), "compress 4 files in parallel (%u cores)", cores);
    Ratio(label, "xz --format=lzma -9", encodeParallel, xz9, ">= 1.0");

    // Decoding the same stream to a file.
    const double decodeOurs = Best(2, [&]() {
        CLzmaFileDecoder decoder(stream);
        const auto start = Clock::now();
        return decoder.DecodeToFile(0, ours, nullptr, nullptr) ? Seconds(start) : -1.0;
    });
    const double decodeXz =
        Best(2, [&]() { return TimeCommand("xz --format=lzma -dc '" + stream + "' > '" + theirs + "'"); });
    const bool decodedOk = SameFiles(ours, data) && SameFiles(theirs, data);
    Ratio(decodedOk ? "decode to file (vs liblzma)" : "decode to file (OUTPUT DIFFERS!)", "xz --format=lzma -dc",
          decodeOurs, decodeXz, ">= 1.0");
    if (decodeOurs > 0) std::printf("  our decoder: %.1f MB/s\n", size / 1e6 / decodeOurs);

    // Stored extraction against cp of the same bytes.
    const double storedOurs = Best(3, [&]() {
        bool cancelled = false;
        CArchiveFileLocation location{0, 0, size};
        const auto start = Clock::now();
        return CopyStoredArchiveFile(data, 0, location, ours, CArchiveReadOptions(), cancelled) == 0 ? Seconds(start)
                                                                                                   : -1.0;
    });
    const double storedCp = Best(3, [&]() { return TimeCommand("cp '" + data + "' '" + theirs + "'"); });
    Ratio(SameFiles(ours, data) ? "extract stored file (vs cp)" : "extract stored file (OUTPUT DIFFERS!)", "cp",
          storedOurs, storedCp, ">= 1.0");

    // Peak memory of decoding, above what a fresh process held before.
    {
        long before = -1, peak = -1;
        size_t dictionaryBytes = 0;
        const std::string command = "'/proc/" + std::to_string(getpid()) + "/exe' --peak '" + stream + "' '" + ours + "'";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            if (std::fscanf(pipe, "%ld %ld %zu", &before, &peak, &dictionaryBytes) != 3) before = -1;
            pclose(pipe);
        }
        if (before >= 0 && peak >= before) {
            const double extra = (peak - before) / 1024.0;
            const double dictionary = dictionaryBytes / 1048576.0;
            std::printf("%-46s  %.2f MiB = dictionary %.2f MiB + %.2f MiB  (goal: dictionary + under 2 MiB)\n",
                        "decode peak memory", extra, dictionary, extra - dictionary);
        } else {
            std::printf("%-46s  n/a (the measuring run failed)\n", "decode peak memory");
        }
    }

    std::system(("rm -rf '" + dir + "'").c_str());
    return decodedOk ? 0 : 1;
}
