/*
 * Finds and reads data appended to the program's own executable. A 16-byte marker is searched for
 * within a fixed window of the file, and the 8 bytes after it hold the XML document length in
 * little-endian order. The archive begins right after the header and the document, and each entry
 * is located by its offset from that base. Compressed entries are decoded with CLzmaFileDecoder,
 * while stored ones are read or copied in chunks, with progress callbacks and an exit flag. Each
 * function opens the file anew with sharing allowed and reports failure through its return value.
 */
#include "runtime_data/container.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime_data/file_access.h"

const char* const kTextFailedToFindDataMarker = "Failed to find data marker.";
const char* const kTextFailedToFindXmlSize = "Failed to find xml size.";
const char* const kTextFailedToReadXml = "Failed to read xml.";
const char* const kTextFailedToSetXmlDoc = "Failed to set xml doc.";
const char* const kTextFailedToLoadXml = "Failed to load XML.";

void BuildDataMarker(uint8_t out[kDataMarkerSize]) {
    // The marker is computed here and never stored as one 16-byte constant:
    // the program searches its own file, and when its code lies inside the
    // search window a literal copy of the marker in the image would be found
    // before the real one. The two start values are read through volatile
    // objects, so the compiler cannot fold the loops into a constant either;
    // all that the image holds are the two start bytes.
    static volatile uint8_t s_highStart = 0xE0;
    static volatile uint8_t s_lowStart = 0x00;
    const uint8_t high = s_highStart;
    const uint8_t low = s_lowStart;
    for (size_t i = 0; i < 10; ++i) out[i] = static_cast<uint8_t>(high + i);
    for (size_t i = 0; i < 6; ++i) out[10 + i] = static_cast<uint8_t>(low + i);
}

bool FindDataMarkerInBuffer(const uint8_t* data, size_t size, size_t& position) {
    if (!data || size < kDataMarkerSize) return false;
    uint8_t marker[kDataMarkerSize];
    BuildDataMarker(marker);
    // end is one past the last start where a full marker fits. For example, size 20 with a 16-byte
    // marker allows starts 0 to 4.
    const uint8_t* end = data + size - kDataMarkerSize + 1;  // last start position + 1
    const uint8_t* p = data;
    while (p < end) {
        // memchr jumps to the next byte equal to the marker's first byte, and memcmp then checks
        // the whole marker; the first match wins.
        p = static_cast<const uint8_t*>(std::memchr(p, marker[0], static_cast<size_t>(end - p)));
        if (!p) return false;
        if (std::memcmp(p, marker, kDataMarkerSize) == 0) {
            position = static_cast<size_t>(p - data);
            return true;
        }
        ++p;
    }
    return false;
}

bool FindDataMarker(const std::string& exePath, uint64_t& markerOffset) {
    CKZInputFile file;
    if (!file.Open(exePath, KZShareMode::DenyNone)) return false;
    // A file shorter than the window start fails at this seek.
    if (!file.Seek(kDataMarkerWindowStart)) return false;
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kDataMarkerWindowSize]);
    if (!window) return false;
    // A short read searches only the bytes that were actually read. The offset returned is
    // absolute in the file.
    const size_t got = file.Read(window.get(), kDataMarkerWindowSize);
    size_t position = 0;
    if (!FindDataMarkerInBuffer(window.get(), got, position)) return false;
    markerOffset = kDataMarkerWindowStart + position;
    return true;
}

bool ReadXmlLength(const std::string& exePath, uint64_t markerOffset, uint64_t& xmlLength) {
    CKZInputFile file;
    if (!file.Open(exePath, KZShareMode::DenyNone)) return false;
    // Makes sure adding the header size to the offset cannot overflow.
    if (markerOffset > UINT64_MAX - kDataHeaderSize) return false;
    if (!file.Seek(markerOffset + kDataMarkerSize)) return false;
    uint8_t raw[8];
    if (file.Read(raw, sizeof(raw)) != sizeof(raw)) return false;
    uint64_t value = 0;
    // Little-endian: raw[0] is the lowest byte.
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(raw[i]) << (8 * i);
    xmlLength = value;
    return true;
}

bool ComputeArchiveBase(uint64_t markerOffset, uint64_t xmlLength, uint64_t& archiveBase) {
    if (markerOffset > UINT64_MAX - kDataHeaderSize) return false;
    const uint64_t documentStart = markerOffset + kDataHeaderSize;
    if (xmlLength > UINT64_MAX - documentStart) return false;
    archiveBase = documentStart + xmlLength;
    return true;
}

bool LocateArchiveBase(const std::string& exePath, uint64_t markerOffset, uint64_t xmlLength,
                       uint64_t& archiveBase) {
    uint64_t base = 0;
    if (!ComputeArchiveBase(markerOffset, xmlLength, base)) return false;
    CKZInputFile file;
    if (!file.Open(exePath, KZShareMode::DenyNone)) return false;
    const uint64_t fileSize = file.Size();
    // A size of UINT64_MAX is treated as unknown and skips the bound check. A base equal to the
    // file size passes.
    if (fileSize != UINT64_MAX && base > fileSize) return false;
    archiveBase = base;
    return true;
}

namespace {

bool AbsoluteOffset(uint64_t archiveBase, uint64_t offset, uint64_t& absolute) {
    if (offset > UINT64_MAX - archiveBase) return false;
    absolute = archiveBase + offset;
    return true;
}

bool ExitRequested(const CArchiveReadOptions& options) {
    return options.exitRequested && *options.exitRequested;
}

}  // namespace

int ReadArchiveFileText(const std::string& exePath, uint64_t archiveBase, const CArchiveFileLocation& file,
                        const CArchiveReadOptions& options, std::string& text) {
    text.clear();
    uint64_t start = 0;
    // A nonzero comp selects decoding; an offset overflow and a decode failure both return
    // kArchiveExtractCompressed.
    if (file.comp != 0) {
        if (!AbsoluteOffset(archiveBase, file.offset, start)) return kArchiveExtractCompressed;
        CLzmaFileDecoder decoder(exePath, options.statusWindow);
        decoder.SetStreamLength(file.length);
        std::vector<uint8_t> bytes;
        if (!decoder.DecodeToMemory(start, false, options.callback, options.context, bytes))
            return kArchiveExtractCompressed;
        // The decoded text ends at its first NUL byte.
        const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
        text.assign(bytes.begin(), end);
        return kArchiveReadOk;
    }

    if (!AbsoluteOffset(archiveBase, file.offset, start)) return kArchiveExtractUncompressed;
    CKZInputFile in;
    if (!in.Open(exePath, KZShareMode::DenyNone)) return kArchiveExtractUncompressed;
    // A seek failure counts as success with empty text, unlike an open failure.
    if (!in.Seek(start)) return kArchiveReadOk;  // nothing readable there: the text is empty
    char chunk[kArchiveChunkSize];
    uint64_t readSoFar = 0;
    while (readSoFar < file.length) {
        if (ExitRequested(options)) break;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kArchiveChunkSize, file.length - readSoFar));
        const size_t got = in.Read(chunk, want);
        readSoFar += got;
        // A chunk is text: it is appended up to its first NUL byte.
        const void* nul = std::memchr(chunk, 0, got);
        text.append(chunk, nul ? static_cast<size_t>(static_cast<const char*>(nul) - chunk) : got);
        // A callback that returns false stops reading, but the result is still kArchiveReadOk with
        // the text read so far.
        if (options.callback && !options.callback(readSoFar, file.length, 0, 0, options.context)) break;
        // A short read means end of file, so the loop stops instead of reading again.
        if (got < want) break;
    }
    return kArchiveReadOk;
}

int CopyStoredArchiveFile(const std::string& exePath, uint64_t archiveBase, const CArchiveFileLocation& file,
                          const std::string& outputPath, const CArchiveReadOptions& options, bool& cancelled) {
    cancelled = false;
    // This first callback lets the caller cancel before the output file is created; the result is
    // then still kArchiveReadOk, with cancelled set.
    if (options.callback && !options.callback(0, 0, 0, 0, options.context)) {
        cancelled = true;
        return kArchiveReadOk;
    }
    uint64_t start = 0;
    if (!AbsoluteOffset(archiveBase, file.offset, start)) return kArchiveExtractUncompressed;
    CKZInputFile in;
    if (!in.Open(exePath, KZShareMode::DenyNone)) return kArchiveExtractUncompressed;
    CKZOutputFile out;
    if (!out.Create(outputPath)) return kArchiveExtractUncompressed;
    // A seek failure leaves an empty output file and counts as success if it closes.
    if (!in.Seek(start)) return out.Close() ? kArchiveReadOk : kArchiveExtractUncompressed;

    if (options.callback && !options.callback(0, file.length, 0, 0, options.context)) {
        cancelled = true;
        return out.Close() ? kArchiveReadOk : kArchiveExtractUncompressed;
    }
    char chunk[kArchiveChunkSize];
    uint64_t readSoFar = 0;
    while (readSoFar < file.length) {
        if (ExitRequested(options)) break;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kArchiveChunkSize, file.length - readSoFar));
        const size_t got = in.Read(chunk, want);
        // A failed write returns at once, skipping Close.
        if (got && !out.Write(chunk, got)) return kArchiveExtractUncompressed;
        readSoFar += got;
        if (options.callback && !options.callback(readSoFar, file.length, 0, 0, options.context)) {
            cancelled = true;
            break;
        }
        // A short read means end of file.
        if (got < want) break;
    }
    // The close result decides the outcome, also after a cancel or an exit request.
    return out.Close() ? kArchiveReadOk : kArchiveExtractUncompressed;
}
