# The utility functions of the SNMP stand-in.
qm_add_gtest(snmp_util_tests LABEL snmp TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnmpUtilTest.cpp
  LIBS platform_snmp)
