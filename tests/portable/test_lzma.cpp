// LZMA-alone decoding: round trips, progress and cancellation, header
// failures and hostile streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_data/lzma_decoder.h"
#include "runtime_data/lzma_encoder.h"
#include "test_container_support.h"

using kztest::CScratchDir;
using kztest::MixedData;
using kztest::ReadBytes;
using kztest::WriteBytes;

namespace {

// Builds an LZMA-alone stream: a properties byte, then a little-endian dictionary size at offset 1
// and an 8-byte size at offset 5, then the data. With storeSize false the stream ends with an end
// mark and the header leaves the size unknown. EXPECT rather than ASSERT because gtest's fatal
// assertions need a void function.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, bool storeSize = true) {
    CLzmaEncodeOptions options;
    options.storeSize = storeSize;
    options.level = 5;
    std::vector<uint8_t> stream;
    EXPECT_TRUE(LzmaEncodeBuffer(data.data(), data.size(), options, stream));
    return stream;
}

// Writes v little-endian over the four bytes starting at at; the caller keeps at+4 within the
// vector. Used on offset 1, the dictionary size.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}
// The same for eight bytes; offset 5 is the header's size field.
void PutU64(std::vector<uint8_t>& bytes, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

// One callback as received: bytes done, the total, a status that is 0 while decoding goes well,
// and a detail value.
struct CCall {
    uint64_t done, total;
    uint32_t status;
    int32_t detail;
};

// Records every callback and answers true until `answerFalseAt` calls were made.
struct CRecorder {
    std::vector<CCall> calls;
    size_t answerFalseAt = SIZE_MAX;  // index of the call that answers false

    // The returned bool means "go on": only the call whose zero-based index equals answerFalseAt
    // gets false, and the SIZE_MAX default keeps every answer true in practice.
    static bool Callback(uint64_t done, uint64_t total, uint32_t status, int32_t detail, void* context) {
        CRecorder* self = static_cast<CRecorder*>(context);
        self->calls.push_back({done, total, status, detail});
        return self->calls.size() - 1 != self->answerFalseAt;
    }
};

// Collects each message text the decoder shows, in order.
struct CMessages : ILzmaMessageSink {
    std::vector<std::string> shown;
    void ShowMessage(const char* text) override { shown.push_back(text); }
};

}  // namespace

// --- Round trips -----------------------------------------------------------

struct RoundTripCase {
    size_t size;
    bool storeSize;
};

class LzmaRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The stream sits between a 3-byte prefix and a 4-byte trailer, so decoding must start at offset 3
// and stop at the stored size or end mark without taking the trailer as data. One decoder serves
// both calls, so a decode can follow another on the same object.
TEST_P(LzmaRoundTrip, MemoryAndFileGiveTheOriginalBytes) {
    const RoundTripCase c = GetParam();
    CScratchDir dir;
    // The size doubles as the seed, so each case has its own content.
    const std::vector<uint8_t> data = MixedData(c.size, uint32_t(c.size));
    std::vector<uint8_t> file = {'P', 'R', 'E'};  // the stream lies at offset 3
    const std::vector<uint8_t> stream = Encode(data, c.storeSize);
    file.insert(file.end(), stream.begin(), stream.end());
    file.insert(file.end(), {'T', 'A', 'I', 'L'});
    const std::string input = dir.File("in.bin");
    WriteBytes(input, file);

    CLzmaFileDecoder decoder(input);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(decoder.DecodeToMemory(3, false, nullptr, nullptr, bytes)) << std::hex << decoder.LastStatus();
    EXPECT_EQ(bytes, data);
    EXPECT_FALSE(decoder.Cancelled());

    const std::string output = dir.File("out.bin");
    ASSERT_TRUE(decoder.DecodeToFile(3, output, nullptr, nullptr)) << std::hex << decoder.LastStatus();
    EXPECT_EQ(ReadBytes(output), data);
    // SizeUnknown reflects the header of the stream last decoded.
    EXPECT_EQ(decoder.SizeUnknown(), !c.storeSize);
}

// 32768 and 32769 sit on either side of one chunk, the step the progress tests see; 1 and 300000
// cover a single byte and many chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, LzmaRoundTrip,
                         ::testing::Values(RoundTripCase{1, true}, RoundTripCase{1, false},
                                           RoundTripCase{1000, true}, RoundTripCase{32768, true},
                                           RoundTripCase{32769, false}, RoundTripCase{300000, true},
                                           RoundTripCase{300000, false}));

TEST(LzmaDecoder, AnEmptyKnownSizeDecodesToAnEmptyFile) {
    CScratchDir dir;
    WriteBytes(dir.File("in.bin"), Encode({}, true));
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    // A known size of 0 still creates the output file, left empty.
    ASSERT_TRUE(decoder.DecodeToFile(0, dir.File("out.bin"), nullptr, nullptr));
    EXPECT_TRUE(kztest::Exists(dir.File("out.bin")));
    EXPECT_TRUE(ReadBytes(dir.File("out.bin")).empty());
}

TEST(LzmaDecoder, StreamOfUnknownSizeFromXzDecodesToItsEndMark) {
    // Made with `xz --format=lzma`, which writes an all-FF size and an end mark.
    const std::string fixture = std::string(KZ_TEST_DATA_DIR) + "/container/xz_unknown_size.lzma";
    const std::vector<uint8_t> raw = ReadBytes(fixture);
    ASSERT_GE(raw.size(), 13u);
    // Bytes 5 to 12 are the size field; all 0xFF marks the size as unknown, so only the end mark
    // ends the stream.
    for (int i = 5; i < 13; ++i) ASSERT_EQ(raw[i], 0xFF);
    CScratchDir dir;
    CLzmaFileDecoder decoder(fixture);
    ASSERT_TRUE(decoder.DecodeToFile(0, dir.File("out.txt"), nullptr, nullptr)) << std::hex << decoder.LastStatus();
    const std::vector<uint8_t> out = ReadBytes(dir.File("out.txt"));
    const std::string text(out.begin(), out.end());
    EXPECT_EQ(text.substr(0, 22), "KZ Bootstrap fixture 1");
    EXPECT_EQ(out.size(), 4000u);
    EXPECT_TRUE(decoder.SizeUnknown());
}

// --- Progress and cancellation --------------------------------------------

TEST(LzmaProgress, FileDecodingReportsStartTotalAndEveryChunk) {
    CScratchDir dir;
    const std::vector<uint8_t> data = MixedData(100000);
    WriteBytes(dir.File("in.bin"), Encode(data));
    CRecorder rec;
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    ASSERT_TRUE(decoder.DecodeToFile(0, dir.File("out.bin"), &CRecorder::Callback, &rec));
    // 100000 bytes in 32768-byte steps gives 3 full chunks and 1696 bytes left over, so 4 chunk
    // calls follow the two opening calls.
    ASSERT_EQ(rec.calls.size(), 2u + 4u);  // (0,0), (0,total), then 32K, 64K, 96K, 100000
    EXPECT_EQ(rec.calls[0].done, 0u);
    EXPECT_EQ(rec.calls[0].total, 0u);
    EXPECT_EQ(rec.calls[1].done, 0u);
    EXPECT_EQ(rec.calls[1].total, 100000u);
    const uint64_t expectedDone[] = {32768, 65536, 98304, 100000};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rec.calls[2 + i].done, expectedDone[i]);
        EXPECT_EQ(rec.calls[2 + i].total, 100000u);
        EXPECT_EQ(rec.calls[2 + i].status, 0u);
    }
}

TEST(LzmaProgress, MemoryDecodingReportsChunksOnlyWithAStatusWindow) {
    CScratchDir dir;
    WriteBytes(dir.File("in.bin"), Encode(MixedData(70000)));
    struct Case {
        uintptr_t window;
        size_t expectedCalls;
    } cases[] = {{0, 2}, {0x1234, 2 + 3}};
    for (const Case& c : cases) {
        CRecorder rec;
        CLzmaFileDecoder decoder(dir.File("in.bin"), c.window);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(decoder.DecodeToMemory(0, false, &CRecorder::Callback, &rec, bytes));
        EXPECT_EQ(rec.calls.size(), c.expectedCalls) << "window " << c.window;
        EXPECT_EQ(bytes.size(), 70000u);
    }
}

TEST(LzmaProgress, FalseAtTheFirstCallWritesNothingAndSucceeds) {
    CScratchDir dir;
    WriteBytes(dir.File("in.bin"), Encode(MixedData(5000)));
    CRecorder rec;
    rec.answerFalseAt = 0;
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    // Answering false is a cancellation, not a failure: the call returns true and Cancelled
    // reports it. Refusing the very first call stops before the output file is created.
    EXPECT_TRUE(decoder.DecodeToFile(0, dir.File("out.bin"), &CRecorder::Callback, &rec));
    EXPECT_TRUE(decoder.Cancelled());
    EXPECT_FALSE(kztest::Exists(dir.File("out.bin")));
    EXPECT_EQ(rec.calls.size(), 1u);

    std::vector<uint8_t> bytes;
    // Reset so the memory decode records its own calls; refusing its first call leaves the buffer
    // empty.
    rec = CRecorder();
    rec.answerFalseAt = 0;
    EXPECT_TRUE(decoder.DecodeToMemory(0, false, &CRecorder::Callback, &rec, bytes));
    EXPECT_TRUE(bytes.empty());
}

TEST(LzmaProgress, FalseLaterLeavesTheOutputAsFarAsItGot) {
    CScratchDir dir;
    const std::vector<uint8_t> data = MixedData(100000);
    WriteBytes(dir.File("in.bin"), Encode(data));
    struct Case {
        size_t falseAt;
        size_t expectedBytes;
    } cases[] = {{1, 0}, {2, 32768}, {3, 65536}};
    for (const Case& c : cases) {
        CRecorder rec;
        rec.answerFalseAt = c.falseAt;
        CLzmaFileDecoder decoder(dir.File("in.bin"));
        EXPECT_TRUE(decoder.DecodeToFile(0, dir.File("out.bin"), &CRecorder::Callback, &rec));
        EXPECT_TRUE(decoder.Cancelled());
        const std::vector<uint8_t> out = ReadBytes(dir.File("out.bin"));
        ASSERT_EQ(out.size(), c.expectedBytes) << "false at call " << c.falseAt;
        // Whatever was written is an exact prefix of the original data.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
}

// --- Header failures -------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool toMemory;
    uint32_t status;
};

class LzmaHeaderFailure : public ::testing::TestWithParam<HeaderCase> {};

// Every header failure makes the call return false and also reaches the callback as the status of
// its last call.
TEST_P(LzmaHeaderFailure, GivesItsStatusToTheCallbackAndFails) {
    const HeaderCase& c = GetParam();
    CScratchDir dir;
    WriteBytes(dir.File("in.bin"), c.bytes);
    CRecorder rec;
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    bool ok;
    if (c.toMemory) {
        std::vector<uint8_t> bytes;
        ok = decoder.DecodeToMemory(0, false, &CRecorder::Callback, &rec, bytes);
    } else {
        ok = decoder.DecodeToFile(0, dir.File("out.bin"), &CRecorder::Callback, &rec);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(decoder.LastStatus(), c.status);
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.back().status, c.status);
}

const uint8_t kProps = 0x5D;  // lc 3, lp 0, pb 2

// Header layout: 1 properties byte, 4 dictionary bytes (0,0,1,0 is 65536), 8 size bytes. Empty
// input and 4 bytes fall short of the 5 property bytes; 8 bytes hold only 3 of the size; 225 and
// 255 lie past the 225 valid lc/lp/pb combinations, 0 to 224. Memory decoding refuses a size of 0,
// or 2^32 whose low 32 bits are 0. Size 9 with no compressed data fails while decoding.
INSTANTIATE_TEST_SUITE_P(
    Cases, LzmaHeaderFailure,
    ::testing::Values(
        HeaderCase{"Empty", {}, false, KZ_LZMA_READ_PROPERTIES},
        HeaderCase{"FourPropertyBytes", {kProps, 0, 0, 1}, true, KZ_LZMA_READ_PROPERTIES},
        HeaderCase{"SizeCutShort", {kProps, 0, 0, 1, 0, 5, 0, 0}, false, KZ_LZMA_READ_UNCOMPRESSED_SIZE},
        HeaderCase{"PropertiesByte225", {225, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}, false,
                   KZ_LZMA_READ_DECODE_PROPERTIES},
        HeaderCase{"PropertiesByte255", {255, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}, true,
                   KZ_LZMA_READ_DECODE_PROPERTIES},
        HeaderCase{"MemoryOutSizeZero", {kProps, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true,
                   KZ_LZMA_OUT_SIZE_ERROR},
        HeaderCase{"MemoryOutSizeLowWordZero", {kProps, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, true,
                   KZ_LZMA_OUT_SIZE_ERROR},
        HeaderCase{"KnownSizeButNoData", {kProps, 0, 0, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0}, false, KZ_LZMA_DECODING}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(LzmaDecoder, MissingInputAndUnwritableOutputHaveTheirStatuses) {
    CScratchDir dir;
    // A missing input fails at opening and leaves no output file behind.
    CLzmaFileDecoder missing(dir.File("no-such-file"));
    EXPECT_FALSE(missing.DecodeToFile(0, dir.File("out.bin"), nullptr, nullptr));
    EXPECT_EQ(missing.LastStatus(), KZ_LZMA_OPEN_COMPRESSED_FILE);
    EXPECT_FALSE(kztest::Exists(dir.File("out.bin")));

    WriteBytes(dir.File("in.bin"), Encode(MixedData(10)));
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    // The input is fine, but the output's directory does not exist, so opening the output fails.
    EXPECT_FALSE(decoder.DecodeToFile(0, dir.File("no-such-dir/out.bin"), nullptr, nullptr));
    EXPECT_EQ(decoder.LastStatus(), KZ_LZMA_OPEN_OUTPUT_FILE);
}

TEST(LzmaDecoder, AnOffsetPastTheEndCannotReadProperties) {
    CScratchDir dir;
    WriteBytes(dir.File("in.bin"), Encode(MixedData(10)));
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    std::vector<uint8_t> bytes;
    // An offset beyond the file's end leaves no bytes for the properties. The second offset is
    // near the top of the 64-bit range, and the call only has to fail with some status other than
    // KZ_LZMA_PROGRESS.
    EXPECT_FALSE(decoder.DecodeToMemory(1000000, false, nullptr, nullptr, bytes));
    EXPECT_EQ(decoder.LastStatus(), KZ_LZMA_READ_PROPERTIES);
    EXPECT_FALSE(decoder.DecodeToMemory(UINT64_MAX - 2, false, nullptr, nullptr, bytes));
    EXPECT_NE(decoder.LastStatus(), KZ_LZMA_PROGRESS);
}

// --- Messages --------------------------------------------------------------

TEST(LzmaMessages, DocumentFailuresShowTheSpecificTextThenTheGeneralOne) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* first;
    } cases[] = {
        {{kProps, 0, 0}, "Failed to read LZMA properties."},
        {{kProps, 0, 0, 1, 0, 1, 2}, "Failed to read uncompressed size."},
        {{kProps, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Out size cannot be 0."},
        {{225, 0, 0, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0}, "Failed to read decode properties."},
        {{kProps, 0, 0, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0}, "Failed to decompress file to memory."},
    };
    CScratchDir dir;
    // Each failing document shows two messages, its own and then the general extraction one, and
    // the text is cleared even though it held "stale". For example, 3 bytes stop inside the
    // properties and 7 bytes stop inside the size.
    for (const Case& c : cases) {
        WriteBytes(dir.File("in.bin"), c.bytes);
        CMessages messages;
        CLzmaFileDecoder decoder(dir.File("in.bin"), 0, &messages);
        std::string text = "stale";
        EXPECT_FALSE(decoder.DecompressToText(0, text));
        EXPECT_TRUE(text.empty());
        ASSERT_EQ(messages.shown.size(), 2u) << c.first;
        EXPECT_EQ(messages.shown[0], c.first);
        EXPECT_EQ(messages.shown[1], "Failed to extract compressed file.");
    }
    CMessages messages;
    // A missing file shows the opening message first; two messages are still required, though the
    // second is not checked here.
    CLzmaFileDecoder decoder(dir.File("missing.bin"), 0, &messages);
    std::string text;
    EXPECT_FALSE(decoder.DecompressToText(0, text));
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[0], "Failed to open compressed file.");
}

TEST(LzmaMessages, DecodeToMemoryShowsOnlyWhenAskedAndOnlyTheSpecificText) {
    CScratchDir dir;
    WriteBytes(dir.File("in.bin"), {kProps, 0, 0});
    // DecodeToMemory shows a message only when its flag is true, and then only the specific one,
    // never the general extraction text.
    for (bool show : {false, true}) {
        CMessages messages;
        CLzmaFileDecoder decoder(dir.File("in.bin"), 0, &messages);
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(decoder.DecodeToMemory(0, show, nullptr, nullptr, bytes));
        EXPECT_EQ(messages.shown.size(), show ? 1u : 0u);
    }
}

TEST(LzmaMessages, StatusesMapToTheirMessageIds) {
    // Statuses 0x400 to 0x408 map to ids; any other value, 0 included, gives an empty string.
    EXPECT_STREQ(LzmaStatusMessageId(0x400), "ERR_LZMA_DECODING");
    EXPECT_STREQ(LzmaStatusMessageId(0x401), "ERR_LZMA_OPEN_COMPRESSED_FILE");
    EXPECT_STREQ(LzmaStatusMessageId(0x402), "ERR_LZMA_OPEN_OUTPUT_FILE");
    EXPECT_STREQ(LzmaStatusMessageId(0x403), "ERR_LZMA_READ_PROPERTIES");
    EXPECT_STREQ(LzmaStatusMessageId(0x404), "ERR_LZMA_READ_UNCOMPRESSED_SIZE");
    EXPECT_STREQ(LzmaStatusMessageId(0x405), "ERR_LZMA_READ_DECODE_PROPERTIES");
    EXPECT_STREQ(LzmaStatusMessageId(0x406), "ERR_LZMA_ALLOCATE_MEMORY");
    EXPECT_STREQ(LzmaStatusMessageId(0x407), "ERR_LZMA_ALLOCATE_DICTIONARY");
    EXPECT_STREQ(LzmaStatusMessageId(0x408), "ERR_LZMA_OUT_SIZE_ERROR");
    EXPECT_STREQ(LzmaStatusMessageId(0x409), "");
    EXPECT_STREQ(LzmaStatusMessageId(0), "");
}

TEST(LzmaDecoder, TextEndsAtTheFirstNulByte) {
    CScratchDir dir;
    const std::string doc = "<a/>";
    std::vector<uint8_t> data(doc.begin(), doc.end());
    data.push_back(0);
    data.insert(data.end(), {'<', 'b', '/', '>'});
    // Encodes "<a/>", a NUL, then "<b/>"; text decoding keeps only what comes before the first
    // NUL.
    WriteBytes(dir.File("in.bin"), Encode(data));
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    std::string text;
    ASSERT_TRUE(decoder.DecompressToText(0, text));
    EXPECT_EQ(text, "<a/>");
}

// --- Hostile streams -------------------------------------------------------

TEST(LzmaHostile, AFourGigabyteDictionaryCostsNoMoreThanTheOutput) {
    CScratchDir dir;
    const std::vector<uint8_t> data = MixedData(50000);
    for (bool storeSize : {true, false}) {
        std::vector<uint8_t> stream = Encode(data, storeSize);
        // Sets the header's dictionary size to 0xFFFFFFFF. The decoder reports that size as read
        // but allocates at most 1 MiB for 50000 bytes of output, with or without a stored size.
        PutU32(stream, 1, 0xFFFFFFFFu);
        WriteBytes(dir.File("in.bin"), stream);
        CLzmaFileDecoder decoder(dir.File("in.bin"));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(decoder.DecodeToMemory(0, false, nullptr, nullptr, bytes)) << std::hex << decoder.LastStatus();
        EXPECT_EQ(bytes, data);
        EXPECT_EQ(decoder.DictionarySize(), 0xFFFFFFFFu);
        EXPECT_LE(decoder.DictionaryBytesAllocated(), size_t(1) << 20) << "size stored: " << storeSize;
        ASSERT_TRUE(decoder.DecodeToFile(0, dir.File("out.bin"), nullptr, nullptr));
        EXPECT_EQ(ReadBytes(dir.File("out.bin")), data);
    }
}

TEST(LzmaHostile, AHugeClaimedSizeFailsWithoutAllocatingIt) {
    CScratchDir dir;
    const std::vector<uint8_t> data = MixedData(3000);
    // The last claim is one below the all-FF marker, so it is read as a real size, not as an
    // unknown one.
    const uint64_t claims[] = {0x7FFFFFFFull, 0xFFFFFFFFull, 0x7FFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull};
    for (uint64_t claim : claims) {
        std::vector<uint8_t> stream = Encode(data);
        PutU64(stream, 5, claim);
        WriteBytes(dir.File("in.bin"), stream);
        CLzmaFileDecoder decoder(dir.File("in.bin"));
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(decoder.DecodeToMemory(0, false, nullptr, nullptr, bytes));
        // More than memory decoding may hold is refused up front.
        EXPECT_EQ(decoder.LastStatus(), claim > CLzmaFileDecoder::kDefaultMemoryLimit ? KZ_LZMA_ALLOCATE_MEMORY
                                                                                       : KZ_LZMA_DECODING);
        // A capacity under 64 MiB shows the buffer was not sized from the claim.
        EXPECT_LT(bytes.capacity(), size_t(64) << 20) << std::hex << claim;
        // With the limit lifted, no claim is refused up front, yet decoding still fails once the
        // 3000 bytes of data run out, and the buffer stays small.
        decoder.SetMemoryLimit(UINT64_MAX);
        EXPECT_FALSE(decoder.DecodeToMemory(0, false, nullptr, nullptr, bytes));
        EXPECT_EQ(decoder.LastStatus(), KZ_LZMA_DECODING);
        EXPECT_LT(bytes.capacity(), size_t(64) << 20) << std::hex << claim;
        EXPECT_LE(decoder.DictionaryBytesAllocated(), size_t(1) << 20);
        EXPECT_FALSE(decoder.DecodeToFile(0, dir.File("out.bin"), nullptr, nullptr));
        EXPECT_EQ(decoder.LastStatus(), KZ_LZMA_DECODING);
    }
}

TEST(LzmaHostile, MemoryDecodingStopsAtItsLimit) {
    // A stream of unknown size that expands well: memory decoding stops at
    // the limit instead of taking all the memory it could.
    CScratchDir dir;
    // 3 MiB of zeros compress to a small stream of unknown size.
    const std::vector<uint8_t> zeros(3u << 20, 0);
    WriteBytes(dir.File("in.bin"), Encode(zeros, false));
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    // With a 1 MiB limit decoding fails with the allocation status, and the buffer never grows
    // past the limit.
    decoder.SetMemoryLimit(1u << 20);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(decoder.DecodeToMemory(0, false, nullptr, nullptr, bytes));
    EXPECT_EQ(decoder.LastStatus(), KZ_LZMA_ALLOCATE_MEMORY);
    EXPECT_LE(bytes.capacity(), size_t(1) << 20);
    // A limit equal to the output size, 3 MiB, is enough, so output exactly at the limit is
    // allowed. The same buffer then holds the full result in place of the earlier partial one.
    decoder.SetMemoryLimit(3u << 20);
    EXPECT_TRUE(decoder.DecodeToMemory(0, false, nullptr, nullptr, bytes));
    EXPECT_EQ(bytes, zeros);
    // Decoding to a file has no such limit.
    decoder.SetMemoryLimit(1u << 20);
    EXPECT_TRUE(decoder.DecodeToFile(0, dir.File("out.bin"), nullptr, nullptr));
}

TEST(LzmaHostile, TruncatedStreamsFailInsteadOfPassingForComplete) {
    CScratchDir dir;
    const std::vector<uint8_t> data = MixedData(40000);
    for (bool storeSize : {true, false}) {
        std::vector<uint8_t> stream = Encode(data, storeSize);
        // Half a stream runs out of input whichever way its end is marked, and that is reported as
        // end of input, not as success with short output.
        stream.resize(stream.size() / 2);
        WriteBytes(dir.File("in.bin"), stream);
        CLzmaFileDecoder decoder(dir.File("in.bin"));
        EXPECT_FALSE(decoder.DecodeToFile(0, dir.File("out.bin"), nullptr, nullptr)) << "size stored: " << storeSize;
        EXPECT_EQ(decoder.LastStatus(), KZ_LZMA_DECODING);
        EXPECT_EQ(decoder.LastDetail(), LZMA_RESULT_INPUT_EOF);
    }
}

TEST(LzmaHostile, AStreamNeverReadsPastItsOwnLength) {
    // A stream of unknown size whose end mark is missing: without the length
    // limit the decoder would go on into the bytes of the next file.
    CScratchDir dir;
    const std::vector<uint8_t> first = MixedData(20000, 7);
    std::vector<uint8_t> stream = Encode(first, false);
    // A second, complete stream is appended straight after the cut, so the bytes past cut still
    // look like valid LZMA data.
    const uint64_t cut = stream.size() - 6;  // drop the end mark region
    std::vector<uint8_t> file(stream.begin(), stream.begin() + static_cast<long>(cut));
    const std::vector<uint8_t> next = Encode(MixedData(20000, 8));
    file.insert(file.end(), next.begin(), next.end());
    WriteBytes(dir.File("in.bin"), file);

    CLzmaFileDecoder decoder(dir.File("in.bin"));
    // The length limit stops reading at cut; without it the decoder could take the next stream's
    // bytes. The output stays no longer than the first data.
    decoder.SetStreamLength(cut);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(decoder.DecodeToMemory(0, false, nullptr, nullptr, bytes));
    EXPECT_EQ(decoder.LastStatus(), KZ_LZMA_DECODING);
    EXPECT_LE(bytes.size(), first.size());

    // The file is rewritten with the whole stream and the same decoder decodes it, so each call
    // reads the file again, and the buffer ends up holding exactly the new result.
    decoder.SetStreamLength(stream.size());
    WriteBytes(dir.File("in.bin"), stream);
    EXPECT_TRUE(decoder.DecodeToMemory(0, false, nullptr, nullptr, bytes));
    EXPECT_EQ(bytes, first);
}

TEST(LzmaHostile, AnEndMarkBeforeTheKnownSizeIsAFailure) {
    CScratchDir dir;
    const std::vector<uint8_t> data = MixedData(5000);
    std::vector<uint8_t> stream = Encode(data, false);  // with end mark
    // An end mark reached before the claimed size ends decoding in failure rather than with short
    // output.
    PutU64(stream, 5, data.size() + 100);              // claims more than the end mark gives
    WriteBytes(dir.File("in.bin"), stream);
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    EXPECT_FALSE(decoder.DecodeToFile(0, dir.File("out.bin"), nullptr, nullptr));
    EXPECT_EQ(decoder.LastStatus(), KZ_LZMA_DECODING);
}

TEST(LzmaHostile, GarbageDataNeverHangsOrCrashes) {
    CScratchDir dir;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::vector<uint8_t> stream = {kProps, 0, 0, 1, 0};
        // Odd seeds claim 100000 bytes and even seeds give the all-FF unknown size. Noise after
        // the header must end in bounded time with bounded output; the return value is ignored.
        const uint64_t claim = seed % 2 ? 100000 : UINT64_MAX;
        for (int i = 0; i < 8; ++i) stream.push_back(uint8_t(claim >> (8 * i)));
        const std::vector<uint8_t> noise = MixedData(2000, seed);
        stream.push_back(0);  // the range coder's first byte
        stream.insert(stream.end(), noise.begin(), noise.end());
        WriteBytes(dir.File("in.bin"), stream);
        CLzmaFileDecoder decoder(dir.File("in.bin"));
        std::vector<uint8_t> bytes;
        decoder.DecodeToMemory(0, false, nullptr, nullptr, bytes);
        // The bound is 100000 for a known claim and 100100000 when the size is unknown.
        EXPECT_LE(bytes.size(), 100000u + (claim == UINT64_MAX ? 100000000u : 0u));
    }
}

#ifndef _WIN32
TEST(LzmaDecoder, AFailedWriteIsAFailure) {
    // /dev/full opens normally but fails every write for lack of space, which the decoder must
    // report as a write error during decoding rather than as success.
    if (!kztest::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CScratchDir dir;
    WriteBytes(dir.File("in.bin"), Encode(MixedData(100000)));
    CLzmaFileDecoder decoder(dir.File("in.bin"));
    EXPECT_FALSE(decoder.DecodeToFile(0, "/dev/full", nullptr, nullptr));
    EXPECT_EQ(decoder.LastStatus(), KZ_LZMA_DECODING);
    EXPECT_EQ(decoder.LastDetail(), LZMA_RESULT_WRITE_ERROR);
}
#endif
