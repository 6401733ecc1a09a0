# The NVR side of the tool: the CGI client, the login dialog and the NVR globals, as a static
# library the program links; and their unit tests.
set(vantrel_tool_nvr_root ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(vantrel_tool_nvr STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ModuleCGI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formAccount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Module_Parameter.cpp)
target_link_libraries(vantrel_tool_nvr PUBLIC vantrel_platform vantrel_common Qt6::Widgets)

# Needs a QApplication, so it brings its own main.
add_executable(cgi_test
  ${vantrel_tool_nvr_root}/tests/unit/tool/cgi_main.cpp
  ${vantrel_tool_nvr_root}/tests/unit/tool/cgi_test.cpp
  ${vantrel_tool_nvr_root}/tests/unit/tool/cgi_account_test.cpp
  ${vantrel_tool_nvr_root}/tests/sim/nvr_server.cpp)
target_link_libraries(cgi_test PRIVATE vantrel_tool_nvr GTest::gtest Threads::Threads)
set_target_properties(cgi_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
gtest_discover_tests(cgi_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60
                     ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The window's handlers call into this library.
if(TARGET vantrel_tool)
  target_link_libraries(vantrel_tool PUBLIC vantrel_tool_nvr)
endif()

# The window's settings actions and NVR selection, on stand-in controls and the simulated NVR.
if(TARGET vantrel_tool)
  add_executable(actions_test
    ${vantrel_tool_nvr_root}/tests/unit/tool/cgi_main.cpp
    ${vantrel_tool_nvr_root}/tests/unit/tool/actions_test.cpp
    ${vantrel_tool_nvr_root}/tests/sim/nvr_server.cpp)
  target_link_libraries(actions_test PRIVATE vantrel_tool GTest::gtest Threads::Threads)
  target_compile_definitions(actions_test PRIVATE
    VANTREL_DATA_SQL="${vantrel_tool_nvr_root}/tool/data.sql")
  set_target_properties(actions_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(actions_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60
                       ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()

# Camera Set on the test LAN with the real, registered controls and simulated cameras.
if(TARGET vantrel_tool)
  include(${vantrel_tool_nvr_root}/tests/lan/lan.cmake)
  add_executable(tool_actions_lan_test
    ${vantrel_tool_nvr_root}/tests/integration/tool/actions_lan_test.cpp)
  target_link_libraries(tool_actions_lan_test PRIVATE vantrel_tool GTest::gtest Threads::Threads)
  target_compile_definitions(tool_actions_lan_test PRIVATE
    VANTREL_DATA_SQL="${vantrel_tool_nvr_root}/tool/data.sql"
    VANTREL_REGSVR="$<TARGET_FILE:regsvr>"
    VANTREL_LOCATOR_LIB="$<TARGET_FILE:OrvaneSearchDevice>"
    VANTREL_DAVRIX_LIB="$<TARGET_FILE:Davrix>"
    VANTREL_DEVICESIM="$<TARGET_FILE:devicesim>")
  set_target_properties(tool_actions_lan_test PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(tool_actions_lan_test regsvr devicesim OrvaneSearchDevice Davrix)
  vantrel_lan_test(tool_actions_lan DEVICES 2 COMMAND $<TARGET_FILE:tool_actions_lan_test>)
  set_tests_properties(tool_actions_lan PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
                       TIMEOUT 120)
endif()
