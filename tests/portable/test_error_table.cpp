// The compiled-in error table: its size, order, uniqueness and telling rows.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "messages/portable/error_table.h"

TEST(ErrorTable, HasEveryRowOnceInBlockOrder) {
    // The 327 rows are the two leading ones plus the 325 counted by the blocks in
    // BlocksHoldTheirNumberOfRows, so adding or removing a row changes both tests.
    ASSERT_EQ(kErrorTableCount, 327u);
    std::set<int32_t> codes;
    std::set<std::string> ids;
    for (size_t i = 0; i < kErrorTableCount; ++i) {
        // set::insert returns false in second for a value already present, which flags a repeated
        // code or id.
        EXPECT_TRUE(codes.insert(kErrorTable[i].code).second) << "code " << kErrorTable[i].code;
        EXPECT_TRUE(ids.insert(kErrorTable[i].id).second) << "id " << kErrorTable[i].id;
        // 0 and 9999 first, then ascending codes block by block.
        if (i >= 3) {
            // The check starts at row 3, comparing rows 2 and 3 onward, because row 1 holds 9999
            // and row 2 holds 1000; strictly less also rejects two equal codes.
            EXPECT_LT(kErrorTable[i - 1].code, kErrorTable[i].code) << "row " << i;
        }
    }
    EXPECT_EQ(kErrorTable[0].code, 0);
    EXPECT_STREQ(kErrorTable[0].id, "MSG_SUCCESS");
    EXPECT_EQ(kErrorTable[1].code, 9999);
    EXPECT_STREQ(kErrorTable[1].id, "ERR_UNKNOWN");
    EXPECT_EQ(kErrorTable[2].code, 1000);
    EXPECT_EQ(kErrorTable[kErrorTableCount - 1].code, 37012);
    EXPECT_STREQ(kErrorTable[kErrorTableCount - 1].id, "ERR_XML_INVALID_INSERTION_MODE");
}

TEST(ErrorTable, IdsAreUpperCaseIdentifiersWithTheirPrefix) {
    for (size_t i = 0; i < kErrorTableCount; ++i) {
        const std::string id = kErrorTable[i].id;
        // rfind with position 0 only matches at the start, so this tests for the prefix.
        EXPECT_TRUE(id.rfind("ERR_", 0) == 0 || id.rfind("MSG_", 0) == 0) << id;
        for (char c : id) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << id;
    }
}

TEST(ErrorTable, BlocksHoldTheirNumberOfRows) {
    struct Block {
        int32_t first, last;
        size_t rows;
    };
    // Each block spans a hundred codes with the number of rows it must hold; the counts add up to
    // 325, and codes 0 and 9999 fall in no block.
    const Block blocks[] = {
        {1000, 1099, 42}, {1100, 1199, 9},   {1400, 1499, 8},   {1500, 1599, 3},   {1600, 1699, 9},
        {1700, 1799, 3},  {1800, 1899, 39},  {1900, 1999, 3},   {2000, 2099, 6},   {2100, 2199, 5},
        {2200, 2299, 8},  {2300, 2399, 6},   {2400, 2499, 2},   {2500, 2599, 18},  {2700, 2799, 3},
        {2800, 2899, 6},  {2900, 2999, 3},   {3000, 3099, 2},   {3100, 3199, 1},   {3300, 3399, 1},
        {3400, 3499, 17}, {3500, 3599, 24},  {3600, 3699, 27},  {3700, 3799, 4},   {4200, 4299, 59},
        {34000, 34099, 4}, {37000, 37099, 13},
    };
    for (const Block& block : blocks) {
        size_t rows = 0;
        // Counting scans the whole table, so this test holds whatever the row order.
        for (size_t i = 0; i < kErrorTableCount; ++i)
            if (kErrorTable[i].code >= block.first && kErrorTable[i].code <= block.last) ++rows;
        EXPECT_EQ(rows, block.rows) << "block " << block.first;
    }
}

TEST(ErrorTable, FindsTheIdOfACode) {
    const struct {
        int32_t code;
        const char* id;  // null: not a code
    } cases[] = {
        {0, "MSG_SUCCESS"},
        {9999, "ERR_UNKNOWN"},
        {1009, "ERR_DLL_NOT_FOUND"},
        {1010, nullptr},
        {1011, "ERR_NON_EXISTANT_FILE_ASSOCIATION"},
        {1027, "ERR_USER_ABORTED_OPERATION"},
        {1042, nullptr},
        {1043, "ERR_FAILED_TO_SAVE_FILE"},
        {1153, "ERR_GEN_OBJECT_WRONG_TYPE"},
        {1400, "ERR_SDLG_SHOWING"},
        {1833, "ERR_SYS_PROCESS_HANDLE"},
        {1834, nullptr},
        {1843, "ERR_SYS_WOW64_NOT_64BIT"},
        {2302, "ERR_SHL_DESCRIPTION_TOO_LONG"},
        {2517, "ERR_WEB_503"},
        {2701, nullptr},
        {2703, "ERR_DLG_SILENT_MODE"},
        {2821, "ERR_SCREEN_JUMP"},
        {3400, nullptr},
        {3401, "ERR_SERVICE_ITERATE_FAILED"},
        {3626, "ERR_SERVER_FILE_DOWNLOAD_503"},
        {3703, "ERR_ARCHIVE_EXTRACT_COMPRESSED"},
        {4200, "ERR_MSI_MSINOTINSTALLED"},
        {4202, nullptr},
        {4259, "ERR_MSI_INVALID_HANDLE"},
        {34000, "ERR_CRYPTO_INVALID_BASE64_STRING"},
        {37006, "ERR_XML_INVALID_ATTRIBUTE_NAME"},
        {123, nullptr},
        {-1, nullptr},
    };
    // The cases include gaps inside blocks (1010, 1042, 1834), an unused first code of a block
    // (3400, 4202), a code below every block (123) and a negative one, all of which must give
    // null.
    for (const auto& c : cases) {
        const char* id = FindErrorMessageId(c.code);
        if (c.id) {
            // ASSERT_NE ends the test on a null id before EXPECT_STREQ would compare against it.
            ASSERT_NE(id, nullptr) << c.code;
            EXPECT_STREQ(id, c.id) << c.code;
        } else {
            EXPECT_EQ(id, nullptr) << c.code;
        }
    }
}

TEST(ErrorTable, NamedCodesMatchTheRows) {
    // Each named constant must equal the code of the row with the same id.
    EXPECT_EQ(KZError::MSG_SUCCESS, 0);
    EXPECT_EQ(KZError::ERR_USER_ABORTED_OPERATION, 1027);
    EXPECT_EQ(KZError::ERR_CALL_BACK_FUNCTION_NOT_FOUND, 1029);
    EXPECT_EQ(KZError::ERR_ARCHIVE_EXTRACT_UNCOMPRESSED, 3702);
    EXPECT_EQ(KZError::ERR_XML_INVALID_INSERTION_MODE, 37012);
}

TEST(ErrorTable, DirectlyLookedUpIdsAreNoCodes) {
    // The 40 ids looked up by name, not by code, must be unique.
    ASSERT_EQ(kDirectMessageIdCount, 40u);
    std::set<std::string> seen;
    for (size_t i = 0; i < kDirectMessageIdCount; ++i) {
        const std::string id = kDirectMessageIds[i];
        EXPECT_TRUE(seen.insert(id).second) << id;
        // Each id is compared against every row, so an id that also becomes a table row fails
        // here.
        for (size_t j = 0; j < kErrorTableCount; ++j) EXPECT_NE(id, kErrorTable[j].id);
    }
    EXPECT_EQ(seen.count("ERR_FIND_MAIN_SCRIPT_FILE"), 1u);
    EXPECT_EQ(seen.count("ERR_LZMA_OUT_SIZE_ERROR"), 1u);
    EXPECT_EQ(seen.count("MSG_EXTRACTING"), 1u);
    EXPECT_EQ(seen.count("MSG_REBOOT_FAILED"), 1u);
}
