# Fills the man page template: cmake -DIN=... -DOUT=... -DVERSION=... -DDATE=... -P manpage.cmake
configure_file(${IN} ${OUT} @ONLY)
