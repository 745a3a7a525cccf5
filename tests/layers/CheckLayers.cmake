# Fails when a source file of a layer includes a header of a layer that it
# does not depend on: an include that goes up (or sideways) in the layer
# graph. The graph is the one the top-level CMakeLists.txt declares with
# zarvo_add_library; the build writes it to GRAPH.
#
#   cmake -DGRAPH=<build>/layer-graph.cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
#
# GRAPH sets ZARVO_LAYERS and, per layer L, L_DIRS (its folders), L_DEPENDS
# (the layers it names) and L_PUBLIC (whether it may include the public
# headers "zarvo/..."). A layer may include its own folders, every layer it
# reaches through DEPENDS, and the public headers when L_PUBLIC is set.
# Includes in angle brackets (system and third-party headers) are not looked
# at.
cmake_minimum_required(VERSION 3.25)
include(${GRAPH})

# Every layer reachable from `layer` through DEPENDS, itself included.
function(reachable layer out)
  set(seen ${layer})
  set(queue ${layer})
  while(queue)
    list(POP_FRONT queue current)
    foreach(dep IN LISTS ${current}_DEPENDS)
      if(NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND queue ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The layer owning the folder `dir` (the longest folder of any layer that
# is a prefix of the include), or "" when the include is no layer's.
function(owner include out)
  set(best "")
  set(bestLength 0)
  foreach(layer IN LISTS ZARVO_LAYERS)
    foreach(dir IN LISTS ${layer}_DIRS)
      string(LENGTH "${dir}/" length)
      string(SUBSTRING "${include}" 0 ${length} head)
      if(head STREQUAL "${dir}/" AND length GREATER bestLength)
        string(SUBSTRING "${include}" ${length} -1 rest)
        if(NOT rest MATCHES "/")
          set(best ${layer})
          set(bestLength ${length})
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(violations 0)
set(checked 0)
foreach(layer IN LISTS ZARVO_LAYERS)
  reachable(${layer} allowed)
  foreach(dir IN LISTS ${layer}_DIRS)
    file(GLOB files "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.c")
    foreach(file IN LISTS files)
      math(EXPR checked "${checked} + 1")
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" include "${line}")
        file(RELATIVE_PATH where "${SOURCE_DIR}" "${file}")
        if(include MATCHES "^zarvo/")
          if(NOT ${layer}_PUBLIC)
            message("up: ${where}: layer ${layer} includes the public header ${include} "
                    "without linking it")
            math(EXPR violations "${violations} + 1")
          endif()
          continue()
        endif()
        owner("${include}" target)
        if(target STREQUAL "")
          message("up: ${where}: includes ${include}, which belongs to no layer "
                  "${layer} depends on")
          math(EXPR violations "${violations} + 1")
        elseif(NOT target IN_LIST allowed)
          message("up: ${where}: layer ${layer} includes ${include} of layer ${target}, "
                  "which it does not depend on")
          math(EXPR violations "${violations} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no source file found under ${SOURCE_DIR}")
endif()
message(STATUS "layer includes: ${checked} files checked, ${violations} going against the graph")
if(violations GREATER 0)
  message(FATAL_ERROR "includes against the layer graph (lines starting with \"up:\" above)")
endif()
