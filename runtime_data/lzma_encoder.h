// Encoding of LZMA-alone streams: the counterpart of CLzmaFileDecoder, used
// by the builder (and by tests to make streams).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

const uint32_t kDefaultMaxDictionarySize = 16u << 20;

struct CLzmaEncodeOptions {
    // Largest dictionary to use; the dictionary is the smallest of the
    // sizes 2^n and 3*2^n that holds the whole input, but no more than this.
    uint32_t maxDictionarySize = kDefaultMaxDictionarySize;
    int level = 5;  // 0 (fastest) to 9; 5 and up use the binary-tree match finder
    // Write the uncompressed size into the header (and no end mark); false
    // writes all-FF and ends the data with an end mark.
    bool storeSize = true;
};

// Progress of an encoding: (input bytes consumed, output bytes produced) ->
// continue. A false answer stops the encoding, which then fails.
typedef bool (*LzmaEncodeProgress)(uint64_t inDone, uint64_t outDone, void* context);

// The dictionary size the encoder uses for an input of the given size.
uint32_t FitLzmaDictionarySize(uint64_t inputSize, uint32_t maxDictionarySize);

// Encodes a buffer into a complete LZMA-alone stream (header included).
bool LzmaEncodeBuffer(const uint8_t* data, size_t size, const CLzmaEncodeOptions& options,
                      std::vector<uint8_t>& stream);

enum class LzmaEncodeResult {
    Ok,
    InputError,    // the input could not be opened or read
    OutputError,   // the output could not be created or written
    Stopped,       // the progress callback answered false
    EncoderError,  // the encoder failed (memory)
};

// Encodes inputSize bytes of a file into a new file holding one complete
// LZMA-alone stream. streamSize receives the stream's length.
LzmaEncodeResult LzmaEncodeFile(const std::string& inputPath, uint64_t inputSize, const std::string& outputPath,
                                const CLzmaEncodeOptions& options, LzmaEncodeProgress progress, void* context,
                                uint64_t& streamSize);
