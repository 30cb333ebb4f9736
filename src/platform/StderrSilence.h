// Silences the process's standard error for a scope: libraries that print
// their set-up chatter there would otherwise talk into the host's terminal.
// Not reentrant: the caller serialises scopes that may overlap.
#pragma once

namespace qel {

class CStderrSilence {
public:
    CStderrSilence();
    ~CStderrSilence();
    CStderrSilence(const CStderrSilence&) = delete;
    CStderrSilence& operator=(const CStderrSilence&) = delete;

private:
    int m_saved = -1;
    int m_flags = 0;
    bool m_redirected = false;
};

}  // namespace qel
