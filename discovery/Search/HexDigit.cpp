/*
 * Passes the character straight to the shared text helper, unchecked.
 */
#include "discovery/Search/HexDigit.h"

#include "common/text.h"

int HexDigitValue(char c) {
    return vantrel::HexDigit(c);
}
