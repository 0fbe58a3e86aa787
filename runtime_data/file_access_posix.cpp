// POSIX implementation of the file access layer. Sharing modes have no
// meaning here: POSIX files are never locked against other openers.
#include "runtime_data/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// CFd owns one POSIX descriptor, with -1 meaning none. Copying is deleted, so only Close or the
// destructor closes it.
class CFd {
public:
    CFd() = default;
    ~CFd() { Close(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;

    // Reset closes any descriptor already held before taking the new one, so opening again does
    // not leak the old descriptor.
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    int Get() const { return m_fd; }
    // The descriptor is set to -1 even when close fails, so a second call returns true and does
    // nothing. The result reports only this call's close.
    bool Close() {
        if (m_fd < 0) return true;
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd = -1;
};

}  // namespace

struct CKZInputFile::Impl {
    CFd fd;
};

CKZInputFile::CKZInputFile() : m_impl(new Impl) {}
CKZInputFile::~CKZInputFile() = default;

bool CKZInputFile::Open(const std::string& path, KZShareMode /*share*/) {
    int fd;
    // open is retried while a signal interrupts it (EINTR). Any other failure returns false and
    // leaves a file opened earlier untouched.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    // POSIX lets a directory be opened read-only, but reading it fails, so a directory is turned
    // away here like a missing file.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_impl->fd.Reset(fd);
    return true;
}

bool CKZInputFile::IsOpen() const { return m_impl->fd.Get() >= 0; }

void CKZInputFile::Close() { m_impl->fd.Close(); }

bool CKZInputFile::Seek(uint64_t offset) {
    // lseek takes a signed off_t, so offsets above INT64_MAX are refused instead of being cast to
    // a negative position.
    if (!IsOpen() || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::lseek(m_impl->fd.Get(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

size_t CKZInputFile::Read(void* buffer, size_t count) {
    if (!IsOpen()) return 0;
    size_t total = 0;
    char* out = static_cast<char*>(buffer);
    // read may return fewer bytes than asked, so it is called again until count bytes arrive. The
    // loop stops early only at end of file (0) or on an error other than EINTR, which keeps the
    // header's rule that short reads happen only at the end.
    while (total < count) {
        const ssize_t n = ::read(m_impl->fd.Get(), out + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

uint64_t CKZInputFile::Size() {
    struct stat st;
    if (!IsOpen() || ::fstat(m_impl->fd.Get(), &st) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(st.st_size);
}

struct CKZOutputFile::Impl {
    CFd fd;
    // failed records a write error so that Close can still report it after later calls.
    bool failed = false;
};

CKZOutputFile::CKZOutputFile() : m_impl(new Impl) {}
CKZOutputFile::~CKZOutputFile() = default;

bool CKZOutputFile::Create(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    m_impl->fd.Reset(fd);
    m_impl->failed = false;
    return true;
}

bool CKZOutputFile::IsOpen() const { return m_impl->fd.Get() >= 0; }

bool CKZOutputFile::Close() {
    const bool wasOpen = IsOpen();
    const bool closed = m_impl->fd.Close();
    // Closing a file that was never open counts as success. Otherwise both the close and every
    // earlier write must have succeeded. The flag is then cleared for the next Create.
    const bool ok = !wasOpen || (closed && !m_impl->failed);
    m_impl->failed = false;
    return ok;
}

bool CKZOutputFile::Write(const void* buffer, size_t count) {
    if (!IsOpen()) return false;
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    // write may take only part of the buffer, so the rest goes out in further calls until all
    // count bytes are written.
    while (done < count) {
        const ssize_t n = ::write(m_impl->fd.Get(), in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_impl->failed = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}
