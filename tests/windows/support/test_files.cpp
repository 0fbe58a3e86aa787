/*
 * File helpers for tests. A ScratchFolder makes a fresh folder under the temp path and deletes it,
 * with everything inside, when destroyed. The read, write and delete helpers work on whole files
 * and folder trees.
 */
#include "support/test_files.h"

#include <windows.h>

#include <cstdio>

#include "support/process_driver.h"

namespace kztest {

ScratchFolder::ScratchFolder() {
    char temp[MAX_PATH] = {0};
    ::GetTempPathA(MAX_PATH, temp);
    static unsigned counter = 0;
    char name[64];
    // Process id, a per-process counter and the tick count together keep folder names apart, both
    // across test processes and within one.
    std::snprintf(name, sizeof name, "kztest-%lu-%u-%lu", ::GetCurrentProcessId(), ++counter, ::GetTickCount());
    m_path = std::string(temp) + name;
    ::CreateDirectoryA(m_path.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { DeleteTree(m_path); }

// Also true for folders, since any attributes count.
bool FileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadFile(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened and an empty one both give an empty string.
    if (!file) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Success needs both the full write and a clean close.
    return std::fclose(file) == 0 && ok;
}

void DeleteTree(const std::string& path) {
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((path + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            // Skipping . and .. keeps the recursion inside the tree.
            if (name == "." || name == "..") continue;
            std::string child = path + "\\" + name;
            ::SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) DeleteTree(child);
            else ::DeleteFileA(child.c_str());
        } while (::FindNextFileA(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryA(path.c_str());
}

std::string BuildFile(const std::string& name) {
    // tests live in <build>\tests\, the programs in <build>\ .
    std::string candidate = ThisProgramFolder() + "..\\" + name;
    char full[MAX_PATH] = {0};
    ::GetFullPathNameA(candidate.c_str(), MAX_PATH, full, nullptr);
    return full;
}

}  // namespace kztest
