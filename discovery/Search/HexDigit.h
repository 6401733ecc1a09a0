#pragma once

// The value of one hex digit as the engine's parsers read it: 0-9 for "0"-"9", 10-15 for
// "a"-"f" and "A"-"F", -1 for any other character.
int HexDigitValue(char c);
