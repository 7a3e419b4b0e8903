# The agent behind a real snmpd: the test-only producer that sends given
# bytes, and the script that runs snmpd, the pass_persist host, the agent
# and producers together.
add_executable(raw_producer ${CMAKE_CURRENT_LIST_DIR}/raw_producer.cpp)
target_link_libraries(raw_producer PRIVATE general_os)
set_target_properties(raw_producer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/snmp)

find_program(SNMPD_PROGRAM snmpd PATHS /usr/sbin /sbin)
if(SNMPD_PROGRAM AND TARGET qn_status_producer)
  add_test(NAME snmpd_check
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/snmpd_check.sh ${CMAKE_BINARY_DIR})
  qm_timeout(_timeout 600)
  set_tests_properties(snmpd_check PROPERTIES LABELS snmp TIMEOUT ${_timeout} RESOURCE_LOCK qn_status_ports
    PASS_REGULAR_EXPRESSION "snmpd check: passed")
endif()
