# parenscope-xref: the project's cross-reference on the command line, built on the reader
# and the window's file collection.
add_library(xrefformat STATIC
    ${CMAKE_SOURCE_DIR}/xref/XrefFormat.h
    ${CMAKE_SOURCE_DIR}/xref/XrefFormat.cpp)
target_include_directories(xrefformat PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(xrefformat PUBLIC Qt5::Core)

add_executable(parenscope-xref ${CMAKE_SOURCE_DIR}/xref/ParenscopeXref.cpp)
target_link_libraries(parenscope-xref PRIVATE xrefformat parenscope_app lispreader Qt5::Core)

parenscope_add_test(tst_xref ${CMAKE_SOURCE_DIR}/tests/tst_xref.cpp LIBS xrefformat)
target_compile_definitions(tst_xref PRIVATE PARENSCOPE_XREF="$<TARGET_FILE:parenscope-xref>")
add_dependencies(tst_xref parenscope-xref)
