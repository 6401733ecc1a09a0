// Objects built from the helpers: QueryInterface order, aggregation, IDispatch driven by the
// type library description (names, argument count / type checks, retval), connection points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com.h"

namespace {

constexpr IID IID_ISample = com::Guid("{0A0B0C0D-0001-0002-0003-000000000001}");
constexpr IID DIID__ISampleEvents = com::Guid("{0A0B0C0D-0001-0002-0003-000000000002}");
constexpr CLSID CLSID_Sample = com::Guid("{0A0B0C0D-0001-0002-0003-000000000003}");

// The custom half of the dual interface: these methods follow those of IDispatch in the vtable.
// Where a method returns data, its last parameter is the out pointer that Invoke hands back as the
// result.
struct ISample : IDispatch {
    virtual HRESULT Join(BSTR a, LONG n, VARIANT_BOOL upper, BSTR* out) = 0;
    virtual HRESULT Count(LONG* out) = 0;
    virtual HRESULT get_Level(LONG* out) = 0;
    virtual HRESULT put_Level(LONG v) = 0;
    virtual HRESULT Broken(LONG v, LONG* out) = 0;

  protected:
    // Protected and not virtual, so code holding an interface pointer cannot delete through it and
    // has to use Release.
    ~ISample() = default;
};

extern const com::InterfaceDesc kISample;
extern const com::InterfaceDesc kISampleEvents;
extern const com::CoClassDesc kSampleClass;

// The trailing true marks the out pointer that becomes the call's result and is not counted as an
// argument: Join describes four parameters but takes three. Level has two entries under id 3, told
// apart by their kind. Missing has no entry in GetDispatchMap, and the tests for unimplemented
// members rely on that.
const com::InterfaceDesc kISample{
    IID_ISample,
    "ISample",
    "ISample Interface",
    com::InterfaceKind::Dual,
    {
        {1,
         "Join",
         com::MemberKind::Method,
         "method Join",
         {{"a", VT_BSTR}, {"n", VT_I4}, {"upper", VT_BOOL}, {"out", VT_BSTR, true}}},
        {2, "Count", com::MemberKind::Method, "method Count", {{"out", VT_I4, true}}},
        {3, "Level", com::MemberKind::PropertyGet, "property Level", {{"out", VT_I4, true}}},
        {3, "Level", com::MemberKind::PropertyPut, "property Level", {{"v", VT_I4}}},
        // described with a text parameter, implemented with a number: a mismatch
        {4,
         "Broken",
         com::MemberKind::Method,
         "method Broken",
         {{"v", VT_BSTR}, {"out", VT_I4, true}}},
        {5, "Missing", com::MemberKind::Method, "method Missing", {}},
    }};
const com::InterfaceDesc kISampleEvents{
    DIID__ISampleEvents,
    "_ISampleEvents",
    "_ISampleEvents Interface",
    com::InterfaceKind::DispInterface,
    {{1, "Happened", com::MemberKind::Method, "", {{"n", VT_I4}, {"what", VT_BSTR}}}}};
// The last pointer names the event interface; it is what GetGUID reports as the default source
// when asked through IProvideClassInfo2.
const com::CoClassDesc kSampleClass{CLSID_Sample, "Sample", "Sample Class", &kISample,
                                    &kISampleEvents};

// The object under test. Its bases supply IDispatch, connection points, class information and
// error support from the descriptions above, so the class itself holds just the tables and small
// methods whose results show what arrived.
class CSample : public com::ObjectRoot,
                public com::DispatchImpl<CSample, ISample, kISample>,
                public com::ConnectionPointContainerImpl<CSample>,
                public com::ProvideClassInfo2Impl<kSampleClass>,
                public com::SupportErrorInfoImpl<IID_ISample> {
  public:
    // IDispatch is reached through ISample and IProvideClassInfo through IProvideClassInfo2, the
    // interfaces that derive from them. An interface without an entry, such as IObjectSafety, is
    // refused with E_NOINTERFACE.
    BEGIN_COM_MAP(CSample)
    COM_INTERFACE_ENTRY(ISample)
    COM_INTERFACE_ENTRY2(IDispatch, ISample)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    static std::vector<const IID*> ConnectionPointIids() { return {&DIID__ISampleEvents}; }
    // Ids and kinds here must agree with kISample, since a call is looked up by both. Id 3
    // therefore appears twice, once for the getter and once for the setter.
    static const com::DispatchMap<CSample>& GetDispatchMap() {
        static const com::DispatchMap<CSample> map{
            {1, &CSample::Join},
            {2, &CSample::Count},
            {3, &CSample::get_Level, com::MemberKind::PropertyGet},
            {3, &CSample::put_Level, com::MemberKind::PropertyPut},
            {4, &CSample::Broken},
        };
        return map;
    }

    // Puts all three arguments into the text in order, so a swapped or badly converted one shows:
    // "x", 5 and false give "x:5:l". The new BSTR belongs to the caller.
    HRESULT Join(BSTR a, LONG n, VARIANT_BOOL upper, BSTR* out) override {
        std::string s = com::BstrToAnsi(a) + ":" + std::to_string(n) + (upper ? ":U" : ":l");
        *out = com::AnsiToNewBstr(s);
        return S_OK;
    }
    // The third call and later ones return S_FALSE, which is still a success code, so a test can
    // check that Invoke passes it on together with the result.
    HRESULT Count(LONG* out) override {
        *out = ++calls_;
        return calls_ > 2 ? S_FALSE : S_OK;
    }
    HRESULT get_Level(LONG* out) override {
        *out = level_;
        return S_OK;
    }
    HRESULT put_Level(LONG v) override {
        level_ = v;
        return S_OK;
    }
    // Takes a number where kISample describes text. Passing a BSTR pointer as this LONG would be
    // meaningless, so the tests expect Invoke to answer E_UNEXPECTED for id 4.
    HRESULT Broken(LONG v, LONG* out) override {
        *out = v;
        return S_OK;
    }
    void Happened(LONG n, const std::string& what) {
        Fire(DIID__ISampleEvents, 1, {com::VariantI4(n), com::VariantBstr(what)});
    }

  private:
    LONG calls_ = 0;
    LONG level_ = 0;
};

// Records the events it receives.
class Sink final : public IDispatch {
  public:
    // The log is borrowed, and several sinks may share one so that their relative order can be
    // checked; it has to outlive them.
    explicit Sink(std::vector<std::string>* log, std::string name) : log_(log), name_(name) {}
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        *ppv = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch) && !(iid == DIID__ISampleEvents))
            return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero destroys nothing, because the tests keep sinks on the stack and read refs
    // directly.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        std::string line = name_ + " " + std::to_string(id) + " " + std::to_string(flags);
        // DISPPARAMS holds the last argument first, so walking it backwards writes the arguments
        // in declaration order. Counting from cArgs down to 1 and indexing with i - 1 keeps the
        // unsigned counter from wrapping.
        for (UINT i = p->cArgs; i > 0; --i) {
            VARIANT t;
            VariantInit(&t);
            // Converts into a separate variant, leaving the caller's argument untouched; the
            // number 3 becomes the text "3". The temporary owns its BSTR and is cleared after use.
            VariantChangeType(&t, &p->rgvarg[i - 1], 0, VT_BSTR);
            line += " " + com::BstrToAnsi(t.bstrVal);
            VariantClear(&t);
        }
        log_->push_back(line);
        return S_OK;
    }
    ULONG refs = 1;

  private:
    std::vector<std::string>* log_;
    std::string name_;
};

template <class I>
I* Query(IUnknown* u, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(u->QueryInterface(iid, &p)) ? static_cast<I*>(p) : nullptr;
}

class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(
            com::CreateComObject<CSample>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&disp_)),
            S_OK);
    }
    // Expects the fixture to hold the last reference, so a test that takes another one on disp_
    // must release it, and a leak inside Invoke shows up here.
    void TearDown() override { EXPECT_EQ(disp_->Release(), 0u); }

    // Invokes with args in declaration order (they are reversed into DISPPARAMS).
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                 UINT* argErr = nullptr) {
        // A shallow copy: both vectors refer to the same BSTRs, so just one of them may be cleared
        // afterwards.
        std::vector<VARIANT> rev(args.rbegin(), args.rend());
        // No named arguments are ever passed here, so a property put through Call lacks
        // DISPID_PROPERTYPUT. Puts that should succeed go through com::InvokeMember.
        DISPPARAMS p{rev.empty() ? nullptr : rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
        const HRESULT hr = disp_->Invoke(id, IID_NULL, 0, flags, &p, result, nullptr, argErr);
        for (auto& a : args) VariantClear(&a);
        return hr;
    }
    IDispatch* disp_ = nullptr;
};

}  // namespace

TEST_F(Dispatch, NamesIgnoreCaseAndParameterNamesGiveTheirPositions) {
    DISPID id = 0;
    EXPECT_EQ(com::GetMemberId(disp_, "jOIN", &id), S_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(com::GetMemberId(disp_, "level", &id), S_OK);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(com::GetMemberId(disp_, "Nothing", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    // The first name is the member and the rest are its parameters, numbered from 0 in declaration
    // order: a is 0, n is 1 and upper is 2. The strings are not const because LPOLESTR points to
    // writable text.
    std::u16string names[] = {u"Join", u"UPPER", u"nope"};
    LPOLESTR ptrs[] = {names[0].data(), names[1].data(), names[2].data()};
    DISPID ids[3];
    // One unknown name fails the whole call, yet the ids of the names that were found are still
    // filled in.
    EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, ptrs, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    EXPECT_EQ(disp_->GetIDsOfNames(IID_IUnknown, ptrs, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(Dispatch, ArgumentsArriveInDeclarationOrderAndAreCoerced) {
    com::Variant r;
    // text for the number, a number for the text, a number for the boolean
    ASSERT_EQ(Call(1, DISPATCH_METHOD,
                   {com::VariantI4(12), com::VariantBstr("34"), com::VariantI4(1)}, r.get()),
              S_OK);
    ASSERT_EQ(r->vt, VT_BSTR);
    EXPECT_EQ(com::BstrToAnsi(r->bstrVal), "12:34:U");

    // by-reference arguments are read through
    LONG n = 5;
    VARIANT ref;
    VariantInit(&ref);
    // The variant only points at n, so n must live through the call, and clearing the variant in
    // Call does not touch it.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &n;
    com::Variant r2;
    ASSERT_EQ(
        Call(1, DISPATCH_METHOD, {com::VariantBstr("x"), ref, com::VariantBool(false)}, r2.get()),
        S_OK);
    EXPECT_EQ(com::BstrToAnsi(r2->bstrVal), "x:5:l");
}

TEST_F(Dispatch, ArgumentChecksTable) {
    // Each row makes one call with id, flags and a number of I4 arguments, and names the expected
    // error. Id 4 gets the one argument its description asks for, so the call passes the count
    // check and fails on the signature instead.
    struct Case {
        DISPID id;
        WORD flags;
        int args;  // how many I4 arguments
        bool textInSecond;
        HRESULT hr;
    } cases[] = {
        {1, DISPATCH_METHOD, 2, false, DISP_E_PARAMNOTOPTIONAL},
        {1, DISPATCH_METHOD, 4, false, DISP_E_BADPARAMCOUNT},
        {1, DISPATCH_METHOD, 3, true, DISP_E_TYPEMISMATCH},
        {2, DISPATCH_METHOD, 1, false, DISP_E_BADPARAMCOUNT},
        {99, DISPATCH_METHOD, 0, false, DISP_E_MEMBERNOTFOUND},
        {3, DISPATCH_METHOD, 0, false, DISP_E_MEMBERNOTFOUND},  // a property, not a method
        {2, DISPATCH_PROPERTYPUT, 1, false, DISP_E_MEMBERNOTFOUND},
        {4, DISPATCH_METHOD, 1, false, E_UNEXPECTED},           // description and code disagree
        {5, DISPATCH_METHOD, 0, false, DISP_E_MEMBERNOTFOUND},  // described, not implemented
    };
    for (const auto& c : cases) {
        std::vector<VARIANT> args;
        // Arguments are the numbers 0, 1, 2 and so on. Numbers convert to each of Join's parameter
        // types, so "seven" in second place is the one value that cannot be converted.
        for (int i = 0; i < c.args; ++i)
            args.push_back(i == 1 && c.textInSecond ? com::VariantBstr("seven")
                                                    : com::VariantI4(i));
        VARIANT r;
        VariantInit(&r);
        // Starts at a value no row can produce, so the check below proves that Invoke wrote the
        // index.
        UINT argErr = 99;
        EXPECT_EQ(Call(c.id, c.flags, std::move(args), &r, &argErr), c.hr) << c.id;
        EXPECT_EQ(r.vt, VT_EMPTY);
        if (c.hr == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(argErr, 1u);  // rgvarg index of the second argument
        }
    }
    // A missing argument passed the COM way is not optional either.
    VARIANT missing;
    VariantInit(&missing);
    // This is how Automation marks an argument left out. The count is still three, so the refusal
    // comes from the marker and not from the count check.
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    com::Variant r;
    EXPECT_EQ(
        Call(1, DISPATCH_METHOD, {com::VariantBstr("a"), missing, com::VariantI4(0)}, r.get()),
        DISP_E_PARAMNOTOPTIONAL);
    // Named arguments are not taken by methods.
    VARIANT arg = com::VariantI4(1);
    DISPID named = 0;
    // One argument, and it is named, with id 0 rather than DISPID_PROPERTYPUT. On a property get
    // this must be reported as DISP_E_NONAMEDARGS, not as a wrong count.
    DISPPARAMS p{&arg, &named, 1, 1};
    EXPECT_EQ(disp_->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &p, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
}

TEST_F(Dispatch, PropertiesRetvalAndSuccessCodes) {
    EXPECT_EQ(com::InvokeMember(disp_, 3, DISPATCH_PROPERTYPUT, {com::VariantBstr("9")}, nullptr),
              S_OK);
    com::Variant level;
    // Callers that cannot tell a method from a property send both flags; id 3 has no method, so
    // the getter answers. The 9 shows that the text "9" was converted on the way in.
    EXPECT_EQ(com::InvokeMember(disp_, 3, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, level.get()),
              S_OK);
    EXPECT_EQ(level->vt, VT_I4);
    EXPECT_EQ(level->lVal, 9);
    // A put without the DISPID_PROPERTYPUT named argument is refused.
    EXPECT_EQ(Call(3, DISPATCH_PROPERTYPUT, {com::VariantI4(1)}, nullptr), DISP_E_PARAMNOTFOUND);

    // Depends on the fresh object from SetUp: Count has not been called before, so its calls
    // return 1, 2 and 3, and the third gives S_FALSE with the result still filled.
    for (HRESULT expected : {S_OK, S_OK, S_FALSE}) {
        com::Variant r;
        EXPECT_EQ(Call(2, DISPATCH_METHOD, {}, r.get()), expected);
        EXPECT_EQ(r->vt, VT_I4);
    }
    EXPECT_EQ(Call(1, DISPATCH_METHOD,
                   {com::VariantBstr("x"), com::VariantI4(1), com::VariantI4(0)}, nullptr),
              S_OK);  // a retval nobody asked for is freed
}

TEST(DispatchMap, ReportsWhereCodeAndDescriptionDisagree) {
    // Findings come in the order of the description. Join, Count and both Level entries agree with
    // the code and are not listed.
    const auto m = CSample::GetDispatchMap().Mismatches(kISample);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], "Broken: parameters differ");
    EXPECT_EQ(m[1], "Missing: not implemented");
}

TEST(Object, QueryInterfaceFollowsTheTableAndCountsReferences) {
    IUnknown* unk = nullptr;
    ASSERT_EQ(com::CreateComObject<CSample>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)),
              S_OK);
    auto* sample = Query<ISample>(unk, IID_ISample);
    auto* disp = Query<IDispatch>(unk, IID_IDispatch);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(static_cast<IDispatch*>(sample), disp);     // IDispatch of the dual interface
    // Whatever interface is asked, IUnknown must come back as the same pointer, as COM compares
    // objects by it. The reference taken here is not kept in a variable and is given back by the
    // second disp->Release() below.
    EXPECT_EQ(Query<IUnknown>(disp, IID_IUnknown), unk);  // identity
    EXPECT_EQ(Query<IUnknown>(unk, IID_IObjectSafety), nullptr);
    // A non-null start value shows that a failed query clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(unk->QueryInterface(IID_IViewObject, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    auto* info = Query<IProvideClassInfo2>(unk, IID_IProvideClassInfo2);
    GUID source;
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(source == DIID__ISampleEvents);
    ITypeInfo* type = nullptr;
    ASSERT_EQ(info->GetClassInfo(&type), S_OK);
    EXPECT_EQ(type->GetCoClassDesc(), &kSampleClass);
    EXPECT_EQ(type->Release(), 0u);
    auto* err = Query<ISupportErrorInfo>(unk, IID_ISupportErrorInfo);
    EXPECT_EQ(err->InterfaceSupportsErrorInfo(IID_ISample), S_OK);
    EXPECT_EQ(err->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

    err->Release();
    info->Release();
    // The query raises the count to 5 and Release brings it to 4: unk, sample, disp and the
    // identity query above.
    EXPECT_EQ(Query<IUnknown>(unk, IID_IUnknown)->Release(), 4u);
    disp->Release();
    disp->Release();
    sample->Release();
    EXPECT_EQ(unk->Release(), 0u);
}

// An outer object that aggregates the sample and forwards to it.
TEST(Object, AggregationDelegatesToTheOuterUnknown) {
    // Answers IUnknown itself and forwards the rest to the inner object. It lives on the stack, so
    // its count is only observed and never frees it.
    struct Outer final : IUnknown {
        ULONG refs = 1;
        IUnknown* inner = nullptr;
        HRESULT QueryInterface(REFIID iid, void** ppv) override {
            if (iid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            return inner->QueryInterface(iid, ppv);
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
    } outer;
    void* p = nullptr;
    // While being aggregated, an object may be asked only for IUnknown, since the outer object
    // needs the inner's own, non-delegating unknown to control it.
    EXPECT_EQ(com::CreateComObject<CSample>(&outer, IID_IDispatch, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(
        com::CreateComObject<CSample>(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
        S_OK);
    auto* disp = Query<IDispatch>(&outer, IID_IDispatch);
    ASSERT_NE(disp, nullptr);
    EXPECT_EQ(outer.refs, 2u);  // the reference went to the outer object
    EXPECT_EQ(Query<IUnknown>(disp, IID_IUnknown), static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.refs, 3u);
    com::Variant r;
    EXPECT_EQ(com::InvokeMember(disp, 2, DISPATCH_METHOD, {}, r.get()), S_OK);
    // Both queried references are counted on the outer object, so releasing disp takes it from 3
    // to 2 and the next line back to 1.
    disp->Release();
    outer.Release();
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(outer.inner->Release(), 0u);  // the inner unknown owns the object
}

TEST(ConnectionPoint, FiresToSinksInConnectionOrder) {
    IUnknown* unk = nullptr;
    ASSERT_EQ(com::CreateComObject<CSample>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)),
              S_OK);
    auto* container = Query<IConnectionPointContainer>(unk, IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &point),
              CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__ISampleEvents, &point), S_OK);

    std::vector<std::string> log;
    // Connected below as b, a, c, so the expected log can tell connection order from name or
    // declaration order.
    Sink a(&log, "a"), b(&log, "b"), c(&log, "c");
    DWORD ca = 0, cb = 0, cc = 0;
    EXPECT_EQ(point->Advise(&b, &cb), S_OK);
    EXPECT_EQ(point->Advise(&a, &ca), S_OK);
    EXPECT_EQ(point->Advise(&c, &cc), S_OK);
    EXPECT_NE(ca, cb);
    EXPECT_NE(cb, cc);
    EXPECT_EQ(a.refs, 2u);  // held by the connection point

    // Refuses every interface, so Advise cannot obtain the event interface from it. The cookie
    // starts at 7 to show that the failure resets it to 0.
    struct NotASink final : IUnknown {
        HRESULT QueryInterface(REFIID, void** ppv) override {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
    } wrong;
    DWORD cw = 7;
    EXPECT_EQ(point->Advise(&wrong, &cw), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cw, 0u);

    ISample* itf = Query<ISample>(unk, IID_ISample);
    // Happened belongs to the class and not to ISample, hence the cast down; it adds no reference,
    // so itf alone is released.
    auto* sample = static_cast<CSample*>(itf);
    sample->Happened(3, "up");
    EXPECT_EQ(point->Unadvise(ca), S_OK);
    EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(a.refs, 1u);
    sample->Happened(4, "down");
    // Each line is the sink name, the member id 1, the flag DISPATCH_METHOD (1) and the arguments
    // in declaration order. After a is disconnected, b and c keep their order.
    const std::vector<std::string> expected{"b 1 1 3 up", "a 1 1 3 up", "c 1 1 3 up",
                                            "b 1 1 4 down", "c 1 1 4 down"};
    EXPECT_EQ(log, expected);

    itf->Release();
    point->Release();
    container->Release();
    EXPECT_EQ(unk->Release(), 0u);  // going releases the remaining sinks
    EXPECT_EQ(b.refs, 1u);
    EXPECT_EQ(c.refs, 1u);
}
