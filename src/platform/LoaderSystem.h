// What each system's loader gives the part of the loader they share.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace qel::loader_system {

// The library `file` names (a path, or a name for the system's search),
// kept loaded for the process; nullptr with LoadError() saying why.
void* Open(const std::string& file);
// Whether `file` holds a directory part.
bool IsPath(const std::string& file);
// This thread's reason for the last failed load.
std::string& LoadError();
// The file names tests put in place of the rule (shared).
std::map<std::string, std::string, std::less<>>& NameOverrides();

}  // namespace qel::loader_system
