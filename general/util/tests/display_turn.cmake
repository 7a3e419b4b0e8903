# Display turns: matrices, tags and turning planes.
qm_add_gtest(ut_display_turn_tests LABEL source
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UT_DisplayTurnTest.cpp
  LIBS general_util)
