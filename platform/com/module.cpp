/*
 * Implements the work behind a control library's four exported entry points, driven by its
 * ModuleDesc. A class request searches the object map and wraps the matching entry in a
 * ClassFactory, whose CreateInstance calls the entry's create function. Factories and LockServer
 * move the same counter that ModuleCanUnloadNow tests, so the library reports itself busy while
 * either is outstanding. Registering and unregistering share RunRegistration, which applies the
 * class scripts and then the type library keys to one registry tree.
 */
#include "platform/com/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>

#include "platform/com/rgs.h"

namespace com {

namespace {

// One text per thread, so a failure on one thread does not overwrite the message another is about
// to read.
thread_local std::string tLastError;

// Proxy/stub class of automation interfaces, as written for each interface key.
constexpr const char* kAutomationProxy = "{00020424-0000-0000-C000-000000000046}";

// The parts are written in hexadecimal: version 1.10 becomes "1.a". Registration and removal both
// build their key from this text, so they must keep sharing it.
std::string VersionText(const TypeLibDesc& lib) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%x.%x", lib.majorVersion, lib.minorVersion);
    return buf;
}

class ClassFactory final : public IClassFactory {
  public:
    // Counts as a lock from construction to destruction, which keeps the library loaded while a
    // client holds only the factory. The reference count starts at 0, so the creator must AddRef.
    ClassFactory(const ObjectMapEntry& entry, std::atomic<long>* locks)
        : entry_(entry), locks_(locks) {
        ++*locks_;
    }

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is copied first because refs_ no longer exists after the delete.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        return entry_.create(outer, iid, ppv);
    }
    // Calls must balance: each lock with TRUE keeps ModuleCanUnloadNow at S_FALSE until a matching
    // FALSE.
    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            ++*locks_;
        } else {
            --*locks_;
        }
        return S_OK;
    }

  private:
    // Private, so that deletion goes through Release.
    ~ClassFactory() { --*locks_; }
    std::atomic<ULONG> refs_{0};
    ObjectMapEntry entry_;
    std::atomic<long>* locks_;
};

HRESULT RunRegistration(const ModuleDesc& m, bool registering) {
    const std::string path = ModulePath(m.anchor);
    if (path.empty()) {
        SetLastErrorMessage("cannot find the library's own file");
        return E_FAIL;
    }
    std::string error;
    const RgsVariables vars{{"MODULE", path}};
    const HRESULT hr = UpdateRegistry(
        [&](RegKey& root) {
            for (std::size_t i = 0; i < m.objectCount; ++i) {
                const char* script = m.objects[i].registryScript;
                // A class without a script can still be created; it just adds no keys of its own.
                if (script == nullptr) continue;
                const HRESULT r = ApplyRegistryScript(script, vars, registering, root, &error);
                // The first failing script ends the update, so later scripts and the type library
                // step do not run.
                if (FAILED(r)) return r;
            }
            if (m.typeLib != nullptr) {
                if (registering) {
                    RegisterTypeLib(*m.typeLib, path, root);
                } else {
                    UnregisterTypeLib(*m.typeLib, root);
                }
            }
            return S_OK;
        },
        &error);
    SetLastErrorMessage(FAILED(hr) ? error : std::string());
    return hr;
}

}  // namespace

std::string LastErrorMessage() {
    return tLastError;
}

void SetLastErrorMessage(std::string message) {
    tLastError = std::move(message);
}

std::string ModulePath(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    // When the path cannot be resolved, the loader's own spelling is returned, which may be
    // relative.
    if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
    return resolved;
}

HRESULT ModuleGetClassObject(const ModuleDesc& m, REFCLSID clsid, REFIID iid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    for (std::size_t i = 0; i < m.objectCount; ++i) {
        if (!(*m.objects[i].clsid == clsid)) continue;
        auto* factory = new (std::nothrow) ClassFactory(m.objects[i], m.locks);
        if (factory == nullptr) return E_OUTOFMEMORY;
        // Holds the factory across the query. An accepted iid takes the count 1, 2, 1 and leaves
        // the caller's reference; a refused one takes it 1, 0 and the Release deletes the factory.
        factory->AddRef();
        const HRESULT hr = factory->QueryInterface(iid, ppv);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow(const ModuleDesc& m) {
    return m.locks->load() == 0 ? S_OK : S_FALSE;
}

HRESULT ModuleRegisterServer(const ModuleDesc& m) {
    return RunRegistration(m, true);
}

HRESULT ModuleUnregisterServer(const ModuleDesc& m) {
    return RunRegistration(m, false);
}

void RegisterTypeLib(const TypeLibDesc& lib, const std::string& modulePath, RegKey& root) {
    const std::string libid = GuidToString(lib.libid);
    const std::string version = VersionText(lib);
    RegKey& v = root.Create("TypeLib\\" + libid + "\\" + version);
    v.defaultValue = lib.helpString;
    v.Create("0\\linux").defaultValue = modulePath;
    v.Create("FLAGS").defaultValue = "0";
    // "/opt/x/lib.so" gives "/opt/x". Without a slash, rfind returns npos and the whole text is
    // kept.
    v.Create("HELPDIR").defaultValue = modulePath.substr(0, modulePath.rfind('/'));
    for (const InterfaceDesc* i : lib.interfaces) {
        RegKey& k = root.Create("Interface\\" + GuidToString(i->iid));
        k.defaultValue = i->name;
        k.Create("ProxyStubClsid32").defaultValue = kAutomationProxy;
        RegKey& t = k.Create("TypeLib");
        t.defaultValue = libid;
        t.values["Version"] = version;
    }
}

void UnregisterTypeLib(const TypeLibDesc& lib, RegKey& root) {
    const std::string libid = GuidToString(lib.libid);
    for (const InterfaceDesc* i : lib.interfaces) root.Remove("Interface\\" + GuidToString(i->iid));
    root.Remove("TypeLib\\" + libid + "\\" + VersionText(lib));
    const RegKey* k = root.Find("TypeLib\\" + libid);
    // Other versions of the library live under the same libid, so the parent key goes only once
    // its last version is gone.
    if (k != nullptr && k->subkeys.empty()) root.Remove("TypeLib\\" + libid);
}

}  // namespace com
