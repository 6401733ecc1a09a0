// The NVR chosen in the NVR grid and the login typed for it. They live for the whole run and
// start empty (port 0). The password stays in memory only.
#pragma once

#include <cstdint>
#include <string>

extern std::string g_NvrHost;      // IP of the grid row the NVR was read through
extern std::int32_t g_NvrPort;     // port of that row
extern std::string g_NvrUser;      // user name of the last Submit of the login dialog
extern std::string g_NvrPassword;  // password of the last Submit
