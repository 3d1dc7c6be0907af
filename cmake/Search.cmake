# Where a read error began and the search over the project's text: engine units (Qt Core
# only) and their tests.
target_sources(lispengine PRIVATE
    ${CMAKE_SOURCE_DIR}/LispErrorPlace.h
    ${CMAKE_SOURCE_DIR}/LispErrorPlace.cpp)

parenscope_add_test(tst_errorplace ${CMAKE_SOURCE_DIR}/tests/tst_errorplace.cpp LIBS lispengine)
target_sources(lispengine PRIVATE
    ${CMAKE_SOURCE_DIR}/LispTextSearch.h
    ${CMAKE_SOURCE_DIR}/LispTextSearch.cpp)

parenscope_add_test(tst_textsearch ${CMAKE_SOURCE_DIR}/tests/tst_textsearch.cpp LIBS lispengine)

# The window's Search dock and the viewer's reading commands.
target_sources(parenscope_app PRIVATE
    ${CMAKE_SOURCE_DIR}/LispSearchDock.h
    ${CMAKE_SOURCE_DIR}/LispSearchDock.cpp
    ${CMAKE_SOURCE_DIR}/LispParenscopeSearch.cpp
    ${CMAKE_SOURCE_DIR}/LispParenscopeReading.cpp)

parenscope_add_test(tst_search ${CMAKE_SOURCE_DIR}/tests/tst_search.cpp LIBS parenscope_app)

# The window's reading of a project on a worker thread.
target_sources(parenscope_app PRIVATE
    ${CMAKE_SOURCE_DIR}/LispParenscopeRun.h
    ${CMAKE_SOURCE_DIR}/LispParenscopeRun.cpp)
