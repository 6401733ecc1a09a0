// Creating registered classes: ProgID -> CLSID -> InprocServer32 library -> class factory.
// Every failure is an HRESULT: REGDB_E_CLASSNOTREG (no such class), CO_E_DLLNOTFOUND (the
// library does not load), CO_E_ERRORINDLL (an entry point is missing), CO_E_CLASSSTRING (no
// such ProgID), CLASS_E_NOAGGREGATION, or what the library answers.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/interfaces.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// Threading set-up; nothing to do here.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// A version-independent ProgID follows its CurVer key.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv);
// Unloads the libraries whose DllCanUnloadNow says S_OK.
void CoFreeUnusedLibraries();

namespace com {

HRESULT ClsidFromProgId(std::string_view progId, CLSID* clsid);
HRESULT CreateInstanceByProgId(std::string_view progId, REFIID iid, void** ppv);
// Libraries the loader holds open.
std::size_t LoadedLibraryCount();

// Loads a library file and runs DllRegisterServer (or DllUnregisterServer); for regsvr.
HRESULT RegisterLibraryFile(const std::string& path, bool unregister);

}  // namespace com
