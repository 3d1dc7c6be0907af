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
