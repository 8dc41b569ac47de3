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

# quill_test(NAME <target> LABEL <label> DEPS ...)
# One GoogleTest binary per test folder; every .cpp in the folder is part of it and each test case
# is its own CTest test carrying the label.
function(quill_test)
  cmake_parse_arguments(Q "" "NAME;LABEL" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${Q_NAME} ${srcs})
  target_link_libraries(${Q_NAME} PRIVATE ${Q_DEPS} quill_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT Q_LABEL)
    set(Q_LABEL unit)
  endif()
  gtest_discover_tests(${Q_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${Q_LABEL} TIMEOUT 300 ENVIRONMENT "QUILL_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${Q_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()
