// Decoding of LZMA-alone streams (5 property bytes, 64-bit uncompressed size,
// LZMA data) from a file into memory or into another file, with progress
// and cancellation. One decoder object serves one decoding at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Progress callback: (done, total, status, detail, context) -> continue.
// Status 0 reports progress; a decoder status (below) reports a failure,
// detail then being the decoder's own result code for KZ_LZMA_DECODING.
// total is the stream's uncompressed size; UINT64_MAX when the stream does
// not tell it. A false answer to a progress call cancels the operation.
typedef bool (*LzmaProgressCallback)(uint64_t done, uint64_t total, uint32_t status, int32_t detail,
                                     void* context);

// Decoder statuses, each with the message id of its localized text.
enum : uint32_t {
    KZ_LZMA_PROGRESS = 0,
    KZ_LZMA_DECODING = 0x400,                // ERR_LZMA_DECODING (one %d for the detail)
    KZ_LZMA_OPEN_COMPRESSED_FILE = 0x401,    // ERR_LZMA_OPEN_COMPRESSED_FILE
    KZ_LZMA_OPEN_OUTPUT_FILE = 0x402,        // ERR_LZMA_OPEN_OUTPUT_FILE
    KZ_LZMA_READ_PROPERTIES = 0x403,         // ERR_LZMA_READ_PROPERTIES
    KZ_LZMA_READ_UNCOMPRESSED_SIZE = 0x404,  // ERR_LZMA_READ_UNCOMPRESSED_SIZE
    KZ_LZMA_READ_DECODE_PROPERTIES = 0x405,  // ERR_LZMA_READ_DECODE_PROPERTIES
    KZ_LZMA_ALLOCATE_MEMORY = 0x406,         // ERR_LZMA_ALLOCATE_MEMORY
    KZ_LZMA_ALLOCATE_DICTIONARY = 0x407,     // ERR_LZMA_ALLOCATE_DICTIONARY
    KZ_LZMA_OUT_SIZE_ERROR = 0x408,          // ERR_LZMA_OUT_SIZE_ERROR
};

// Message id of a decoder status ("ERR_LZMA_DECODING" ...); "" for any other
// status. The text shown is the language module's string for that id,
// formatted with the detail.
const char* LzmaStatusMessageId(uint32_t status);

// The fixed English texts of the decoder's own message boxes (decoding the
// runtime data document, or DecodeToMemory with showMessages).
const char* LzmaStatusFixedText(uint32_t status);
extern const char* const kTextFailedToExtractCompressedFile;  // "Failed to extract compressed file."

// Receives the texts of the decoder's message boxes. The engine shows each as
// a message box owned by the main window with the standard OK button.
class ILzmaMessageSink {
public:
    virtual ~ILzmaMessageSink() = default;
    virtual void ShowMessage(const char* text) = 0;
};

// Result codes of the LZMA decoder that come with KZ_LZMA_DECODING.
enum : int32_t {
    LZMA_RESULT_DATA_ERROR = 1,       // the coded data is damaged
    LZMA_RESULT_INPUT_EOF = 6,        // the stream ended before its data did
    LZMA_RESULT_WRITE_ERROR = 9,      // the output file could not be written
};

class CLzmaFileDecoder {
public:
    static const size_t kInputBufferSize = 32768;
    static const size_t kOutputChunkSize = 32768;

    // inputPath: the file that holds the streams (the program's own file).
    // statusWindow: the status window handle (0 when there is none); memory
    // decoding reports progress only when it is set.
    explicit CLzmaFileDecoder(const std::string& inputPath, uintptr_t statusWindow = 0,
                              ILzmaMessageSink* messages = nullptr);
    ~CLzmaFileDecoder();
    CLzmaFileDecoder(const CLzmaFileDecoder&) = delete;
    CLzmaFileDecoder& operator=(const CLzmaFileDecoder&) = delete;

    // Limits how many bytes of the input a stream may occupy (its stored
    // length: a stream never reads into the data that follows it). Applies
    // to the following operations; UINT64_MAX (the default) means up to the
    // end of the file.
    void SetStreamLength(uint64_t length) { m_streamLength = length; }

    // Largest output that decoding into memory may produce; a stream that
    // claims or produces more fails with KZ_LZMA_ALLOCATE_MEMORY before the
    // memory is taken. Defaults to the largest text the runtime handles.
    static const uint64_t kDefaultMemoryLimit = 0x7FFFFFFF;
    void SetMemoryLimit(uint64_t limit) { m_memoryLimit = limit; }

    // Decodes the stream at an absolute file offset into memory and returns
    // it as text up to its first NUL byte. Failures show the specific
    // message and then "Failed to extract compressed file.".
    bool DecompressToText(uint64_t offset, std::string& text);

    // Decodes the stream at an absolute file offset into bytes. With
    // showMessages a failure shows the specific message box.
    bool DecodeToMemory(uint64_t offset, bool showMessages, LzmaProgressCallback callback, void* context,
                        std::vector<uint8_t>& bytes);

    // Decodes the stream at an absolute file offset into a new file
    // (created, or truncated when it exists, opened for exclusive writing).
    bool DecodeToFile(uint64_t offset, const std::string& outputPath, LzmaProgressCallback callback,
                      void* context);

    // Outcome of the last operation: KZ_LZMA_PROGRESS after success, else
    // the failure's status and detail. Cancelled() tells that a callback
    // answered false (the operation then reports success).
    uint32_t LastStatus() const { return m_status; }
    int32_t LastDetail() const { return m_detail; }
    bool Cancelled() const { return m_cancelled; }

    // Properties of the last stream whose header was read.
    unsigned Lc() const { return m_lc; }
    unsigned Lp() const { return m_lp; }
    unsigned Pb() const { return m_pb; }
    uint32_t DictionarySize() const { return m_dictionarySize; }
    uint64_t UncompressedSize() const { return m_uncompressedSize; }
    bool SizeUnknown() const { return m_sizeUnknown; }
    // Bytes of dictionary the last decoding allocated at its peak.
    size_t DictionaryBytesAllocated() const { return m_dictionaryAllocated; }

private:
    class COutput;
    class CMemoryOutput;
    class CFileOutput;
    bool Decode(uint64_t offset, COutput& output, LzmaProgressCallback callback, void* context,
                bool progressCalls, bool forMemory);

    std::string m_inputPath;
    uintptr_t m_statusWindow;
    ILzmaMessageSink* m_messages;
    uint64_t m_streamLength = UINT64_MAX;
    uint64_t m_memoryLimit = kDefaultMemoryLimit;

    uint32_t m_status = KZ_LZMA_PROGRESS;
    int32_t m_detail = 0;
    bool m_cancelled = false;
    unsigned m_lc = 0, m_lp = 0, m_pb = 0;
    uint32_t m_dictionarySize = 0;
    uint64_t m_uncompressedSize = 0;
    bool m_sizeUnknown = false;
    size_t m_dictionaryAllocated = 0;
};

// Reads the 13-byte header of an LZMA-alone stream held in memory. False when
// fewer than 13 bytes are given. Used by inspection tools.
struct CLzmaStreamHeader {
    uint8_t properties = 0;
    uint32_t dictionarySize = 0;
    uint64_t uncompressedSize = 0;
    bool sizeUnknown = false;
};
bool ParseLzmaStreamHeader(const uint8_t* data, size_t size, CLzmaStreamHeader& header);
