# The AMR-WB coder of the audio library: an OBJECT library that vzaudio links
# and reaches through its coder seam (identifier 35).
if(TARGET vzaudio_api)
  add_library(vz_amr_wb OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/coder/AMR_WbCoder.cpp)
  target_include_directories(vz_amr_wb PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/coder)
  target_link_libraries(vz_amr_wb PUBLIC vzaudio_api amrwb)
  qm_codec_flags(vz_amr_wb)

  if(BUILD_TESTING AND TARGET amrwb_tests)
    # The coder logs through the OS layer: its tests point the log at a file
    # of their own and read it back.
    set(AMRWB_TEST_DIR ${QM_TEST_OUT_DIR}/amrwb)
    file(MAKE_DIRECTORY ${AMRWB_TEST_DIR})
    file(WRITE ${AMRWB_TEST_DIR}/amrwb.cfg
      "log.output=${AMRWB_TEST_DIR}/amrwb.log\nlog.fulldate=false\n")
    target_link_libraries(amrwb_tests PRIVATE vzaudio)
    target_include_directories(amrwb_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/coder)
    target_compile_definitions(amrwb_tests PRIVATE AMRWB_HAVE_CODER=1
      AMRWB_BIN_DIR="${QM_BIN_DIR}"
      AMRWB_TEST_CONFIG="${AMRWB_TEST_DIR}/amrwb.cfg"
      AMRWB_TEST_LOG="${AMRWB_TEST_DIR}/amrwb.log")
  endif()
endif()
