// VARIANT clear / copy / coercion and the SAFEARRAY descriptor.
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/interfaces.h"

namespace {

// Builds a VARIANT by storing v in the union member that fits vt. For VT_BOOL the caller passes
// VARIANT_TRUE, which is -1. Other types use the 32-bit member; for VT_EMPTY and VT_NULL the
// stored number has no meaning.
VARIANT Make(VARTYPE vt, long long v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = vt;
    switch (vt) {
        case VT_UI1:
            r.bVal = static_cast<BYTE>(v);
            break;
        case VT_I2:
        case VT_BOOL:
            r.iVal = static_cast<SHORT>(v);
            break;
        default:
            r.lVal = static_cast<LONG>(v);
    }
    return r;
}

// Counts references; deleted by nobody (lives on the stack).
struct CountingUnknown : IUnknown {
    // Starts at 1 for the test's own reference, so one copied VARIANT shows up as 2.
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

}  // namespace

TEST(VariantChangeType, IntegerBooleanTextTable) {
    struct Case {
        VARIANT src;
        VARTYPE to;
        HRESULT hr;
        long long number;  // expected integer / bool value
        const char* text;  // expected text when converting to VT_BSTR
    };
    // The rows pin down the edges of each conversion. Integers are range-checked: 40000 does not
    // fit VT_I2, and 2147483648 is one more than VT_I4 can hold. A true boolean becomes -1, as a
    // number and as text. VT_EMPTY counts as 0 or "", but VT_NULL is a mismatch. Blanks around a
    // number are ignored, while text without digits is a mismatch and not zero.
    const Case cases[] = {
        {Make(VT_I4, 42), VT_I2, S_OK, 42, nullptr},
        {Make(VT_I4, 40000), VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        {Make(VT_I4, -1), VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
        {Make(VT_I4, 255), VT_UI1, S_OK, 255, nullptr},
        {Make(VT_UI1, 200), VT_I4, S_OK, 200, nullptr},
        {Make(VT_I2, -7), VT_INT, S_OK, -7, nullptr},
        {Make(VT_I4, 5), VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {Make(VT_I4, 0), VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
        {Make(VT_BOOL, VARIANT_TRUE), VT_I4, S_OK, -1, nullptr},
        {Make(VT_EMPTY, 0), VT_I4, S_OK, 0, nullptr},
        {Make(VT_I4, -123), VT_BSTR, S_OK, 0, "-123"},
        {Make(VT_BOOL, VARIANT_TRUE), VT_BSTR, S_OK, 0, "-1"},
        {Make(VT_EMPTY, 0), VT_BSTR, S_OK, 0, ""},
        {com::VariantBstr(" 17 "), VT_I4, S_OK, 17, nullptr},
        {com::VariantBstr("-2147483648"), VT_I4, S_OK, -2147483648LL, nullptr},
        {com::VariantBstr("2147483648"), VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        {com::VariantBstr("12a"), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {com::VariantBstr(""), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {com::VariantBstr("-"), VT_I2, DISP_E_TYPEMISMATCH, 0, nullptr},
        {com::VariantBstr("True"), VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {com::VariantBstr("false"), VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
        {com::VariantBstr("0"), VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
        {com::VariantBstr("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, 0, nullptr},
        {com::VariantBstr("abc"), VT_BSTR, S_OK, 0, "abc"},
        {Make(VT_NULL, 0), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {Make(VT_I4, 1), VT_DISPATCH, DISP_E_TYPEMISMATCH, 0, nullptr},
    };
    int row = 0;
    // The loop copies the struct, not the string behind bstrVal, so c.src and the array element
    // share one BSTR. It is freed once, through the copy, and the array must not be used after the
    // loop.
    for (auto c : cases) {
        // Adds the row number, counted from 0, to any failure message.
        SCOPED_TRACE(row++);
        VARIANT dst;
        VariantInit(&dst);
        EXPECT_EQ(VariantChangeType(&dst, &c.src, 0, c.to), c.hr);
        if (c.hr == S_OK) {
            ASSERT_EQ(dst.vt, c.to);
            if (c.text != nullptr) {
                EXPECT_EQ(com::BstrToAnsi(dst.bstrVal), c.text);
            } else if (c.to == VT_UI1) {
                // Reads the member that matches the target type; a wider one would take in bytes
                // the conversion need not have set.
                EXPECT_EQ(dst.bVal, c.number);
            } else if (c.to == VT_I2 || c.to == VT_BOOL) {
                EXPECT_EQ(dst.iVal, c.number);
            } else {
                EXPECT_EQ(dst.lVal, c.number);
            }
        } else {
            // A failed conversion must leave the destination as VariantInit set it, with no
            // half-made value.
            EXPECT_EQ(dst.vt, VT_EMPTY);
        }
        VariantClear(&dst);
        VariantClear(&c.src);
    }
}

TEST(VariantChangeType, InPlaceByRefAndAlphaBool) {
    VARIANT v = com::VariantBstr("99");
    // Source and destination are the same VARIANT, so the text has to be read before the
    // destination is cleared.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the text is freed, not leaked
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 99);

    LONG target = 7;
    VARIANT ref;
    VariantInit(&ref);
    // A by-reference VARIANT only points at the caller's variable. The conversion follows plVal to
    // the 7, and ref owns nothing that would need clearing.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &target;
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(com::BstrToAnsi(out.bstrVal), "7");
    VariantClear(&out);

    VARIANT b = com::VariantBool(false);
    // VARIANT_ALPHABOOL asks for a word; without it the table above gets the number "-1" for a
    // true value.
    ASSERT_EQ(VariantChangeType(&out, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(com::BstrToAnsi(out.bstrVal), "False");
    VariantClear(&out);
}

TEST(Variant, CopyIsDeepAndClearReleases) {
    VARIANT text = com::VariantBstr("camera");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    // Different pointers show that the string was duplicated, which is why the copy still reads
    // "camera" after the original is cleared.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(com::BstrToAnsi(copy.bstrVal), "camera");
    VariantClear(&text);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(com::BstrToAnsi(copy.bstrVal), "camera");

    CountingUnknown unk;
    VARIANT u;
    VariantInit(&u);
    u.vt = VT_UNKNOWN;
    // Stores the pointer without calling AddRef, so u holds no reference of its own. Clearing u
    // would take away the test's reference, so only copy is cleared.
    u.punkVal = &unk;
    ASSERT_EQ(VariantCopy(&copy, &u), S_OK);  // also frees the text copy held before
    EXPECT_EQ(unk.refs, 2u);
    VariantClear(&copy);
    EXPECT_EQ(unk.refs, 1u);
    EXPECT_EQ(copy.vt, VT_EMPTY);
}

TEST(SafeArray, VectorDescriptorLayout) {
    // The arguments are the element type, the lower bound and the count, so the upper bound is 0 +
    // 6 - 1 = 5.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 6);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(psa->cDims, 1);
    EXPECT_EQ(psa->fFeatures & FADF_HAVEVARTYPE, FADF_HAVEVARTYPE);
    EXPECT_EQ(psa->cbElements, 1u);
    EXPECT_EQ(psa->cLocks, 0u);
    EXPECT_EQ(psa->rgsabound[0].cElements, 6u);
    EXPECT_EQ(psa->rgsabound[0].lLbound, 0);
    DWORD stored = 0;
    std::memcpy(&stored, reinterpret_cast<char*>(psa) - 4, 4);  // element type just before
    EXPECT_EQ(stored, VT_UI1);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    LONG lo = -1, hi = -1;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &hi), S_OK);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 5);
    // Dimensions are numbered from 1, so 2 is out of range for a vector.
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lo), DISP_E_BADINDEX);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    static_cast<BYTE*>(data)[5] = 0xAB;
    // SafeArrayAccessData holds a lock, and destroying a locked array fails without freeing it.
    // After the matching unaccess the same call succeeds.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr);  // no owned elements here
}

// A caller's array built on the stack (element type in the 4 bytes before the descriptor)
// copies into a new owned array.
TEST(SafeArray, VariantCopyOfStackBuiltArray) {
    BYTE mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    VartypedSafeArray local{};
    local.vt = VT_UI1;
    // One dimension, 1-byte elements, no locks, data in mac, and a bound of 6 elements starting at
    // 0. The flag says that an element type is stored in front of the descriptor.
    local.array = {1, FADF_HAVEVARTYPE, 1, 0, mac, {{6, 0}}};
    VARIANT wrapped;
    VariantInit(&wrapped);
    wrapped.vt = VT_ARRAY | VT_UI1;
    wrapped.parray = &local.array;

    // Starts with a value so that the copy has to replace existing content.
    VARIANT out = com::VariantI4(5);
    ASSERT_EQ(VariantCopy(&out, &wrapped), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_UI1);
    ASSERT_NE(out.parray, &local.array);
    EXPECT_NE(out.parray->pvData, static_cast<void*>(mac));
    EXPECT_EQ(out.parray->rgsabound[0].cElements, 6u);
    EXPECT_EQ(out.parray->rgsabound[0].lLbound, 0);
    mac[0] = 0xFF;  // the copy does not follow the caller's buffer
    // memcmp with a length is needed because the first byte is zero and would end a string
    // comparison.
    EXPECT_EQ(std::memcmp(out.parray->pvData, "\x00\x1a\x2b\x3c\x4d\x5e", 6), 0);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(out.parray, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    // Only the copy is cleared; wrapped refers to a descriptor and data on the stack, which must
    // not be freed.
    EXPECT_EQ(VariantClear(&out), S_OK);

    SAFEARRAY* dup = nullptr;
    ASSERT_EQ(SafeArrayCopy(&local.array, &dup), S_OK);
    // This copy is made after mac[0] was changed, so it holds 0xFF where the earlier one holds 0.
    EXPECT_EQ(static_cast<BYTE*>(dup->pvData)[0], 0xFF);
    SafeArrayDestroy(dup);
}
