# quill_library(NAME <target> [DEPS ...] [PRIVATE ...] [EXCLUDE ...])
# One static library per folder: every .cpp below the calling folder (sub-folders included,
# except those named in EXCLUDE) is part of it. Headers are included by their path from the top
# of the tree ("platform/base/ini.h"). DEPS are the libraries whose headers the folder's own
# headers use, passed on to every user; PRIVATE are the system libraries the folder wraps: they
# are linked, but their headers are not visible to the users of the library.
function(quill_library)
  cmake_parse_arguments(Q "" "NAME" "DEPS;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${Q_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  if(srcs)
    add_library(${Q_NAME} STATIC ${srcs})
    target_include_directories(${Q_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${Q_NAME} PUBLIC ${Q_DEPS} PRIVATE ${Q_PRIVATE})
  else()
    add_library(${Q_NAME} INTERFACE)
    target_include_directories(${Q_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${Q_NAME} INTERFACE ${Q_DEPS} ${Q_PRIVATE})
  endif()
endfunction()

# quill_test([LABEL <label>] [DEPS ...] [DEFINITIONS ...] [SOURCES ...] [AFTER ...])
# The GoogleTest binary of the calling test folder, named from its path under tests/
# (tests/platform/hid/hidraw -> platform_hid_hidraw_tests). Every .cpp of the folder is part of
# it, with the extra SOURCES; AFTER names targets it needs built first (not linked). Each test
# case is its own CTest test carrying the label (unit unless given).
function(quill_test)
  cmake_parse_arguments(Q "BOX_WATCH" "LABEL" "DEPS;DEFINITIONS;SOURCES;AFTER;PROPERTIES" ${ARGN})
  if(Q_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quill_test: unknown arguments ${Q_UNPARSED_ARGUMENTS} (the name comes from the folder)")
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${rel}_tests")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs} ${Q_SOURCES})
  # Every box that opens in the binary's tests is answered by a test or fails it (tests/support/box_watch.h).
  if(Q_BOX_WATCH)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/box_watch.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${Q_DEPS} quill_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(Q_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${Q_DEFINITIONS})
  endif()
  if(Q_AFTER)
    add_dependencies(${name} ${Q_AFTER})
  endif()
  if(NOT Q_LABEL)
    set(Q_LABEL unit)
  endif()
  # GIO keeps its settings in memory in every test: no test writes the desktop's settings.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${Q_LABEL} TIMEOUT 300 ENVIRONMENT "QUILL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "GSETTINGS_BACKEND=set:memory" ${Q_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
  set_property(GLOBAL APPEND PROPERTY QUILL_TEST_FOLDERS "${rel}")
endfunction()
