#include "locator/ByteArrayVariant.h"

CByteArrayVariant::CByteArrayVariant() {
    VariantInit(&variant_);
    Wrap(nullptr, 0);
}

// Owns nothing: the buffer is the caller's and the descriptor is a member.
CByteArrayVariant::~CByteArrayVariant() = default;

void CByteArrayVariant::Wrap(void* buffer, ULONG count) {
    array_.vt = VT_UI1;
    array_.array.cDims = 1;
    array_.array.fFeatures = FADF_HAVEVARTYPE;
    array_.array.cbElements = 1;
    array_.array.cLocks = 0;
    array_.array.pvData = buffer;
    array_.array.rgsabound[0].cElements = count;
    array_.array.rgsabound[0].lLbound = 0;
    variant_.vt = VT_ARRAY | VT_UI1;
    variant_.parray = &array_.array;
}
