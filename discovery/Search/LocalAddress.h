#pragma once

// The PC's own IPv4 addresses. The engine takes a reference when it starts and gives it back
// when it stops.

// Takes a reference and reads the PC's address table; 0.
int RefreshLocalAddresses();
// Gives the reference back; 0.
int ReleaseLocalAddresses();
