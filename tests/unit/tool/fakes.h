// Stand-ins for the hosted controls and helpers shared by the tool's tests.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/messagebox.h"

namespace tooltest {

// An automation object whose members are test functions, keyed by DISPID. It records every
// call with its arguments as texts; its life is the test's (reference counting is tracked only).
class FakeControl : public IDispatch {
  public:
    using Member = std::function<HRESULT(const std::vector<std::string>& args, VARIANT* result)>;

    struct Call {
        DISPID id;
        WORD flags;
        std::vector<std::string> args;
    };

    // A test can replace or remove an entry to change one member. Calling an id without an entry
    // is still recorded but returns DISP_E_MEMBERNOTFOUND.
    std::map<DISPID, Member> members;
    std::vector<Call> calls;
    long refs = 0;

    int CountCalls(DISPID id) const {
        int n = 0;
        for (const Call& c : calls) n += c.id == id;
        return n;
    }

    // Follows the COM rules: a successful query adds a reference for the caller, and an
    // unsupported interface sets the output to null.
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    // Reaching zero deletes nothing, so a control can be a plain member of the fixture, and a test
    // can read `refs` and `calls` after the last release.
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Names are never resolved, so code under test must call members by DISPID.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) override {
        std::vector<std::string> args;
        // IDispatch passes arguments in reverse order, so the loop walks from the last index down
        // to 0. With two arguments it reads index 1 and then 0, which gives `args` the order of
        // the call. The test with the decrement inside also ends properly for the unsigned index
        // when there are none.
        for (UINT i = params->cArgs; i-- > 0;) {
            VARIANT copy;
            VariantInit(&copy);
            // Arguments are turned into text whatever their type, so an index passed as the number
            // 3 is recorded as "3". The members convert it back with std::stoi.
            VariantChangeType(&copy, &params->rgvarg[i], 0, VT_BSTR);
            args.push_back(BstrToAnsi(copy.bstrVal));
            VariantClear(&copy);
        }
        // Recorded before the lookup, so calls that fail or hit an unknown member are counted too.
        calls.push_back({id, flags, args});
        auto it = members.find(id);
        if (it == members.end()) return DISP_E_MEMBERNOTFOUND;
        return it->second(args, result);
    }
};

// A null result means that the caller wants no value and is still a success. Otherwise the variant
// must be initialised, because its old content is released before the new string, which the caller
// then owns, is stored.
inline HRESULT ReturnText(VARIANT* result, const std::string& text) {
    if (result != nullptr) {
        VariantClear(result);
        result->vt = VT_BSTR;
        result->bstrVal = AnsiToNewBstr(text);
    }
    return S_OK;
}

inline HRESULT ReturnLong(VARIANT* result, LONG value) {
    if (result != nullptr) {
        VariantClear(result);
        result->vt = VT_I4;
        result->lVal = value;
    }
    return S_OK;
}

// Tests fill this with brace lists, so the order of the fields matters: a new field in the middle
// would shift the values after it.
struct Camera {
    std::string mac, ip;
    LONG port;
    std::string mask, gateway, dns1, dns2, dns3;
};

struct Nvr {
    std::string mac, model, ip;
    LONG port;
    std::string mask;
};

// The locator control: Reset, Search, GetCounts and the getters over `cameras`. A (DISPID,
// index) pair in `failing` makes that getter fail for that device; a failing GetCounts is
// (2, -1).
class FakeSdc : public FakeControl {
  public:
    // The members read this list at each call, so a test may fill or change it after construction.
    std::vector<Camera> cameras;
    std::set<std::pair<DISPID, int>> failing;
    std::function<void()> onSearch;  // runs inside Search

    // The lambdas keep a pointer to this object, so it must stay at its address while they are in
    // use; a copy would still read the lists of the original.
    FakeSdc() {
        members[19] = [](const auto&, VARIANT* r) { return ReturnLong(r, 1); };
        members[1] = [this](const auto&, VARIANT* r) {
            // Runs before the result is written, so a test can change `cameras` or call back into
            // the window while the search is still in progress.
            if (onSearch) onSearch();
            if (r != nullptr) {
                r->vt = VT_BOOL;
                r->boolVal = VARIANT_TRUE;
            }
            return S_OK;
        };
        members[2] = [this](const auto&, VARIANT* r) {
            if (failing.count({2, -1})) return E_FAIL;
            return ReturnLong(r, static_cast<LONG>(cameras.size()));
        };
        Text(3, [](const Camera& c) { return c.mac; });
        Text(4, [](const Camera& c) { return c.ip; });
        // Written out because Text handles string getters only; the failure and range rules are
        // the same.
        members[6] = [this](const std::vector<std::string>& a, VARIANT* r) {
            const int i = std::stoi(a.at(0));
            if (failing.count({6, i})) return E_FAIL;
            return ReturnLong(r, In(i) ? cameras[static_cast<std::size_t>(i)].port : 0);
        };
        Text(9, [](const Camera& c) { return c.mask; });
        Text(7, [](const Camera& c) { return c.gateway; });
        Text(11, [](const Camera& c) { return c.dns1; });
        Text(12, [](const Camera& c) { return c.dns2; });
        Text(13, [](const Camera& c) { return c.dns3; });
    }

  private:
    // An index outside the list is not an error: the getters then return an empty text or 0 with
    // S_OK. An error code comes from `failing` alone.
    bool In(int i) const { return i >= 0 && i < static_cast<int>(cameras.size()); }
    // The getter is a plain function pointer, which the capture-free lambdas above convert to. It
    // is copied into the stored member, so it stays valid after the constructor ends.
    void Text(DISPID id, std::string (*get)(const Camera&)) {
        members[id] = [this, id, get](const std::vector<std::string>& a, VARIANT* r) {
            const int i = std::stoi(a.at(0));
            if (failing.count({id, i})) return E_FAIL;
            return ReturnText(r, In(i) ? get(cameras[static_cast<std::size_t>(i)]) : "");
        };
    }
};

// The discovery control: SearchDeviceMode, StartSearch, the modal getters, SearchDestroy.
class FakeDavrix : public FakeControl {
  public:
    std::vector<Nvr> nvrs;
    // -1 means that no mode has been set yet.
    LONG mode = -1;
    HRESULT destroyResult = S_FALSE;

    FakeDavrix() {
        members[14] = [this](const std::vector<std::string>& a, VARIANT*) {
            mode = std::stoi(a.at(0));
            return S_OK;
        };
        members[1] = [this](const auto&, VARIANT* r) {
            return ReturnLong(r, static_cast<LONG>(nvrs.size()));
        };
        Text(13, [](const Nvr& n) { return n.mac; });
        Text(10, [](const Nvr& n) { return n.model; });
        Text(2, [](const Nvr& n) { return n.ip; });
        Text(4, [](const Nvr& n) { return n.mask; });
        members[11] = [this](const std::vector<std::string>& a, VARIANT* r) {
            const int i = std::stoi(a.at(0));
            return ReturnLong(r, In(i) ? nvrs[static_cast<std::size_t>(i)].port : 0);
        };
        // The result is set to 1 even when destroyResult is a failure, so a test can tell whether
        // the caller looks at the HRESULT or at the value.
        members[3] = [this](const auto&, VARIANT* r) {
            ReturnLong(r, 1);
            return destroyResult;
        };
    }

  private:
    bool In(int i) const { return i >= 0 && i < static_cast<int>(nvrs.size()); }
    void Text(DISPID id, std::string (*get)(const Nvr&)) {
        members[id] = [this, get](const std::vector<std::string>& a, VARIANT* r) {
            const int i = std::stoi(a.at(0));
            return ReturnText(r, In(i) ? get(nvrs[static_cast<std::size_t>(i)]) : "");
        };
    }
};

// Answers message boxes from a list (then with `fallback`) and records them.
class BoxRecorder {
  public:
    // The hook is shared by the whole program and points to this object, so recorders should not
    // overlap: the destructor clears whatever hook is installed, including that of a second
    // recorder.
    explicit BoxRecorder(int fallback = ui::IDOK) : fallback_(fallback) {
        ui::SetMessageBoxHook([this](const ui::MessageBoxCall& c) {
            boxes.push_back(c);
            // `next_` moves only when a listed answer is used. With the answers No and Yes, the
            // third box gets the fallback. Answers filled in after some fallback replies still
            // start from the first one.
            if (next_ < answers.size()) return answers[next_++];
            return fallback_;
        });
    }
    ~BoxRecorder() { ui::SetMessageBoxHook({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<int> answers;
    std::vector<ui::MessageBoxCall> boxes;

  private:
    int fallback_;
    std::size_t next_ = 0;
};

}  // namespace tooltest
