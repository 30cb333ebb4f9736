// Loading a library by name at run time. Libraries keep their Windows names
// in the classes ("lame_enc.dll"); this layer maps such a name to the file
// name of this platform ("libqel_lame_enc.so").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// "name.dll" (any case of ".dll") becomes "libqel_name.so"; a name without
// that ending is taken as it stands.
std::string PlatformLibraryName(std::string_view windowsName);
// Replaces the file name that `windowsName` maps to (an empty file name
// restores the rule above). Process-wide: for tests, set before any library
// is loaded.
void SetPlatformLibraryName(std::string_view windowsName, std::string fileName);

// The directory of the module (executable or shared library) that holds this
// code, with a trailing '/'; empty when it cannot be told.
std::string ModuleDirectory();
// The full path of the file of the module that holds `address` (links
// resolved); empty when it cannot be told.
std::string ModuleFileOf(const void* address);
// The length of the directory part of `path` with its trailing separator
// (0 when the path names no directory).
size_t DirectoryPartLength(std::string_view path);
// The directory from which the platform's C library was loaded, without a
// trailing '/'.
std::string SystemLibraryDirectory();

// Why the last load on this thread failed (the dynamic linker's message, or
// that the path names no regular file); empty after a load that succeeded.
const std::string& LastLoadError();

// A library loaded for the life of the process: the first Load of a file
// maps it, later ones (by any engine, on any thread) find it mapped, and
// nothing unmaps it.
class CLibrary {
public:
    CLibrary() = default;
    virtual ~CLibrary() = default;

    // Loads `windowsName` from `directory` (which ends in '/'), or, when the
    // directory is empty, through the usual search: the dynamic linker's, then
    // the directory of this module. A file is loaded only when it holds a
    // whole library for this process (LastLoadError says why not), so that
    // the caller can go on to its next place.
    bool Load(std::string_view directory, std::string_view windowsName);
    void* Symbol(const char* name) const;
    bool IsLoaded() const { return m_handle != nullptr; }
    // Forgets the library; it stays mapped for the next Load.
    void Free() { m_handle = nullptr; }

private:
    void* m_handle = nullptr;
};

}  // namespace qel
