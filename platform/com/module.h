// The library entry points of a control library, made from its object map:
//   VANTREL_COM_MODULE(kMyTypeLib,
//                      VANTREL_COM_OBJECT(CLSID_MyCtrl, CMyCtrl, kMyCtrlRegistryScript))
// defines DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer
// with C linkage. Registration runs each class's script (with %MODULE% = the library's
// absolute path) and then registers the type library, in one registry update.
#pragma once

#include <atomic>
#include <iterator>
#include <string>

#include "platform/com/object.h"
#include "platform/com/registry.h"
#include "platform/com/typelib.h"

namespace com {

struct ObjectMapEntry {
    const CLSID* clsid;
    HRESULT (*create)(IUnknown* outer, REFIID iid, void** ppv);
    const char* registryScript;
};

struct ModuleDesc {
    const TypeLibDesc* typeLib;
    const ObjectMapEntry* objects;
    std::size_t objectCount;
    std::atomic<long>* locks;  // the library's objects, factories and server locks
    const void* anchor;        // an address inside the library, to find its file
};

HRESULT ModuleGetClassObject(const ModuleDesc& m, REFCLSID clsid, REFIID iid, void** ppv);
HRESULT ModuleCanUnloadNow(const ModuleDesc& m);
HRESULT ModuleRegisterServer(const ModuleDesc& m);
HRESULT ModuleUnregisterServer(const ModuleDesc& m);
// Absolute path of the shared object holding address.
std::string ModulePath(const void* address);

// Registry edits of a type library (TypeLib\{libid}\maj.min and Interface\{iid} keys).
void RegisterTypeLib(const TypeLibDesc& lib, const std::string& modulePath, RegKey& root);
void UnregisterTypeLib(const TypeLibDesc& lib, RegKey& root);

// The message of the last failing registration or load on this thread ("" when none).
std::string LastErrorMessage();
void SetLastErrorMessage(std::string message);

}  // namespace com

// Entry point signatures, as the loader looks them up.
extern "C" {
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
}

#define VANTREL_COM_OBJECT(clsid, Class, script)           \
    ::com::ObjectMapEntry {                                \
        &(clsid), &::com::CreateComObject<Class>, (script) \
    }

#define VANTREL_COM_MODULE(typeLib, ...)                                                  \
    namespace {                                                                           \
    const ::com::ObjectMapEntry kComObjectMap_[] = {__VA_ARGS__};                         \
    ::com::ModuleDesc ComModule_() {                                                      \
        return {&(typeLib), kComObjectMap_, std::size(kComObjectMap_),                    \
                &::com::detail::ModuleLocks(), static_cast<const void*>(kComObjectMap_)}; \
    }                                                                                     \
    }                                                                                     \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(          \
        REFCLSID clsid, REFIID iid, void** ppv) {                                         \
        return ::com::ModuleGetClassObject(ComModule_(), clsid, iid, ppv);                \
    }                                                                                     \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {         \
        return ::com::ModuleCanUnloadNow(ComModule_());                                   \
    }                                                                                     \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {       \
        return ::com::ModuleRegisterServer(ComModule_());                                 \
    }                                                                                     \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {     \
        return ::com::ModuleUnregisterServer(ComModule_());                               \
    }
