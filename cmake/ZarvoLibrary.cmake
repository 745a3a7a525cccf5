# One helper declares every layer of ZarvoDB and what it depends on, so the
# dependency graph of the whole engine can be read in the top-level file.
#
#   zarvo_add_library(<layer> DIRS <folders…> [DEPENDS <layers…>] [LIBS <external…>])
#
# Sources are the *.cpp files directly inside the listed folders. A layer
# without sources yet becomes an INTERFACE target, so the graph is complete
# from the first day. Targets are named zrv_<layer>.
function(zarvo_add_library layer)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPENDS;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  set(target zrv_${layer})
  set(deps "")
  foreach(dep IN LISTS ARG_DEPENDS)
    list(APPEND deps zrv_${dep})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps} ${ARG_LIBS})
    target_compile_options(${target} PRIVATE ${ZARVO_WARNINGS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps} ${ARG_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZARVO_LAYERS ${layer})
  # The graph the include check (tests/layers/CheckLayers.cmake) holds the
  # sources to: folders, named layers, and whether the public headers are in
  # reach.
  set(public OFF)
  if("zarvo_headers" IN_LIST ARG_LIBS OR "zarvo" IN_LIST ARG_LIBS)
    set(public ON)
  endif()
  set_property(GLOBAL PROPERTY ZARVO_LAYER_${layer}_DIRS ${ARG_DIRS})
  set_property(GLOBAL PROPERTY ZARVO_LAYER_${layer}_DEPENDS ${ARG_DEPENDS})
  set_property(GLOBAL PROPERTY ZARVO_LAYER_${layer}_PUBLIC ${public})
endfunction()

# Writes the layer graph declared so far to `file`, as CheckLayers.cmake
# reads it.
function(zarvo_write_layer_graph file)
  get_property(layers GLOBAL PROPERTY ZARVO_LAYERS)
  set(text "# Written by the build from the zarvo_add_library calls.\nset(ZARVO_LAYERS ${layers})\n")
  foreach(layer IN LISTS layers)
    get_property(dirs GLOBAL PROPERTY ZARVO_LAYER_${layer}_DIRS)
    get_property(deps GLOBAL PROPERTY ZARVO_LAYER_${layer}_DEPENDS)
    get_property(public GLOBAL PROPERTY ZARVO_LAYER_${layer}_PUBLIC)
    string(APPEND text "set(${layer}_DIRS ${dirs})\nset(${layer}_DEPENDS ${deps})\n"
                       "set(${layer}_PUBLIC ${public})\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# One GoogleTest program per layer: every *.cpp below tests/<dir>, except
# the tests of several threads (*ThreadTest.cpp), which go to the program
# made with ONLY_THREADS. ENV adds environment settings (NAME=value) for
# every test of the program.
function(zarvo_add_tests name)
  cmake_parse_arguments(ARG "ONLY_THREADS" "" "DIRS;LIBS;ENV" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp")
    if(ARG_ONLY_THREADS)
      list(FILTER found INCLUDE REGEX "ThreadTest\\.cpp$")
    else()
      list(FILTER found EXCLUDE REGEX "ThreadTest\\.cpp$")
    endif()
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zrv_test_support GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZARVO_WARNINGS})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "ZARVO_TEST_BIN=$<TARGET_FILE_DIR:${name}>;${ARG_ENV}"
    DISCOVERY_TIMEOUT 60)
endfunction()
