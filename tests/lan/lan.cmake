# vantrel_lan_test(NAME DEVICES N COMMAND cmd [args...])
# Adds a CTest test that runs the command in the PC namespace of a fresh test LAN with N
# devices (tests/lan/with-lan). Labelled lan; skipped (77) where the LAN cannot be made.
include_guard(GLOBAL)

set(VANTREL_WITH_LAN ${CMAKE_CURRENT_LIST_DIR}/with-lan CACHE INTERNAL "test LAN runner")

function(vantrel_lan_test name)
  cmake_parse_arguments(PARSE_ARGV 1 LAN "" "DEVICES" "COMMAND")
  if(NOT LAN_COMMAND)
    message(FATAL_ERROR "vantrel_lan_test(${name}): COMMAND is missing")
  endif()
  if(NOT DEFINED LAN_DEVICES)
    set(LAN_DEVICES 1)
  endif()
  add_test(NAME ${name} COMMAND ${VANTREL_WITH_LAN} --devices ${LAN_DEVICES} -- ${LAN_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS lan SKIP_RETURN_CODE 77)
endfunction()
