# Applied after test discovery: every agent test binds loopback ports of
# the status link's ranges.
if(DEFINED snmp_agent_tests_TESTS)
  set_tests_properties(${snmp_agent_tests_TESTS} PROPERTIES RESOURCE_LOCK qn_status_ports)
endif()
if(DEFINED snmp_agent_library_tests_TESTS)
  set_tests_properties(${snmp_agent_library_tests_TESTS} PROPERTIES RESOURCE_LOCK qn_status_ports)
endif()
