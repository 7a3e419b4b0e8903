# The utility functions of the SNMP stand-in, and the pass_persist host
# driven through its stdin and stdout against a test-only agent library.
qm_add_gtest(snmp_util_tests LABEL snmp TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnmpUtilTest.cpp
  LIBS platform_snmp)

# The host loads the agent beside itself, so it is copied into a folder of
# its own with the test agent as libQN_Agent.so, and into one without any.
set(SNMP_FAKE_HOST_DIR ${CMAKE_BINARY_DIR}/tests/snmp/fakeagent)
set(SNMP_LONE_HOST_DIR ${CMAKE_BINARY_DIR}/tests/snmp/noagent)
add_library(snmp_fake_agent SHARED ${CMAKE_CURRENT_LIST_DIR}/FakeAgent.cpp)
target_link_libraries(snmp_fake_agent PRIVATE platform_snmp)
set_target_properties(snmp_fake_agent PROPERTIES
  OUTPUT_NAME QN_Agent
  LIBRARY_OUTPUT_DIRECTORY ${SNMP_FAKE_HOST_DIR}
  CXX_VISIBILITY_PRESET hidden)
add_custom_command(TARGET qn_agent_passpersist POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SNMP_FAKE_HOST_DIR} ${SNMP_LONE_HOST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qn_agent_passpersist> ${SNMP_FAKE_HOST_DIR}/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qn_agent_passpersist> ${SNMP_LONE_HOST_DIR}/)

qm_add_gtest(snmp_host_tests LABEL snmp TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PassPersistHostTest.cpp
  LIBS platform_snmp)
add_dependencies(snmp_host_tests snmp_fake_agent qn_agent_passpersist)
target_compile_definitions(snmp_host_tests PRIVATE
  SNMP_FAKE_HOST="${SNMP_FAKE_HOST_DIR}/qn_agent_passpersist"
  SNMP_LONE_HOST="${SNMP_LONE_HOST_DIR}/qn_agent_passpersist")
