# Man pages filled in at build time from our own templates (@VERSION@, @DATE@).
#   include(manpages.cmake); velorn_man_page(velorn-scan.1.in)  -> builds and installs velorn-scan.1
# The same file is the script the build step runs:
#   cmake -DIN=... -DOUT=... -DVERSION=... -DDATE=... -P manpages.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  configure_file(${IN} ${OUT} @ONLY)
  return()
endif()

set(VELORN_MANPAGE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(velorn_man_page template)
  get_filename_component(name ${template} NAME_WLE)  # velorn-scan.1
  get_filename_component(base ${name} NAME_WE)         # velorn-scan
  string(REGEX MATCH "[0-9]+$" section ${name})
  string(TIMESTAMP date "%Y-%m-%d" UTC)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${template} -DOUT=${out}
            -DVERSION=${PROJECT_VERSION} -DDATE=${date} -P ${VELORN_MANPAGE_SCRIPT}
    DEPENDS ${template} ${VELORN_MANPAGE_SCRIPT}
    COMMENT "Generating ${name}")
  add_custom_target(${base}-man ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
