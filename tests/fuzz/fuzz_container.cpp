// Fuzzes the container reader and the LZMA decoder with damaged setup files
// and streams. The first input byte picks what the rest is:
//   even: the payload of a setup file, placed at byte 300,000 of a sparse
//         file (the marker search window); it is loaded as start-up loads it
//         and every archive file is read, copied and decoded.
//   odd:  one LZMA-alone stream, decoded into memory and into a file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime_data/container.h"
#include "runtime_data/lzma_decoder.h"
#include "runtime_data/runtime_data.h"

namespace {

std::string TempPath(const char* what) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kz_fuzz_container_" + std::to_string(getpid()) + "_" + what;
}

bool WriteAt(const std::string& path, uint64_t offset, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(offset)) == 0;
    size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

bool Continue(uint64_t, uint64_t, uint32_t, int32_t, void*) { return true; }

// Removes the scratch files when the fuzzer exits.
struct CScratchFiles {
    std::string input = TempPath("in");
    std::string output = TempPath("out");
    ~CScratchFiles() {
        unlink(input.c_str());
        unlink(output.c_str());
    }
};

struct CQuiet : ILzmaMessageSink {
    void ShowMessage(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const CScratchFiles scratch;
    const std::string& input = scratch.input;
    const std::string& output = scratch.output;
    const bool stream = data[0] & 1;
    ++data;
    --size;

    if (stream) {
        if (!WriteAt(input, 0, data, size)) return 0;
        CLzmaFileDecoder decoder(input, 1);
        std::vector<uint8_t> bytes;
        decoder.DecodeToMemory(0, false, &Continue, nullptr, bytes);
        decoder.SetStreamLength(size / 2);
        decoder.DecodeToFile(0, output, &Continue, nullptr);
        return 0;
    }

    if (!WriteAt(input, kDataMarkerWindowStart, data, size)) return 0;
    CQuiet quiet;
    CRuntimeDataImage image;
    if (LoadRuntimeDataImage(input, &quiet, image) != nullptr) return 0;
    image.data.BuildConstantsScript();
    image.data.FindArchiveFile(image.data.m_strMainScript);
    size_t files = 0;
    for (const CBootstrapArchiveFileData* file : image.data.m_ArchiveFiles) {
        if (++files > 8) break;
        CArchiveReadOptions options;
        options.callback = &Continue;
        options.statusWindow = 1;
        std::string text;
        ReadArchiveFileText(input, image.archiveBase, file->Location(), options, text);
        if (file->Comp == 0) {
            bool cancelled = false;
            CopyStoredArchiveFile(input, image.archiveBase, file->Location(), output, options, cancelled);
        } else if (file->Offset <= UINT64_MAX - image.archiveBase) {
            CLzmaFileDecoder decoder(input);
            decoder.SetStreamLength(file->Length);
            decoder.DecodeToFile(image.archiveBase + file->Offset, output, &Continue, nullptr);
        }
    }
    return 0;
}
