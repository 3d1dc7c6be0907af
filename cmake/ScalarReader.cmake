# The lexer's vector (SSE2) code can be switched off. Whatever the choice, the lexer and
# reader tests are also built against a copy of the reader library without it and run, so
# that the plain code, the one machines without SSE2 compile, is tested on every build.
option(PARENSCOPE_VECTOR_CODE "Use the lexer's SSE2 code where the processor has it" ON)
if(NOT PARENSCOPE_VECTOR_CODE)
    target_compile_definitions(lispreader PUBLIC LISP_NO_VECTOR_CODE)
endif()

add_library(lispreader_scalar STATIC
    LispRowCol.cpp
    LispFileHeader.cpp
    LispLexer.cpp
    LispReader.cpp
)
target_include_directories(lispreader_scalar PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(lispreader_scalar PUBLIC LISP_NO_VECTOR_CODE)
target_link_libraries(lispreader_scalar PUBLIC Qt5::Core)

parenscope_add_test(tst_lexer_scalar tests/tst_lexer.cpp LIBS lispreader_scalar)
parenscope_add_test(tst_reader_scalar tests/tst_reader.cpp LIBS lispreader_scalar)
parenscope_add_test(tst_reference_scalar tests/tst_reference.cpp LIBS lispreader_scalar)
