// The registry store as a file someone else wrote: the input is the store's
// text. Keys are opened and read back into buffers of exact size, and an edit
// is committed over it; what the edit wrote must read back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace {

const std::string& StorePath() {
    static const std::string path = [] {
        char dir[] = "/tmp/qel_fuzz_registry_XXXXXX";
        const char* made = ::mkdtemp(dir);
        return std::string(made != nullptr ? made : "/tmp") + "/registry";
    }();
    return path;
}

void ReadKey(std::string_view subkey, std::string_view name) {
    qel::CRegistryKey key;
    if (!key.Open(qel::kClassesRoot, subkey)) return;
    uint32_t size = 0;
    key.QueryValue(name, nullptr, size);  // asks for the size
    if (size == 0 || size > (1u << 20)) return;
    std::unique_ptr<char[]> buffer(new char[size]);
    if (!key.QueryValue(name, buffer.get(), size)) std::abort();  // the size it asked for must do
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = StorePath();
    qel::SetRegistryStorePath(path);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Keys the engine reads, and the first key the input names.
    ReadKey("CLSID", "");
    ReadKey("CLSID\\{00000000-0000-0000-0000-000000000000}\\InprocServer32", "");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t tab = text.find('\t');
    if (tab != std::string::npos && text.compare(0, 18, "HKEY_CLASSES_ROOT\\") == 0)
        ReadKey(std::string_view(text).substr(18, tab - 18), "");

    qel::CRegistryEdit edit;
    edit.DeleteKey(qel::kClassesRoot, "Interface");
    edit.SetValue(qel::kClassesRoot, "Fuzz\\Key", "Name", "value");
    if (edit.Commit()) {
        qel::CRegistryKey key;
        char buffer[16];
        uint32_t room = sizeof buffer;
        if (!key.Open(qel::kClassesRoot, "fuzz\\key") || !key.QueryValue("Name", buffer, room) ||
            std::strcmp(buffer, "value") != 0)
            std::abort();  // a committed edit did not read back
    }
    return 0;
}
