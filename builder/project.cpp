// Reading a kzbuild project file:
//
// <KZBuildProject MainScript="main.lua" Stub="KZBootstrapRuntime.exe"
//                 Output="setup.exe" MaxDictionarySize="16777216">
//   <ArchiveFiles>
//     <File Id="main.lua" Source="scripts/main.lua" Compression="auto"/>
//   </ArchiveFiles>
//   <Constants Standard="yes">
//     <Constant Variable="APP_NAME" Value="&quot;My App&quot;"/>
//   </Constants>
//   <LanguageModules Standard="yes">
//     <LanguageModule Source="lang/german.xml"/>   (a file whose root is LanguageModule)
//     <LanguageModule> ... </LanguageModule>        (or the module itself)
//   </LanguageModules>
// </KZBuildProject>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "builder/builder.h"
#include "runtime_data/xml_document.h"

namespace fs = std::filesystem;

namespace {

// An empty path stays empty, so a missing attribute still reads as "not given". A relative path is
// joined to the project folder and normalised: base "proj" with "../stubs/./r.exe" gives
// "stubs/r.exe".
std::string Resolve(const fs::path& base, const std::string& path) {
    if (path.empty()) return path;
    const fs::path p(path);
    return (p.is_absolute() ? p : base / p).lexically_normal().string();
}

// Empty text takes defaultValue. Unknown text returns false and leaves value unchanged.
bool ParseYesNo(const std::string& text, bool defaultValue, bool& value) {
    if (text.empty()) {
        value = defaultValue;
        return true;
    }
    if (text == "yes" || text == "true" || text == "1") {
        value = true;
        return true;
    }
    if (text == "no" || text == "false" || text == "0") {
        value = false;
        return true;
    }
    return false;
}

// Reads a decimal number with an optional K/KiB or M/MiB suffix. "16M" gives 16 << 20 = 16777216,
// and "4096" stays 4096. Any other suffix, such as "16MB", fails.
bool ParseSize(const std::string& text, uint32_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    std::string suffix(end);
    // Text with no leading digits, such as "M", leaves end at the start and fails.
    if (end == text.c_str()) return false;
    if (suffix == "K" || suffix == "KiB") n <<= 10;
    else if (suffix == "M" || suffix == "MiB") n <<= 20;
    else if (!suffix.empty()) return false;
    // The accepted range is 4096 to 134217728 bytes (128 MiB).
    if (n < 4096 || n > (1ull << 27)) return false;  // what the encoder accepts on every platform
    value = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

// Exposed so that --max-dictionary follows exactly the rules used for the project attribute.
bool ParseDictionarySize(const std::string& text, uint32_t& value) { return ParseSize(text, value); }

bool ReadBuildProject(const std::string& path, CBuildProject& project, std::string& error) {
    // Starts from a fresh CBuildProject, so nothing from an earlier call survives in the output.
    project = CBuildProject();
    project.projectPath = path;
    // Relative paths resolve against the project's folder. For a bare file name this is empty, so
    // those paths stay relative to the current directory.
    const fs::path base = fs::path(path).parent_path();
    auto fail = [&](const std::string& text) {
        error = "project '" + path + "': " + text;
        return false;
    };

    std::string text, result;
    int flags = 0;
    if (!CXMLDocument::ReadTextFile(path.c_str(), text, flags, result)) return fail("cannot read it: " + result);
    CXMLDocument doc;
    if (!doc.Parse(text)) return fail("not well-formed XML: " + doc.GetResultText());
    if (!doc.FindElement("KZBuildProject")) return fail("the root element must be KZBuildProject");
    const int root = doc.GetMainPos();
    project.mainScript = doc.GetAttribute(root, "MainScript");
    project.stubPath = Resolve(base, doc.GetAttribute(root, "Stub"));
    project.outputPath = Resolve(base, doc.GetAttribute(root, "Output"));
    const std::string dict = doc.GetAttribute(root, "MaxDictionarySize");
    if (!dict.empty() && !ParseSize(dict, project.maxDictionarySize))
        return fail("MaxDictionarySize '" + dict + "' is not a size from 4096 bytes to 128 MiB");

    // Each section is searched from the root's first child, so ArchiveFiles, Constants and
    // LanguageModules may come in any order. Only the first element of each name is read.
    doc.ResetChildPosition();
    if (doc.FindChildElement("ArchiveFiles")) {
        doc.EnterElement();
        while (doc.FindChildElement("File")) {
            const int pos = doc.GetChildPos();
            CBuildFile file;
            file.id = doc.GetAttribute(pos, "Id");
            const std::string source = doc.GetAttribute(pos, "Source");
            if (source.empty()) return fail("archive file '" + file.id + "' has no Source");
            file.source = Resolve(base, source);
            // A missing Id defaults to the file name of Source as written:
            // Source="scripts/main.lua" gives Id "main.lua".
            if (file.id.empty()) file.id = fs::path(source).filename().string();
            const std::string compression = doc.GetAttribute(pos, "Compression");
            // A missing Compression attribute means the same as "auto"; the values are
            // case-sensitive, so "Yes" fails.
            if (compression.empty() || compression == "auto")
                file.compression = KZCompression::Auto;
            else if (compression == "yes")
                file.compression = KZCompression::Yes;
            else if (compression == "no")
                file.compression = KZCompression::No;
            else
                return fail("archive file '" + file.id + "': Compression must be yes, no or auto, not '" +
                            compression + "'");
            project.files.push_back(file);
        }
        doc.LeaveElement();
    }

    doc.ResetChildPosition();
    if (doc.FindChildElement("Constants")) {
        if (!ParseYesNo(doc.GetAttribute(doc.GetChildPos(), "Standard"), true, project.standardConstants))
            return fail("Constants: Standard must be yes or no");
        doc.EnterElement();
        while (doc.FindChildElement("Constant")) {
            const int pos = doc.GetChildPos();
            CBuildConstant constant{doc.GetAttribute(pos, "Variable"), doc.GetAttribute(pos, "Value")};
            if (constant.variable.empty()) return fail("a Constant has no Variable");
            // Value must be present but may be empty. GetAttribute alone cannot tell a missing
            // attribute from an empty one, hence the HasAttribute check.
            if (!doc.HasAttribute(pos, "Value")) return fail("constant '" + constant.variable + "' has no Value");
            project.constants.push_back(constant);
        }
        doc.LeaveElement();
    }

    doc.ResetChildPosition();
    if (doc.FindChildElement("LanguageModules")) {
        if (!ParseYesNo(doc.GetAttribute(doc.GetChildPos(), "Standard"), true, project.standardLanguages))
            return fail("LanguageModules: Standard must be yes or no");
        doc.EnterElement();
        while (doc.FindChildElement("LanguageModule")) {
            const int pos = doc.GetChildPos();
            const std::string source = doc.GetAttribute(pos, "Source");
            // Without Source, the element itself is the module, and its markup is stored as it
            // stands.
            if (source.empty()) {
                project.languageModules.push_back(doc.GetElementMarkup(pos));
                continue;
            }
            const std::string modulePath = Resolve(base, source);
            std::string moduleText, moduleResult;
            int moduleFlags = 0;
            if (!CXMLDocument::ReadTextFile(modulePath.c_str(), moduleText, moduleFlags, moduleResult))
                return fail("cannot read language module '" + modulePath + "': " + moduleResult);
            CXMLDocument module;
            if (!module.Parse(moduleText))
                return fail("language module '" + modulePath + "' is not well-formed XML: " +
                            module.GetResultText());
            if (!module.FindElement("LanguageModule"))
                return fail("language module '" + modulePath + "': the root element must be LanguageModule");
            // From a file, only the markup of the root LanguageModule element is kept.
            project.languageModules.push_back(module.GetElementMarkup(module.GetMainPos()));
        }
        doc.LeaveElement();
    }
    return true;
}
