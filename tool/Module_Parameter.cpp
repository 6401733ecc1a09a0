/*
 * Defines the NVR address and login shared by the program's windows.
 */
#include "tool/Module_Parameter.h"

std::string g_NvrHost;
std::int32_t g_NvrPort = 0;
std::string g_NvrUser;
std::string g_NvrPassword;
