# The NVR side of the tool: the CGI client, the login dialog and the NVR globals, as a static
# library the program links (its tests are under tests/unit/tool and tests/integration/tool).
# The NVR replies' parse, free of Qt and HTTP (the client, its tests and the fuzz target).
add_library(vantrel_tool_parsers STATIC ${CMAKE_CURRENT_LIST_DIR}/NvrReply.cpp)
target_include_directories(vantrel_tool_parsers PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vantrel_tool_parsers PUBLIC vantrel_common)

add_library(vantrel_tool_nvr STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ModuleCGI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formAccount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Module_Parameter.cpp)
target_link_libraries(vantrel_tool_nvr PUBLIC vantrel_tool_parsers vantrel_platform vantrel_common
                      Qt6::Widgets)

# The window's handlers call into this library.
target_link_libraries(vantrel_tool PUBLIC vantrel_tool_nvr)
