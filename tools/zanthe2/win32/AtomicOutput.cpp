// Windows: the hidden file is created beside the target with a name no
// other run takes, flushed to the disk and moved over the target by the
// system's replacing move, written through.
#include "AtomicOutput.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <windows.h>

namespace qel::cli {

namespace {

std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string SystemText(DWORD code) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string out = n ? std::string(text, n) : "error " + std::to_string(code);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

size_t NameStart(const std::string& path) {
    const size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

CAtomicOutput::~CAtomicOutput() {
    if (!m_path.empty()) DeleteFileW(Wide(m_path).c_str());
}

bool CAtomicOutput::Begin(const std::string& target) {
    m_target = target;
    m_path.clear();
    if (target == "-") return true;
    const DWORD attributes = GetFileAttributesW(Wide(target).c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // A device (NUL, CON) or a directory is written in place.
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    if (!exists && GetFileType(CreateFileW(Wide(target).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr)) ==
                       FILE_TYPE_CHAR)
        return true;
    const size_t start = NameStart(target);
    const std::string prefix = target.substr(0, start) + "." + target.substr(start);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            prefix + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetTickCount() + attempt) +
            ".part";
        HANDLE h = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            m_path = name;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    m_error = "cannot create " + target + ": " + SystemText(GetLastError());
    return false;
}

bool CAtomicOutput::Commit() {
    if (m_path.empty()) return true;
    HANDLE h = CreateFileW(Wide(m_path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool flushed = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
    const DWORD flushError = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!flushed) {
        m_error = "writing " + m_target + " failed: " + SystemText(flushError);
        return false;
    }
    SetFileAttributesW(Wide(m_path).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(Wide(m_path).c_str(), Wide(m_target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        m_error = "cannot put " + m_target + " in place: " + SystemText(GetLastError());
        return false;
    }
    m_path.clear();
    return true;
}

std::string InputRefusal(const std::string& name) {
    if (name == "-") return {};
    const DWORD attributes = GetFileAttributesW(Wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};  // the opener says why
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return name + " is a directory, not a file to read (a stream can come through standard input, '-')";
    return {};
}

}  // namespace qel::cli
