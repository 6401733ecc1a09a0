/*
 * Wraps a Preview and a Stream in an IDispatch object, so that a client drives a camera view by
 * member name. GetIDsOfNames turns a name into its place in kMembers, and Invoke uses that place
 * to convert the arguments and to store a property, read it back or call a method. Property values
 * wait in three maps keyed by name; Connect reads the ones it needs, checks them and starts the
 * stream. CreateVideoViewer hands out the object, which lives until its last Release.
 */
#include "platform/video/viewer.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cctype>
#include <map>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "common/text.h"
#include "platform/video/preview.h"
#include "platform/video/stream.h"
#include "platform/video/stream_address.h"

namespace video {
namespace {

enum class Kind { Text, Short, Bool, Method };

struct Member {
    const char* name;
    Kind kind;
    int args;  // methods only
};

// DISPID = position + 1.
constexpr std::array<Member, 31> kMembers = {{
    {"Visible", Kind::Bool, 0},
    {"IP", Kind::Text, 0},
    {"Port", Kind::Text, 0},
    {"User", Kind::Text, 0},
    {"Pass", Kind::Text, 0},
    {"CamID", Kind::Short, 0},
    {"ImageSizeIdx", Kind::Short, 0},
    {"UpdateFreqIdx", Kind::Short, 0},
    {"NetProtocol", Kind::Short, 0},
    {"ScriptID", Kind::Short, 0},
    {"RTSPUrlParam", Kind::Text, 0},
    {"SocketType", Kind::Short, 0},
    {"VidContent", Kind::Short, 0},
    {"AudContent", Kind::Short, 0},
    {"DispKeepAspectRatio", Kind::Bool, 0},
    {"DispEnableDecode", Kind::Short, 0},
    {"DispDecFrmSel", Kind::Short, 0},
    {"EffOptDispOnIdle", Kind::Bool, 0},
    {"VfwFilenamePrefix", Kind::Text, 0},
    {"VfwAppendExisting", Kind::Bool, 0},
    {"VfwOutputLogFile", Kind::Bool, 0},
    {"VfwSnapToTimeStamp", Kind::Bool, 0},
    {"VfwTotalMB", Kind::Short, 0},
    {"VfwSingleMB", Kind::Short, 0},
    {"VfwFrameRate", Kind::Short, 0},
    {"VfwSavePath", Kind::Text, 0},
    {"VfwRecycleOldSpace", Kind::Bool, 0},
    {"GenericValueSet", Kind::Method, 2},
    {"Disconnect", Kind::Method, 0},
    {"Connect", Kind::Method, 0},
    {"MovePreviewWnd", Kind::Method, 4},
}};

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

VARTYPE TypeOf(Kind kind) {
    switch (kind) {
        case Kind::Text:
            return VT_BSTR;
        case Kind::Short:
            return VT_I2;
        default:
            return VT_BOOL;
    }
}

class Viewer final : public IDispatch {
  public:
    explicit Viewer(QWidget* host) : preview_(new Preview(host)), stream_(preview_) {
        preview_->setGeometry(0, 0, 300, 225);
        preview_->hide();
    }
    ~Viewer() {
        stream_.Stop();
        // The host may have deleted its child already; the QPointer is then null and the delete
        // does nothing.
        delete preview_.data();
    }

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
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return E_POINTER;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        const std::string name = WideToAnsi(names[0]);
        for (std::size_t m = 0; m < kMembers.size(); ++m) {
            if (SameName(name, kMembers[m].name)) {
                ids[0] = static_cast<DISPID>(m + 1);
                // Names after the first are argument names, which this object does not support:
                // the member's id is filled in, but the call reports DISP_E_UNKNOWNNAME.
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) override {
        if (id < 1 || id > static_cast<DISPID>(kMembers.size())) return DISP_E_MEMBERNOTFOUND;
        const Member& m = kMembers[static_cast<std::size_t>(id - 1)];
        const UINT argc = params != nullptr ? params->cArgs : 0;
        if (m.kind == Kind::Method) {
            if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
            if (static_cast<int>(argc) != m.args) return DISP_E_BADPARAMCOUNT;
            // Four slots fit the largest args in kMembers, that of MovePreviewWnd; a longer method
            // needs more here and in CallMethod.
            std::array<SHORT, 4> a{};
            for (int i = 0; i < m.args; ++i) {
                // Arguments arrive last first.
                VARIANT v;
                VariantInit(&v);
                // With 4 arguments, i = 0 reads rgvarg[3], the x of MovePreviewWnd. v holds a
                // SHORT afterwards and needs no VariantClear.
                if (FAILED(VariantChangeType(&v, &params->rgvarg[argc - 1 - static_cast<UINT>(i)],
                                             0, VT_I2)))
                    return DISP_E_TYPEMISMATCH;
                a[static_cast<std::size_t>(i)] = v.iVal;
            }
            return CallMethod(m.name, a, result);
        }
        const std::string name = m.name;
        // Tested before the read, so a call that carries both flags stores the value.
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (argc != 1) return DISP_E_BADPARAMCOUNT;
            VARIANT v;
            VariantInit(&v);
            // A client may put Port as the number 80: it is converted to the text "80".
            if (FAILED(VariantChangeType(&v, &params->rgvarg[0], 0, TypeOf(m.kind))))
                return DISP_E_TYPEMISMATCH;
            Put(name, m.kind, v);
            VariantClear(&v);
            return S_OK;
        }
        if (flags & DISPATCH_PROPERTYGET) {
            if (argc != 0) return DISP_E_BADPARAMCOUNT;
            if (name == "Pass") return DISP_E_MEMBERNOTFOUND;  // write-only
            if (result == nullptr) return S_OK;
            VariantClear(result);
            switch (m.kind) {
                // operator[] adds a missing entry, so a property that was not put before reads as
                // empty text, or as 0 for a Short.
                case Kind::Text:
                    *result = com::VariantBstr(texts_[name]);
                    break;
                case Kind::Short:
                    result->vt = VT_I2;
                    result->iVal = shorts_[name];
                    break;
                default:
                    *result = com::VariantBool(Bool(name));
                    break;
            }
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

  private:
    void Put(const std::string& name, Kind kind, const VARIANT& v) {
        switch (kind) {
            case Kind::Text:
                texts_[name] = BstrToAnsi(v.bstrVal);
                break;
            case Kind::Short:
                shorts_[name] = v.iVal;
                break;
            default:
                bools_[name] = v.boolVal != VARIANT_FALSE;
                break;
        }
        // These two act at once; the other properties are just stored. A new IP put during a
        // stream takes effect at the next Connect.
        if (name == "Visible") ApplyVisible();
        if (name == "DispKeepAspectRatio" && preview_) preview_->SetKeepAspectRatio(Bool(name));
    }

    // Uses find and not operator[], since a missing entry must be told from a stored false:
    // Visible is true until put, the other flags are false.
    bool Bool(const std::string& name) const {
        auto it = bools_.find(name);
        if (it != bools_.end()) return it->second;
        return name == "Visible";  // shown unless hidden
    }

    // A Visible put before placement is only stored; ApplyVisible runs again when placed_ turns
    // true.
    void ApplyVisible() {
        if (!preview_) return;
        if (!Bool("Visible")) {
            preview_->hide();
        } else if (placed_) {
            preview_->show();
            preview_->raise();
        }
    }

    HRESULT CallMethod(std::string_view name, const std::array<SHORT, 4>& a, VARIANT* result) {
        if (result != nullptr) VariantClear(result);
        if (name == "Connect") {
            // A refused or failed connect is told by the result and the preview's text; the
            // HRESULT stays S_OK.
            const bool ok = Connect();
            if (result != nullptr) *result = com::VariantBool(ok);
        } else if (name == "Disconnect") {
            stream_.Stop();
            // Drops the last frame, which would otherwise stay on view after the stream's end.
            if (preview_) preview_->ShowStatus("");
        } else if (name == "MovePreviewWnd") {
            // Negative sizes become 0, while x and y pass as given: (-10, 5, -1, 50) puts a widget
            // of 0 by 50 at (-10, 5).
            if (preview_) preview_->setGeometry(a[0], a[1], a[2] < 0 ? 0 : a[2], a[3] < 0 ? 0 : a[3]);
            placed_ = true;
            ApplyVisible();
        } else if (result != nullptr) {  // GenericValueSet: kept for the maker's codes
            result->vt = VT_I2;
            result->iVal = 0;
        }
        return S_OK;
    }

    bool Connect() {
        // Stopped before the checks, so that a refused setting does not leave the old stream
        // running under the error text.
        stream_.Stop();
        // Connect counts as placement: without MovePreviewWnd the preview shows up with the
        // constructor's 300 by 225, also for a Refuse text.
        placed_ = true;
        ApplyVisible();
        const std::string host = texts_["IP"];
        const std::optional<int> port = ParsePort(texts_["Port"]);
        const SHORT protocol = shorts_["NetProtocol"];
        StreamRequest request;
        request.host = host;
        request.user = texts_["User"];
        request.password = texts_["Pass"];
        if (!ValidHost(host)) return Refuse("Invalid IP address");
        if (!port) return Refuse("Invalid port");
        request.port = *port;
        // The url and the request's host and port must agree: Stream refuses RTSP requests that do
        // not begin with the prefix it builds from host and port.
        const std::string origin = host + ":" + std::to_string(*port);
        if (protocol == 1) {
            const std::string path =
                vantrel::ReadSetting("video", "mjpeg_path", kDefaultMjpegPath);
            if (!ValidPath(path)) return Refuse("Invalid document path");
            request.source = StreamRequest::Source::Http;
            request.url = "http://" + origin + path;
        } else if (protocol == 2) {
            request.source = StreamRequest::Source::Rtsp;
            // The slash comes from here, so "live" in RTSPUrlParam is enough for the path /live.
            request.url = "rtsp://" + origin + "/" + vantrel::PercentEncode(texts_["RTSPUrlParam"]);
        } else {
            return Refuse("Unknown protocol");
        }
        return stream_.Start(request);
    }

    bool Refuse(const char* why) {
        if (preview_) preview_->ShowStatus(why);
        return false;
    }

    std::atomic<ULONG> refs_{0};
    QPointer<Preview> preview_;
    // Declared after preview_, because members are initialised in this order and the constructor
    // passes preview_ on.
    Stream stream_;
    bool placed_ = false;
    std::map<std::string, std::string> texts_;
    std::map<std::string, SHORT> shorts_;
    std::map<std::string, bool> bools_;
};

}  // namespace

HRESULT CreateVideoViewer(QWidget* host, IDispatch** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (host == nullptr) return E_INVALIDARG;
    // Checked before the object exists, so the caller gets E_FAIL and a null object.
    if (!InitGStreamer()) return E_FAIL;
    auto* viewer = new Viewer(host);
    // refs_ starts at 0, so this makes the caller's reference; without others, the caller's
    // Release deletes the viewer.
    viewer->AddRef();
    *object = viewer;
    return S_OK;
}

}  // namespace video
