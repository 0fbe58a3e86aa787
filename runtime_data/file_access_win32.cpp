// Windows implementation of the file access layer: CreateFileA with the
// sharing modes the runtime asks for (deny none: others may read and write;
// deny write: others may only read), and exclusive writing for output files.
#include "runtime_data/file_access.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// CHandle owns one Windows handle, with INVALID_HANDLE_VALUE meaning none. It cannot be copied and
// closes its handle on destruction.
class CHandle {
public:
    CHandle() = default;
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    void Reset(HANDLE h) {
        Close();
        m_h = h;
    }
    HANDLE Get() const { return m_h; }
    bool Valid() const { return m_h != INVALID_HANDLE_VALUE; }
    // The handle is marked invalid even when CloseHandle fails, so calling again is harmless and
    // returns true.
    bool Close() {
        if (m_h == INVALID_HANDLE_VALUE) return true;
        const BOOL ok = ::CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }

private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

}  // namespace

struct CKZInputFile::Impl {
    CHandle h;
};

CKZInputFile::CKZInputFile() : m_impl(new Impl) {}
CKZInputFile::~CKZInputFile() = default;

bool CKZInputFile::Open(const std::string& path, KZShareMode share) {
    // Deny none shares both reading and writing. Deny write shares reading only, so while this
    // handle is held no other opener can get write access to the file.
    const DWORD shareFlags = share == KZShareMode::DenyNone ? (FILE_SHARE_READ | FILE_SHARE_WRITE)
                                                            : FILE_SHARE_READ;
    // OPEN_EXISTING makes a missing file fail instead of being created. The sequential-scan flag
    // matches callers that read from front to back.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, shareFlags, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_impl->h.Reset(h);
    return true;
}

bool CKZInputFile::IsOpen() const { return m_impl->h.Valid(); }

void CKZInputFile::Close() { m_impl->h.Close(); }

bool CKZInputFile::Seek(uint64_t offset) {
    // SetFilePointerEx takes a signed LONGLONG, so offsets above INT64_MAX are refused.
    if (!IsOpen() || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(m_impl->h.Get(), pos, nullptr, FILE_BEGIN) != FALSE;
}

size_t CKZInputFile::Read(void* buffer, size_t count) {
    if (!IsOpen()) return 0;
    size_t total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < count) {
        const size_t want = count - total;
        // ReadFile takes a 32-bit DWORD count, so each request is capped at 0x40000000 bytes (1
        // GiB). For example, reading 3 GiB takes at least three calls. A failed call or one that
        // returns zero bytes ends the loop; zero bytes means end of file.
        const DWORD ask = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
        DWORD got = 0;
        if (!::ReadFile(m_impl->h.Get(), out + total, ask, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}

uint64_t CKZInputFile::Size() {
    LARGE_INTEGER size;
    // When no handle is open or GetFileSizeEx fails, the result is UINT64_MAX, the header's value
    // for a size that cannot be told.
    if (!IsOpen() || !::GetFileSizeEx(m_impl->h.Get(), &size)) return UINT64_MAX;
    return static_cast<uint64_t>(size.QuadPart);
}

struct CKZOutputFile::Impl {
    CHandle h;
    bool failed = false;
};

CKZOutputFile::CKZOutputFile() : m_impl(new Impl) {}
CKZOutputFile::~CKZOutputFile() = default;

bool CKZOutputFile::Create(const std::string& path) {
    // Share mode 0 denies other openers any access while the file is open. CREATE_ALWAYS creates
    // the file or truncates an existing one.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_impl->h.Reset(h);
    m_impl->failed = false;
    return true;
}

bool CKZOutputFile::IsOpen() const { return m_impl->h.Valid(); }

bool CKZOutputFile::Close() {
    const bool wasOpen = IsOpen();
    const bool closed = m_impl->h.Close();
    // The result is success only when the handle closed and no earlier write failed. Closing a
    // file that was never opened also counts as success.
    const bool ok = !wasOpen || (closed && !m_impl->failed);
    m_impl->failed = false;
    return ok;
}

bool CKZOutputFile::Write(const void* buffer, size_t count) {
    if (!IsOpen()) return false;
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t want = count - done;
        // The same 1 GiB cap per call applies as in Read. A write that reports zero bytes is
        // treated as a failure, so the loop cannot spin forever.
        const DWORD ask = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
        DWORD put = 0;
        if (!::WriteFile(m_impl->h.Get(), in + done, ask, &put, nullptr) || put == 0) {
            m_impl->failed = true;
            return false;
        }
        done += put;
    }
    return true;
}
