# Tests of text and files, URLs, threads and conditions, sockets and
# library loading.

# Fixture library that the loading tests find beside the test program.
add_library(osfixture SHARED ${CMAKE_CURRENT_LIST_DIR}/os_fixture_library.cpp)

# Child program for the cases that need a configuration of their own.
add_executable(os_sys_probe ${CMAKE_CURRENT_LIST_DIR}/os_sys_probe.cpp)
target_link_libraries(os_sys_probe PRIVATE general_os)
# The same program run from a folder of its own below its files, which it
# names with its exported OS_ProgramFolder.
add_executable(os_runner_probe ${CMAKE_CURRENT_LIST_DIR}/os_sys_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/os_runner_folder.cpp)
target_link_libraries(os_runner_probe PRIVATE general_os)
set_target_properties(os_runner_probe PROPERTIES OUTPUT_NAME os_sys_probe
  RUNTIME_OUTPUT_DIRECTORY ${QM_BIN_DIR}/os_runner)
target_link_options(os_runner_probe PRIVATE "LINKER:--export-dynamic-symbol=OS_ProgramFolder")

# Every log level goes to one file that the tests read back.
set(OS_SYS_TEST_DIR ${QM_TEST_OUT_DIR}/os_sys)
file(MAKE_DIRECTORY ${OS_SYS_TEST_DIR})
set(OS_SYS_LOG_FILE ${OS_SYS_TEST_DIR}/os_sys.log)
file(WRITE ${OS_SYS_TEST_DIR}/os_sys.cfg "log.output=${OS_SYS_LOG_FILE}\nlog.fulldate=false\n")

qm_add_gtest(os_sys_tests LABEL os TIMEOUT 60
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/os_text_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_url_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_thread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_socket_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_library_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_sys_test_support.cpp
  LIBS general_os
  ENVIRONMENT MPEG4_CONFIG=${OS_SYS_TEST_DIR}/os_sys.cfg)
target_compile_definitions(os_sys_tests PRIVATE
  OS_SYS_BIN_DIR="${QM_BIN_DIR}"
  OS_SYS_LOG_FILE="${OS_SYS_LOG_FILE}")
add_dependencies(os_sys_tests osfixture os_sys_probe os_runner_probe)
