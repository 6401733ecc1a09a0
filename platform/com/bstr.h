// BSTR: a NUL-terminated UTF-16 text preceded by its 32-bit byte length, and the
// conversions between narrow ("ANSI", UTF-8) texts and wide texts.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/types.h"

using BSTR = OLECHAR*;

// Null source gives an empty string of the given length (SysAllocStringLen) or null.
BSTR SysAllocString(const OLECHAR* s);
BSTR SysAllocStringLen(const OLECHAR* s, UINT len);
void SysFreeString(BSTR s);  // null is fine
UINT SysStringLen(BSTR s);   // 0 for null
UINT SysStringByteLen(BSTR s);

namespace com {

// UTF-8 to UTF-16; a byte that does not begin a valid UTF-8 sequence is taken as Latin-1,
// so no input is rejected and no byte is lost.
std::u16string AnsiToWide(std::string_view s);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToAnsi(std::u16string_view s);
BSTR AnsiToNewBstr(std::string_view s);
std::string BstrToAnsi(BSTR s);  // null gives ""
std::u16string_view BstrView(BSTR s);

// Owns one BSTR; frees it when it goes.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(std::string_view ansi) : s_(AnsiToNewBstr(ansi)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Bstr& operator=(Bstr&& o) noexcept {
        if (this != &o) {
            SysFreeString(s_);
            s_ = o.s_;
            o.s_ = nullptr;
        }
        return *this;
    }
    ~Bstr() { SysFreeString(s_); }

    BSTR get() const { return s_; }
    BSTR* out() {
        SysFreeString(s_);
        s_ = nullptr;
        return &s_;
    }
    BSTR release() {
        BSTR s = s_;
        s_ = nullptr;
        return s;
    }
    std::string ansi() const { return BstrToAnsi(s_); }

  private:
    BSTR s_ = nullptr;
};

}  // namespace com

using com::AnsiToNewBstr;
using com::AnsiToWide;
using com::BstrToAnsi;
using com::WideToAnsi;
