// Test support: setup.exe files made from test scripts with kzbuild.exe (as a
// packager makes them), or written raw for documents kzbuild would refuse,
// and run under Wine as a user runs them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/process_driver.h"
#include "support/test_files.h"

namespace kztest {

struct SetupProject {
    std::string mainScript = "main.lua";
    // archive files: Id -> contents (written to the project folder)
    std::map<std::string, std::string> files;
    // Id -> "yes" / "no" / "auto" (default "yes")
    std::map<std::string, std::string> compression;
    // extra constants (Variable, Value as Lua source)
    std::vector<std::pair<std::string, std::string>> constants;
    bool standardConstants = true;
    bool standardLanguages = true;
    // extra markup inside <LanguageModules> (whole LanguageModule elements)
    std::string languageModules;
};

// Builds folder\setup.exe from the project with kzbuild.exe; returns its
// path, or "" after printing kzbuild's output.
std::string BuildSetup(const ScratchFolder& folder, const SetupProject& project,
                       const std::string& name = "setup.exe");

struct KzbuildRun {
    unsigned long exitCode = 1;
    std::string output;  // what it wrote to stdout and stderr
};
// Runs kzbuild.exe with the arguments (its output collected in a file of the
// folder).
KzbuildRun RunKzbuild(const ScratchFolder& folder, const std::vector<std::string>& args);

// Writes stub + marker + length + the LZMA document + archive bytes.
std::string WriteRawSetup(const ScratchFolder& folder, const std::string& document, const std::string& archive,
                          const std::string& name = "raw.exe");

struct SetupRun {
    bool ended = false;
    unsigned long exitCode = 0;
    std::vector<BoxInfo> boxes;
    std::string log;  // the setup log's text
};

// Runs the setup with "-log:<folder>\setup.log" plus args, answering every
// box with its default button.
SetupRun RunSetup(const std::string& exe, const ScratchFolder& folder, const std::vector<std::string>& args = {},
                  unsigned long timeoutMs = 60000);

// Lua source of a string literal ("C:\\a" for C:\a).
std::string LuaString(const std::string& text);

// The XML text with &, <, > and " escaped.
std::string XmlEscape(const std::string& text);

}  // namespace kztest
