# The call graph: its nodes and edges in the engine (Qt Core only), and the Graphviz layout
# and SVG output in a library of their own, for the window and the command line.
target_sources(lispengine PRIVATE
    ${CMAKE_SOURCE_DIR}/LispCallGraph.h
    ${CMAKE_SOURCE_DIR}/LispCallGraph.cpp)

find_package(PkgConfig REQUIRED)
pkg_check_modules(GRAPHVIZ REQUIRED IMPORTED_TARGET libgvc libcgraph)
add_library(lispgraphviz STATIC
    ${CMAKE_SOURCE_DIR}/LispGraphviz.h
    ${CMAKE_SOURCE_DIR}/LispGraphviz.cpp)
target_include_directories(lispgraphviz PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(lispgraphviz PUBLIC Qt5::Core PRIVATE PkgConfig::GRAPHVIZ)

parenscope_add_test(tst_callgraph ${CMAKE_SOURCE_DIR}/tests/tst_callgraph.cpp LIBS lispengine lispgraphviz)
