// Folder helper shared by every action that writes into a folder which may not
// exist yet: the setup log, archive extraction, file copies, shortcuts and
// downloads.
#pragma once

#include <string>

class CKZFolder {
public:
    // Creates the folder and every missing parent. Accepts drive paths
    // ("C:\a\b"), UNC paths ("\\server\share\a") and paths relative to the
    // current folder; forward slashes count as separators, a trailing
    // separator is allowed. Returns true when the folder exists afterwards.
    // The process's current folder is never changed.
    static bool CreateFolderTree(const std::string& path);

    // True when the path names an existing folder.
    static bool Exists(const std::string& path);
};
