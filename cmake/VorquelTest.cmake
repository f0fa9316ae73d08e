# One helper registers every test program with ctest.
#
#   vorquel_add_test(NAME <name> SOURCES <files...> LIBS <targets...>
#                    [GUI] [LABELS <labels...>] [TIMEOUT <seconds>])
#
# GoogleTest programs are registered case by case; Qt Test programs (GUI)
# run as one ctest entry under the offscreen platform.
include(GoogleTest)

function(vorquel_add_test)
  cmake_parse_arguments(T "GUI;QTEST" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_GUI AND NOT VORQUEL_GUI)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # VORQUEL_OFFLINE: a window program a test starts without a check host
  # starts its service on the sample registry, never asking real registries.
  set(env "QT_QPA_PLATFORM=offscreen;VORQUEL_OFFLINE=1;VORQUEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VORQUEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_QTEST)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}" LABELS "${T_LABELS}")
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${T_NAME}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT})
    # Discovery flattens list-valued properties (ENVIRONMENT would keep only its
    # first variable), so they are set on the discovered cases by a file that
    # ctest reads after the discovery's own.
    set(props "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
    file(WRITE "${props}"
      "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT \"${env}\" LABELS \"${T_LABELS}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
  endif()
endfunction()
