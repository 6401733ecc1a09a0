// Presents a caller's byte buffer as a VT_ARRAY|VT_UI1 value without allocating. The buffer
// must outlive the value; VariantCopy of GetVariant() gives a receiver its own array.
#pragma once

#include <cstddef>

#include "platform/com/variant.h"

class CByteArrayVariant {
  public:
    CByteArrayVariant();
    virtual ~CByteArrayVariant();
    CByteArrayVariant(const CByteArrayVariant&) = delete;
    CByteArrayVariant& operator=(const CByteArrayVariant&) = delete;

    void Wrap(void* buffer, ULONG count);
    VARIANT* GetVariant() { return &variant_; }

  private:
    VartypedSafeArray array_{};  // the element type just before the descriptor
    VARIANT variant_{};
};
