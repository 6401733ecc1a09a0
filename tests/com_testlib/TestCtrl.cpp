/*
 * Implements the test control together with the tables that describe it to the automation layer.
 * The interface tables give member ids, kinds and parameter types, and the dispatch map binds the
 * same ids to C++ methods, so an id changed in one must change in the other. Events leave through
 * Fire_Tick, which FireNow calls directly and StartEvents reaches from a timer, with ticksLeft_
 * and ticksFired_ as the state of the run. The timer path needs a running Qt event loop.
 */
#include "tests/com_testlib/TestCtrl.h"

#include <QTimer>
#include <cstring>

using com::MemberKind;

// A trailing true marks a parameter that carries a result, which the C++ method takes as a
// pointer. Mode has two entries under id 6, told apart by kind: the getter's value is a result,
// the setter's an input.
const com::InterfaceDesc kITestCtrl{
    IID_ITestCtrl,
    "ITestCtrl",
    "ITestCtrl Interface",
    com::InterfaceKind::Dual,
    {
        {1,
         "Add",
         MemberKind::Method,
         "method Add",
         {{"a", VT_I4}, {"b", VT_I4}, {"sum", VT_I4, true}}},
        {2, "Echo", MemberKind::Method, "method Echo", {{"text", VT_BSTR}, {"out", VT_BSTR, true}}},
        {3,
         "IsPositive",
         MemberKind::Method,
         "method IsPositive",
         {{"value", VT_I4}, {"out", VT_BOOL, true}}},
        {4,
         "GetBytes",
         MemberKind::Method,
         "method GetBytes",
         {{"count", VT_I4}, {"out", VT_VARIANT, true}}},
        {5, "Finish", MemberKind::Method, "method Finish", {{"out", VT_I4, true}}},
        {6, "Mode", MemberKind::PropertyGet, "property Mode", {{"value", VT_I4, true}}},
        {6, "Mode", MemberKind::PropertyPut, "property Mode", {{"value", VT_I4}}},
        {7,
         "StartEvents",
         MemberKind::Method,
         "method StartEvents",
         {{"count", VT_I4}, {"out", VT_I4, true}}},
        {8, "Fail", MemberKind::Method, "method Fail", {{"out", VT_I4, true}}},
        {9,
         "Scale",
         MemberKind::Method,
         "method Scale",
         {{"value", VT_INT}, {"negate", VT_BOOL}, {"out", VT_I4, true}}},
        {10, "FireNow", MemberKind::Method, "method FireNow", {{"index", VT_I4}}},
    }};

const com::InterfaceDesc kITestCtrlEvents{
    DIID__ITestCtrlEvents,
    "_ITestCtrlEvents",
    "_ITestCtrlEvents Interface",
    com::InterfaceKind::DispInterface,
    {{1, "Tick", MemberKind::Method, "method Tick", {{"index", VT_I4}, {"text", VT_BSTR}}}}};

const com::CoClassDesc kTestCtrlClass{CLSID_TestCtrl, "TestCtrl", "TestCtrl Class", &kITestCtrl,
                                      &kITestCtrlEvents};

// The numbers 1 and 0 are the library version, the same 1.0 that the registry script writes for
// the class.
const com::TypeLibDesc kTestCtrlLib{LIBID_TESTCTRLLib,
                                    "TESTCTRLLib",
                                    1,
                                    0,
                                    "TestCtrl 1.0 Type Library",
                                    {&kITestCtrl, &kITestCtrlEvents},
                                    {&kTestCtrlClass}};

const com::DispatchMap<CTestCtrl>& CTestCtrl::GetDispatchMap() {
    static const com::DispatchMap<CTestCtrl> map{
        {1, &CTestCtrl::Add},
        {2, &CTestCtrl::Echo},
        {3, &CTestCtrl::IsPositive},
        {4, &CTestCtrl::GetBytes},
        {5, &CTestCtrl::Finish},
        {6, &CTestCtrl::get_Mode, MemberKind::PropertyGet},
        {6, &CTestCtrl::put_Mode, MemberKind::PropertyPut},
        {7, &CTestCtrl::StartEvents},
        {8, &CTestCtrl::Fail},
        {9, &CTestCtrl::Scale},
        {10, &CTestCtrl::FireNow},
    };
    return map;
}

CTestCtrl::CTestCtrl() = default;

// Defined here and not in the header, because destroying timer_ needs the complete QTimer type.
CTestCtrl::~CTestCtrl() = default;

HRESULT CTestCtrl::Add(LONG a, LONG b, LONG* sum) {
    // The sum is formed in 64 bits, so it cannot overflow before the cast; 2147483647 + 1 comes
    // back as -2147483648.
    if (sum != nullptr) *sum = static_cast<LONG>(static_cast<std::int64_t>(a) + b);
    return S_OK;
}

HRESULT CTestCtrl::Echo(BSTR text, BSTR* out) {
    // The length comes from the BSTR itself, so embedded NULs are kept. The caller owns the new
    // string.
    if (out != nullptr) *out = SysAllocStringLen(text, SysStringLen(text));
    return S_OK;
}

HRESULT CTestCtrl::IsPositive(LONG value, VARIANT_BOOL* out) {
    if (out != nullptr) *out = value > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Presents a local buffer as an array without allocating, then hands the caller a copy.
HRESULT CTestCtrl::GetBytes(LONG count, VARIANT* out) {
    if (out == nullptr) return S_OK;
    if (count < 0 || count > 256) return E_INVALIDARG;
    BYTE buffer[256];
    // Values wrap at a byte: index 15 gives 255, index 16 gives 272 - 256 = 16.
    for (LONG i = 0; i < count; ++i) buffer[i] = static_cast<BYTE>(i * 17);
    VartypedSafeArray local{};
    local.vt = VT_UI1;
    local.array.cDims = 1;
    local.array.fFeatures = FADF_HAVEVARTYPE;
    local.array.cbElements = 1;
    local.array.pvData = buffer;
    local.array.rgsabound[0].cElements = static_cast<ULONG>(count);
    VARIANT wrapped;
    VariantInit(&wrapped);
    wrapped.vt = VT_ARRAY | VT_UI1;
    // The variant only borrows the stack buffer, so it must not go to VariantClear, which would
    // try to free it.
    wrapped.parray = &local.array;
    // Releases what the caller's variant held, so it must arrive initialised.
    VariantClear(out);
    return VariantCopy(out, &wrapped);
}

HRESULT CTestCtrl::Finish(LONG* out) {
    if (out != nullptr) *out = 1;
    // S_FALSE is a success code: SUCCEEDED holds, but a comparison with S_OK does not.
    return S_FALSE;
}

HRESULT CTestCtrl::get_Mode(LONG* value) {
    if (value != nullptr) *value = mode_;
    return S_OK;
}

HRESULT CTestCtrl::put_Mode(LONG value) {
    mode_ = value;
    return S_OK;
}

HRESULT CTestCtrl::StartEvents(LONG count, LONG* out) {
    // A call during a run drops the ticks still due and numbers from 1 again.
    ticksLeft_ = count;
    ticksFired_ = 0;
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        QObject::connect(timer_.get(), &QTimer::timeout, [this] {
            // The stop comes one timeout after the last tick: count 3 fires ticks 1, 2 and 3, and
            // the fourth timeout stops the timer. A count of zero or less stops at the first
            // timeout with no tick.
            if (ticksLeft_ <= 0) {
                timer_->stop();
                return;
            }
            --ticksLeft_;
            ++ticksFired_;
            // Both counters are updated before the event goes out, so a handler that calls
            // StartEvents again keeps its new values.
            Fire_Tick(ticksFired_, "tick " + std::to_string(ticksFired_));
        });
    }
    timer_->start(20);
    if (out != nullptr) *out = count;
    return S_OK;
}

HRESULT CTestCtrl::Fail(LONG* out) {
    if (out != nullptr) *out = 0;
    return E_ACCESSDENIED;
}

HRESULT CTestCtrl::Scale(LONG value, VARIANT_BOOL negate, LONG* out) {
    // Any nonzero negate counts as true, VARIANT_TRUE being -1: value 3 gives -30 with it and 30
    // with VARIANT_FALSE.
    if (out != nullptr) *out = negate ? -value * 10 : value * 10;
    return S_OK;
}

HRESULT CTestCtrl::FireNow(LONG index) {
    Fire_Tick(index, "now");
    return S_OK;
}

void CTestCtrl::Fire_Tick(LONG index, const std::string& text) {
    // Id 1 is Tick in kITestCtrlEvents, and the arguments keep its declared order.
    Fire(DIID__ITestCtrlEvents, 1, {com::VariantI4(index), com::VariantBstr(text)});
}

HRESULT CTestCtrl::Draw(ui::DrawSurface* surface, const ui::Rect& bounds) {
    if (surface == nullptr) return E_POINTER;
    surface->DrawRectangle(bounds);
    surface->DrawTextCentredBaseline((bounds.left + bounds.right) / 2,
                                     (bounds.top + bounds.bottom) / 2, "TestCtrl");
    return S_OK;
}
