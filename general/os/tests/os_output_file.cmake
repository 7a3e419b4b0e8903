# Output files that are whole or absent: the temporary beside the name, its
# rename, what a failure, a held name or a name that is no regular file does.
qm_add_gtest(os_output_file_tests LABEL os TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OS_OutputFileTest.cpp
  LIBS general_os)
