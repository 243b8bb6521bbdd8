# Helpers that keep every folder's CMakeLists.txt to a few lines.

# The same warnings with both compilers; they fail the build only where IR_PCD_WERROR asks for
# it (the test command), never in a user's or distributor's default build.
add_library(ir_warnings INTERFACE)
target_compile_options(ir_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
  -Wdouble-promotion -Wformat=2
  $<$<COMPILE_LANGUAGE:C>:-Wno-old-style-cast -Wno-non-virtual-dtor>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ir_warnings INTERFACE -Wduplicated-cond -Wlogical-op)
endif()
if(IR_PCD_WERROR)
  target_compile_options(ir_warnings INTERFACE -Werror)
endif()

add_library(ir_public_headers INTERFACE)
target_include_directories(ir_public_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)

# ir_pcd_component(NAME SOURCES ... [DEPENDS target ...])
# One static library per folder, folded into libir_pcd.so. Internal headers are reached
# from the project root ("runtime/stream/stream_record.h").
function(ir_pcd_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ir_public_headers ${ARG_DEPENDS} PRIVATE ir_warnings)
  set_property(GLOBAL APPEND PROPERTY IR_PCD_COMPONENTS ${name})
endfunction()

# ir_pcd_helper_library(NAME SOURCES ... [DEPENDS ...]): project code outside libir_pcd.so
# (the writer, host stand-ins).
function(ir_pcd_helper_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ir_public_headers ${ARG_DEPENDS} PRIVATE ir_warnings)
endfunction()

function(ir_pcd_add_shared_library)
  get_property(components GLOBAL PROPERTY IR_PCD_COMPONENTS)
  add_library(ir_pcd SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  # Every component archive goes in whole, so that exported functions nobody inside calls are
  # kept; the components are then named again for their own link dependencies.
  set(archives "")
  foreach(component IN LISTS components)
    list(APPEND archives $<TARGET_FILE:${component}>)
  endforeach()
  target_link_libraries(ir_pcd
    PUBLIC ir_public_headers
    PRIVATE -Wl,--whole-archive ${archives} -Wl,--no-whole-archive ${components} ${CMAKE_DL_LIBS} m)
  if(components)
    add_dependencies(ir_pcd ${components})
  endif()
  target_link_options(ir_pcd PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map)
  # Under the sanitizers their run-time comes from the program, not from the library.
  if(NOT IR_PCD_SANITIZE)
    target_link_options(ir_pcd PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ir_pcd APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  set_target_properties(ir_pcd PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# ir_pcd_test(NAME SOURCES ... LIBS ...): a GoogleTest program run through CTest.
function(ir_pcd_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main ir_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # Stand-ins for host services are found by dlsym on the process.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON
    C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
  # Each program gets a scratch folder of its own; its cases run one at a time (they may share
  # file names there), while different programs run side by side.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp)
  file(MAKE_DIRECTORY ${scratch})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "IR_PCD_TEST_TMP=${scratch}" RESOURCE_LOCK ${name})
endfunction()
