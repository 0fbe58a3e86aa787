/*
 * Builds the table of error codes and message ids from the KZ_ERROR_TABLE row list, plus a plain
 * list of message ids. FindErrorMessageId turns a code into its id text by scanning the table in
 * row order.
 */
#include "messages/portable/error_table.h"

// #id turns the macro argument into a string, so each row's id text is the identifier exactly as
// spelled in the row list.
#define KZ_ERROR_TABLE_ROW(code, id) {(code), #id},
const SErrorTableEntry kErrorTable[] = {KZ_ERROR_TABLE(KZ_ERROR_TABLE_ROW)};
#undef KZ_ERROR_TABLE_ROW

// Computed from the array itself, so adding or removing rows in KZ_ERROR_TABLE needs no change
// here.
const size_t kErrorTableCount = sizeof(kErrorTable) / sizeof(kErrorTable[0]);

// A linear scan that returns the first row with the code, so if two rows share a code the earlier
// one wins. A code with no row gives null.
const char* FindErrorMessageId(int32_t code) {
    for (size_t i = 0; i < kErrorTableCount; ++i)
        if (kErrorTable[i].code == code) return kErrorTable[i].id;
    return nullptr;
}

const char* const kDirectMessageIds[] = {
    KZMessageId::ERR_FIND_MAIN_SCRIPT_FILE,
    KZMessageId::ERR_READ_MAIN_SCRIPT_FILE,
    KZMessageId::ERR_LZMA_DECODING,
    KZMessageId::ERR_LZMA_OPEN_COMPRESSED_FILE,
    KZMessageId::ERR_LZMA_OPEN_OUTPUT_FILE,
    KZMessageId::ERR_LZMA_READ_PROPERTIES,
    KZMessageId::ERR_LZMA_READ_UNCOMPRESSED_SIZE,
    KZMessageId::ERR_LZMA_READ_DECODE_PROPERTIES,
    KZMessageId::ERR_LZMA_ALLOCATE_MEMORY,
    KZMessageId::ERR_LZMA_ALLOCATE_DICTIONARY,
    KZMessageId::ERR_LZMA_OUT_SIZE_ERROR,
    KZMessageId::MSG_COPYING,
    KZMessageId::MSG_MOVING,
    KZMessageId::MSG_FROM,
    KZMessageId::MSG_TO,
    KZMessageId::MSG_SEARCHING,
    KZMessageId::MSG_DELETING,
    KZMessageId::MSG_INSTALLING,
    KZMessageId::MSG_FROM_CAP,
    KZMessageId::MSG_TO_CAP,
    KZMessageId::MSG_NOTICE,
    KZMessageId::MSG_INSTALL_FILE_OLDER_MSG,
    KZMessageId::MSG_INSTALL_ALWAYS_ASK_OVERWRITE_MSG,
    KZMessageId::MSG_INSTALL_DO_YOU_WANT_OVERWRITE,
    KZMessageId::MSG_DOWNLOADING,
    KZMessageId::MSG_SAVING,
    KZMessageId::MSG_ESTIMATED_TIME_LEFT,
    KZMessageId::MSG_KB_PER_SEC,
    KZMessageId::MSG_READING,
    KZMessageId::MSG_QUERYING_INTERNET,
    KZMessageId::MSG_SIZE_BYTES,
    KZMessageId::MSG_SIZE_KILOBYTES,
    KZMessageId::MSG_SIZE_MEGABYTES,
    KZMessageId::MSG_SIZE_GIGABYTES,
    KZMessageId::MSG_INITIALIZING,
    KZMessageId::MSG_STATUS_HANDLE_CREATED,
    KZMessageId::MSG_STATUS_HANDLE_CLOSING,
    KZMessageId::MSG_EXTRACTING,
    KZMessageId::MSG_ERROR,
    KZMessageId::MSG_REBOOT_FAILED,
};

// Counted with sizeof like the error table, so the list can grow without touching this count.
const size_t kDirectMessageIdCount = sizeof(kDirectMessageIds) / sizeof(kDirectMessageIds[0]);

