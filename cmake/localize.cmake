# Makes the C++ library's template instances and inline variables in one relocatable object
# local (nm types W, V, u, i: weak and unique definitions). They have default visibility
# whatever -fvisibility says, so --localize-hidden leaves them global; a door's own instances
# of the same templates must not be bound to ours, nor ours to a door's.
# Usage: cmake -DNM=nm -DOBJCOPY=objcopy -DOBJ=doorlib.o -P localize.cmake
execute_process(COMMAND ${NM} -g --defined-only ${OBJ} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJ}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${syms}")
set(names "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]* [WVui] (.+)$")
    string(APPEND names "${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(WRITE ${OBJ}.local "${names}")
execute_process(COMMAND ${OBJCOPY} --localize-symbols=${OBJ}.local ${OBJ} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy failed on ${OBJ}")
endif()
