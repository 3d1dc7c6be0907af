# The Interlisp syntax highlighter and the vocabulary tables it colours.
add_library(lisphighlighter STATIC
    ${CMAKE_SOURCE_DIR}/LispHighlighter.h
    ${CMAKE_SOURCE_DIR}/LispHighlighter.cpp)
target_include_directories(lisphighlighter PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(lisphighlighter PUBLIC lispreader lispvocabulary Qt5::Gui)

parenscope_add_test(tst_highlighter ${CMAKE_SOURCE_DIR}/tests/tst_highlighter.cpp LIBS lisphighlighter)
