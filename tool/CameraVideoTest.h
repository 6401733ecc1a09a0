// The camera video test's settings, in the user's settings file:
//   [camera_test]  user, password   first texts of the option boxes Text1(1), Text1(2)
//   [camera_check] user, password   the login of "Check"
// Every default is "root" / "mulk".
#pragma once

#include <string>

namespace tool {

std::string VideoTestUser();
std::string VideoTestPassword();
std::string CheckUser();
std::string CheckPassword();

}  // namespace tool
