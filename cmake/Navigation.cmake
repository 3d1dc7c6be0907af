# Navigation: the ranking of names for the symbol finder (engine side, Qt Core only) and the
# window's navigation docks and commands.
target_sources(lispengine PRIVATE
    ${CMAKE_SOURCE_DIR}/LispSymbolMatch.h
    ${CMAKE_SOURCE_DIR}/LispSymbolMatch.cpp
    ${CMAKE_SOURCE_DIR}/LispSourceLines.h
    ${CMAKE_SOURCE_DIR}/LispSourceLines.cpp)

parenscope_add_test(tst_symbolmatch ${CMAKE_SOURCE_DIR}/tests/tst_symbolmatch.cpp LIBS lispengine)
