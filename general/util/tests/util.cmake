# The logger writes every level to a file the tests read back.
set(UT_TEST_LOG ${QM_TEST_OUT_DIR}/util_tests.log)
set(UT_TEST_CONFIG ${QM_TEST_OUT_DIR}/util_tests.cfg)
file(WRITE ${UT_TEST_CONFIG} "log.output=${UT_TEST_LOG}\nlog.fulldate=false\n")

qm_add_gtest(util_tests LABEL os
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/UT_ContainersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UT_OutputStreamTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UT_Base64Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UT_BitstreamTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UT_TextTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UT_RiffChunksTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UT_CHeaders.c
  LIBS general_util
  ENVIRONMENT MPEG4_CONFIG=${UT_TEST_CONFIG})
target_compile_definitions(util_tests PRIVATE UT_TEST_LOG_FILE="${UT_TEST_LOG}")
