# The rate of pictures from their own times, and the jumps in them.
qm_add_gtest(ut_picture_steps_tests LABEL source
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UT_PictureStepsTest.cpp
  LIBS general_util)
