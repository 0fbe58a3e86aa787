/*
 * Turns a memory buffer, or the first inputSize bytes of a file, into one complete LZMA-alone
 * stream. SetUp configures the SDK encoder and builds the 13-byte header, which is written before
 * any coded data. The adapter structs wrap the SDK's C callback interfaces around the caller's
 * buffer, vector or files. They record failures in flags that the callers check after
 * LzmaEnc_Encode returns, because the SDK itself reports only a result code. CEncoderHandle owns
 * the SDK encoder, so every early return destroys it.
 */
#include "runtime_data/lzma_encoder.h"

#include <cstdlib>
#include <cstring>

#include "LzmaEnc.h"
#include "runtime_data/file_access.h"

namespace {

// A zero-size request yields null instead of whatever malloc(0) gives, so such requests behave the
// same on every C library.
void* SzAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void SzFree(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {SzAlloc, SzFree};

// Owns one SDK encoder; Get() is null when creation failed, and both encode functions check that
// before calling SetUp.
class CEncoderHandle {
public:
    CEncoderHandle() : m_handle(LzmaEnc_Create(&g_alloc)) {}
    ~CEncoderHandle() {
        if (m_handle) LzmaEnc_Destroy(m_handle, &g_alloc, &g_alloc);
    }
    CEncoderHandle(const CEncoderHandle&) = delete;
    CEncoderHandle& operator=(const CEncoderHandle&) = delete;
    CLzmaEncHandle Get() const { return m_handle; }

private:
    CLzmaEncHandle m_handle;
};

// The SDK's stream interfaces are C structs with the function pointer first;
// each adapter below starts with that struct so the SDK can call back.
struct CInAdapter {
    ISeqInStream base;
    const uint8_t* data = nullptr;  // memory input
    size_t size = 0;
    size_t pos = 0;
    CKZInputFile* file = nullptr;  // file input
    // Bytes of the file still to hand to the encoder; Read never gives out more, so a file longer
    // than inputSize is encoded only up to inputSize.
    uint64_t left = 0;
    bool failed = false;

    // File mode when file is set, memory mode otherwise; answering *size = 0 with SZ_OK is how the
    // end of input is reported to the SDK.
    static SRes Read(void* p, void* buf, size_t* size) {
        CInAdapter* self = static_cast<CInAdapter*>(p);
        if (self->file) {
            size_t want = *size;
            // With left = 10 and a request of 32768, want becomes 10; on the next call left is 0,
            // no read is made and *size comes back 0, which ends the input.
            if (want > self->left) want = static_cast<size_t>(self->left);
            const size_t got = want ? self->file->Read(buf, want) : 0;
            self->left -= got;
            if (got < want) self->failed = true;  // the file got shorter while we read it
            *size = got;
            // failed stays set, so once a short read has happened every later call also reports
            // SZ_ERROR_READ.
            return self->failed ? SZ_ERROR_READ : SZ_OK;
        }
        // n is 0 once pos reaches size, which ends the input.
        size_t n = self->size - self->pos;
        if (n > *size) n = *size;
        std::memcpy(buf, self->data + self->pos, n);
        self->pos += n;
        *size = n;
        return SZ_OK;
    }
};

struct COutAdapter {
    ISeqOutStream base;
    std::vector<uint8_t>* bytes = nullptr;  // memory output
    CKZOutputFile* file = nullptr;          // file output
    uint64_t written = 0;
    bool failed = false;

    // Returning fewer bytes than size (here 0) is how a failed write is reported to the SDK;
    // failed stays set, so later writes are refused at once.
    static size_t Write(void* p, const void* buf, size_t size) {
        COutAdapter* self = static_cast<COutAdapter*>(p);
        if (self->failed) return 0;
        if (self->bytes) {
            try {
                const uint8_t* b = static_cast<const uint8_t*>(buf);
                // In memory mode the vector already holds the header, so the coded bytes follow
                // it; an allocation failure is caught here so no exception passes through the
                // SDK's C code.
                self->bytes->insert(self->bytes->end(), b, b + size);
            } catch (const std::exception&) {
                self->failed = true;
                return 0;
            }
        } else if (!self->file->Write(buf, size)) {
            self->failed = true;
            return 0;
        }
        // Counts coded bytes only; LzmaEncodeFile adds the 13 header bytes itself.
        self->written += size;
        return size;
    }
};

struct CProgressAdapter {
    ICompressProgress base;
    LzmaEncodeProgress progress = nullptr;
    void* context = nullptr;
    bool stopped = false;

    // A false answer sets stopped and returns SZ_ERROR_PROGRESS, which ends LzmaEnc_Encode; with
    // no callback the encoding always continues.
    static SRes Progress(void* p, UInt64 inSize, UInt64 outSize) {
        CProgressAdapter* self = static_cast<CProgressAdapter*>(p);
        if (self->progress && !self->progress(inSize, outSize, self->context)) {
            self->stopped = true;
            return SZ_ERROR_PROGRESS;
        }
        return SZ_OK;
    }
};

// Header layout: 5 property bytes, then 8 size bytes, lowest byte first; inputSize 0x1234 gives 34
// 12 00 00 00 00 00 00. Without storeSize, an end mark is written and the size bytes are all FF.
bool SetUp(CLzmaEncHandle enc, uint64_t inputSize, const CLzmaEncodeOptions& options, uint8_t header[13]) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = options.level;
    props.dictSize = FitLzmaDictionarySize(inputSize, options.maxDictionarySize);
    props.writeEndMark = options.storeSize ? 0 : 1;
    props.numThreads = 1;
    if (LzmaEnc_SetProps(enc, &props) != SZ_OK) return false;
    SizeT propsSize = 5;
    // The header layout assumes exactly 5 property bytes, so any other count fails the setup.
    if (LzmaEnc_WriteProperties(enc, header, &propsSize) != SZ_OK || propsSize != 5) return false;
    for (int i = 0; i < 8; ++i)
        header[5 + i] = options.storeSize ? static_cast<uint8_t>(inputSize >> (8 * i)) : 0xFF;
    return true;
}

}  // namespace

// Tries 4 KiB, 6 KiB, 8 KiB, 12 KiB, 16 KiB and so on (2<<i, then 3<<i) and returns the first that
// holds the input. Once a candidate reaches the limit, the limit itself is returned. For example,
// input 5000 with limit 16 MiB gives 6144, input 0 gives 4096, and input 20 MiB gives 16 MiB.
uint32_t FitLzmaDictionarySize(uint64_t inputSize, uint32_t maxDictionarySize) {
    // The limit is raised to 4096, so no result is ever below 4 KiB.
    if (maxDictionarySize < (1u << 12)) maxDictionarySize = 1u << 12;
    for (unsigned i = 11; i <= 30; ++i) {
        const uint64_t two = uint64_t(2) << i;
        const uint64_t three = uint64_t(3) << i;
        if (two >= maxDictionarySize) break;
        if (inputSize <= two) return static_cast<uint32_t>(two);
        if (three >= maxDictionarySize) break;
        if (inputSize <= three) return static_cast<uint32_t>(three);
    }
    return maxDictionarySize;
}

bool LzmaEncodeBuffer(const uint8_t* data, size_t size, const CLzmaEncodeOptions& options,
                      std::vector<uint8_t>& stream) {
    // Cleared first so earlier content never mixes in; after a failure during encoding the vector
    // may hold a partial stream, and only the return value tells.
    stream.clear();
    CEncoderHandle enc;
    if (!enc.Get()) return false;
    uint8_t header[13];
    if (!SetUp(enc.Get(), size, options, header)) return false;
    try {
        // Only a size hint; Write grows the vector further as needed.
        stream.reserve(size / 2 + 64);
        stream.assign(header, header + 13);
    } catch (const std::exception&) {
        return false;
    }
    CInAdapter in;
    in.base.Read = &CInAdapter::Read;
    in.data = data;
    in.size = size;
    COutAdapter out;
    out.base.Write = &COutAdapter::Write;
    out.bytes = &stream;
    // No progress interface is passed, so buffer encoding cannot be stopped; success needs both
    // SZ_OK and no failed append.
    const SRes res = LzmaEnc_Encode(enc.Get(), &out.base, &in.base, nullptr, &g_alloc, &g_alloc);
    return res == SZ_OK && !out.failed;
}

LzmaEncodeResult LzmaEncodeFile(const std::string& inputPath, uint64_t inputSize, const std::string& outputPath,
                                const CLzmaEncodeOptions& options, LzmaEncodeProgress progress, void* context,
                                uint64_t& streamSize) {
    // Stays 0 unless the function returns Ok.
    streamSize = 0;
    CKZInputFile inFile;
    if (!inFile.Open(inputPath, KZShareMode::DenyWrite)) return LzmaEncodeResult::InputError;
    CKZOutputFile outFile;
    if (!outFile.Create(outputPath)) return LzmaEncodeResult::OutputError;
    CEncoderHandle enc;
    if (!enc.Get()) return LzmaEncodeResult::EncoderError;
    uint8_t header[13];
    if (!SetUp(enc.Get(), inputSize, options, header)) return LzmaEncodeResult::EncoderError;
    // The header must be in the file before the coded data that LzmaEnc_Encode writes after it.
    if (!outFile.Write(header, sizeof(header))) return LzmaEncodeResult::OutputError;

    CInAdapter in;
    in.base.Read = &CInAdapter::Read;
    in.file = &inFile;
    in.left = inputSize;
    COutAdapter out;
    out.base.Write = &COutAdapter::Write;
    out.file = &outFile;
    CProgressAdapter prog;
    prog.base.Progress = &CProgressAdapter::Progress;
    prog.progress = progress;
    prog.context = context;
    const SRes res = LzmaEnc_Encode(enc.Get(), &out.base, &in.base, &prog.base, &g_alloc, &g_alloc);
    // Checked in this order because a stop or an adapter failure also makes res fail; left != 0
    // catches a file that ended before inputSize bytes.
    if (prog.stopped) return LzmaEncodeResult::Stopped;
    if (in.failed || in.left != 0) return LzmaEncodeResult::InputError;
    if (out.failed) return LzmaEncodeResult::OutputError;
    if (res != SZ_OK) return LzmaEncodeResult::EncoderError;
    if (!outFile.Close()) return LzmaEncodeResult::OutputError;
    // For example, 13 header bytes plus 1000 coded bytes gives a streamSize of 1013.
    streamSize = sizeof(header) + out.written;
    return LzmaEncodeResult::Ok;
}
