// regsvr [-u] LIB: runs the library's DllRegisterServer (or DllUnregisterServer) and prints
// one line with the result; exits 0 on success, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/loader.h"
#include "platform/com/module.h"

int main(int argc, char** argv) {
    bool unregister = false;
    const char* lib = nullptr;
    // -u may stand before or after the library. A second name or an unknown option resets lib and
    // stops, so "a.so b.so" ends in the usage text instead of registering either.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0) {
            unregister = true;
        } else if (lib == nullptr && argv[i][0] != '-') {
            lib = argv[i];
        } else {
            lib = nullptr;
            break;
        }
    }
    if (lib == nullptr) {
        std::fprintf(stderr, "usage: regsvr [-u] LIBRARY\n");
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const HRESULT hr = com::RegisterLibraryFile(lib, unregister);
    if (SUCCEEDED(hr)) {
        std::printf("%s in %s succeeded\n", entry, lib);
        return 0;
    }
    const std::string why = com::LastErrorMessage();
    // Failure goes to stdout like success, so there is one result line either way. The colon
    // appears only when there is a message to follow it.
    std::printf("%s in %s failed: 0x%08X%s%s\n", entry, lib, static_cast<unsigned>(hr),
                why.empty() ? "" : ": ", why.c_str());
    return 1;
}
