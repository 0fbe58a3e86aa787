// The runtime data container behind the executable image:
//
//   M + 0    16 bytes  marker E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 00 01 02 03 04 05
//   M + 16    8 bytes  X, length of the document stream (little-endian)
//   M + 24    X bytes  the runtime data document as one LZMA-alone stream
//   M + 24 + X         archive area (archive base A): the archive files, each
//                      stored or as one LZMA-alone stream, at A + Offset
//
// The marker is searched for in a window of the program's own file that
// starts at byte 300,000 and is at most 1,280,000 bytes long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "messages/portable/error_table.h"
#include "runtime_data/lzma_decoder.h"

const uint64_t kDataMarkerWindowStart = 300000;
const size_t kDataMarkerWindowSize = 1280000;
const size_t kDataMarkerSize = 16;
// Bytes from the marker to the document stream (marker and length field).
const uint64_t kDataHeaderSize = 24;

// Stored archive files are read in chunks of this size.
const size_t kArchiveChunkSize = 8192;

// Fatal texts of loading the runtime data.
extern const char* const kTextFailedToFindDataMarker;  // "Failed to find data marker."
extern const char* const kTextFailedToFindXmlSize;     // "Failed to find xml size."
extern const char* const kTextFailedToReadXml;         // "Failed to read xml."
extern const char* const kTextFailedToSetXmlDoc;       // "Failed to set xml doc."
extern const char* const kTextFailedToLoadXml;         // "Failed to load XML."

// Result codes of reading an archive file (the last-error codes of the
// archive actions).
const int kArchiveReadOk = 0;
const int kArchiveExtractUncompressed = KZError::ERR_ARCHIVE_EXTRACT_UNCOMPRESSED;
const int kArchiveExtractCompressed = KZError::ERR_ARCHIVE_EXTRACT_COMPRESSED;

// Fills out[0..15] with the marker bytes.
void BuildDataMarker(uint8_t out[kDataMarkerSize]);

// Position of the first marker that lies wholly inside data[0..size), or
// false. The scan itself, used by FindDataMarker on the window it read.
bool FindDataMarkerInBuffer(const uint8_t* data, size_t size, size_t& position);

// Searches the window of the file for the marker; on success markerOffset is
// its absolute file offset (the first of several copies wins).
bool FindDataMarker(const std::string& exePath, uint64_t& markerOffset);

// Reads the document length X behind the marker. Fails when the file cannot
// be opened or when fewer than 8 bytes follow the marker. X itself is not
// judged here: a file cut short inside the document must fail where the
// document is decoded ("Failed to read xml." after the decoder's boxes).
bool ReadXmlLength(const std::string& exePath, uint64_t markerOffset, uint64_t& xmlLength);

// Archive base A = M + 24 + X; false when that does not fit in 64 bits.
bool ComputeArchiveBase(uint64_t markerOffset, uint64_t xmlLength, uint64_t& archiveBase);

// The archive base of a file whose document has been decoded: false when it
// does not fit in 64 bits, when the file cannot be opened, or when it lies
// beyond the end of the file (the length field claims more than the file
// holds, so the archive area is not where it says).
bool LocateArchiveBase(const std::string& exePath, uint64_t markerOffset, uint64_t xmlLength,
                       uint64_t& archiveBase);

// Where an archive file lies and how it is kept: the fields of a File entry
// of the runtime data document.
struct CArchiveFileLocation {
    uint32_t comp = 0;  // 0 = stored, anything else = one LZMA-alone stream
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Optional extras of reading an archive file.
struct CArchiveReadOptions {
    LzmaProgressCallback callback = nullptr;
    void* context = nullptr;
    // The runtime's exit-requested flag; reading a stored file stops early
    // once it is set.
    const volatile bool* exitRequested = nullptr;
    // Status window handle given to the decoder (compressed files report
    // progress only when it is set).
    uintptr_t statusWindow = 0;
};

// Reads one archive file into text. Stored: the Length bytes at A + Offset in
// chunks of 8,192 bytes, each chunk appended up to its first NUL byte, with
// (read so far, Length) reported after each chunk; stops early when exit is
// requested, a read comes back short or the callback answers false; only a
// failure to open the file is an error (3702). Compressed: decoded into memory
// (failure 3703) and taken up to its first NUL byte. Returns 0 on success.
int ReadArchiveFileText(const std::string& exePath, uint64_t archiveBase, const CArchiveFileLocation& file,
                        const CArchiveReadOptions& options, std::string& text);

// Copies a stored archive file byte for byte into a new file (created, or
// truncated when it exists, opened for exclusive writing). The callback is
// told (0, 0) first (a false answer ends with success and nothing written),
// then (0, Length) before the first chunk and (read so far, Length) after
// each chunk; copying stops early when exit is requested, a read comes back
// short, or the callback answers false. Returns 0, or 3702 when either file
// cannot be opened or the output cannot be written. cancelled tells that the
// callback stopped it.
int CopyStoredArchiveFile(const std::string& exePath, uint64_t archiveBase, const CArchiveFileLocation& file,
                          const std::string& outputPath, const CArchiveReadOptions& options, bool& cancelled);
