# Fails when a test's name holds anything but letters, digits, "_", "." and "/":
# a parameterised test without a name generator is named after its parameter's
# bytes, which change from build to build and cannot be passed to ctest -R.
#   cmake -DCTEST=ctest -DBUILD=DIR -P test_names.cmake
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} -N OUTPUT_VARIABLE listing
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${rc})")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(bad "")
foreach(line IN LISTS listing)
  if(line MATCHES "^ *Test +#[0-9]+: (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^[A-Za-z0-9_./]+$")
      string(APPEND bad "\n  ${name}")
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "test names that are not letters, digits, _ . / only:${bad}")
endif()
