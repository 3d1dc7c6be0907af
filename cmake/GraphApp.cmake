# The window's Graph dock: the call graph drawn from Graphviz's layout, laid out on a
# thread of the pool.
find_package(Qt5 5.15 REQUIRED COMPONENTS Concurrent)
target_sources(parenscope_app PRIVATE
    ${CMAKE_SOURCE_DIR}/LispGraphDock.h
    ${CMAKE_SOURCE_DIR}/LispGraphDock.cpp)
target_link_libraries(parenscope_app PUBLIC lispgraphviz Qt5::Concurrent)

parenscope_add_test(tst_graphdock ${CMAKE_SOURCE_DIR}/tests/tst_graphdock.cpp LIBS parenscope_app)
