// A control the main window hosts without showing it, made through the automation layer by
// the class id of the window's data and called late-bound by DISPID only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "tool/form_data.h"

namespace tool {

// Text of a result code for messages: "the class is not registered (0x80040154)".
std::string DescribeHResult(HRESULT hr);

class HostedControl {
  public:
    // Makes the object of a class id; the default asks CoCreateInstance for IDispatch.
    using Factory = std::function<HRESULT(const HostedControlData& data, const CLSID& clsid,
                                          IDispatch** object)>;
    // Replaces the default factory (tests); an empty function restores it.
    static void SetFactory(Factory factory);

    HostedControl() = default;
    ~HostedControl() { Release(); }
    HostedControl(const HostedControl&) = delete;
    HostedControl& operator=(const HostedControl&) = delete;

    // Creates the object; throws forms::Error naming the control, its class and the cause.
    // `own` makes the object in place of CoCreateInstance (a test factory still comes first).
    void Create(const HostedControlData& data);
    void Create(const HostedControlData& data, const Factory& own);
    void Release();
    bool Created() const { return object_ != nullptr; }
    IDispatch* Object() const { return object_; }

    // Calls a method; arguments in declaration order. Every failure throws forms::Error.
    void Call(DISPID id, std::vector<VARIANT> args = {});
    LONG CallLong(DISPID id, std::vector<VARIANT> args = {});
    std::string CallText(DISPID id, std::vector<VARIANT> args = {});
    void PutLong(DISPID id, LONG value);

    // Late binding by member name (letter case ignored). Every failure throws forms::Error.
    DISPID MemberId(const std::string& name);
    void CallByName(const std::string& name, std::vector<VARIANT> args = {},
                    VARIANT* result = nullptr);
    bool CallBoolByName(const std::string& name, std::vector<VARIANT> args = {});
    void PutByName(const std::string& name, VARIANT value);
    void PutText(const std::string& name, const std::string& value);
    void PutShort(const std::string& name, SHORT value);
    void PutBool(const std::string& name, bool value);

  private:
    void Invoke(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result);
    void Invoke(const std::string& member, DISPID id, WORD flags, std::vector<VARIANT> args,
                VARIANT* result);

    IDispatch* object_ = nullptr;
    std::string name_;
};

}  // namespace tool
