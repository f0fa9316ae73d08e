# One helper registers every test program with ctest.
#
#   vorquel_add_test(NAME <name> SOURCES <files...> LIBS <targets...>
#                    [GUI] [OWN_MAIN] [LABELS <labels...>] [TIMEOUT <seconds>])
#
# Every test program is GoogleTest, registered case by case. GUI programs are
# built only with the window program; OWN_MAIN programs bring their own main()
# (one QApplication for all cases) and so link gtest without gtest_main.
include(GoogleTest)

function(vorquel_add_test)
  cmake_parse_arguments(T "GUI;OWN_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_GUI AND NOT VORQUEL_GUI)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # https_proxy: an https request a test makes by mistake (libcurl reads the
  # variable) goes to a closed loopback port, never to the internet.
  set(env "QT_QPA_PLATFORM=offscreen;VORQUEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VORQUEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};https_proxy=http://127.0.0.1:9")
  if(T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest)
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main)
  endif()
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
endfunction()
