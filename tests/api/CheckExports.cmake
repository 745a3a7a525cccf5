# Checks that a shared library exports exactly the functions the public
# header declares: every "ZRV_API <type> Zrv...(" of the header is defined in
# the dynamic symbol table, and nothing else is.
#
#   cmake -DNM=<nm> -DLIBRARY=<libzarvo.so> -DHEADER=<zarvo.h> -P CheckExports.cmake
foreach(variable IN ITEMS NM LIBRARY HEADER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckExports: ${variable} is not set")
  endif()
endforeach()

file(READ "${HEADER}" header)
string(REGEX MATCHALL "ZRV_API[ \t\r\n]+[A-Za-z0-9_]+[ \t\r\n]+(Zrv[A-Za-z0-9_]*)[ \t\r\n]*\\(" declarations "${header}")
set(declared "")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*(Zrv[A-Za-z0-9_]*)[ \t\r\n]*\\($" "\\1" name "${declaration}")
  list(APPEND declared "${name}")
endforeach()
list(REMOVE_DUPLICATES declared)
list(LENGTH declared declared_count)
if(declared_count EQUAL 0)
  message(FATAL_ERROR "CheckExports: no ZRV_API function found in ${HEADER}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "CheckExports: ${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
set(unexpected "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"; type A marks version definitions,
  # which are not symbols of the code.
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(type STREQUAL "A")
    continue()
  endif()
  list(FIND declared "${name}" found)
  if(found EQUAL -1)
    list(APPEND unexpected "${name}")
  else()
    list(APPEND exported "${name}")
  endif()
endforeach()

set(missing "")
foreach(name IN LISTS declared)
  list(FIND exported "${name}" found)
  if(found EQUAL -1)
    list(APPEND missing "${name}")
  endif()
endforeach()

if(unexpected OR missing)
  list(LENGTH unexpected unexpected_count)
  list(SUBLIST unexpected 0 20 shown)
  message(FATAL_ERROR "CheckExports: ${LIBRARY}\n"
                      "  exported but not declared (${unexpected_count}): ${shown}\n"
                      "  declared but not exported: ${missing}")
endif()
message(STATUS "CheckExports: ${declared_count} functions, all exported, nothing else")
