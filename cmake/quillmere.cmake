# Helpers shared by every folder's build: warnings for our own code and test registration.

# Our own targets compile warning-free under -Wall -Wextra.
function(qm_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Test programs are mostly one source file each, so a precompiled header of their own would cost
# more than it saves: they all reuse the one built here. It is a program itself so that its code
# generation settings (position-independent executable) match theirs.
add_executable(qm_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
qm_warnings(qm_test_pch)
target_link_libraries(qm_test_pch PRIVATE GTest::gtest)
target_precompile_headers(qm_test_pch PRIVATE <gtest/gtest.h>)
# The compiler cache takes a compilation that uses a precompiled header only with this option.
target_compile_options(qm_test_pch PRIVATE -fpch-preprocess)

# Sanitized builds run several times slower, so their tests get more time before CTest stops them.
if(QM_SANITIZE)
  set(QM_TEST_TIMEOUT 400)
else()
  set(QM_TEST_TIMEOUT 120)
endif()

# qm_test(<name> SOURCES <files...> LIBS <targets...> [LABEL <label>] [TIMEOUT <seconds>])
# Builds a GoogleTest program and registers each of its tests with CTest. Discovery runs when the
# tests run, not at build time, so building stays fast. Parameter values stay out of test names,
# which keeps the names the same from run to run. The label (the folder, as "client_transport")
# lets a run pick areas (`ctest -L`), and the program joins the build target `tests_<label>`. A test
# that runs whole programs may ask for more time; sanitized builds give it three times as much.
function(qm_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  # One program of a folder may ask for more time than its neighbours (QM_TEST_TIMEOUT_<name>).
  if(DEFINED QM_TEST_TIMEOUT_${name})
    set(ARG_TIMEOUT ${QM_TEST_TIMEOUT_${name}})
  endif()
  set(timeout ${QM_TEST_TIMEOUT})
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
    if(QM_SANITIZE)
      math(EXPR timeout "${timeout} * 3")
    endif()
  endif()
  # A program may also join narrower selections of its folder's (QM_TEST_LABELS_<name>), as a test
  # folder's own or the threaded programs of a large folder that the ThreadSanitizer run picks.
  set(labels ${ARG_LABEL})
  if(DEFINED QM_TEST_LABELS_${name})
    list(APPEND labels ${QM_TEST_LABELS_${name}})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  qm_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM qm_test_pch)
  target_compile_options(${name} PRIVATE -fpch-preprocess)
  # A test program gains nothing from a random load address, and as a position-independent
  # program it carries a relocation for every pointer in its data: under the sanitizers, which
  # keep a record for each check there, that was a third of each program's size.
  target_link_options(${name} PRIVATE -no-pie)
  # Each run of the program (its tests and their listing) gets its own window session.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/test_launcher.sh)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${timeout} LABELS "${ARG_LABEL}")
  # Discovery hands its properties on as one flat list, where a second label would be lost: the
  # further labels are set by a file CTest reads after the discovered tests.
  if(DEFINED QM_TEST_LABELS_${name})
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file} "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
  foreach(label IN LISTS labels)
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${name})
  endforeach()
endfunction()

# qm_test_folder(<folder> [LABEL <label>] [TIMEOUT <seconds>] LIBS <targets...>)
# Every <folder>/*_test.cpp becomes a test program of its own, named after the folder and file, so
# one unfinished test file never stops the others from building. Its label is the CMakeLists
# folder's; a test folder may have one of its own besides (as "tray_minifilter" in tray/), which a
# run can pick alone while the folder's label still takes in all of its tests.
function(qm_test_folder folder)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(src IN LISTS test_sources)
    get_filename_component(stem ${src} NAME_WE)
    if(ARG_LABEL)
      list(APPEND QM_TEST_LABELS_${prefix}_${stem} ${ARG_LABEL})
    endif()
    qm_test(${prefix}_${stem} SOURCES ${src} LIBS ${ARG_LIBS} LABEL ${prefix} TIMEOUT ${ARG_TIMEOUT})
  endforeach()
endfunction()

# qm_sources(<var> <folders...>): the .cpp files directly inside the given folders (tests excluded).
function(qm_sources var)
  set(result)
  foreach(folder IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# qm_test_helper(<name> SOURCE <file> LIBS <targets...> DEFINE <macro> TESTS <test programs...>)
# Builds the second program that tests start as another process, and hands its path to each named
# test program as <macro>; test programs that are not built are passed over.
function(qm_test_helper name)
  cmake_parse_arguments(ARG "" "SOURCE;DEFINE" "LIBS;TESTS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  qm_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  foreach(test IN LISTS ARG_TESTS)
    if(TARGET ${test})
      target_compile_definitions(${test} PRIVATE ${ARG_DEFINE}="$<TARGET_FILE:${name}>")
      add_dependencies(${test} ${name})
    endif()
  endforeach()
endfunction()

# qm_midl_lite(<target> <idl> [DEPENDS <imported idl files>]): tools/midl_lite turns the IDL into
# "<stem>.h" and "<stem>.cpp" at build time; the source joins the target and the header is found
# by its bare name.
# The system's interpreter (Debian's python3) before any other one on the path.
if(EXISTS /usr/bin/python3 AND NOT Python3_EXECUTABLE)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 COMPONENTS Interpreter REQUIRED)
function(qm_midl_lite target idl)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  get_filename_component(stem ${idl} NAME_WE)
  get_filename_component(idl_path ${idl} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/midl/${target})
  add_custom_command(OUTPUT ${out}/${stem}.h ${out}/${stem}.cpp
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/midl_lite/midl_lite.py ${idl_path} --out ${out}
    DEPENDS ${idl_path} ${ARG_DEPENDS} ${PROJECT_SOURCE_DIR}/tools/midl_lite/midl_lite.py
    COMMENT "midl_lite ${stem}.idl")
  target_sources(${target} PRIVATE ${out}/${stem}.cpp ${out}/${stem}.h)
  target_include_directories(${target} PUBLIC ${out})
endfunction()

# qm_drawn_pictures(<program> <source> <output file name> <comment> <variable>): a program of the
# build that draws pictures and writes them as a C++ source of byte arrays, run when the build needs
# that source; the source's path in the build tree goes into <variable>.
function(qm_drawn_pictures program source output comment variable)
  add_executable(${program} ${source})
  qm_warnings(${program})
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${program} PRIVATE platform PNG::PNG JPEG::JPEG)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${output}
    COMMAND ${program} ${CMAKE_CURRENT_BINARY_DIR}/${output}
    DEPENDS ${program}
    COMMENT "${comment}")
  set(${variable} ${CMAKE_CURRENT_BINARY_DIR}/${output} PARENT_SCOPE)
endfunction()
