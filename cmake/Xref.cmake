# parenscope-xref: the project's cross-reference on the command line, built on the engine.
add_library(xrefformat STATIC
    ${CMAKE_SOURCE_DIR}/xref/XrefFormat.h
    ${CMAKE_SOURCE_DIR}/xref/XrefFormat.cpp
    ${CMAKE_SOURCE_DIR}/xref/XrefFiles.h
    ${CMAKE_SOURCE_DIR}/xref/XrefFiles.cpp
    ${CMAKE_SOURCE_DIR}/xref/XrefQuery.h
    ${CMAKE_SOURCE_DIR}/xref/XrefQuery.cpp
    ${CMAKE_SOURCE_DIR}/xref/XrefChecks.h
    ${CMAKE_SOURCE_DIR}/xref/XrefChecks.cpp)
target_include_directories(xrefformat PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(xrefformat PUBLIC lispengine Qt5::Core)

add_executable(parenscope-xref ${CMAKE_SOURCE_DIR}/xref/ParenscopeXref.cpp)
target_link_libraries(parenscope-xref PRIVATE xrefformat lispengine lispgraphviz Qt5::Core)

parenscope_add_test(tst_xref ${CMAKE_SOURCE_DIR}/tests/tst_xref.cpp LIBS xrefformat)
target_compile_definitions(tst_xref PRIVATE PARENSCOPE_XREF="$<TARGET_FILE:parenscope-xref>")
add_dependencies(tst_xref parenscope-xref)

# The command line needs no display: it must link neither QtGui nor QtWidgets.
add_test(NAME xref_links_no_widgets
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-no-widgets.sh $<TARGET_FILE:parenscope-xref>)
