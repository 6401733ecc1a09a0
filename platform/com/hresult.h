// HRESULT and the result codes in use, with their usual numeric values.
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;

// The sign bit alone decides, so S_FALSE counts as success; code that must tell it from S_OK has
// to compare the value.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

namespace com::detail {
// The failure codes do not fit a positive 32-bit signed integer. The cast keeps their bits, and
// the set top bit makes them negative, which FAILED relies on.
constexpr HRESULT Code(std::uint32_t v) {
    return static_cast<HRESULT>(v);
}
}  // namespace com::detail

// Maps a system error number (Win32 style) into the HRESULT space.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t e) {
    // Zero stays S_OK instead of becoming a failure. Otherwise the low 16 bits are kept under
    // 0x8007: 5 gives 0x80070005 and 1009, which is 0x3F1, gives 0x800703F1. Higher bits are
    // dropped, so a value that is already an HRESULT must not be passed in.
    return e == 0 ? 0 : com::detail::Code((e & 0xFFFFu) | 0x80070000u);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = com::detail::Code(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = com::detail::Code(0x80004002u);
inline constexpr HRESULT E_POINTER = com::detail::Code(0x80004003u);
inline constexpr HRESULT E_FAIL = com::detail::Code(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = com::detail::Code(0x8000FFFFu);
// This and the next two equal HRESULT_FROM_WIN32 of 5, 14 and 87, so a result cannot show whether
// it came from a system error or was returned directly.
inline constexpr HRESULT E_ACCESSDENIED = com::detail::Code(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = com::detail::Code(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = com::detail::Code(0x80070057u);

// The dispatch and type library codes share the upper half 0x8002, so only the low 16 bits tell
// them apart: 0x0003 is an unknown member, 0x802B a missing type library element.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = com::detail::Code(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = com::detail::Code(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = com::detail::Code(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = com::detail::Code(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = com::detail::Code(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = com::detail::Code(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = com::detail::Code(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = com::detail::Code(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = com::detail::Code(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = com::detail::Code(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = com::detail::Code(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = com::detail::Code(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = com::detail::Code(0x8002000Fu);

inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = com::detail::Code(0x8002801Du);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = com::detail::Code(0x8002802Bu);

// The class, registry, connection and activation codes share the upper half 0x8004. Compare whole
// values, since the same low half can occur under another upper half.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = com::detail::Code(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = com::detail::Code(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = com::detail::Code(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = com::detail::Code(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = com::detail::Code(0x80040152u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = com::detail::Code(0x80040154u);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = com::detail::Code(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = com::detail::Code(0x80040202u);
inline constexpr HRESULT CO_E_CLASSSTRING = com::detail::Code(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = com::detail::Code(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = com::detail::Code(0x800401F9u);

// The registry file could not be parsed (ERROR_BADDB).
inline constexpr HRESULT REGDB_E_DAMAGED = HRESULT_FROM_WIN32(1009);
