// comhost [--events] PROGID CALL [-- CALL]...
// Creates the class by ProgID and makes the calls in order. A CALL is `Member [ARG...]`
// (method or property get), `Member=VALUE` (property put) or `@wait SECONDS` (runs the event
// loop). An ARG is a decimal integer or a text. Each result is printed on one line; with
// --events every event of the default source is printed as `event Name ARG...`.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/ui/display.h"

namespace {

// Accepts an optional minus sign followed by decimal digits only, so "+5", "1.5" and a lone "-"
// stay texts. On false, *value is left untouched.
bool IsInteger(const std::string& s, LONG* value) {
    if (s.empty()) return false;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') return false;
    }
    // strtoll reports overflow through errno but never resets it, so a stale ERANGE must be
    // cleared first. The range test then narrows to 32 bits: "2147483647" is an integer, while
    // "2147483648" is refused and travels as text.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<LONG>(v);
    return true;
}

// The caller owns the returned variant, which may hold a new string. RunCall passes these to
// InvokeMember, which clears them.
VARIANT ArgOf(const std::string& s) {
    LONG v = 0;
    return IsInteger(s, &v) ? com::VariantI4(v) : com::VariantBstr(s);
}

// Types without a case of their own, by-reference ones included, come out as their numeric tag:
// VT_BYREF | VT_I4 prints "(type 16387)".
std::string Format(const VARIANT& v) {
    switch (v.vt) {
        case VT_BSTR:
            return com::BstrToAnsi(v.bstrVal);
        case VT_I4:
        case VT_INT:
            return std::to_string(v.lVal);
        case VT_I2:
        // VT_BOOL is read through iVal, which shares the union's 16-bit storage with boolVal, so
        // true prints as -1.
        case VT_BOOL:
            return std::to_string(v.iVal);
        case VT_UI1:
            return std::to_string(v.bVal);
        // Bytes become two-digit hex separated by blanks: 1, 171 gives "01 ab". A null or empty
        // array gives an empty line.
        case VT_ARRAY | VT_UI1: {
            std::string out;
            if (v.parray == nullptr) return out;
            const auto* bytes = static_cast<const unsigned char*>(v.parray->pvData);
            for (ULONG i = 0; i < v.parray->rgsabound[0].cElements; ++i) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
                if (!out.empty()) out += ' ';
                out += buf;
            }
            return out;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return "(object)";
        default:
            return "(type " + std::to_string(v.vt) + ")";
    }
}

// Writes by length, so a text with an embedded zero character is printed whole. The flush lets a
// reader on a pipe see each line at once, in the order of calls and events.
void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints the events of one outgoing dispinterface.
class EventSink final : public IDispatch {
  public:
    // desc may be null; events are then printed by number. The sink keeps the pointer without
    // owning it.
    EventSink(const IID& iid, const com::InterfaceDesc* desc) : iid_(iid), desc_(desc) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // The sink also answers to the source interface's own id, for a connection point that asks
        // its sink for that instead of IDispatch.
        if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch) && !(iid == iid_))
            return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // The count is kept in a local because the object may be gone after the delete.
    ULONG Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count != nullptr) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Events arrive by DISPID through Invoke, so name lookup and type information are declined.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        std::string line = "event ";
        // Looks the event up among the methods of the source interface, and falls back to the bare
        // DISPID when it is not described there.
        const com::MemberDesc* m =
            desc_ != nullptr ? desc_->Find(id, com::MemberKind::Method) : nullptr;
        line += m != nullptr ? m->name : std::to_string(id);
        if (params != nullptr) {
            // rgvarg holds the arguments last to first, so counting down prints them in
            // declaration order: with three arguments, rgvarg[2] comes first.
            for (UINT i = params->cArgs; i > 0; --i) line += " " + Format(params->rgvarg[i - 1]);
        }
        PrintLine(line);
        return S_OK;
    }

  private:
    ~EventSink() = default;
    // Starts at zero, unlike TypeInfo: whoever creates the sink must AddRef before handing it out,
    // as Run does.
    std::atomic<ULONG> refs_{0};
    IID iid_;
    const com::InterfaceDesc* desc_;
};

// Reports on stderr, keeping stdout for results and events, and returns hr so a caller can report
// and return in one statement.
HRESULT Fail(HRESULT hr, const std::string& what) {
    std::fprintf(stderr, "error 0x%08X %s\n", static_cast<unsigned>(hr), what.c_str());
    std::fflush(stderr);
    return hr;
}

// call must hold at least one word; main turns away empty calls before any is run.
HRESULT RunCall(IDispatch* object, const std::vector<std::string>& call) {
    const std::string& head = call[0];
    if (head == "@wait") {
        // A missing, negative or non-numeric time counts as zero, and "0.25" waits 250 ms. Even at
        // zero the loop is entered, so the timer still has to fire to end it.
        const double seconds = call.size() > 1 ? std::strtod(call[1].c_str(), nullptr) : 0;
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds > 0 ? seconds * 1000 : 0), &loop,
                           &QEventLoop::quit);
        loop.exec();
        return S_OK;
    }
    // Only the first '=' of the first word splits: "Text=a=b" puts "a=b" into Text, and "Text="
    // puts an empty text. Without '=' find gives npos and substr keeps the whole word.
    const std::size_t eq = head.find('=');
    const std::string member = head.substr(0, eq);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = com::GetMemberId(object, member, &id);
    // The arguments are built only after the name is resolved, so this early return has no strings
    // to free.
    if (FAILED(hr)) return Fail(hr, member);
    std::vector<VARIANT> args;
    if (eq != std::string::npos) {
        args.push_back(ArgOf(head.substr(eq + 1)));
        for (std::size_t i = 1; i < call.size(); ++i) args.push_back(ArgOf(call[i]));
        hr = com::InvokeMember(object, id, DISPATCH_PROPERTYPUT, std::move(args), nullptr);
        return FAILED(hr) ? Fail(hr, member) : hr;
    }
    for (std::size_t i = 1; i < call.size(); ++i) args.push_back(ArgOf(call[i]));
    com::Variant result;
    // The caller cannot tell a method from a property get, so both flags are passed and the object
    // picks. DescInvoke tries the method first.
    hr = com::InvokeMember(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args),
                           result.get());
    if (FAILED(hr)) return Fail(hr, member);
    // A member without a result leaves the variant empty, and then no line is printed.
    if (result->vt != VT_EMPTY) PrintLine(Format(*result.get()));
    return hr;
}

// Holds one reference to the object throughout and gives it back on each path after creation. The
// event connection is made before the first call, so events raised by that call are printed too.
int Run(bool events, const std::string& progId,
        const std::vector<std::vector<std::string>>& calls) {
    IDispatch* object = nullptr;
    HRESULT hr =
        com::CreateInstanceByProgId(progId, IID_IDispatch, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        // The registry's own message names the damaged file.
        Fail(hr, hr == REGDB_E_DAMAGED ? progId + ": " + com::LastErrorMessage() : progId);
        return 1;
    }
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    if (events) {
        IProvideClassInfo2* info = nullptr;
        hr = object->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info));
        IID source = IID_NULL;
        const com::InterfaceDesc* desc = nullptr;
        // From here each step runs only if hr still holds success, so the first failure falls
        // through to the single error exit below.
        if (SUCCEEDED(hr)) {
            hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source);
            ITypeInfo* type = nullptr;
            // The class description only supplies event names. Its failure is kept out of hr, and
            // the sink then prints numbers.
            if (SUCCEEDED(hr) && SUCCEEDED(info->GetClassInfo(&type))) {
                // desc is used after type is released. That works because it points into the
                // description, which outlives the type info made over it.
                if (type->GetCoClassDesc() != nullptr) desc = type->GetCoClassDesc()->defaultSource;
                type->Release();
            }
            info->Release();
        }
        IConnectionPointContainer* container = nullptr;
        if (SUCCEEDED(hr)) {
            hr = object->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void**>(&container));
        }
        if (SUCCEEDED(hr)) {
            hr = container->FindConnectionPoint(source, &point);
            container->Release();
        }
        if (SUCCEEDED(hr)) {
            auto* sink = new EventSink(source, desc);
            // This temporary reference spans Advise. After the Release below, the connection's own
            // reference keeps the sink alive, or, if Advise failed without keeping one, the sink
            // deletes itself.
            sink->AddRef();
            hr = point->Advise(sink, &cookie);
            sink->Release();
        }
        if (FAILED(hr)) {
            if (point != nullptr) point->Release();
            object->Release();
            Fail(hr, "--events");
            return 1;
        }
    }
    int status = 0;
    for (const auto& call : calls) {
        // The first failing call ends the sequence, but the disconnection and releases below still
        // run.
        if (FAILED(RunCall(object, call))) {
            status = 1;
            break;
        }
    }
    if (point != nullptr) {
        point->Unadvise(cookie);
        point->Release();
    }
    object->Release();
    // Comes after the last release, so a library whose objects are all gone can be unloaded.
    CoFreeUnusedLibraries();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A command-line host: without a display its controls' windows stay off screen.
    if (!ui::DisplayAvailable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform while this object is constructed, so the variable has to be set
    // before. The object also outlives Run, whose @wait loops depend on it.
    QApplication app(argc, argv);
    bool events = false;
    std::string progId;
    // Starts with one empty call, so words after the ProgID can be appended before any "--" is
    // seen.
    std::vector<std::vector<std::string>> calls(1);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The option counts only ahead of the ProgID; later the same word is an ordinary argument.
        if (progId.empty() && a == "--events") {
            events = true;
        } else if (progId.empty()) {
            progId = a;
        } else if (a == "--") {
            calls.emplace_back();
        } else {
            calls.back().push_back(a);
        }
    }
    for (const auto& c : calls) {
        // An empty call, from a lone ProgID or a leading, doubled or trailing "--", is sent to the
        // usage exit by dropping the ProgID. RunCall relies on this when it reads call[0].
        if (c.empty()) progId.clear();
    }
    if (progId.empty()) {
        std::fprintf(stderr, "usage: comhost [--events] PROGID CALL [-- CALL]...\n");
        return 1;
    }
    CoInitialize(nullptr);
    const int status = Run(events, progId, calls);
    CoUninitialize();
    return status;
}
