# The local interface list that fills the editor's listen-address choices.
qm_add_gtest(os_interface_list_tests LABEL gui TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_interface_list_test.cpp
  LIBS general_os)
