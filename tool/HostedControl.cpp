/*
 * Creates an automation object, holds one reference to it and turns failed result codes into
 * forms::Error. Create chooses a factory and keeps the object it returns. Calls by name first get
 * a DISPID from MemberId, then join the calls by DISPID in Invoke, which passes them to
 * com::InvokeMember. Calling before Create or after Release throws. Argument variants are handed
 * over by the caller, so the paths that stop before com::InvokeMember clear them here.
 */
#include "tool/HostedControl.h"

#include <cstdio>
#include <utility>

#include "platform/com/registry.h"
#include "platform/forms/runtime.h"

namespace tool {
namespace {

// One factory serves all controls in the process. As a local static it is built on first use, so
// it is ready even for callers that run during static initialisation.
HostedControl::Factory& CustomFactory() {
    static HostedControl::Factory factory;
    return factory;
}

HRESULT DefaultFactory(const HostedControlData&, const CLSID& clsid, IDispatch** object) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                            reinterpret_cast<void**>(object));
}

}  // namespace

// A code without its own text reads "failed", and the number is always added so the cause can
// still be looked up: E_FAIL gives "failed (0x80004005)".
std::string DescribeHResult(HRESULT hr) {
    std::string what;
    switch (hr) {
        case REGDB_E_CLASSNOTREG:
            what = "the class is not registered";
            break;
        case CO_E_DLLNOTFOUND:
            what = "its library cannot be loaded";
            break;
        case CO_E_ERRORINDLL:
            what = "its library lacks an entry point";
            break;
        case REGDB_E_DAMAGED:
            what = "the registry file " + com::RegistryFilePath() + " is damaged";
            break;
        case E_NOINTERFACE:
            what = "the object has no automation interface";
            break;
        case DISP_E_MEMBERNOTFOUND:
            what = "no such member";
            break;
        case DISP_E_TYPEMISMATCH:
            what = "type mismatch";
            break;
        case DISP_E_BADPARAMCOUNT:
            what = "wrong number of arguments";
            break;
        case E_OUTOFMEMORY:
            what = "out of memory";
            break;
        default:
            what = "failed";
            break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return what + " (" + code + ")";
}

// Affects only later Create calls; objects that already exist stay as they are.
void HostedControl::SetFactory(Factory factory) {
    CustomFactory() = std::move(factory);
}

void HostedControl::Create(const HostedControlData& data) {
    Create(data, {});
}

void HostedControl::Create(const HostedControlData& data, const Factory& own) {
    // The old object goes first, so a Create that throws leaves the control without an object and
    // Created() false.
    Release();
    // Set before anything can fail and kept after Release, so that later errors can still name the
    // control.
    name_ = data.name;
    const std::string what = std::string("Cannot create the control '") + data.name +
                             "' of class " + data.className + " " + data.clsid + ": ";
    auto clsid = com::ParseGuid(data.clsid);
    if (!clsid) throw forms::Error(what + "the class id is malformed");
    IDispatch* object = nullptr;
    const Factory& custom = CustomFactory();
    // The process-wide factory wins over the caller's own, and CoCreateInstance is used only when
    // both are empty.
    HRESULT hr = custom ? custom(data, *clsid, &object)
                 : own  ? own(data, *clsid, &object)
                        : DefaultFactory(data, *clsid, &object);
    // Success with a null object counts as E_NOINTERFACE. An object delivered along with a failure
    // code is released before the throw, so its reference is not lost.
    if (FAILED(hr) || object == nullptr) {
        if (object != nullptr) object->Release();
        throw forms::Error(what + DescribeHResult(FAILED(hr) ? hr : E_NOINTERFACE));
    }
    // Takes over the factory's reference without AddRef; Release gives it back.
    object_ = object;
}

void HostedControl::Release() {
    if (object_ != nullptr) {
        // The member is cleared before the call, so code that runs during the object's release
        // already finds the control gone, and a second Release does nothing.
        IDispatch* object = std::exchange(object_, nullptr);
        object->Release();
    }
}

void HostedControl::Invoke(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
    Invoke(std::to_string(id), id, flags, std::move(args), result);
}

void HostedControl::Invoke(const std::string& member, DISPID id, WORD flags,
                           std::vector<VARIANT> args, VARIANT* result) {
    if (object_ == nullptr) {
        for (VARIANT& v : args) VariantClear(&v);
        throw forms::Error("The control '" + name_ + "' does not exist");
    }
    // The variants move on with the call and are not cleared here afterwards, even when it fails.
    HRESULT hr = com::InvokeMember(object_, id, flags, std::move(args), result);
    if (FAILED(hr)) {
        throw forms::Error("Call of member " + member + " of the control '" + name_ +
                           "': " + DescribeHResult(hr));
    }
}

DISPID HostedControl::MemberId(const std::string& name) {
    if (object_ == nullptr) throw forms::Error("The control '" + name_ + "' does not exist");
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = com::GetMemberId(object_, name, &id);
    if (FAILED(hr)) {
        // DescribeHResult has no text for DISP_E_UNKNOWNNAME, so it is swapped for the code that
        // reads "no such member".
        throw forms::Error("The control '" + name_ + "' has no member " + name + ": " +
                           DescribeHResult(hr == DISP_E_UNKNOWNNAME ? DISP_E_MEMBERNOTFOUND : hr));
    }
    return id;
}

void HostedControl::CallByName(const std::string& name, std::vector<VARIANT> args,
                               VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    try {
        id = MemberId(name);
    } catch (...) {
        // MemberId throws when the object or the name is missing; the arguments were not passed on
        // by then and must be cleared before the error continues.
        for (VARIANT& v : args) VariantClear(&v);
        throw;
    }
    // Gives the method a place for its return value when the caller did not ask for it.
    com::Variant ignored;
    Invoke(name, id, DISPATCH_METHOD, std::move(args), result ? result : ignored.get());
}

bool HostedControl::CallBoolByName(const std::string& name, std::vector<VARIANT> args) {
    com::Variant result;
    CallByName(name, std::move(args), result.get());
    // Converts in place, so a method may return a number instead of a boolean: 5 becomes true. A
    // result that cannot be converted throws rather than passing for false.
    HRESULT hr = VariantChangeType(result.get(), result.get(), 0, VT_BOOL);
    if (FAILED(hr)) {
        throw forms::Error("Result of member " + name + " of the control '" + name_ +
                           "': " + DescribeHResult(hr));
    }
    return result->boolVal != VARIANT_FALSE;
}

void HostedControl::PutByName(const std::string& name, VARIANT value) {
    DISPID id = DISPID_UNKNOWN;
    try {
        id = MemberId(name);
    } catch (...) {
        VariantClear(&value);
        throw;
    }
    // The list holds a plain copy of the variant that shares any string with it, so ownership goes
    // along and the value must not be cleared here again.
    Invoke(name, id, DISPATCH_PROPERTYPUT, {value}, nullptr);
}

void HostedControl::PutText(const std::string& name, const std::string& value) {
    PutByName(name, com::VariantBstr(value));
}

void HostedControl::PutShort(const std::string& name, SHORT value) {
    PutByName(name, com::VariantI2(value));
}

void HostedControl::PutBool(const std::string& name, bool value) {
    PutByName(name, com::VariantBool(value));
}

void HostedControl::Call(DISPID id, std::vector<VARIANT> args) {
    com::Variant result;
    Invoke(id, DISPATCH_METHOD, std::move(args), result.get());
}

LONG HostedControl::CallLong(DISPID id, std::vector<VARIANT> args) {
    com::Variant result;
    Invoke(id, DISPATCH_METHOD, std::move(args), result.get());
    // Accepts any result that converts to a 32-bit integer, so a short 80 and the text "80" both
    // give 80.
    HRESULT hr = VariantChangeType(result.get(), result.get(), 0, VT_I4);
    if (FAILED(hr)) {
        throw forms::Error("Result of member " + std::to_string(id) + " of the control '" + name_ +
                           "': " + DescribeHResult(hr));
    }
    return result->lVal;
}

std::string HostedControl::CallText(DISPID id, std::vector<VARIANT> args) {
    com::Variant result;
    Invoke(id, DISPATCH_METHOD, std::move(args), result.get());
    HRESULT hr = VariantChangeType(result.get(), result.get(), 0, VT_BSTR);
    if (FAILED(hr)) {
        throw forms::Error("Result of member " + std::to_string(id) + " of the control '" + name_ +
                           "': " + DescribeHResult(hr));
    }
    // The text is copied into a std::string, so it outlives the variant that holds the BSTR.
    return BstrToAnsi(result->bstrVal);
}

// Sets a property directly by DISPID, without the name lookup that PutByName does.
void HostedControl::PutLong(DISPID id, LONG value) {
    Invoke(id, DISPATCH_PROPERTYPUT, {com::VariantI4(value)}, nullptr);
}

}  // namespace tool
