/*
 * Points descriptor 2 at /dev/null while an object lives and restores the saved descriptor when it
 * is destroyed.
 */
#include "platform/StderrSilence.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qel {

CStderrSilence::CStderrSilence() {
    std::fflush(stderr);
    m_flags = fcntl(2, F_GETFD);
    // The copy is numbered 3 or higher, so it cannot take the place of a closed standard stream.
    m_saved = m_flags < 0 ? -1 : fcntl(2, F_DUPFD_CLOEXEC, 3);
    const int sink = m_saved < 0 ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0) {
        if (m_saved >= 0) close(m_saved);
        m_saved = -1;
        return;
    }
    // Close-on-exec, so that a program started meanwhile gets no stray stderr.
    m_redirected = dup3(sink, 2, O_CLOEXEC) == 2;
    close(sink);
}

CStderrSilence::~CStderrSilence() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    if (m_redirected) dup3(m_saved, 2, (m_flags & FD_CLOEXEC) ? O_CLOEXEC : 0);
    close(m_saved);
}

}  // namespace qel
