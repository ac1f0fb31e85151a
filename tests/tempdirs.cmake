# The tests' TMPDIR: cmake -DDIR=... -DSTEP=prepare|check -P tempdirs.cmake
if(STEP STREQUAL "prepare")
  file(REMOVE_RECURSE ${DIR})  # whatever an interrupted earlier run left
  file(MAKE_DIRECTORY ${DIR})
  return()
endif()
file(GLOB left LIST_DIRECTORIES true RELATIVE ${DIR} ${DIR}/* ${DIR}/.*)
file(REMOVE_RECURSE ${DIR})
if(left)
  list(JOIN left ", " names)
  message(FATAL_ERROR "tests left these behind in their TMPDIR (now removed): ${names}")
endif()
