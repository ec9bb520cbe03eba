# The door library's names as its two installed forms show them, read from the symbol tables of
# its objects. The header's declarations are the only names with default visibility and a strong
# definition (everything else is built hidden); the C++ library's template instances are weak or
# unique, and default whatever the compiler is told.
#
#   cmake -DREADELF=readelf -DMODE=exports -DOBJS="a.o;b.o" -DOUT=doorlib.map -P symbols.cmake
#     writes the shared library's version script: those names global, all else local, so that
#     neither our insides nor our copies of the C++ library's instances are exported.
#   cmake -DREADELF=readelf -DOBJCOPY=objcopy -DMODE=localize -DOBJ=doorlib.o -P symbols.cmake
#     makes the strong hidden names of one joined object local, so that a door may have its own
#     os_write_all or mono_ms. Weak names stay as they are: they live in COMDAT groups, which the
#     linker merges with a door's copies of the same instances, and a local name there would be
#     left pointing into a discarded group.

# The defined names of the objects with the given binding and visibility.
function(defined_names out bind vis)
  set(names "")
  foreach(obj ${ARGN})
    execute_process(COMMAND ${READELF} -sW ${obj} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "readelf failed on ${obj}")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${table}")
    foreach(line ${lines})
      # Num: Value Size Type Bind Vis Ndx Name
      if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9a-fx]+ [A-Z_]+ +${bind} +${vis} +([0-9]+|COM) (.+)$")
        list(APPEND names "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "exports")
  defined_names(names GLOBAL DEFAULT ${OBJS})
  if(NOT names)
    message(FATAL_ERROR "no public names found in the door library's objects")
  endif()
  set(script "DOORLIB_1 {\n  global:\n")
  foreach(n ${names})
    string(APPEND script "    ${n};\n")
  endforeach()
  string(APPEND script "  local:\n    *;\n};\n")
  file(WRITE ${OUT}.new "${script}")
  # Unchanged, it keeps its time, so that the library is not linked again for nothing.
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
  file(REMOVE ${OUT}.new)
elseif(MODE STREQUAL "localize")
  defined_names(names GLOBAL HIDDEN ${OBJ})
  list(JOIN names "\n" text)
  file(WRITE ${OBJ}.local "${text}\n")
  execute_process(COMMAND ${OBJCOPY} --localize-symbols=${OBJ}.local ${OBJ} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${OBJ}")
  endif()
else()
  message(FATAL_ERROR "symbols.cmake: MODE is exports or localize")
endif()
