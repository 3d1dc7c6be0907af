# Interlisp reader: positions, lexer and symbol table, value model, reader and cross-references.
add_library(lispreader STATIC
    LispRowCol.cpp
    LispFileHeader.cpp
    LispLexer.cpp
    LispReader.cpp
)
target_include_directories(lispreader PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(lispreader PUBLIC Qt5::Core)

parenscope_add_test(tst_lexer tests/tst_lexer.cpp LIBS lispreader)
parenscope_add_test(tst_reader tests/tst_reader.cpp LIBS lispreader)
parenscope_add_test(tst_fileheader tests/tst_fileheader.cpp LIBS lispreader)
