# The main window, its views and the program.
add_library(parenscope_app STATIC
    ${CMAKE_SOURCE_DIR}/LispParenscope.h
    ${CMAKE_SOURCE_DIR}/LispParenscope.cpp
    ${CMAKE_SOURCE_DIR}/LispParenscopeXref.cpp
    ${CMAKE_SOURCE_DIR}/LispParenscopeViewer.cpp)
include(cmake/NavigationApp.cmake)
include(cmake/GraphApp.cmake)
target_include_directories(parenscope_app PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(parenscope_app PUBLIC lispengine lispreader lisphighlighter guitools Qt5::Widgets)

add_executable(parenscope ${CMAKE_SOURCE_DIR}/LispParenscopeMain.cpp $<TARGET_OBJECTS:parenscope_fonts>)
target_link_libraries(parenscope PRIVATE parenscope_app)

parenscope_add_test(tst_parenscope ${CMAKE_SOURCE_DIR}/tests/tst_parenscope.cpp LIBS parenscope_app)
parenscope_add_test(tst_hostile ${CMAKE_SOURCE_DIR}/tests/tst_hostile.cpp LIBS parenscope_app)
parenscope_add_test(tst_transitions ${CMAKE_SOURCE_DIR}/tests/tst_transitions.cpp LIBS parenscope_app)
