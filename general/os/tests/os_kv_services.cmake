# Services the H.264 library's OS layer adds: system stand-ins, configuration
# changes in memory, the debug allocator. Log lines go to stderr.
set(OS_KV_SERVICES_CONFIG ${QM_TEST_OUT_DIR}/os_kv_services.cfg)
file(WRITE ${OS_KV_SERVICES_CONFIG} "log.output=stderr\nanswer=42\nnotanumber=x\n")

# The shutdown cases copy this probe beside a stand-in power library. The
# stand-ins get folders of their own: a libxpepm.so beside the programs in
# the binary folder would take every program's shutdown.
add_executable(os_shutdown_probe ${CMAKE_CURRENT_LIST_DIR}/os_shutdown_probe.cpp)
target_link_libraries(os_shutdown_probe PRIVATE general_os)
add_library(os_xpepm_standin MODULE ${CMAKE_CURRENT_LIST_DIR}/os_xpepm_standin.cpp)
target_compile_definitions(os_xpepm_standin PRIVATE XPEPM_PROCEDURES)
add_library(os_xpepm_without_procedures MODULE ${CMAKE_CURRENT_LIST_DIR}/os_xpepm_standin.cpp)
foreach(standin os_xpepm_standin os_xpepm_without_procedures)
  set_target_properties(${standin} PROPERTIES OUTPUT_NAME xpepm PREFIX lib SUFFIX .so
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${standin})
endforeach()

qm_add_gtest(os_kv_services_tests LABEL h264
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/OS_KvServicesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OS_DebugTest.cpp
  LIBS general_os
  ENVIRONMENT MPEG4_CONFIG=${OS_KV_SERVICES_CONFIG})
target_compile_definitions(os_kv_services_tests PRIVATE
  OS_SHUTDOWN_PROBE="$<TARGET_FILE:os_shutdown_probe>"
  OS_XPEPM_STANDIN="$<TARGET_FILE:os_xpepm_standin>"
  OS_XPEPM_WITHOUT_PROCEDURES="$<TARGET_FILE:os_xpepm_without_procedures>")
add_dependencies(os_kv_services_tests os_shutdown_probe os_xpepm_standin os_xpepm_without_procedures)
