// kzbuild.exe, the Windows build of the packing tool: it builds, inspects and
// extracts with the runtime's own reading code, as packagers on Windows use it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/setup_runner.h"

namespace {

using kztest::ReadFile;
using kztest::RunKzbuild;
using kztest::ScratchFolder;
using kztest::SetupProject;

// Produces pseudo-random bytes from a linear congruential generator seeded with 7, keeping the top
// 8 bits of each 32-bit state. The same size always gives the same bytes, which keeps builds of
// projects that use it repeatable.
std::string Noise(size_t size) {
    std::string bytes(size, '\0');
    unsigned x = 7;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Builds a project with three files and checks inspect's summary. It then extracts each file by
// its Id and compares the result with the source bytes; extracting an unknown Id must fail and
// name it.
TEST(KzbuildExe, BuildInspectExtractRoundTrip) {
    ScratchFolder dir;
    SetupProject project;
    project.files["main.lua"] = "-- main\r\n";
    project.files["text.txt"] = std::string(100000, 'a') + "end";
    project.files["noise.bin"] = Noise(70000);
    project.compression["noise.bin"] = "auto";
    const std::string exe = kztest::BuildSetup(dir, project);
    ASSERT_FALSE(exe.empty());

    auto inspect = RunKzbuild(dir, {"inspect", exe});
    ASSERT_EQ(0u, inspect.exitCode) << inspect.output;
    EXPECT_NE(std::string::npos, inspect.output.find("Main script: main.lua")) << inspect.output;
    EXPECT_NE(std::string::npos, inspect.output.find("Archive files: 3")) << inspect.output;
    // random bytes do not get 5% smaller: auto stores them
    const size_t noiseLine = inspect.output.find("noise.bin");
    ASSERT_NE(std::string::npos, noiseLine);
    // Only the 60 characters starting at the noise.bin entry are searched, so "stored" must belong
    // to that entry.
    EXPECT_NE(std::string::npos, inspect.output.substr(noiseLine, 60).find("stored")) << inspect.output;

    for (const auto& file : project.files) {
        const std::string out = dir / ("extracted-" + file.first);
        auto extract = RunKzbuild(dir, {"extract", exe, file.first, out});
        ASSERT_EQ(0u, extract.exitCode) << extract.output;
        EXPECT_EQ(file.second, ReadFile(out)) << file.first;
    }
    auto missing = RunKzbuild(dir, {"extract", exe, "not-there", dir / "x"});
    EXPECT_NE(0u, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.output.find("not-there")) << missing.output;
}

// Two builds of the identical project under different output names must produce byte-for-byte
// equal files.
TEST(KzbuildExe, SameInputsGiveTheSameBytes) {
    ScratchFolder dir;
    SetupProject project;
    project.files["main.lua"] = "x = 1\r\n";
    project.files["data.bin"] = Noise(20000) + std::string(20000, 'z');
    const std::string first = kztest::BuildSetup(dir, project, "first.exe");
    const std::string second = kztest::BuildSetup(dir, project, "second.exe");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(ReadFile(first) == ReadFile(second));
}

// The main script named "Main.lua" does not match the file Id "main.lua". The build returns an
// empty path, names the script on stdout and leaves no setup.exe behind.
TEST(KzbuildExe, RefusesAProjectWhoseMainScriptIsNotAmongTheFiles) {
    ScratchFolder dir;
    SetupProject project;
    project.mainScript = "Main.lua";  // Ids are case-sensitive
    project.files["main.lua"] = "x = 1\r\n";
    // Stdout is captured because BuildSetup prints the build tool's message there.
    testing::internal::CaptureStdout();
    const std::string exe = kztest::BuildSetup(dir, project);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(exe.empty());
    EXPECT_NE(std::string::npos, said.find("Main.lua")) << said;
    EXPECT_FALSE(kztest::FileExists(dir / "setup.exe")) << "no setup.exe is left behind";
}

}  // namespace
