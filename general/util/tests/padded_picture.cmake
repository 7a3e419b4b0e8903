# Padded picture and time span.
qm_add_gtest(ut_padded_picture_tests LABEL source
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UT_PaddedPictureTest.cpp
  LIBS general_util)
