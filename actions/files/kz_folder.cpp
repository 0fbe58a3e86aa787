/*
 * Creates a folder path one level at a time and tests paths for being folders. RootLength decides
 * how much of a path is a drive, UNC share or leading separator that is never created.
 * CreateFolderTree trims trailing separators, then walks each separator-bounded prefix beyond that
 * root, creating any prefix Exists does not report. It finishes by asking Exists again.
 */
#include "actions/files/kz_folder.h"

#include <windows.h>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the part of the path that is never created: "C:\", "\\server\share\"
// or a leading separator of a rooted path.
size_t RootLength(const std::string& path) {
    // Examples: "C:\a" gives 3, "C:a" gives 2, and "\\srv\sh\a" gives 9, just past "sh\".
    if (path.size() >= 2 && path[1] == ':') {
        return (path.size() >= 3 && IsSeparator(path[2])) ? 3 : 2;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // \\server\share\ : skip the server and the share names
        size_t pos = 2;
        for (int part = 0; part < 2 && pos < path.size(); ++part) {
            while (pos < path.size() && !IsSeparator(path[pos])) ++pos;
            if (pos < path.size()) ++pos;
        }
        return pos;
    }
    if (!path.empty() && IsSeparator(path[0])) return 1;
    return 0;
}

}  // namespace

bool CKZFolder::Exists(const std::string& path) {
    if (path.empty()) return false;
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CKZFolder::CreateFolderTree(const std::string& path) {
    std::string folder = path;
    while (folder.size() > RootLength(folder) && IsSeparator(folder.back())) folder.pop_back();
    if (folder.empty()) return false;
    // A bare root such as "C:\" is only checked, never created.
    if (folder.size() <= RootLength(folder)) return Exists(folder);

    size_t pos = RootLength(folder);
    while (pos <= folder.size()) {
        size_t next = pos;
        while (next < folder.size() && !IsSeparator(folder[next])) ++next;
        const std::string prefix = folder.substr(0, next);
        // next == pos means an empty component between doubled separators, which is skipped.
        if (next > pos && !Exists(prefix)) {
            // ERROR_ALREADY_EXISTS counts as success here; if a file of that name is in the way,
            // the final Exists check still returns false.
            if (!::CreateDirectoryA(prefix.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return false;
            }
        }
        pos = next + 1;
    }
    return Exists(folder);
}
