// Test support: a scratch folder removed with its contents at the end, and
// small file helpers.
#pragma once

#include <string>

namespace kztest {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // The folder path, without trailing backslash.
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
void DeleteTree(const std::string& path);
// Full path of a program in the build folder (e.g. "KZBootstrapRuntime.exe").
std::string BuildFile(const std::string& name);

}  // namespace kztest
