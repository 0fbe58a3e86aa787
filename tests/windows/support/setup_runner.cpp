/*
 * Makes setup executables in two ways and runs them. BuildSetup writes each archive file and a
 * project XML into the scratch folder and passes them to kzbuild through RunKzbuild, which
 * captures kzbuild's console output in a file. WriteRawSetup instead appends a data marker, the
 * LZMA-compressed document and raw archive bytes to the stub directly. RunSetup starts either
 * result with a log switch and answers its boxes through RunningProcess.
 */
#include "support/setup_runner.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "runtime_data/container.h"
#include "runtime_data/lzma_encoder.h"

namespace kztest {

// Only backslash and quote are escaped; line breaks pass through raw, so texts with CR or LF need
// LuaQuote.
std::string LuaString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The apostrophe is left as is; every attribute written here is in double quotes.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string BuildSetup(const ScratchFolder& folder, const SetupProject& project, const std::string& name) {
    std::string xml = "<KZBuildProject MainScript=\"" + XmlEscape(project.mainScript) + "\">\r\n<ArchiveFiles>\r\n";
    int n = 0;
    for (const auto& file : project.files) {
        // Sources are named file1.dat, file2.dat and so on, in the map's sorted Id order; the Id
        // itself appears only in the XML.
        const std::string source = "file" + std::to_string(++n) + ".dat";
        WriteFile(folder / source, file.second);
        auto comp = project.compression.find(file.first);
        xml += "  <File Id=\"" + XmlEscape(file.first) + "\" Source=\"" + source + "\" Compression=\"" +
               (comp == project.compression.end() ? "yes" : comp->second) + "\"/>\r\n";
    }
    xml += "</ArchiveFiles>\r\n<Constants Standard=\"";
    xml += project.standardConstants ? "yes" : "no";
    xml += "\">\r\n";
    for (const auto& constant : project.constants) {
        xml += "  <Constant Variable=\"" + XmlEscape(constant.first) + "\" Value=\"" + XmlEscape(constant.second) +
               "\"/>\r\n";
    }
    xml += "</Constants>\r\n<LanguageModules Standard=\"";
    xml += project.standardLanguages ? "yes" : "no";
    // languageModules is inserted unescaped, as whole elements.
    xml += "\">\r\n" + project.languageModules + "</LanguageModules>\r\n</KZBuildProject>\r\n";
    // With the default name this is setup.exe.project.xml, beside the output.
    const std::string projectPath = folder / (name + ".project.xml");
    WriteFile(projectPath, xml);

    const std::string output = folder / name;
    KzbuildRun run = RunKzbuild(folder, {"build", projectPath, "-q", "--stub", BuildFile("KZBootstrapRuntime.exe"),
                                         "-o", output});
    // A zero exit code alone is not enough: the output file must also exist.
    if (run.exitCode != 0 || !FileExists(output)) {
        std::printf("kzbuild failed (%lu):\n%s\n", run.exitCode, run.output.c_str());
        return std::string();
    }
    return output;
}

KzbuildRun RunKzbuild(const ScratchFolder& folder, const std::vector<std::string>& args) {
    KzbuildRun run;
    // Counts across calls, so each run gets its own output file and earlier ones stay for
    // inspection.
    static int counter = 0;
    const std::string outLog = folder / ("kzbuild-output-" + std::to_string(++counter) + ".txt");
    // kzbuild is a console program: collect what it says in a file
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = ::CreateFileA(outLog.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = nullptr;
    std::string commandLine = QuoteArgument(BuildFile("kzbuild.exe"));
    for (const std::string& arg : args) commandLine += " " + QuoteArgument(arg);
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    PROCESS_INFORMATION pi{};
    BOOL started = ::CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                    nullptr, &si, &pi);
    ::CloseHandle(out);
    if (!started) {
        run.output = "cannot start kzbuild.exe (error " + std::to_string(::GetLastError()) + ")";
        return run;
    }
    // After 120 s the child is terminated with code 124, which then becomes the reported exit
    // code.
    if (::WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 124);
    // Starts at 1, so a failed GetExitCodeProcess still reads as a failure.
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    run.exitCode = code;
    run.output = ReadFile(outLog);
    return run;
}

std::string WriteRawSetup(const ScratchFolder& folder, const std::string& document, const std::string& archive,
                          const std::string& name) {
    std::string image = ReadFile(BuildFile("KZBootstrapRuntime.exe"));
    // A stub shorter than kDataMarkerWindowStart is padded with zeros to that size, so the marker
    // lands at or after that offset.
    if (image.size() < kDataMarkerWindowStart) image.resize(kDataMarkerWindowStart, '\0');
    uint8_t marker[kDataMarkerSize];
    BuildDataMarker(marker);
    image.append(reinterpret_cast<const char*>(marker), sizeof marker);
    std::vector<uint8_t> stream;
    CLzmaEncodeOptions options;
    LzmaEncodeBuffer(reinterpret_cast<const uint8_t*>(document.data()), document.size(), options, stream);
    uint64_t length = stream.size();
    // The compressed length is written as 8 little-endian bytes: 300 gives 2C 01 00 00 00 00 00
    // 00.
    for (int i = 0; i < 8; ++i) image += static_cast<char>((length >> (8 * i)) & 0xFF);
    image.append(reinterpret_cast<const char*>(stream.data()), stream.size());
    // The archive bytes follow the compressed document unchanged.
    image += archive;
    const std::string path = folder / name;
    WriteFile(path, image);
    return path;
}

SetupRun RunSetup(const std::string& exe, const ScratchFolder& folder, const std::vector<std::string>& args,
                  unsigned long timeoutMs) {
    SetupRun run;
    const std::string log = folder / "setup.log";
    ::DeleteFileA(log.c_str());
    std::vector<std::string> all = {"-log:" + log};
    all.insert(all.end(), args.begin(), args.end());
    RunningProcess process;
    // On a failed start the default SetupRun is returned: ended false, exit code 0, no boxes and
    // an empty log.
    if (!process.Start(exe, all, folder.Path())) return run;
    // The setup runs in the scratch folder; boxes are answered with their default buttons and
    // recorded in order.
    run.ended = process.WaitForExit(timeoutMs, true, &run.boxes);
    run.exitCode = process.ExitCode();
    run.log = ReadFile(log);
    return run;
}

}  // namespace kztest
