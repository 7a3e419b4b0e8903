# Polyphase resampler.
qm_add_gtest(ut_resampler_tests LABEL audio_transforms
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UT_ResamplerTest.cpp
  LIBS general_util)
