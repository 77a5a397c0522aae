# The CTest labels of the GoogleTest tests, beyond each program's own (unit,
# cli, long). .ci/run picks its subsets by label, never by test name.
#
# Included twice: by tests/CMakeLists.txt, which checks that every suite named
# here is defined in the test sources, so a renamed suite fails the build set-up
# instead of dropping out of its subsets; and by ctest, after the tests are
# listed, where zorvix_label_tests gives each test its labels.

# Labels per test suite: every test of the suite carries them, whatever the
# test is called.
#   format     compares what zorvix writes with stored archives or traces
#   golden     the golden archives of tests/golden and the JPEG ones
#   reference  the shared reference archives and probability traces
#   roundtrip  codes whole inputs and extracts them back (on several threads too)
#   kernels    the mixer kernel sets and the slot search against their scalar forms
#   threads    what compression on several threads runs through, switches
#              between the modes too, in cases short enough for ThreadSanitizer
set(ZORVIX_SUITE_LABELS
    GoldenArchive=format,golden
    ReferenceArchive=format,reference
    ReferenceTrace=format,reference
    JpegCoefficientModel=format,golden
    GoldenTrailer=format,golden
    GoldenParted=format,golden
    PartedRoundTrip=roundtrip
    RoundTrip=roundtrip
    RoundTripX86=roundtrip
    X86Transform=roundtrip
    JpegRoundTrip=roundtrip
    MixerKernels=kernels
    SlotMatch=kernels
    ContextInputs=kernels
    CompressionPipeline=roundtrip
    CompressionQueue=threads
    CompressionDeferral=threads
    CompressionThreads=threads
    ThreadSwitchHandOver=threads
    ArchiveCoder=threads
    CompressFile=threads
    PartedThreads=threads)
foreach(entry IN LISTS ZORVIX_SUITE_LABELS)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 suite)
  list(GET entry 1 labels)
  string(REPLACE "," ";" ZORVIX_LABELS_OF_${suite} "${labels}")
  list(APPEND ZORVIX_LABELLED_SUITES ${suite})
endforeach()

# Labels per instantiation of a parameterised test, from its name:
#   Long...    long: run only in the long set (the reference archives of
#              levels 6-9 run the code of level 5 with larger tables)
#   ...Level9  level9: a level-9 run holds about 4 GB, so such a test counts as
#              four processors and ctest -j runs only a few at once
set(ZORVIX_LONG_INSTANTIATION "^Long")
set(ZORVIX_LEVEL9_INSTANTIATION "Level9$")

# Gives every test of program (listed in ${program}_TESTS by gtest_discover_tests)
# the label of its program, its suite's and its instantiation's. A program
# that is not built has a single placeholder test, which keeps the program's
# label so that a subset leaving the program out leaves out its placeholder too.
function(zorvix_label_tests program program_label)
  if(NOT DEFINED ${program}_TESTS)
    set_tests_properties(${program}_NOT_BUILT PROPERTIES LABELS ${program_label})
    return()
  endif()
  foreach(test IN LISTS ${program}_TESTS)
    set(labels ${program_label})
    set(processors 1)
    if(test MATCHES "^(([A-Za-z0-9_]+)/)?([A-Za-z0-9_]+)\\.")
      set(instantiation "${CMAKE_MATCH_2}")
      list(APPEND labels ${ZORVIX_LABELS_OF_${CMAKE_MATCH_3}})
      if(instantiation MATCHES "${ZORVIX_LONG_INSTANTIATION}")
        list(APPEND labels long)
      endif()
      if(instantiation MATCHES "${ZORVIX_LEVEL9_INSTANTIATION}")
        list(APPEND labels level9)
        set(processors 4)
      endif()
    endif()
    set_tests_properties("${test}" PROPERTIES LABELS "${labels}" PROCESSORS ${processors})
  endforeach()
endfunction()

# Fails when a suite of the table is defined in none of the given sources.
function(zorvix_check_suite_labels)
  set(defined)
  foreach(source IN LISTS ARGN)
    file(READ ${source} text)
    string(REGEX MATCHALL "TEST(_F|_P)?\\([A-Za-z0-9_]+," found "${text}")
    list(TRANSFORM found REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),$" "\\2")
    list(APPEND defined ${found})
  endforeach()
  foreach(suite IN LISTS ZORVIX_LABELLED_SUITES)
    if(NOT suite IN_LIST defined)
      message(FATAL_ERROR "tests/test_labels.cmake labels the test suite ${suite}, which no test defines")
    endif()
  endforeach()
endfunction()
