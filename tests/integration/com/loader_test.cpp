// The loader against the real test control library: registration round trip, creation by
// ProgID and CLSID, late-bound calls, events, aggregation, failures, unloading.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/com/com.h"

namespace fs = std::filesystem;

namespace {

// Exercises the COM loader inside the test process against the test control library. The fixture
// registers the library in a private registry before the test body, the tests create and call
// objects through that registry, and teardown unloads what is unused before it deletes the folder.
// Loaded libraries are state of the process, not of a fixture, so a test must release the
// interfaces it takes, or the library stays loaded into the next test. LibraryIsLoaded asks the
// dynamic linker directly and so checks the loader's own count from outside.
const CLSID kClsid = com::Guid("{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A5B}");
const IID kEvents = com::Guid("{6F1C2A12-3B4D-4E5F-8A9B-0C1D2E3F4A5B}");

// RTLD_NOLOAD returns a handle only if the library is already in the process, so asking does not
// load it. A successful dlopen still adds a reference, and the dlclose gives it back; without
// that, the probe itself would keep the library loaded and the unloading tests would fail.
bool LibraryIsLoaded() {
    void* h = dlopen(VANTREL_COMTEST_LIB, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

class Loader : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantrel-loader-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // The last argument chooses the direction: false registers, true unregisters.
        ASSERT_EQ(com::RegisterLibraryFile(VANTREL_COMTEST_LIB, false), S_OK)
            << com::LastErrorMessage();
    }
    // Gives the next test a process without the library, provided the test released its objects.
    void TearDown() override {
        CoFreeUnusedLibraries();
        fs::remove_all(dir_);
    }
    // Uses EXPECT because gtest's ASSERT macros need a function that returns void. On failure d
    // can still be null, so callers check the result before they use it.
    static IDispatch* Create(const char* progId) {
        IDispatch* d = nullptr;
        EXPECT_EQ(com::CreateInstanceByProgId(progId, IID_IDispatch, reinterpret_cast<void**>(&d)),
                  S_OK);
        return d;
    }
    // Wraps an edit that cannot fail as the callback UpdateRegistry expects, which reports S_OK. A
    // failed ASSERT here leaves this helper but does not stop the test that called it.
    static void Edit(const std::function<void(com::RegKey&)>& f) {
        ASSERT_EQ(com::UpdateRegistry([&](com::RegKey& r) {
                      f(r);
                      return S_OK;
                  }),
                  S_OK);
    }
    std::string dir_;
};

// Records events as text.
class Sink final : public IDispatch {
  public:
    // Answers to the event interface's own IID as well as to IDispatch, because the events arrive
    // through IDispatch::Invoke. The output is cleared before the check, so a refused request
    // hands back null.
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        *ppv = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch) && !(iid == kEvents))
            return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Does not delete at zero, since the sink lives on the test's stack. The count is kept so that
    // a test can see whether the references taken on the sink were given back.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Arguments in DISPPARAMS are stored in reverse, so rgvarg[1] is the first argument and
    // rgvarg[0] the second. Event 1 with the number 6 and the text "now" is logged as "1 6 now". A
    // call of another shape is accepted but leaves no trace in the log.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        if (p->cArgs == 2 && p->rgvarg[1].vt == VT_I4 && p->rgvarg[0].vt == VT_BSTR)
            log.push_back(std::to_string(id) + " " + std::to_string(p->rgvarg[1].lVal) + " " +
                          com::BstrToAnsi(p->rgvarg[0].bstrVal));
        return S_OK;
    }
    // Starts at 1 for the test's own hold on the sink, so 1 is also the count expected once the
    // connection is gone.
    ULONG refs = 1;
    std::vector<std::string> log;
};

}  // namespace

TEST_F(Loader, RegistrationRoundTripLeavesTheRegistryAsItWas) {
    com::RegKey root;
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);
    const std::string cls = "CLSID\\" + com::GuidToString(kClsid);
    EXPECT_EQ(com::RegistryDefaultValue(root, cls + "\\InprocServer32"),
              fs::canonical(VANTREL_COMTEST_LIB).string());
    EXPECT_EQ(com::RegistryDefaultValue(root, "VantrelTest.TestCtrl\\CurVer"),
              "VantrelTest.TestCtrl.1");
    EXPECT_EQ(
        com::RegistryDefaultValue(root, "TypeLib\\{6F1C2A13-3B4D-4E5F-8A9B-0C1D2E3F4A5B}\\1.0"),
        "TestCtrl 1.0 Type Library");
    EXPECT_EQ(com::RegistryDefaultValue(root, "Interface\\{6F1C2A11-3B4D-4E5F-8A9B-0C1D2E3F4A5B}"),
              "ITestCtrl");

    ASSERT_EQ(com::RegisterLibraryFile(VANTREL_COMTEST_LIB, true), S_OK);
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);
    // Compares the whole tree, so a key left behind anywhere fails the test, not just one of those
    // looked up above.
    EXPECT_EQ(root, com::StandardRegistry());
    EXPECT_FALSE(LibraryIsLoaded());  // regsvr-style registration does not keep it loaded
}

TEST_F(Loader, CreatesByProgIdAndClsidAndCallsLateBound) {
    CLSID a, b;
    ASSERT_EQ(com::ClsidFromProgId("VantrelTest.TestCtrl", &a), S_OK);    // through CurVer
    ASSERT_EQ(com::ClsidFromProgId("vantreltest.testctrl.1", &b), S_OK);  // names ignore case
    EXPECT_TRUE(a == kClsid);
    EXPECT_TRUE(b == kClsid);
    CLSID c;
    EXPECT_EQ(CLSIDFromProgID(u"VantrelTest.TestCtrl.1", &c), S_OK);
    EXPECT_TRUE(c == kClsid);

    IDispatch* d = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              S_OK);
    EXPECT_TRUE(LibraryIsLoaded());
    com::Variant sum;
    EXPECT_EQ(com::InvokeMember(d, 1, DISPATCH_METHOD, {com::VariantI4(40), com::VariantI4(2)},
                                sum.get()),
              S_OK);
    EXPECT_EQ(sum->vt, VT_I4);
    EXPECT_EQ(sum->lVal, 42);

    DISPID id = 0;
    // The name is given in lower case on purpose: member lookup must ignore case, as ProgID lookup
    // does.
    ASSERT_EQ(com::GetMemberId(d, "getbytes", &id), S_OK);
    com::Variant bytes;
    ASSERT_EQ(com::InvokeMember(d, id, DISPATCH_METHOD, {com::VariantI4(3)}, bytes.get()), S_OK);
    // Asserted before parray is read, because the union holds an array pointer only for this type.
    ASSERT_EQ(bytes->vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(bytes->parray->rgsabound[0].cElements, 3u);
    // The control fills byte i with i times 0x11, so the byte at index 2 is 0x22, which is 34.
    EXPECT_EQ(static_cast<BYTE*>(bytes->parray->pvData)[2], 34);

    com::Variant fin;
    // S_FALSE is a success code, so the exact comparison shows that the loader and the call helper
    // pass it on and do not flatten it to S_OK. The result is filled in as well.
    EXPECT_EQ(com::InvokeMember(d, 5, DISPATCH_METHOD, {}, fin.get()), S_FALSE);
    EXPECT_EQ(fin->lVal, 1);
    d->Release();

    IDispatch* e = Create("VantrelTest.TestCtrl");
    ASSERT_NE(e, nullptr);
    com::Variant echo;
    // The bytes C3 A9 are one accented letter in UTF-8. Getting them back unchanged shows that the
    // conversion to a wide BSTR and back loses nothing.
    EXPECT_EQ(
        com::InvokeMember(e, 2, DISPATCH_METHOD, {com::VariantBstr("Caf\xC3\xA9")}, echo.get()),
        S_OK);
    EXPECT_EQ(com::BstrToAnsi(echo->bstrVal), "Caf\xC3\xA9");
    e->Release();
}

TEST_F(Loader, EventsReachAnAdvisedSink) {
    IDispatch* d = Create("VantrelTest.TestCtrl");
    ASSERT_NE(d, nullptr);
    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)),
              S_OK);
    IConnectionPoint* cp = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(kEvents, &cp), S_OK);
    Sink sink;
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
    EXPECT_EQ(com::InvokeMember(d, 10, DISPATCH_METHOD, {com::VariantI4(6)}, nullptr), S_OK);
    EXPECT_EQ(cp->Unadvise(cookie), S_OK);
    // Fires again after Unadvise. The log below must still hold just the event with 6, which shows
    // that the sink was really disconnected.
    EXPECT_EQ(com::InvokeMember(d, 10, DISPATCH_METHOD, {com::VariantI4(7)}, nullptr), S_OK);
    EXPECT_EQ(sink.log, std::vector<std::string>{"1 6 now"});
    cp->Release();
    cpc->Release();
    d->Release();
    // Read after the connection point and the object are released, so a reference either of them
    // still held would show as a count above 1.
    EXPECT_EQ(sink.refs, 1u);
}

// COM lets an outer object aggregate an inner one only if it asks for IUnknown at creation. The
// same class is therefore created twice with the same outer, first refused and then accepted.
TEST_F(Loader, AggregationNeedsIUnknown) {
    struct Outer final : IUnknown {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 2; }
        // Returns a fixed 1, so that a Release forwarded to the outer object can be told from the
        // inner object's own.
        ULONG Release() override { return 1; }
    } outer;
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(kClsid, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    IUnknown* inner = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              S_OK);
    // The inner object's own IUnknown must keep its own count: 0 means this was its last
    // reference. Had the call been delegated to outer, the answer would be 1.
    EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(Loader, FailuresAreResultsNotCrashes) {
    void* p = nullptr;
    EXPECT_EQ(com::CreateInstanceByProgId("No.Such.Class", IID_IDispatch, &p), CO_E_CLASSSTRING);
    EXPECT_EQ(CoCreateInstance(com::Guid("{00000000-1111-2222-3333-444444444444}"), nullptr,
                               CLSCTX_INPROC_SERVER, IID_IDispatch, &p),
              REGDB_E_CLASSNOTREG);

    // Finds a real library to misuse, by asking which module holds the address of SysAllocString.
    const std::string platform = com::ModulePath(reinterpret_cast<const void*>(&SysAllocString));
    // Registers three classes that fail at different stages: A at finding the file, B at finding
    // its entry points, and C when the library is asked for the class.
    Edit([&](com::RegKey& r) {
        r.Create("CLSID\\{00000000-0000-0000-0000-00000000000A}\\InprocServer32").defaultValue =
            dir_ + "/missing.so";
        r.Create("CLSID\\{00000000-0000-0000-0000-00000000000B}\\InprocServer32").defaultValue =
            platform;  // a library without the entry points
        r.Create("CLSID\\{00000000-0000-0000-0000-00000000000C}\\InprocServer32").defaultValue =
            VANTREL_COMTEST_LIB;  // a library that does not have this class
    });
    EXPECT_EQ(CoCreateInstance(com::Guid("{00000000-0000-0000-0000-00000000000A}"), nullptr,
                               CLSCTX_INPROC_SERVER, IID_IDispatch, &p),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(CoCreateInstance(com::Guid("{00000000-0000-0000-0000-00000000000B}"), nullptr,
                               CLSCTX_INPROC_SERVER, IID_IDispatch, &p),
              CO_E_ERRORINDLL);
    EXPECT_EQ(CoCreateInstance(com::Guid("{00000000-0000-0000-0000-00000000000C}"), nullptr,
                               CLSCTX_INPROC_SERVER, IID_IDispatch, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSafety, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    // p still holds the pointer released just above, so the null check that follows proves that a
    // failed creation clears the output.
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyNotifySink, &p),
              E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(com::RegisterLibraryFile(dir_ + "/missing.so", false), CO_E_DLLNOTFOUND);
    EXPECT_EQ(com::RegisterLibraryFile(platform, false), CO_E_ERRORINDLL);
}

TEST_F(Loader, UnusedLibrariesAreUnloaded) {
    // Unloads whatever is idle first, so that the count of 1 below comes from this test alone.
    CoFreeUnusedLibraries();
    ASSERT_FALSE(LibraryIsLoaded());
    IDispatch* d = Create("VantrelTest.TestCtrl");
    ASSERT_NE(d, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(com::LoadedLibraryCount(), 1u);  // one load for both
    CoFreeUnusedLibraries();
    EXPECT_TRUE(LibraryIsLoaded());  // an object and a factory are alive
    d->Release();
    // Taken before the factory is released, so there is no moment when nothing holds the library.
    // After this the lock is the one thing that keeps it loaded.
    factory->LockServer(TRUE);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(LibraryIsLoaded());  // the server lock holds it
    // The first factory is gone, so a new one is fetched just to undo the lock. Both must be
    // released before the library counts as unused.
    ASSERT_EQ(CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(FALSE);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(LibraryIsLoaded());
    EXPECT_EQ(com::LoadedLibraryCount(), 0u);
    // And it loads again on demand.
    IDispatch* again = Create("VantrelTest.TestCtrl");
    ASSERT_NE(again, nullptr);
    again->Release();
}

TEST_F(Loader, HostDrawsTheControlThroughItsViewInterface) {
    IViewObject* view = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IViewObject,
                               reinterpret_cast<void**>(&view)),
              S_OK);
    // Records the drawing calls, so the test needs no window or display.
    ui::RecordingSurface surface;
    EXPECT_EQ(view->Draw(&surface, ui::Rect{10, 20, 110, 60}), S_OK);
    ASSERT_EQ(surface.Calls().size(), 2u);
    EXPECT_EQ(surface.Calls()[0].kind, ui::RecordingSurface::Call::Rectangle);
    EXPECT_EQ(surface.Calls()[0].rect.right, 110);
    // The text is placed at the middle of the rectangle: (10 + 110) / 2 is 60 and (20 + 60) / 2 is
    // 40.
    EXPECT_EQ(surface.Calls()[1].x, 60);
    EXPECT_EQ(surface.Calls()[1].y, 40);
    EXPECT_EQ(surface.Calls()[1].text, "TestCtrl");
    view->Release();
}
