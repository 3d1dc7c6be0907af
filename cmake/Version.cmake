# The version of every program, from the project's version, in one generated header.
configure_file(${CMAKE_SOURCE_DIR}/cmake/ParenscopeVersion.h.in
               ${CMAKE_BINARY_DIR}/generated/ParenscopeVersion.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
