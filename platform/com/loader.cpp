/*
 * Turns a ProgID or CLSID into a live object: the registry gives the library path, dlopen opens
 * it, and its DllGetClassObject supplies the class factory. CreateInstanceByProgId resolves the
 * name first and then takes the same route as CoCreateInstance, through CoGetClassObject. Opened
 * libraries stay in gLibraries under gMutex until CoFreeUnusedLibraries finds one that agrees to
 * go. RegisterLibraryFile works outside that table and closes its handle before it returns.
 */
#include "platform/com/loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/module.h"
#include "platform/com/registry.h"

namespace {

// Both entry points are non-null in a stored entry, so callers use them unchecked. They point into
// the library and die with handle.
struct Library {
    void* handle;
    DllGetClassObjectFn getClassObject;
    DllCanUnloadNowFn canUnloadNow;
};

std::mutex gMutex;
std::map<std::string, Library> gLibraries;  // by file path

// The caller must hold gMutex. out is written only on success.
HRESULT LoadLibraryLocked(const std::string& path, Library* out) {
    auto it = gLibraries.find(path);
    if (it != gLibraries.end()) {
        *out = it->second;
        return S_OK;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call; RTLD_LOCAL keeps
    // the entry points, named alike in every library, out of global symbol lookup.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its state when read, so the one result is kept and tested for null.
        const char* why = dlerror();
        com::SetLastErrorMessage("cannot load " + path + ": " + (why ? why : "unknown error"));
        return CO_E_DLLNOTFOUND;
    }
    Library lib{handle, reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject")),
                reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"))};
    if (lib.getClassObject == nullptr || lib.canUnloadNow == nullptr) {
        com::SetLastErrorMessage(path + " has no DllGetClassObject / DllCanUnloadNow");
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    gLibraries.emplace(path, lib);
    *out = lib;
    return S_OK;
}

}  // namespace

HRESULT CoInitialize(void*) {
    return S_OK;
}

void CoUninitialize() {}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (progId == nullptr) return E_INVALIDARG;
    std::u16string_view v(progId);
    return com::ClsidFromProgId(com::WideToAnsi(v), clsid);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // CLSCTX_ALL (0x17) contains bit 0x1 and passes; a context of 0x4 alone is refused before the
    // registry is read.
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    com::RegKey root;
    std::string error;
    HRESULT hr = com::ReadRegistry(&root, &error);
    if (FAILED(hr)) {
        com::SetLastErrorMessage(error);
        return hr;
    }
    const auto path =
        com::RegistryDefaultValue(root, "CLSID\\" + com::GuidToString(clsid) + "\\InprocServer32");
    if (!path || path->empty()) {
        com::SetLastErrorMessage("class " + com::GuidToString(clsid) + " is not registered");
        return REGDB_E_CLASSNOTREG;
    }
    Library lib{};
    {
        // The lock ends before getClassObject runs, so library code that creates further classes
        // can re-enter here without blocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(gMutex);
        hr = LoadLibraryLocked(*path, &lib);
    }
    if (FAILED(hr)) return hr;
    return lib.getClassObject(clsid, iid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, iid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::mutex> lock(gMutex);
    for (auto it = gLibraries.begin(); it != gLibraries.end();) {
        // Compare with S_OK itself: S_FALSE, the refusal, also counts as success under SUCCEEDED.
        // The call runs with gMutex held, so it must not come back into the loader.
        if (it->second.canUnloadNow() == S_OK) {
            dlclose(it->second.handle);
            it = gLibraries.erase(it);
        } else {
            ++it;
        }
    }
}

namespace com {

HRESULT ClsidFromProgId(std::string_view progId, CLSID* clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = GUID_NULL;
    RegKey root;
    std::string error;
    const HRESULT hr = ReadRegistry(&root, &error);
    if (FAILED(hr)) {
        SetLastErrorMessage(error);
        return hr;
    }
    std::string name(progId);
    const RegKey* key = root.Find(name);
    // A backslash separates key levels, so a name containing one would reach a nested key instead
    // of a ProgID.
    if (key != nullptr && !name.empty() && name.find('\\') == std::string::npos) {
        const auto curVer = RegistryDefaultValue(*key, "CurVer");
        // Follows one step only: if "A.B" has CurVer "A.B.2" and that key exists, its CLSID is
        // used; otherwise "A.B" itself is read.
        if (curVer && root.Find(*curVer) != nullptr) key = root.Find(*curVer);
        const auto text = RegistryDefaultValue(*key, "CLSID");
        if (text) {
            if (auto g = ParseGuid(*text)) {
                *clsid = *g;
                return S_OK;
            }
        }
    }
    SetLastErrorMessage("ProgID " + name + " is not registered");
    return CO_E_CLASSSTRING;
}

HRESULT CreateInstanceByProgId(std::string_view progId, REFIID iid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    CLSID clsid;
    const HRESULT hr = ClsidFromProgId(progId, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, ppv);
}

std::size_t LoadedLibraryCount() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLibraries.size();
}

HRESULT RegisterLibraryFile(const std::string& path, bool unregister) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        SetLastErrorMessage("cannot load " + path + ": " + (why ? why : "unknown error"));
        return CO_E_DLLNOTFOUND;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
    if (fn == nullptr) {
        SetLastErrorMessage(path + " has no " + entry);
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    // Drops any older text, so a message left by an earlier failure is not taken for this run's.
    SetLastErrorMessage({});
    const HRESULT hr = fn();
    dlclose(handle);
    return hr;
}

}  // namespace com
