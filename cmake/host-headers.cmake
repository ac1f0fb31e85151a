# For the cross build: the header-only CLI11 and nlohmann-json come from the
# build host's Debian packages. Only their own directories are copied into the
# build tree, so the host's /usr/include (with its glibc headers) never enters
# the mingw build.
function(velorn_host_header_library target header)
  if(TARGET ${target})
    return()
  endif()
  find_path(_dir ${header} PATHS /usr/include /usr/local/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _dir)
    message(FATAL_ERROR "${header} not found on the build host (install its -dev package)")
  endif()
  get_filename_component(_top ${header} DIRECTORY)
  set(_copy ${CMAKE_BINARY_DIR}/host-headers/${target})
  file(COPY ${_dir}/${_top} DESTINATION ${_copy})
  unset(_dir CACHE)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${_copy})
endfunction()
