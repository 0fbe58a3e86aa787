// kzbuild: turns a project (a main script, archive files, constants and
// language modules) and the runtime stub into a setup.exe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime_data/lzma_encoder.h"

enum class KZCompression { Auto, Yes, No };

struct CBuildFile {
    std::string id;
    std::string source;  // path of the file to carry
    KZCompression compression = KZCompression::Auto;
};

struct CBuildConstant {
    std::string variable;
    std::string value;  // script source
};

struct CBuildProject {
    std::string projectPath;
    std::string mainScript;  // Id of the archive file run as the main script
    std::string stubPath;    // the runtime stub (KZBootstrapRuntime.exe)
    std::string outputPath;
    uint32_t maxDictionarySize = kDefaultMaxDictionarySize;
    bool standardConstants = true;
    bool standardLanguages = true;
    std::vector<CBuildFile> files;
    std::vector<CBuildConstant> constants;      // added to or replacing the standard ones
    std::vector<std::string> languageModules;  // markup of LanguageModule elements
};

// Reads a size in bytes, with an optional K or M suffix (4 KiB to 128 MiB).
bool ParseDictionarySize(const std::string& text, uint32_t& value);

// Reads a project file; paths in it are taken relative to its folder.
// False with a message naming the file and the problem.
bool ReadBuildProject(const std::string& path, CBuildProject& project, std::string& error);

struct CBuildOptions {
    unsigned jobs = 0;      // parallel compressions; 0 = one per core
    bool progress = false;  // show progress on the terminal (stderr)
};

struct CBuiltFile {
    std::string id;
    bool compressed = false;
    uint64_t offset = 0;
    uint64_t length = 0;      // bytes in the archive area
    uint64_t sourceSize = 0;  // bytes of the file itself
};

struct CBuildReport {
    uint64_t markerOffset = 0;
    uint64_t documentStreamLength = 0;
    uint64_t outputSize = 0;
    size_t constants = 0;
    size_t languageModules = 0;
    std::vector<CBuiltFile> files;
};

// The constants the document carries: the standard set (unless the project
// turns it off) with the project's constants replacing those of the same
// name in place and the others appended.
std::vector<CBuildConstant> MergeConstants(const CBuildProject& project);

// The runtime data document for the given files (offsets and lengths filled
// in), constants and language modules.
std::string BuildRuntimeDocument(const std::string& mainScript, const std::vector<CBuiltFile>& files,
                                 const std::vector<CBuildConstant>& constants,
                                 const std::vector<std::string>& languageModules);

// Builds the setup file. The output is written to a temporary file beside it
// and renamed at the end, so a failed build never leaves a broken file.
bool BuildSetup(const CBuildProject& project, const CBuildOptions& options, CBuildReport& report,
                std::string& error);

// Checks that the stub is a PE image small enough for the marker to begin
// inside the runtime's search window, and that it carries no marker there.
bool CheckStub(const std::string& stubPath, uint64_t& stubSize, std::string& error);

// kzbuild inspect / extract, through the runtime's own reading code.
bool InspectSetup(const std::string& setupPath, std::string& listing, std::string& error);
bool ExtractFromSetup(const std::string& setupPath, const std::string& id, const std::string& outputPath,
                      std::string& error);
