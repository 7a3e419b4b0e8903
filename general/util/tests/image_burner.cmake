# Text burn-in and RGB to YUV conversion (the H.264 library's overlays).
qm_add_gtest(ut_image_burner_tests LABEL h264
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UT_ImageBurnerTest.cpp
  LIBS general_util)
