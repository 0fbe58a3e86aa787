// kzbuild inspect and extract: read a setup file with the runtime's own code.
#include <cstdarg>
#include <cstdio>

#include "builder/builder.h"
#include "runtime_data/container.h"
#include "runtime_data/file_access.h"
#include "runtime_data/lzma_decoder.h"
#include "runtime_data/runtime_data.h"

namespace {

// Formats printf-style into a fixed 1024-byte buffer. vsnprintf cuts off anything longer, so each
// call here builds only one short line or table row.
std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Picks the error wording. A decoding failure also shows the decoder's own result number, and a
// failure to create the output file gets its own sentence. Every other status uses
// LzmaStatusFixedText.
std::string StatusText(const CLzmaFileDecoder& decoder) {
    switch (decoder.LastStatus()) {
    case KZ_LZMA_DECODING:
        return "the compressed data is damaged or cut short (decoder result " + std::to_string(decoder.LastDetail()) +
               ")";
    case KZ_LZMA_OPEN_OUTPUT_FILE:
        return "cannot create the output file";
    default:
        return LzmaStatusFixedText(decoder.LastStatus());
    }
}

// Language modules in summary: per module its default language and counts.
void SummariseLanguageModules(CXMLDocument& doc, std::string& out) {
    // Starts again from the top of the document, so finding the root does not depend on where
    // earlier reads left the cursor.
    doc.ResetPosition();
    if (!doc.FindElement("KZBootstrapperRTData")) return;
    size_t modules = 0;
    std::string detail;
    if (doc.FindChildElement("LanguageModules")) {
        doc.EnterElement();
        while (doc.FindChildElement("LanguageModule")) {
            ++modules;
            doc.EnterElement();
            std::string defaultId;
            size_t languages = 0, sets = 0, strings = 0;
            if (doc.FindChildElement("LanguageMap")) {
                defaultId = doc.GetAttribute(doc.GetChildPos(), "DefaultLangId");
                doc.EnterElement();
                while (doc.FindChildElement("Language")) ++languages;
                doc.LeaveElement();
            }
            // Rewinds to the module's first child, so Messages elements that stand before the
            // LanguageMap are counted as well.
            doc.ResetChildPosition();
            while (doc.FindChildElement("Messages")) {
                ++sets;
                doc.EnterElement();
                while (doc.FindChildElement("String")) ++strings;
                doc.LeaveElement();
            }
            doc.LeaveElement();
            // Example: "  module 1: default language 1033, 3 language ids, 1 message sets, 240
            // strings". A module without a LanguageMap, or without a DefaultLangId, prints
            // "(none)" and 0 language ids.
            detail += Format("  module %zu: default language %s, %zu language ids, %zu message sets, %zu strings\n",
                             modules, defaultId.empty() ? "(none)" : defaultId.c_str(), languages, sets, strings);
        }
        doc.LeaveElement();
    }
    // The module lines are collected in detail first, so the total count can come before them.
    out += Format("Language modules: %zu\n", modules) + detail;
}

}  // namespace

bool InspectSetup(const std::string& setupPath, std::string& listing, std::string& error) {
    CRuntimeDataImage image;
    // LoadRuntimeDataImage returns null on success and a fixed message on failure. On success the
    // image holds the parsed data, the document and the offsets printed below.
    if (const char* fatal = LoadRuntimeDataImage(setupPath, nullptr, image)) {
        error = "'" + setupPath + "': " + fatal;
        return false;
    }
    const CBootstrapRuntimeData& data = image.data;
    listing = Format("%s\n  data marker at byte %llu, document stream %llu bytes, archive base %llu\n",
                     setupPath.c_str(), static_cast<unsigned long long>(image.markerOffset),
                     static_cast<unsigned long long>(image.xmlLength),
                     static_cast<unsigned long long>(image.archiveBase));
    // The main script is only flagged, not rejected, when no archive file carries its exact Id.
    listing += "Main script: " + data.m_strMainScript +
               (data.FindArchiveFile(data.m_strMainScript) ? "\n" : "  (not among the archive files)\n");
    listing += Format("Archive files: %zu\n", data.m_ArchiveFiles.GetCount());
    listing += Format("  %-32s %-10s %14s %14s %14s\n", "Id", "Kind", "Offset", "Length", "Size");
    CKZInputFile in;
    in.Open(setupPath, KZShareMode::DenyNone);
    for (const CBootstrapArchiveFileData* file : data.m_ArchiveFiles) {
        std::string size = std::to_string(file->Length);
        // For compressed entries, the Size column comes from the 13-byte LZMA stream header at
        // archiveBase plus Offset. A failed seek, a short read or a bad header shows "unreadable",
        // and a header with no known size shows "unknown". Stored entries show their Length.
        if (file->Comp != 0) {
            uint8_t raw[13];
            CLzmaStreamHeader header;
            if (in.Seek(image.archiveBase + file->Offset) && in.Read(raw, sizeof(raw)) == sizeof(raw) &&
                ParseLzmaStreamHeader(raw, sizeof(raw), header))
                size = header.sizeUnknown ? "unknown" : std::to_string(header.uncompressedSize);
            else
                size = "unreadable";
        }
        listing += Format("  %-32s %-10s %14llu %14llu %14s\n", file->Id.c_str(),
                          file->Comp == 0 ? "stored" : "compressed", static_cast<unsigned long long>(file->Offset),
                          static_cast<unsigned long long>(file->Length), size.c_str());
    }
    // At most four constants are listed. With six, the line reads "Constants: 6 (A = 1, B = 2, C =
    // 3, D = 4, ...)"; with none, it is just "Constants: 0".
    listing += Format("Constants: %zu", data.m_Constants.GetCount());
    size_t shown = 0;
    for (const CBootstrapArchiveVarData* constant : data.m_Constants) {
        if (shown == 4) {
            listing += ", ...";
            break;
        }
        listing += (shown++ ? ", " : " (") + constant->Variable + " = " + constant->Value;
    }
    // shown is nonzero exactly when an opening parenthesis was written, so it decides whether to
    // close one.
    listing += shown ? ")\n" : "\n";
    SummariseLanguageModules(image.document, listing);
    return true;
}

bool ExtractFromSetup(const std::string& setupPath, const std::string& id, const std::string& outputPath,
                      std::string& error) {
    CRuntimeDataImage image;
    if (const char* fatal = LoadRuntimeDataImage(setupPath, nullptr, image)) {
        error = "'" + setupPath + "': " + fatal;
        return false;
    }
    // The lookup uses the exact Id, so "Main.lua" does not find "main.lua".
    const CBootstrapArchiveFileData* file = image.data.FindArchiveFile(id);
    if (!file) {
        error = "'" + setupPath + "' carries no archive file '" + id + "' (Ids are case-sensitive)";
        return false;
    }
    // Stored entries are copied byte for byte. The callback only records the latest done count in
    // copied, and returning true lets the copy go on.
    if (file->Comp == 0) {
        // The copy ends quietly at the end of the setup file; a packager must
        // hear that the file came out short.
        uint64_t copied = 0;
        CArchiveReadOptions options;
        options.context = &copied;
        options.callback = [](uint64_t done, uint64_t, uint32_t, int32_t, void* context) {
            *static_cast<uint64_t*>(context) = done;
            return true;
        };
        bool cancelled = false;
        if (CopyStoredArchiveFile(setupPath, image.archiveBase, file->Location(), outputPath, options, cancelled) !=
            kArchiveReadOk) {
            error = "cannot extract '" + id + "' to '" + outputPath + "'";
            return false;
        }
        // The copy reports success even when the setup file ends early, so the byte count is the
        // only sign that the output is short.
        if (copied != file->Length) {
            error = "archive file '" + id + "' is cut short: the setup file holds " + std::to_string(copied) +
                    " of its " + std::to_string(file->Length) + " bytes";
            return false;
        }
        return true;
    }
    uint64_t start = 0;
    // Checks that archiveBase + Offset cannot overflow before computing it; an unsigned wrap would
    // give a small offset inside the file.
    if (file->Offset > UINT64_MAX - image.archiveBase) {
        error = "archive file '" + id + "' lies beyond the end of the file";
        return false;
    }
    start = image.archiveBase + file->Offset;
    CLzmaFileDecoder decoder(setupPath);
    // Limits the compressed input to the entry's Length bytes.
    decoder.SetStreamLength(file->Length);
    if (!decoder.DecodeToFile(start, outputPath, nullptr, nullptr)) {
        error = "cannot extract '" + id + "' to '" + outputPath + "': " + StatusText(decoder);
        return false;
    }
    return true;
}
