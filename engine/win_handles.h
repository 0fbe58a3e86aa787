// Owning wrappers for Win32 handles: every handle the runtime opens is closed
// by the object that holds it.
#pragma once

#include <windows.h>

#include <utility>

namespace kz {

// A kernel handle closed with CloseHandle. INVALID_HANDLE_VALUE and null both
// mean "no handle".
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : m_h(h) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            m_h = std::exchange(other.m_h, nullptr);
        }
        return *this;
    }

    bool IsValid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return IsValid(); }
    HANDLE Get() const { return m_h; }
    HANDLE Release() { return std::exchange(m_h, nullptr); }
    void Reset(HANDLE h = nullptr) {
        if (IsValid()) ::CloseHandle(m_h);
        m_h = h;
    }

private:
    HANDLE m_h = nullptr;
};

// A find handle from FindFirstFileA.
class UniqueFindHandle {
public:
    explicit UniqueFindHandle(HANDLE h) : m_h(h) {}
    ~UniqueFindHandle() {
        if (IsValid()) ::FindClose(m_h);
    }
    UniqueFindHandle(const UniqueFindHandle&) = delete;
    UniqueFindHandle& operator=(const UniqueFindHandle&) = delete;
    bool IsValid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

// A module loaded with LoadLibrary; freed on destruction.
class UniqueModule {
public:
    UniqueModule() = default;
    explicit UniqueModule(HMODULE h) : m_h(h) {}
    ~UniqueModule() { Reset(); }
    UniqueModule(const UniqueModule&) = delete;
    UniqueModule& operator=(const UniqueModule&) = delete;
    UniqueModule(UniqueModule&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
    UniqueModule& operator=(UniqueModule&& other) noexcept {
        if (this != &other) {
            Reset();
            m_h = std::exchange(other.m_h, nullptr);
        }
        return *this;
    }
    HMODULE Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
    void Reset(HMODULE h = nullptr) {
        if (m_h) ::FreeLibrary(m_h);
        m_h = h;
    }

private:
    HMODULE m_h = nullptr;
};

// A registry key; closed on destruction.
class UniqueRegKey {
public:
    UniqueRegKey() = default;
    explicit UniqueRegKey(HKEY h) : m_h(h) {}
    ~UniqueRegKey() { Reset(); }
    UniqueRegKey(const UniqueRegKey&) = delete;
    UniqueRegKey& operator=(const UniqueRegKey&) = delete;
    HKEY Get() const { return m_h; }
    HKEY* Put() {
        Reset();
        return &m_h;
    }
    explicit operator bool() const { return m_h != nullptr; }
    void Reset() {
        if (m_h) ::RegCloseKey(m_h);
        m_h = nullptr;
    }

private:
    HKEY m_h = nullptr;
};

// A window destroyed with DestroyWindow unless it is already gone.
class UniqueWindow {
public:
    UniqueWindow() = default;
    explicit UniqueWindow(HWND h) : m_h(h) {}
    ~UniqueWindow() { Reset(); }
    UniqueWindow(const UniqueWindow&) = delete;
    UniqueWindow& operator=(const UniqueWindow&) = delete;
    HWND Get() const { return m_h; }
    void Reset(HWND h = nullptr) {
        if (m_h && ::IsWindow(m_h)) ::DestroyWindow(m_h);
        m_h = h;
    }

private:
    HWND m_h = nullptr;
};

}  // namespace kz
