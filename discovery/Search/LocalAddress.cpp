#include "discovery/Search/LocalAddress.h"

// No searcher asks for a local address yet, so there is no table to keep.
int RefreshLocalAddresses() {
    return 0;
}

int ReleaseLocalAddresses() {
    return 0;
}
