#include "tool/HostedControl.h"

#include <cstdio>
#include <utility>

#include "platform/forms/runtime.h"

namespace tool {
namespace {

HostedControl::Factory& CustomFactory() {
    static HostedControl::Factory factory;
    return factory;
}

HRESULT DefaultFactory(const HostedControlData&, const CLSID& clsid, IDispatch** object) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                            reinterpret_cast<void**>(object));
}

}  // namespace

std::string DescribeHResult(HRESULT hr) {
    const char* what = nullptr;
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
            what = "the registry file is damaged";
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
    return std::string(what) + " (" + code + ")";
}

void HostedControl::SetFactory(Factory factory) {
    CustomFactory() = std::move(factory);
}

void HostedControl::Create(const HostedControlData& data) {
    Release();
    name_ = data.name;
    const std::string what = std::string("Cannot create the control '") + data.name +
                             "' of class " + data.className + " " + data.clsid + ": ";
    auto clsid = com::ParseGuid(data.clsid);
    if (!clsid) throw forms::Error(what + "the class id is malformed");
    IDispatch* object = nullptr;
    const Factory& custom = CustomFactory();
    HRESULT hr = custom ? custom(data, *clsid, &object) : DefaultFactory(data, *clsid, &object);
    if (FAILED(hr) || object == nullptr) {
        if (object != nullptr) object->Release();
        throw forms::Error(what + DescribeHResult(FAILED(hr) ? hr : E_NOINTERFACE));
    }
    object_ = object;
}

void HostedControl::Release() {
    if (object_ != nullptr) {
        IDispatch* object = std::exchange(object_, nullptr);
        object->Release();
    }
}

void HostedControl::Invoke(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
    if (object_ == nullptr) {
        for (VARIANT& v : args) VariantClear(&v);
        throw forms::Error("The control '" + name_ + "' does not exist");
    }
    HRESULT hr = com::InvokeMember(object_, id, flags, std::move(args), result);
    if (FAILED(hr)) {
        throw forms::Error("Call of member " + std::to_string(id) + " of the control '" + name_ +
                           "': " + DescribeHResult(hr));
    }
}

void HostedControl::Call(DISPID id, std::vector<VARIANT> args) {
    com::Variant result;
    Invoke(id, DISPATCH_METHOD, std::move(args), result.get());
}

LONG HostedControl::CallLong(DISPID id, std::vector<VARIANT> args) {
    com::Variant result;
    Invoke(id, DISPATCH_METHOD, std::move(args), result.get());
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
    return BstrToAnsi(result->bstrVal);
}

void HostedControl::PutLong(DISPID id, LONG value) {
    Invoke(id, DISPATCH_PROPERTYPUT, {com::VariantI4(value)}, nullptr);
}

}  // namespace tool
