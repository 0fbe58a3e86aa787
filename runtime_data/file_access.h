// Small file access layer for the portable runtime data code.
//
// The container and decoder code reads the program's own executable and
// writes extracted files through these two classes only, so that it builds
// and runs natively as well as on Windows. The POSIX implementation lives in
// file_access_posix.cpp, the Windows one (CreateFileA with the sharing modes
// the runtime needs) in file_access_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// How an input file is shared with other openers while we read it.
enum class KZShareMode {
    DenyNone,   // others may read and write (the marker search, stored files)
    DenyWrite,  // others may read but not write (the LZMA decoder's input)
};

// A file opened for reading. Closed by the destructor.
class CKZInputFile {
public:
    CKZInputFile();
    ~CKZInputFile();
    CKZInputFile(const CKZInputFile&) = delete;
    CKZInputFile& operator=(const CKZInputFile&) = delete;

    bool Open(const std::string& path, KZShareMode share);
    bool IsOpen() const;
    void Close();

    // Moves the read position to an absolute byte offset. Seeking past the
    // end is allowed; reads there return 0 bytes.
    bool Seek(uint64_t offset);

    // Reads up to count bytes; returns the number read (0 at the end of the
    // file or on an error). Short reads happen only at the end of the file.
    size_t Read(void* buffer, size_t count);

    // Size of the file in bytes, or UINT64_MAX when it cannot be told.
    uint64_t Size();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A file created (or truncated) for exclusive writing. Closed by the
// destructor.
class CKZOutputFile {
public:
    CKZOutputFile();
    ~CKZOutputFile();
    CKZOutputFile(const CKZOutputFile&) = delete;
    CKZOutputFile& operator=(const CKZOutputFile&) = delete;

    bool Create(const std::string& path);
    bool IsOpen() const;
    // Flushes and closes; false when the data could not be written.
    bool Close();

    // Writes all count bytes; false when that failed.
    bool Write(const void* buffer, size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

