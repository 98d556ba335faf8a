# Build helpers shared by every folder.

set(ZQN_WARNINGS -Wall -Wextra)

# zqn_library(<target> [LINK <libs>...]): a static library of every .cpp in the calling folder.
function(zqn_library target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE ${ZQN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()

# zqn_tests(LINK <libs>...): one test program per *_test.cpp in the calling folder.
# A test file names its CTest labels in a line "// labels: core net" near its top,
# may ask for a longer limit with "// timeout: <seconds>", and may name "// lock: <names>".
function(zqn_tests)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(source ${tests})
    get_filename_component(stem ${source} NAME_WE)
    set(target test_${folder}_${stem})
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE ${ZQN_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_LINK} zqn_testsupport GTest::gmock GTest::gtest_main)
    add_test(NAME ${folder}/${stem} COMMAND ${target})
    file(STRINGS ${source} label_line REGEX "^// labels:" LIMIT_COUNT 1)
    set(labels "")
    if(label_line)
      string(REGEX REPLACE "^// labels:[ ]*" "" labels "${label_line}")
      string(REPLACE " " ";" labels "${labels}")
    endif()
    file(STRINGS ${source} timeout_line REGEX "^// timeout:" LIMIT_COUNT 1)
    set(timeout 120)
    if(timeout_line)
      string(REGEX REPLACE "^// timeout:[ ]*" "" timeout "${timeout_line}")
    endif()
    set_tests_properties(${folder}/${stem} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
    # "// lock: <name> ...": tests holding a same name never run at once (e.g. the desktop fakes'
    # well-known names on the one session bus that ctest's tests share).
    file(STRINGS ${source} lock_line REGEX "^// lock:" LIMIT_COUNT 1)
    if(lock_line)
      string(REGEX REPLACE "^// lock:[ ]*" "" lock "${lock_line}")
      string(REPLACE " " ";" lock "${lock}")
      set_tests_properties(${folder}/${stem} PROPERTIES RESOURCE_LOCK "${lock}")
    endif()
  endforeach()
endfunction()
