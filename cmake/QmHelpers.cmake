# Shared build helpers.

# The last line of an AddressSanitizer or LeakSanitizer report, and the one
# line of an UndefinedBehaviorSanitizer report (it prints no summary when it
# stops the program).
set(QM_SANITIZER_REPORT "SUMMARY: [A-Za-z]+Sanitizer|:[0-9]+:[0-9]+: runtime error: ")

# Timeouts only stop a test that hangs. The figure given with a test is
# what it needs, with room, on a machine that is not otherwise busy; a
# machine loaded five or six times over (a load of 25 to 50 on eight cores,
# as a full parallel run beside other work gives) makes tests take several
# times as long, so every test gets three times its figure (nine times in
# the sanitizer build, whose programs also run two to three times slower).
# qm_timeout(<var> <seconds>) sets var to the timeout for such a figure.
set(QM_TIMEOUT_FACTOR 3)
if(QM_SANITIZE)
  set(QM_TIMEOUT_FACTOR 9)
endif()
function(qm_timeout var seconds)
  math(EXPR _timeout "${seconds} * ${QM_TIMEOUT_FACTOR}")
  set(${var} ${_timeout} PARENT_SCOPE)
endfunction()

# qm_add_gtest(<target> LABEL <label> [TIMEOUT <s>] SOURCES <files...>
#              [LIBS <libs...>] [ENVIRONMENT <VAR=value...>] [OWN_MAIN]
#              [RESOURCE_LOCK <name>])
# Builds a GoogleTest executable into build/bin and registers each test
# with CTest under the label. Tests run from build/bin; the timeout (the
# figure given, 120 s when none is, see qm_timeout) makes a hung thread test
# fail instead of blocking the run. OWN_MAIN: the sources
# bring their own main() (GUI tests create their QApplication there).
# RESOURCE_LOCK: the program's tests share something (a log file they read
# back) and never run at the same time.
function(qm_add_gtest target)
  cmake_parse_arguments(ARG "OWN_MAIN" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "qm_add_gtest(${target}): LABEL is required")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Instrumented programs run two to three times slower, and tests that
  # start many child programs pay the sanitizer's start-up each time.
  qm_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
  add_executable(${target} ${ARG_SOURCES})
  if(QM_SANITIZE)
    # Instrumented test sources (large expanded test bodies) build several
    # times faster at -O1; the code under test keeps its own level.
    target_compile_options(${target} PRIVATE -O1)
    # Bounds on elapsed time grow as the timeouts do (qmtest::kTimeFactor).
    target_compile_definitions(${target} PRIVATE QM_TIME_FACTOR=3)
  endif()
  if(ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} qm_testsupport GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} qm_testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  endif()
  set(_lock "")
  if(ARG_RESOURCE_LOCK)
    set(_lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${QM_BIN_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${_lock})
  if(ARG_ENVIRONMENT)
    # gtest_discover_tests splits list-valued properties, so the whole
    # environment is applied by a script that runs after discovery.
    set(_env_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_env.cmake)
    set(_env "${ARG_ENVIRONMENT}")
    file(WRITE ${_env_script}
      "if(DEFINED ${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${_env}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_env_script})
  endif()
  if(QM_SANITIZE)
    # A report from a child program the test runs reaches the test's output
    # without always changing its exit status: fail on it all the same.
    set(_san_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_sanitizer.cmake)
    file(WRITE ${_san_script}
      "if(DEFINED ${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES FAIL_REGULAR_EXPRESSION \"${QM_SANITIZER_REPORT}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_san_script})
  endif()
endfunction()

# qm_xvfb_display(<out>): a display number of its own for a test run under
# xvfb-run, to give with -n beside -a (which goes on from it past displays
# in use). xvfb-run does not wait for the server it ends: one going down on
# the number the next test's server has just taken can remove that server's
# socket, and the program under test finds no display.
function(qm_xvfb_display out)
  get_property(_n GLOBAL PROPERTY QM_XVFB_NEXT_DISPLAY)
  if(NOT _n)
    set(_n 100)
  endif()
  math(EXPR _next "${_n} + 1")
  set_property(GLOBAL PROPERTY QM_XVFB_NEXT_DISPLAY ${_next})
  set(${out} ${_n} PARENT_SCOPE)
endfunction()

# qm_add_xvfb_test(<name> COMMAND <program> [args...] LABELS <labels...>
#                  [TIMEOUT <s>])
# Runs a GUI program as one test under a real X server of its own
# (xvfb-run picks a free display from one of the test's own), with the xcb
# platform plugin.
function(qm_add_xvfb_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  qm_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
  find_program(XVFB_RUN xvfb-run REQUIRED)
  qm_xvfb_display(_display)
  add_test(NAME ${name}
    COMMAND ${XVFB_RUN} -a -n ${_display} -s "-screen 0 1280x1024x24" ${ARG_COMMAND}
    WORKING_DIRECTORY ${QM_BIN_DIR})
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=xcb")
  if(QM_SANITIZE)
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${QM_SANITIZER_REPORT}")
  endif()
endfunction()

# qm_codec_flags(<target>): numeric code keeps IEEE semantics so that results
# are the same on every build and match their tests bit for bit.
function(qm_codec_flags target)
  target_compile_options(${target} PRIVATE -fno-fast-math -ffp-contract=off)
endfunction()

include(GoogleTest)

# qm_fail_on_sanitizer_reports(<dir>): in a sanitizer build, every test added
# with a plain add_test in <dir> and below (scripts, replays, demo checks)
# fails on a sanitizer report in its output, as the GoogleTest programs do.
# Called once, after every folder is added.
function(qm_fail_on_sanitizer_reports dir)
  get_property(_tests DIRECTORY ${dir} PROPERTY TESTS)
  if(_tests)
    string(MD5 _key "${dir}")
    set(_script ${CMAKE_BINARY_DIR}/sanitizer_reports/${_key}.cmake)
    set(_text "")
    foreach(_t IN LISTS _tests)
      string(APPEND _text "set_tests_properties(\"${_t}\" PROPERTIES FAIL_REGULAR_EXPRESSION \"${QM_SANITIZER_REPORT}\")\n")
    endforeach()
    file(WRITE ${_script} "${_text}")
    set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
  endif()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    qm_fail_on_sanitizer_reports(${_sub})
  endforeach()
endfunction()

# Libraries a program loads by name from its folder at run time: built
# before the target, where this configuration builds them at all. Their
# folders may come after the target's in the build order, so whether each
# exists is asked once every folder has been read.
function(qm_add_loaded_libraries target)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _qm_depend_on_loaded \"${target}\" ${ARGN})")
endfunction()
function(_qm_depend_on_loaded target)
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      add_dependencies(${target} ${lib})
    endif()
  endforeach()
endfunction()

# Every library a job loads by name: the H.264 encoder's two builds, the
# session library for each address family, the MP3 coder and the MP4
# reader's decoders. A target that runs jobs (the console program, or the
# session in its own process) depends on them all, so that building only
# the tests builds what they run.
set(QM_JOB_LIBRARIES KV_DLL KV_DLL_SSE scribon_dll6 scribon_dll4 VZmp3 ttvmp4video ttvmp4audio)
