/*
 * Points descriptor 2 at NUL while the object lives, then restores it from the duplicate in
 * m_saved.
 */
#include "platform/StderrSilence.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace qel {

CStderrSilence::CStderrSilence() {
    // Text buffered earlier must still reach the old target.
    std::fflush(stderr);
    m_saved = _dup(2);
    const int sink = m_saved < 0 ? -1 : _open("NUL", _O_WRONLY);
    if (sink < 0) {
        if (m_saved >= 0) _close(m_saved);
        m_saved = -1;
        return;
    }
    m_redirected = _dup2(sink, 2) == 0;
    _close(sink);
}

CStderrSilence::~CStderrSilence() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    if (m_redirected) _dup2(m_saved, 2);
    _close(m_saved);
}

}  // namespace qel
