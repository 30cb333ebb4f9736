// An output file that appears only when it is complete: written under a
// hidden name beside its target, synced, and renamed over the target at the
// end. A run that fails (a full disk, a refused stream, a crash) leaves the
// target as it was and no partial file behind.
#pragma once

#include <string>

namespace qel::cli {

class CAtomicOutput {
  public:
    CAtomicOutput() = default;
    // Removes the hidden file unless Commit succeeded.
    virtual ~CAtomicOutput();
    CAtomicOutput(const CAtomicOutput&) = delete;
    CAtomicOutput& operator=(const CAtomicOutput&) = delete;

    // Prepares writing `target`. Standard output ("-") and targets that are
    // not regular files (a device such as /dev/null, a FIFO) are written in
    // place. False, with Error(), when the hidden file cannot be created.
    bool Begin(const std::string& target);
    // The name to open for writing.
    const std::string& Path() const { return m_path.empty() ? m_target : m_path; }
    // Once the writer has closed the file: syncs it and puts it in the
    // target's place. False, with Error(), when that fails.
    bool Commit();
    const std::string& Error() const { return m_error; }

  private:
    std::string m_target;  // the target, through any symbolic link
    std::string m_path;    // the hidden file; empty when writing in place
    std::string m_error;
};

// Empty when `name` may be read as an input: standard input ("-"), a pipe
// handed over by the shell (/dev/stdin, /dev/fd/N), or a regular file;
// otherwise why not ("x.wav is a directory"). A FIFO would block the run
// until some other program writes to it, a device such as /dev/zero never
// ends.
std::string InputRefusal(const std::string& name);

}  // namespace qel::cli
