// kzbuild: the command-line tool that packs a setup.exe, and reads one back.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "builder/builder.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef KZ_VERSION
// The version that --version prints when the build defines none.
#define KZ_VERSION "dev"
#endif

namespace fs = std::filesystem;

namespace {

// Printed to stdout for --help and to stderr when kzbuild gets no arguments.
const char kUsage[] =
    "Usage:\n"
    "  kzbuild [build] PROJECT.xml [options]   build a setup.exe from a project file\n"
    "  kzbuild inspect SETUP.exe                list what a setup.exe carries\n"
    "  kzbuild extract SETUP.exe ID OUT         write the archive file ID to OUT\n"
    "  kzbuild --help | --version\n"
    "\n"
    "Build options:\n"
    "  -o, --output PATH          the setup file to write (default: the project's\n"
    "                             Output, else setup.exe beside the project)\n"
    "  --stub PATH                the runtime stub (default: the project's Stub, else\n"
    "                             KZBootstrapRuntime.exe beside kzbuild)\n"
    "  --max-dictionary SIZE      largest LZMA dictionary, e.g. 16M (default 16M;\n"
    "                             the runtime allocates the whole dictionary)\n"
    "  -j, --jobs N               files compressed at once (default: one per core)\n"
    "  -q, --quiet                no progress and no summary\n"
    "\n"
    "Project file:\n"
    "  <KZBuildProject MainScript=\"main.lua\" Stub=\"KZBootstrapRuntime.exe\"\n"
    "                  Output=\"setup.exe\" MaxDictionarySize=\"16M\">\n"
    "    <ArchiveFiles>\n"
    "      <File Id=\"main.lua\" Source=\"scripts/main.lua\" Compression=\"auto\"/>\n"
    "      <File Id=\"mainsetup\" Source=\"product.msi\"/>\n"
    "    </ArchiveFiles>\n"
    "    <Constants Standard=\"yes\">\n"
    "      <Constant Variable=\"PRODUCT\" Value=\"&quot;Example&quot;\"/>\n"
    "    </Constants>\n"
    "    <LanguageModules Standard=\"yes\">\n"
    "      <LanguageModule Source=\"lang/german.xml\"/>\n"
    "    </LanguageModules>\n"
    "  </KZBuildProject>\n"
    "  Compression: yes, no or auto (default: stored unless LZMA saves at least 5%).\n"
    "  Paths are relative to the project file. Constants are Lua source and add to\n"
    "  or replace the standard constants (Standard=\"no\" drops those).\n";

// Tests stderr, not stdout. Build turns progress on only when this holds and --quiet is absent.
bool IsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// Finds the folder of the running executable, where the default stub is looked for. On Windows a
// length of MAX_PATH means the path may be cut off, so it falls back. Elsewhere the /proc/self/exe
// link is used. wmain passes a null argv0, so the Windows fallback is an empty folder and the stub
// is looked up relative to the current directory.
std::string OwnFolder(const char* argv0) {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return fs::path(path).parent_path().string();
#else
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path().string();
#endif
    return fs::path(argv0 ? argv0 : "").parent_path().string();
}

// Every error path prints one line starting "kzbuild: " to stderr and gives exit code 1.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kzbuild: %s\n", message.c_str());
    return 1;
}

int Build(const std::vector<std::string>& args, const char* argv0) {
    std::string projectPath, output, stub, dictionary;
    CBuildOptions options;
    bool quiet = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this option's value by advancing i itself, so the loop does
        // not read it again. Returns false when the option is the last argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        // Declared inside the loop, so each -j starts from an empty value.
        std::string jobs;
        if (a == "-o" || a == "--output") {
            if (!value(output)) return Fail(a + " needs a path");
        } else if (a == "--stub") {
            if (!value(stub)) return Fail(a + " needs a path");
        } else if (a == "--max-dictionary") {
            if (!value(dictionary)) return Fail(a + " needs a size");
        } else if (a == "-j" || a == "--jobs") {
            if (!value(jobs)) return Fail(a + " needs a number");
            char* end = nullptr;
            // The *end test rejects trailing text such as "4x". An empty value gives n == 0 and
            // fails too.
            const unsigned long n = std::strtoul(jobs.c_str(), &end, 10);
            if (*end || n == 0 || n > 256) return Fail("--jobs needs a number from 1 to 256, not '" + jobs + "'");
            options.jobs = static_cast<unsigned>(n);
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            return Fail("unknown option '" + a + "' (see kzbuild --help)");
        } else if (projectPath.empty()) {
            projectPath = a;
        } else {
            return Fail("more than one project given ('" + projectPath + "' and '" + a + "')");
        }
    }
    if (projectPath.empty()) return Fail("no project file given (see kzbuild --help)");

    CBuildProject project;
    std::string error;
    // The project file is read first, so the command-line values below override its attributes
    // (--output wins over Output).
    if (!ReadBuildProject(projectPath, project, error)) return Fail(error);
    // Parsed only after the project is read, so it replaces the project's MaxDictionarySize. Both
    // use the same ParseSize rules.
    if (!dictionary.empty() && !ParseDictionarySize(dictionary, project.maxDictionarySize))
        return Fail("--max-dictionary '" + dictionary + "' is not a size from 4096 bytes to 128 MiB");
    if (!output.empty()) project.outputPath = output;
    if (project.outputPath.empty())
        project.outputPath = (fs::path(projectPath).parent_path() / "setup.exe").string();
    if (!stub.empty()) project.stubPath = stub;
    // Only the default stub path is checked for existence here. A path from --stub or the Stub
    // attribute is passed on to BuildSetup unchecked.
    if (project.stubPath.empty()) {
        project.stubPath = (fs::path(OwnFolder(argv0)) / "KZBootstrapRuntime.exe").string();
        std::error_code ec;
        if (!fs::exists(project.stubPath, ec))
            return Fail("no runtime stub: give --stub PATH or a Stub attribute in the project (looked for '" +
                        project.stubPath + "')");
    }
    options.progress = !quiet && IsTerminal();

    CBuildReport report;
    if (!BuildSetup(project, options, report, error)) return Fail(error);
    if (!quiet) {
        // Summary example: "setup.exe: 812345 bytes, data marker at byte 790016, 2 archive files,
        // 40 constants, 1 language modules", then one row per file with source size and stored
        // length.
        std::printf("%s: %llu bytes, data marker at byte %llu, %zu archive files, %zu constants, %zu language modules\n",
                    project.outputPath.c_str(), static_cast<unsigned long long>(report.outputSize),
                    static_cast<unsigned long long>(report.markerOffset), report.files.size(), report.constants,
                    report.languageModules);
        for (const CBuiltFile& f : report.files)
            std::printf("  %-32s %-10s %12llu -> %llu\n", f.id.c_str(), f.compressed ? "compressed" : "stored",
                        static_cast<unsigned long long>(f.sourceSize), static_cast<unsigned long long>(f.length));
    }
    return 0;
}

// Exit codes: 0 on success, 1 from Fail, and 2 when there are no arguments at all.
int Run(const std::vector<std::string>& args, const char* argv0) {
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("kzbuild %s\n", KZ_VERSION);
        return 0;
    }
    if (command == "inspect") {
        if (args.size() != 2) return Fail("inspect needs one setup file (see kzbuild --help)");
        std::string listing, error;
        if (!InspectSetup(args[1], listing, error)) return Fail(error);
        std::fputs(listing.c_str(), stdout);
        return 0;
    }
    if (command == "extract") {
        if (args.size() != 4) return Fail("extract needs a setup file, an Id and an output path (see kzbuild --help)");
        std::string error;
        if (!ExtractFromSetup(args[1], args[2], args[3], error)) return Fail(error);
        return 0;
    }
    // An explicit "build" word is dropped. Any other first word starts the build arguments, so
    // "kzbuild app.xml" builds app.xml, and a project file named "inspect" needs "build" in front
    // of it.
    if (command == "build") return Build(std::vector<std::string>(args.begin() + 1, args.end()), argv0);
    return Build(args, argv0);
}

}  // namespace

#ifdef _WIN32
// The console tool takes its arguments as wide strings and hands them on in
// the ANSI code page, the one the runtime's file functions use.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // With length -1, the first call only measures; n includes the terminating NUL, and 0
        // means the conversion failed.
        const int n = WideCharToMultiByte(CP_ACP, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        // After a failed conversion, the string is a single NUL, which the resize below turns into
        // an empty argument.
        std::string arg(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        if (n > 0) WideCharToMultiByte(CP_ACP, 0, argv[i], -1, &arg[0], n, nullptr, nullptr);
        // Trims the string to its first NUL, dropping the terminator that the conversion wrote
        // into it.
        arg.resize(std::strlen(arg.c_str()));
        args.push_back(arg);
    }
    // No argv0 is passed; OwnFolder uses the module path instead.
    return Run(args, nullptr);
}
#else
int main(int argc, char** argv) {
    // argv[0] is left out of args but still passed on for OwnFolder's fallback.
    std::vector<std::string> args(argv + 1, argv + argc);
    return Run(args, argv[0]);
}
#endif
