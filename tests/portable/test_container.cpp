// The container behind the image: marker search, document length, archive
// base, and reading stored and compressed archive files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_data/container.h"
#include "runtime_data/lzma_encoder.h"
#include "test_container_support.h"

using kztest::CScratchDir;
using kztest::MixedData;
using kztest::ReadBytes;
using kztest::WriteBytes;

namespace {

// Returns the kDataMarkerSize bytes that BuildDataMarker writes.
std::vector<uint8_t> Marker() {
    uint8_t m[kDataMarkerSize];
    BuildDataMarker(m);
    return std::vector<uint8_t>(m, m + kDataMarkerSize);
}

// A file of `size` bytes of 'x' with a marker copied in at each offset.
std::vector<uint8_t> FileWithMarkers(size_t size, std::initializer_list<size_t> at) {
    // The 'x' filler is not the marker's first byte, so only the copied markers can match.
    std::vector<uint8_t> file(size, 'x');
    const std::vector<uint8_t> marker = Marker();
    for (size_t offset : at) std::memcpy(file.data() + offset, marker.data(), marker.size());
    return file;
}

// One progress report: bytes done and the total.
struct CCall {
    uint64_t done, total;
};
// Records every callback it receives and returns false on the call whose zero-based index equals
// answerFalseAt. The default SIZE_MAX means it never stops a read.
struct CRecorder {
    std::vector<CCall> calls;
    size_t answerFalseAt = SIZE_MAX;
    static bool Callback(uint64_t done, uint64_t total, uint32_t, int32_t, void* context) {
        CRecorder* self = static_cast<CRecorder*>(context);
        self->calls.push_back({done, total});
        // With answerFalseAt 0, the first call returns false. With 2, the third call does.
        return self->calls.size() - 1 != self->answerFalseAt;
    }
};

}  // namespace

TEST(DataMarker, HasItsSixteenBytes) {
    const std::vector<uint8_t> expected = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
                                           0xE8, 0xE9, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    // Pins the exact marker bytes, so any change to BuildDataMarker fails here.
    EXPECT_EQ(Marker(), expected);
}

// One search case. expected is checked only when found is true.
struct MarkerCase {
    const char* name;
    size_t fileSize;
    std::vector<size_t> markers;
    bool found;
    uint64_t expected;
};

class DataMarkerSearch : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(DataMarkerSearch, FindsOnlyMarkersThatBeginInsideTheWindow) {
    const MarkerCase& c = GetParam();
    CScratchDir dir;
    std::vector<uint8_t> file(c.fileSize, 'x');
    const std::vector<uint8_t> marker = Marker();
    // Markers are copied at each listed offset; a later copy overwrites an earlier one where they
    // overlap.
    for (size_t offset : c.markers) std::memcpy(file.data() + offset, marker.data(), marker.size());
    WriteBytes(dir.File("setup.exe"), file);
    uint64_t offset = 0;
    EXPECT_EQ(FindDataMarker(dir.File("setup.exe"), offset), c.found);
    if (c.found) {
        EXPECT_EQ(offset, c.expected);
    }
}

// End of the search window, which starts at 300000. A marker counts only when all 16 bytes lie in
// [300000, kWindowEnd). At kWindowEnd - 16 it ends exactly on the bound; at kWindowEnd - 15 one
// byte spills over.
const size_t kWindowEnd = 300000 + 1280000;

INSTANTIATE_TEST_SUITE_P(
    Cases, DataMarkerSearch,
    ::testing::Values(MarkerCase{"AtWindowStart", 300100, {300000}, true, 300000},
                      MarkerCase{"OneByteBeforeTheWindow", 300100, {299999}, false, 0},
                      MarkerCase{"StraddlingTheWindowStart", 300100, {299990}, false, 0},
                      MarkerCase{"TwoCopiesLowerWins", 400000, {350000, 310000}, true, 310000},
                      MarkerCase{"BeforeWindowThenInside", 400000, {1000, 320000}, true, 320000},
                      MarkerCase{"LastPositionOfTheWindow", kWindowEnd + 100, {kWindowEnd - 16}, true,
                                 kWindowEnd - 16},
                      MarkerCase{"CutByTheWindowEnd", kWindowEnd + 100, {kWindowEnd - 15}, false, 0},
                      MarkerCase{"CutByTheFileEnd", 300010, {}, false, 0},
                      MarkerCase{"FileShorterThanTheWindowStart", 1000, {100}, false, 0}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

TEST(DataMarker, MissingFileIsNotFound) {
    CScratchDir dir;
    uint64_t offset = 0;
    // A missing file is simply not found rather than treated as a separate error.
    EXPECT_FALSE(FindDataMarker(dir.File("missing.exe"), offset));
}

TEST(DataMarker, BufferScanFindsAMarkerAfterAPartialOne) {
    // The buffer begins with the marker's first three bytes followed by a whole marker. The scan
    // must recover from the partial match and report position 3.
    std::vector<uint8_t> buffer = {0xE0, 0xE1, 0xE2};
    const std::vector<uint8_t> marker = Marker();
    buffer.insert(buffer.end(), marker.begin(), marker.end());
    size_t position = 99;
    ASSERT_TRUE(FindDataMarkerInBuffer(buffer.data(), buffer.size(), position));
    EXPECT_EQ(position, 3u);
    // Dropping the last byte leaves only partial markers. A null buffer with size 0 finds nothing.
    EXPECT_FALSE(FindDataMarkerInBuffer(buffer.data(), buffer.size() - 1, position));
    EXPECT_FALSE(FindDataMarkerInBuffer(nullptr, 0, position));
}

TEST(XmlLength, ReadsTheLittleEndianFieldBehindTheMarker) {
    CScratchDir dir;
    // The marker spans bytes 10 to 25. The 8-byte little-endian length at 26 to 33 reads 0x34,
    // 0x12, so the value is 0x1234 (4660), and the document bytes follow.
    std::vector<uint8_t> file = FileWithMarkers(100, {10});
    const uint8_t length[8] = {0x34, 0x12, 0, 0, 0, 0, 0, 0};
    std::memcpy(file.data() + 26, length, 8);
    file.resize(34 + 0x1234, 'd');
    WriteBytes(dir.File("setup.exe"), file);
    uint64_t x = 0;
    ASSERT_TRUE(ReadXmlLength(dir.File("setup.exe"), 10, x));
    EXPECT_EQ(x, 0x1234u);
    uint64_t base = 0;
    ASSERT_TRUE(ComputeArchiveBase(10, x, base));
    // Base = marker offset + 16 marker bytes + 8 length bytes + document length, which here is 10
    // + 24 + 0x1234.
    EXPECT_EQ(base, 10u + 24u + 0x1234u);
}

TEST(XmlLength, FailsOnShortOrDamagedFields) {
    struct Case {
        const char* name;
        size_t fileSize;
        std::vector<uint8_t> field;
    } cases[] = {
        {"SevenBytesFollow", 10 + 16 + 7, {1, 0, 0, 0, 0, 0, 0}},
        {"NothingFollows", 10 + 16, {}},
    };
    CScratchDir dir;
    // Fewer than 8 bytes after the marker, whether seven or none, must fail rather than yield a
    // partial value.
    for (const Case& c : cases) {
        std::vector<uint8_t> file = FileWithMarkers(10 + 16, {10});
        file.insert(file.end(), c.field.begin(), c.field.end());
        file.resize(c.fileSize, 'd');
        WriteBytes(dir.File("setup.exe"), file);
        uint64_t x = 0;
        EXPECT_FALSE(ReadXmlLength(dir.File("setup.exe"), 10, x)) << c.name;
    }
    uint64_t x = 0;
    EXPECT_FALSE(ReadXmlLength(dir.File("missing.exe"), 10, x));
    uint64_t base = 0;
    // ComputeArchiveBase must refuse sums past 64 bits. (UINT64_MAX - 30) + 24 + 10 wraps, and so
    // does 100 + 24 + (UINT64_MAX - 50).
    EXPECT_FALSE(ComputeArchiveBase(UINT64_MAX - 30, 10, base));
    EXPECT_FALSE(ComputeArchiveBase(100, UINT64_MAX - 50, base));
}

TEST(XmlLength, ReadsAFieldThatClaimsMoreThanTheFileHolds) {
    // Reading the field does not judge it: a file cut short inside the
    // document must reach the decoder and fail there. Only the archive base
    // of a decoded document is checked against the file.
    struct Case {
        const char* name;
        size_t fileSize;
        std::vector<uint8_t> field;
        uint64_t expected;
        bool baseInFile;
    } cases[] = {
        {"Exact", 10 + 24 + 6, {6, 0, 0, 0, 0, 0, 0, 0}, 6, true},
        {"ArchiveBehind", 10 + 24 + 100, {6, 0, 0, 0, 0, 0, 0, 0}, 6, true},
        {"OneByteTooLong", 10 + 24 + 5, {6, 0, 0, 0, 0, 0, 0, 0}, 6, false},
        {"AllFF", 200, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, UINT64_MAX, false},
    };
    CScratchDir dir;
    // Exact makes the file 40 bytes with a base of 40. OneByteTooLong makes it 39 bytes with the
    // same base. AllFF reads UINT64_MAX unchanged.
    for (const Case& c : cases) {
        std::vector<uint8_t> file = FileWithMarkers(10 + 16, {10});
        file.insert(file.end(), c.field.begin(), c.field.end());
        file.resize(c.fileSize, 'd');
        WriteBytes(dir.File("setup.exe"), file);
        uint64_t x = 0;
        ASSERT_TRUE(ReadXmlLength(dir.File("setup.exe"), 10, x)) << c.name;
        EXPECT_EQ(x, c.expected) << c.name;
        uint64_t base = 0;
        // The base counts as inside when it does not exceed the file size. A base equal to the
        // size passes, one byte beyond fails, and an all-FF length cannot be placed.
        EXPECT_EQ(LocateArchiveBase(dir.File("setup.exe"), 10, x, base), c.baseInFile) << c.name;
        if (c.baseInFile) {
            EXPECT_EQ(base, 10u + 24u + x) << c.name;
        }
    }
    uint64_t base = 0;
    EXPECT_FALSE(LocateArchiveBase(dir.File("missing.exe"), 10, 6, base));
}

// --- Archive files -----------------------------------------------------------

class ArchiveFiles : public ::testing::Test {
protected:
    // Archive area at base 1000: file "stored" at offset 0, then "packed" (a
    // stream), then "tail" stored.
    void SetUp() override {
        // The stored file is 8303 bytes: 8190 A's, a NUL at 8190, an X at 8191, 100 B's, a NUL and
        // 10 C's. The first 8192-byte chunk boundary therefore falls right after the X.
        stored.assign(8190, 'A');
        stored.push_back(0);
        stored.push_back('X');
        stored.insert(stored.end(), 100, 'B');
        stored.push_back(0);
        stored.insert(stored.end(), 10, 'C');
        packedData = MixedData(50000);
        // A NUL at 40000 marks where the decoded text must stop.
        packedData[40000] = 0;
        CLzmaEncodeOptions options;
        ASSERT_TRUE(LzmaEncodeBuffer(packedData.data(), packedData.size(), options, packed));
        tail = {'t', 'a', 'i', 'l'};

        // kBase bytes of 'h' come before the archive area, so every location offset is relative to
        // byte 1000 of the file.
        std::vector<uint8_t> file(kBase, 'h');
        file.insert(file.end(), stored.begin(), stored.end());
        file.insert(file.end(), packed.begin(), packed.end());
        file.insert(file.end(), tail.begin(), tail.end());
        exe = dir.File("setup.exe");
        WriteBytes(exe, file);
        // Location fields are comp, offset and length. Each file starts where the previous one
        // ends.
        storedLoc = {0, 0, stored.size()};
        packedLoc = {1, stored.size(), packed.size()};
        tailLoc = {0, stored.size() + packed.size(), tail.size()};
    }

    static const uint64_t kBase = 1000;
    CScratchDir dir;
    std::string exe;
    std::vector<uint8_t> stored, packedData, packed, tail;
    CArchiveFileLocation storedLoc, packedLoc, tailLoc;
};

TEST_F(ArchiveFiles, StoredTextKeepsEachChunkUpToItsFirstNul) {
    CRecorder rec;
    CArchiveReadOptions options;
    options.callback = &CRecorder::Callback;
    options.context = &rec;
    std::string text;
    // Progress is reported once per chunk read: done is 8192, then 8303, which is also the total.
    ASSERT_EQ(ReadArchiveFileText(exe, kBase, storedLoc, options, text), 0);
    // Chunk 1 (8,192 bytes) ends at the NUL after the A's; chunk 2 starts with
    // 'X' and the B's and ends at the second NUL.
    EXPECT_EQ(text, std::string(8190, 'A') + std::string(100, 'B'));
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].done, 8192u);
    EXPECT_EQ(rec.calls[1].done, stored.size());
    EXPECT_EQ(rec.calls[1].total, stored.size());
}

TEST_F(ArchiveFiles, StoredTextNeverReadsIntoTheNextFile) {
    std::string text;
    // tail is only 4 bytes. Reading one byte at offset 8191 must return just the X and none of the
    // B's after it.
    ASSERT_EQ(ReadArchiveFileText(exe, kBase, tailLoc, CArchiveReadOptions(), text), 0);
    EXPECT_EQ(text, "tail");
    CArchiveFileLocation firstBytes = {0, 8191, 1};
    ASSERT_EQ(ReadArchiveFileText(exe, kBase, firstBytes, CArchiveReadOptions(), text), 0);
    EXPECT_EQ(text, "X");
}

TEST_F(ArchiveFiles, StoredTextStopsEarly) {
    std::string text;
    // The callback answers false after the first chunk.
    CRecorder rec;
    // Stopping from the callback is not a failure: the result is still 0, and the text keeps only
    // what the first chunk contributed.
    rec.answerFalseAt = 0;
    CArchiveReadOptions options;
    options.callback = &CRecorder::Callback;
    options.context = &rec;
    EXPECT_EQ(ReadArchiveFileText(exe, kBase, storedLoc, options, text), 0);
    EXPECT_EQ(text, std::string(8190, 'A'));
    // Exit requested: nothing is read.
    volatile bool exitRequested = true;
    CArchiveReadOptions exiting;
    exiting.exitRequested = &exitRequested;
    EXPECT_EQ(ReadArchiveFileText(exe, kBase, storedLoc, exiting, text), 0);
    EXPECT_EQ(text, "");
    // Length beyond the end of the file: short data ends the text.
    CArchiveFileLocation beyond = {0, tailLoc.offset, 1000000};
    // Reading past the file's end ends the text with what was there: 4 bytes for tail, and nothing
    // at offset 2^40, both with result 0.
    EXPECT_EQ(ReadArchiveFileText(exe, kBase, beyond, CArchiveReadOptions(), text), 0);
    EXPECT_EQ(text, "tail");
    CArchiveFileLocation farAway = {0, uint64_t(1) << 40, 10};
    EXPECT_EQ(ReadArchiveFileText(exe, kBase, farAway, CArchiveReadOptions(), text), 0);
    EXPECT_EQ(text, "");
}

TEST_F(ArchiveFiles, CompressedTextIsDecodedUpToItsFirstNul) {
    std::string text;
    ASSERT_EQ(ReadArchiveFileText(exe, kBase, packedLoc, CArchiveReadOptions(), text), 0);
    // c_str() cuts the expected string at its first NUL, the one at 40000 or any earlier NUL in
    // the mixed data, matching the reader's first-NUL rule.
    EXPECT_EQ(text, std::string(packedData.begin(), packedData.begin() + 40000).c_str());
    // Any Comp other than 0 means compressed.
    CArchiveFileLocation comp2 = packedLoc;
    comp2.comp = 2;
    std::string text2;
    ASSERT_EQ(ReadArchiveFileText(exe, kBase, comp2, CArchiveReadOptions(), text2), 0);
    EXPECT_EQ(text2, text);
}

TEST_F(ArchiveFiles, FailuresHaveTheirCodes) {
    std::string text;
    // A missing setup returns 3702 on the stored path and 3703 on the compressed path.
    EXPECT_EQ(ReadArchiveFileText(dir.File("missing.exe"), kBase, storedLoc, CArchiveReadOptions(), text), 3702);
    EXPECT_EQ(ReadArchiveFileText(dir.File("missing.exe"), kBase, packedLoc, CArchiveReadOptions(), text), 3703);
    // A stored file taken for compressed, a stream cut short, offsets that overflow.
    CArchiveFileLocation wrongComp = storedLoc;
    wrongComp.comp = 1;
    // Stored bytes taken as a stream, a stream of half its length, and an offset that wraps when
    // added to kBase each return the code of the path taken.
    EXPECT_EQ(ReadArchiveFileText(exe, kBase, wrongComp, CArchiveReadOptions(), text), 3703);
    CArchiveFileLocation cut = packedLoc;
    cut.length = packed.size() / 2;
    EXPECT_EQ(ReadArchiveFileText(exe, kBase, cut, CArchiveReadOptions(), text), 3703);
    CArchiveFileLocation overflow = {1, UINT64_MAX - 10, 5};
    EXPECT_EQ(ReadArchiveFileText(exe, kBase, overflow, CArchiveReadOptions(), text), 3703);
    overflow.comp = 0;
    EXPECT_EQ(ReadArchiveFileText(exe, kBase, overflow, CArchiveReadOptions(), text), 3702);
}

TEST_F(ArchiveFiles, StoredCopyIsByteForByte) {
    CRecorder rec;
    CArchiveReadOptions options;
    options.callback = &CRecorder::Callback;
    options.context = &rec;
    // Set to true first so the test shows a finished copy resets it to false.
    bool cancelled = true;
    const std::string out = dir.File("out.bin");
    ASSERT_EQ(CopyStoredArchiveFile(exe, kBase, storedLoc, out, options, cancelled), 0);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(ReadBytes(out), stored);
    ASSERT_EQ(rec.calls.size(), 4u);  // start, (0, Length), 8192, all
    EXPECT_EQ(rec.calls[0].done, 0u);
    EXPECT_EQ(rec.calls[0].total, 0u);
    EXPECT_EQ(rec.calls[1].total, stored.size());
    // The third report follows the first full chunk, and the fourth reports every byte.
    EXPECT_EQ(rec.calls[2].done, 8192u);
    EXPECT_EQ(rec.calls[3].done, stored.size());
}

TEST_F(ArchiveFiles, StoredCopyCancelledAtTheStartWritesNothing) {
    CRecorder rec;
    // Refusing the very first report stops the copy before the output file is created, and the
    // result is still 0.
    rec.answerFalseAt = 0;
    CArchiveReadOptions options;
    options.callback = &CRecorder::Callback;
    options.context = &rec;
    bool cancelled = false;
    const std::string out = dir.File("out.bin");
    EXPECT_EQ(CopyStoredArchiveFile(exe, kBase, storedLoc, out, options, cancelled), 0);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(kztest::Exists(out));

    rec = CRecorder();
    // Refusing the third report leaves the first 8192-byte chunk already written, and that partial
    // output stays on disk.
    rec.answerFalseAt = 2;  // after the first chunk
    EXPECT_EQ(CopyStoredArchiveFile(exe, kBase, storedLoc, out, options, cancelled), 0);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(ReadBytes(out).size(), 8192u);
}

TEST_F(ArchiveFiles, StoredCopyFailsWhenAFileCannotBeOpened) {
    bool cancelled = false;
    // A setup that cannot be opened and an output path in a missing folder both return 3702.
    EXPECT_EQ(CopyStoredArchiveFile(dir.File("missing.exe"), kBase, storedLoc, dir.File("out.bin"),
                                    CArchiveReadOptions(), cancelled),
              3702);
    EXPECT_EQ(CopyStoredArchiveFile(exe, kBase, storedLoc, dir.File("no/such/dir/out.bin"), CArchiveReadOptions(),
                                    cancelled),
              3702);
}
