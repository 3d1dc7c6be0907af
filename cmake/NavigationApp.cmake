# The window's navigation: its commands and docks, the symbol finder and the start page.
target_sources(parenscope_app PRIVATE
    ${CMAKE_SOURCE_DIR}/LispParenscopeNav.cpp
    ${CMAKE_SOURCE_DIR}/LispProjectWatcher.h
    ${CMAKE_SOURCE_DIR}/LispProjectWatcher.cpp
    ${CMAKE_SOURCE_DIR}/LispParenscopeFaces.cpp
    ${CMAKE_SOURCE_DIR}/LispWhoDock.h
    ${CMAKE_SOURCE_DIR}/LispWhoDock.cpp
    ${CMAKE_SOURCE_DIR}/LispOutlineDock.h
    ${CMAKE_SOURCE_DIR}/LispOutlineDock.cpp
    ${CMAKE_SOURCE_DIR}/LispProblemsDock.h
    ${CMAKE_SOURCE_DIR}/LispProblemsDock.cpp
    ${CMAKE_SOURCE_DIR}/LispSymbolFinder.h
    ${CMAKE_SOURCE_DIR}/LispSymbolFinder.cpp
    ${CMAKE_SOURCE_DIR}/LispStartPage.h
    ${CMAKE_SOURCE_DIR}/LispStartPage.cpp)

parenscope_add_test(tst_navigation ${CMAKE_SOURCE_DIR}/tests/tst_navigation.cpp LIBS parenscope_app)
parenscope_add_test(tst_watcher ${CMAKE_SOURCE_DIR}/tests/tst_watcher.cpp LIBS parenscope_app)
