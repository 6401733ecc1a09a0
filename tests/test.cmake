# Test definitions. Every test target of the project is defined with these two functions, and
# every call stands under tests/.
#
# vantrel_test(NAME
#   SOURCES file...               sources of the test executable
#   [LIBS target...]              libraries it links
#   [QT]                          needs a QApplication: links Qt6::Widgets and runs with
#                                 QT_QPA_PLATFORM=offscreen
#   [OWN_MAIN]                    the sources bring main() (otherwise GoogleTest's main)
#   [LABEL unit|integration]      default unit; a LAN test is labelled lan
#   [LAN_DEVICES n]               runs the whole binary in the PC namespace of a fresh test LAN
#                                 with n devices (tests/lan/with-lan); skipped (77) without one
#   [DEFINES def...]              compile definitions (generator expressions allowed)
#   [DEPENDS target...]           targets to build first (programs the test starts)
#   [ENVIRONMENT var=value...]    environment of the test
#   [TIMEOUT seconds])
#
# vantrel_fuzz(NAME SOURCES file... [LIBS target...] [MAX_LEN n])
#   A libFuzzer target (fuzz build only) run over its seed corpus, the folder corpus/NAME beside
#   the calling CMakeLists.txt when it exists, then for 20000 more runs; labelled fuzz.
include_guard(GLOBAL)
include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/lan/lan.cmake)

function(vantrel_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "QT;OWN_MAIN" "LABEL;LAN_DEVICES;TIMEOUT"
                        "SOURCES;LIBS;DEFINES;DEPENDS;ENVIRONMENT")
  if(NOT T_SOURCES)
    message(FATAL_ERROR "vantrel_test(${name}): SOURCES is missing")
  endif()
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vantrel_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  foreach(lib ${T_LIBS} ${T_DEPENDS})
    if(NOT TARGET ${lib} AND NOT lib MATCHES "::")
      message(FATAL_ERROR "vantrel_test(${name}): ${lib} is not a target")
    endif()
  endforeach()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()

  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(env ${T_ENVIRONMENT})
  if(T_QT)
    target_link_libraries(${name} PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  endif()
  if(T_DEFINES)
    target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_property(GLOBAL APPEND PROPERTY VANTREL_TEST_TARGETS ${name})

  if(DEFINED T_LAN_DEVICES)
    add_dependencies(${name} devicesim)
    vantrel_lan_test(${name} DEVICES ${T_LAN_DEVICES} COMMAND $<TARGET_FILE:${name}>)
    if(env)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    endif()
    if(T_TIMEOUT)
      set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    endif()
  else()
    set(props LABELS ${T_LABEL})
    if(env)
      list(APPEND props ENVIRONMENT "${env}")
    endif()
    if(T_TIMEOUT)
      list(APPEND props TIMEOUT ${T_TIMEOUT})
    endif()
    gtest_discover_tests(${name} PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

function(vantrel_fuzz name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "MAX_LEN" "SOURCES;LIBS")
  if(NOT VANTREL_FUZZ)
    return()
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 2048)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # The target's own sources carry the coverage instrumentation; the sanitizers come with it.
  set(fuzz_flags -fsanitize=fuzzer-no-link)
  if(NOT VANTREL_SANITIZE)
    list(APPEND fuzz_flags -fsanitize=address,undefined)
  endif()
  target_compile_options(${name} PRIVATE ${fuzz_flags})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${fuzz_flags})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
  file(MAKE_DIRECTORY ${work})
  if(EXISTS ${corpus})
    # New inputs go to the work folder; the seed corpus in the tree is only read.
    add_test(NAME ${name} COMMAND ${name} -runs=20000 -max_len=${F_MAX_LEN} ${work} ${corpus}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  else()
    add_test(NAME ${name} COMMAND ${name} -runs=20000 -max_len=${F_MAX_LEN}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
