#include "runtime_data/lzma_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LzmaDec.h"
#include "runtime_data/file_access.h"

const char* const kTextFailedToExtractCompressedFile = "Failed to extract compressed file.";

const char* LzmaStatusMessageId(uint32_t status) {
    switch (status) {
    case KZ_LZMA_DECODING: return "ERR_LZMA_DECODING";
    case KZ_LZMA_OPEN_COMPRESSED_FILE: return "ERR_LZMA_OPEN_COMPRESSED_FILE";
    case KZ_LZMA_OPEN_OUTPUT_FILE: return "ERR_LZMA_OPEN_OUTPUT_FILE";
    case KZ_LZMA_READ_PROPERTIES: return "ERR_LZMA_READ_PROPERTIES";
    case KZ_LZMA_READ_UNCOMPRESSED_SIZE: return "ERR_LZMA_READ_UNCOMPRESSED_SIZE";
    case KZ_LZMA_READ_DECODE_PROPERTIES: return "ERR_LZMA_READ_DECODE_PROPERTIES";
    case KZ_LZMA_ALLOCATE_MEMORY: return "ERR_LZMA_ALLOCATE_MEMORY";
    case KZ_LZMA_ALLOCATE_DICTIONARY: return "ERR_LZMA_ALLOCATE_DICTIONARY";
    case KZ_LZMA_OUT_SIZE_ERROR: return "ERR_LZMA_OUT_SIZE_ERROR";
    default: return "";
    }
}

const char* LzmaStatusFixedText(uint32_t status) {
    switch (status) {
    case KZ_LZMA_DECODING: return "Failed to decompress file to memory.";
    case KZ_LZMA_OPEN_COMPRESSED_FILE: return "Failed to open compressed file.";
    case KZ_LZMA_OPEN_OUTPUT_FILE: return "Failed to open output file.";
    case KZ_LZMA_READ_PROPERTIES: return "Failed to read LZMA properties.";
    case KZ_LZMA_READ_UNCOMPRESSED_SIZE: return "Failed to read uncompressed size.";
    case KZ_LZMA_READ_DECODE_PROPERTIES: return "Failed to read decode properties.";
    case KZ_LZMA_ALLOCATE_MEMORY: return "Failed to allocate memory block.";
    case KZ_LZMA_ALLOCATE_DICTIONARY: return "Failed to allocate dictionary block.";
    case KZ_LZMA_OUT_SIZE_ERROR: return "Out size cannot be 0.";
    default: return "";
    }
}

bool ParseLzmaStreamHeader(const uint8_t* data, size_t size, CLzmaStreamHeader& header) {
    if (size < LZMA_PROPS_SIZE + 8) return false;
    header.properties = data[0];
    header.dictionarySize = static_cast<uint32_t>(data[1]) | (static_cast<uint32_t>(data[2]) << 8) |
                            (static_cast<uint32_t>(data[3]) << 16) | (static_cast<uint32_t>(data[4]) << 24);
    uint64_t value = 0;
    bool allFF = true;
    for (int i = 0; i < 8; ++i) {
        value |= static_cast<uint64_t>(data[5 + i]) << (8 * i);
        if (data[5 + i] != 0xFF) allFF = false;
    }
    header.uncompressedSize = value;
    header.sizeUnknown = allFF;
    return true;
}

namespace {

void* SzAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void SzFree(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {SzAlloc, SzFree};

// Owns the decoder state: the probability table (freed through the SDK) and
// the dictionary buffer (ours, so that it can grow).
class CDecoderState {
public:
    CDecoderState() { LzmaDec_Construct(&dec); }
    ~CDecoderState() {
        LzmaDec_FreeProbs(&dec, &g_alloc);
        std::free(dictionary);
    }
    CDecoderState(const CDecoderState&) = delete;
    CDecoderState& operator=(const CDecoderState&) = delete;

    // Sets the buffer to newSize bytes, keeping its contents. Only used while
    // the dictionary has never wrapped, so the positions stay valid.
    bool ResizeDictionary(size_t newSize) {
        void* p = std::realloc(dictionary, newSize);
        if (!p) return false;
        dictionary = static_cast<uint8_t*>(p);
        dec.dic = dictionary;
        dec.dicBufSize = newSize;
        return true;
    }

    CLzmaDec dec;
    uint8_t* dictionary = nullptr;
};

// The first dictionary allocation; it doubles up to the full size as output
// is produced, so a header that claims a huge dictionary (or a huge output)
// costs memory only once the data has really produced that much.
const size_t kInitialDictionary = size_t(1) << 20;

}  // namespace

// Where decoded bytes go.
class CLzmaFileDecoder::COutput {
public:
    virtual ~COutput() = default;
    // Called once the input is open and before the header is read.
    virtual bool Open() { return true; }
    // Called with the uncompressed size once it is known (UINT64_MAX when the
    // stream does not tell) and the number of stream bytes the input holds.
    virtual void Expect(uint64_t /*size*/, uint64_t /*inputAvailable*/) {}
    virtual bool Put(const uint8_t* data, size_t size) = 0;
    virtual bool Finish() { return true; }
};

class CLzmaFileDecoder::CMemoryOutput : public COutput {
public:
    CMemoryOutput(std::vector<uint8_t>& bytes, uint64_t limit) : m_bytes(bytes), m_limit(limit) {}

    void Expect(uint64_t size, uint64_t inputAvailable) override {
        m_expected = size;
        m_inputAvailable = inputAvailable;
    }

    bool Put(const uint8_t* data, size_t size) override {
        if (m_bytes.size() + uint64_t(size) > m_limit) return false;
        try {
            const size_t need = m_bytes.size() + size;
            if (need > m_bytes.capacity()) m_bytes.reserve(NextCapacity(need));
            m_bytes.insert(m_bytes.end(), data, data + size);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    // The buffer is sized to the uncompressed size, but no more at once than
    // the remaining input could plausibly produce: a header claiming gigabytes
    // for a few bytes of data must not allocate them up front.
    size_t NextCapacity(size_t need) const {
        uint64_t cap = std::max<uint64_t>(need, m_bytes.capacity() * uint64_t(2));
        if (m_bytes.capacity() == 0) {
            const uint64_t input = std::min<uint64_t>(m_inputAvailable, uint64_t(1) << 40);
            const uint64_t plausible = std::max<uint64_t>(uint64_t(1) << 20, input * 8);
            cap = std::max<uint64_t>(need, plausible);
        }
        if (m_expected != UINT64_MAX && m_expected >= need && m_expected < cap) cap = m_expected;
        if (cap > m_limit) cap = std::max<uint64_t>(need, m_limit);
        const uint64_t maxSize = m_bytes.max_size();
        if (cap > maxSize) cap = std::max<uint64_t>(need, maxSize);
        return static_cast<size_t>(cap);
    }

    std::vector<uint8_t>& m_bytes;
    uint64_t m_limit;
    uint64_t m_inputAvailable = 0;
    uint64_t m_expected = UINT64_MAX;
};

class CLzmaFileDecoder::CFileOutput : public COutput {
public:
    explicit CFileOutput(const std::string& path) : m_path(path) {}
    bool Open() override { return m_file.Create(m_path); }
    bool Put(const uint8_t* data, size_t size) override { return m_file.Write(data, size); }
    bool Finish() override { return m_file.Close(); }

private:
    std::string m_path;
    CKZOutputFile m_file;
};

CLzmaFileDecoder::CLzmaFileDecoder(const std::string& inputPath, uintptr_t statusWindow,
                                   ILzmaMessageSink* messages)
    : m_inputPath(inputPath), m_statusWindow(statusWindow), m_messages(messages) {}

CLzmaFileDecoder::~CLzmaFileDecoder() = default;

bool CLzmaFileDecoder::DecompressToText(uint64_t offset, std::string& text) {
    text.clear();
    std::vector<uint8_t> bytes;
    if (!DecodeToMemory(offset, true, nullptr, nullptr, bytes)) {
        if (m_messages) m_messages->ShowMessage(kTextFailedToExtractCompressedFile);
        return false;
    }
    // The document is a NUL-terminated text: it ends at its first NUL byte.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    text.assign(bytes.begin(), end);
    return true;
}

bool CLzmaFileDecoder::DecodeToMemory(uint64_t offset, bool showMessages, LzmaProgressCallback callback,
                                      void* context, std::vector<uint8_t>& bytes) {
    bytes.clear();
    CMemoryOutput output(bytes, m_memoryLimit);
    const bool ok = Decode(offset, output, callback, context, m_statusWindow != 0, true);
    if (!ok && showMessages && m_messages) m_messages->ShowMessage(LzmaStatusFixedText(m_status));
    return ok;
}

bool CLzmaFileDecoder::DecodeToFile(uint64_t offset, const std::string& outputPath,
                                    LzmaProgressCallback callback, void* context) {
    CFileOutput output(outputPath);
    return Decode(offset, output, callback, context, true, false);
}

namespace {

// Reads the stream's bytes through the 32,768-byte input buffer, never past
// the stream's own length.
class CStreamInput {
public:
    CStreamInput(CKZInputFile& file, uint64_t length) : m_file(file), m_left(length) {}

    // Reads exactly count bytes (fewer only at the end of the stream).
    size_t ReadExact(uint8_t* out, size_t count) {
        size_t done = 0;
        while (done < count) {
            if (m_pos == m_size && !Refill()) break;
            const size_t n = std::min(count - done, m_size - m_pos);
            std::memcpy(out + done, m_buffer + m_pos, n);
            m_pos += n;
            done += n;
        }
        return done;
    }

    bool Refill() {
        m_pos = m_size = 0;
        if (m_eof || m_left == 0) {
            m_eof = true;
            return false;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(m_buffer), m_left));
        m_size = m_file.Read(m_buffer, want);
        m_left -= m_size;
        if (m_size == 0) m_eof = true;
        return m_size != 0;
    }

    const uint8_t* Data() const { return m_buffer + m_pos; }
    size_t Available() const { return m_size - m_pos; }
    void Consume(size_t n) { m_pos += n; }
    bool AtEnd() const { return m_eof; }

private:
    CKZInputFile& m_file;
    uint64_t m_left;
    uint8_t m_buffer[CLzmaFileDecoder::kInputBufferSize];
    size_t m_pos = 0;
    size_t m_size = 0;
    bool m_eof = false;
};

}  // namespace

bool CLzmaFileDecoder::Decode(uint64_t offset, COutput& output, LzmaProgressCallback callback,
                              void* context, bool progressCalls, bool forMemory) {
    m_status = KZ_LZMA_PROGRESS;
    m_detail = 0;
    m_cancelled = false;
    m_lc = m_lp = m_pb = 0;
    m_dictionarySize = 0;
    m_uncompressedSize = 0;
    m_sizeUnknown = false;
    m_dictionaryAllocated = 0;

    uint64_t done = 0;
    uint64_t total = 0;
    auto fail = [&](uint32_t status, int32_t detail) {
        m_status = status;
        m_detail = detail;
        if (callback) callback(done, total, status, detail, context);
        return false;
    };

    if (callback && !callback(0, 0, KZ_LZMA_PROGRESS, 0, context)) {
        m_cancelled = true;
        return true;
    }

    CKZInputFile file;
    if (!file.Open(m_inputPath, KZShareMode::DenyWrite) || !file.Seek(offset))
        return fail(KZ_LZMA_OPEN_COMPRESSED_FILE, 0);
    if (!output.Open()) return fail(KZ_LZMA_OPEN_OUTPUT_FILE, 0);

    auto input = std::unique_ptr<CStreamInput>(new (std::nothrow) CStreamInput(file, m_streamLength));
    if (!input) return fail(KZ_LZMA_ALLOCATE_MEMORY, 0);

    uint8_t props[LZMA_PROPS_SIZE];
    if (input->ReadExact(props, LZMA_PROPS_SIZE) != LZMA_PROPS_SIZE) return fail(KZ_LZMA_READ_PROPERTIES, 0);

    // The size is assembled from its lowest byte up; eight FF bytes mean
    // that the stream does not tell its size and ends with an end mark.
    uint64_t size = 0;
    bool allFF = true;
    for (int i = 0; i < 8; ++i) {
        uint8_t b;
        if (input->ReadExact(&b, 1) != 1) return fail(KZ_LZMA_READ_UNCOMPRESSED_SIZE, 0);
        size |= static_cast<uint64_t>(b) << (8 * i);
        if (b != 0xFF) allFF = false;
    }
    m_uncompressedSize = size;
    m_sizeUnknown = allFF;
    total = allFF ? UINT64_MAX : size;
    if (forMemory && static_cast<uint32_t>(size) == 0) return fail(KZ_LZMA_OUT_SIZE_ERROR, 0);
    if (forMemory && !allFF && size > m_memoryLimit) return fail(KZ_LZMA_ALLOCATE_MEMORY, 0);
    const uint64_t fileSize = file.Size();
    uint64_t inputAvailable = m_streamLength;
    if (fileSize != UINT64_MAX)
        inputAvailable = std::min<uint64_t>(inputAvailable, fileSize > offset ? fileSize - offset : 0);
    output.Expect(total, inputAvailable);

    CLzmaProps decoded;
    if (LzmaProps_Decode(&decoded, props, LZMA_PROPS_SIZE) != SZ_OK)
        return fail(KZ_LZMA_READ_DECODE_PROPERTIES, 0);
    m_lc = decoded.lc;
    m_lp = decoded.lp;
    m_pb = decoded.pb;
    m_dictionarySize = decoded.dicSize;

    CDecoderState state;
    if (LzmaDec_AllocateProbs(&state.dec, props, LZMA_PROPS_SIZE, &g_alloc) != SZ_OK)
        return fail(KZ_LZMA_ALLOCATE_MEMORY, 0);

    // The dictionary never needs to be larger than the whole output. Its full
    // size is reached by growing; it wraps around only once it has it.
    uint64_t fullDictionary = decoded.dicSize;
    if (!allFF && size < fullDictionary) fullDictionary = std::max<uint64_t>(size, 1);
    if (fullDictionary > SIZE_MAX) return fail(KZ_LZMA_ALLOCATE_DICTIONARY, 0);
    const size_t dictionaryTarget = static_cast<size_t>(fullDictionary);
    if (!state.ResizeDictionary(std::min(dictionaryTarget, kInitialDictionary)))
        return fail(KZ_LZMA_ALLOCATE_DICTIONARY, 0);
    m_dictionaryAllocated = state.dec.dicBufSize;
    LzmaDec_Init(&state.dec);

    if (callback && !callback(0, total, KZ_LZMA_PROGRESS, 0, context)) {
        m_cancelled = true;
        output.Finish();
        return true;
    }

    bool finishedWithMark = false;
    uint64_t remaining = size;
    for (;;) {
        if (!allFF && remaining == 0) break;
        if (finishedWithMark) {
            // An end mark before a known size was reached: the data is short.
            if (!allFF) return fail(KZ_LZMA_DECODING, LZMA_RESULT_DATA_ERROR);
            break;
        }
        size_t want = kOutputChunkSize;
        if (!allFF && remaining < want) want = static_cast<size_t>(remaining);

        // One step: decode until `want` bytes came out, the end mark was
        // seen, or the input ran out.
        size_t produced = 0;
        int stalls = 0;
        while (produced < want) {
            CLzmaDec& dec = state.dec;
            if (dec.dicPos == dec.dicBufSize) {
                if (dec.dicBufSize < dictionaryTarget) {
                    const size_t grown = dec.dicBufSize > dictionaryTarget / 2 ? dictionaryTarget
                                                                               : dec.dicBufSize * 2;
                    if (!state.ResizeDictionary(grown)) return fail(KZ_LZMA_ALLOCATE_DICTIONARY, 0);
                    m_dictionaryAllocated = grown;
                } else {
                    dec.dicPos = 0;
                }
            }
            if (input->Available() == 0 && !input->AtEnd()) input->Refill();

            const size_t start = dec.dicPos;
            const size_t limit = start + std::min(want - produced, dec.dicBufSize - start);
            SizeT srcLen = input->Available();
            ELzmaStatus status;
            const SRes res = LzmaDec_DecodeToDic(&dec, limit, input->Data(), &srcLen, LZMA_FINISH_ANY, &status);
            input->Consume(srcLen);
            const size_t n = dec.dicPos - start;
            if (n && !output.Put(state.dictionary + start, n)) {
                done += produced;
                return fail(forMemory ? KZ_LZMA_ALLOCATE_MEMORY : KZ_LZMA_DECODING,
                            forMemory ? 0 : LZMA_RESULT_WRITE_ERROR);
            }
            produced += n;
            if (res != SZ_OK) {
                done += produced;
                return fail(KZ_LZMA_DECODING, res);
            }
            if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
                finishedWithMark = true;
                break;
            }
            if (n == 0 && srcLen == 0) {
                if (input->Available() == 0 && input->AtEnd()) break;
                // The decoder neither read nor wrote: never spin on that.
                if (++stalls > 2) {
                    done += produced;
                    return fail(KZ_LZMA_DECODING, LZMA_RESULT_DATA_ERROR);
                }
            } else {
                stalls = 0;
            }
        }

        done += produced;
        if (!allFF) remaining -= produced;
        if (produced == 0) {
            if (finishedWithMark && allFF) break;
            // The input ended (or the end mark came) while a known size still
            // has bytes to come, or a stream of unknown size stopped without
            // its end mark: the data is truncated.
            return fail(KZ_LZMA_DECODING, finishedWithMark ? LZMA_RESULT_DATA_ERROR : LZMA_RESULT_INPUT_EOF);
        }
        if (progressCalls && callback && !callback(done, total, KZ_LZMA_PROGRESS, 0, context)) {
            m_cancelled = true;
            output.Finish();
            return true;
        }
    }

    if (!output.Finish()) return fail(KZ_LZMA_DECODING, LZMA_RESULT_WRITE_ERROR);
    return true;
}
