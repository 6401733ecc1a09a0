# The NVR side of the tool: the CGI client, the login dialog and the NVR globals, as a static
# library the program links (its tests are under tests/unit/tool and tests/integration/tool).
add_library(vantrel_tool_nvr STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ModuleCGI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formAccount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Module_Parameter.cpp)
target_link_libraries(vantrel_tool_nvr PUBLIC vantrel_platform vantrel_common Qt6::Widgets)

# The window's handlers call into this library.
target_link_libraries(vantrel_tool PUBLIC vantrel_tool_nvr)
