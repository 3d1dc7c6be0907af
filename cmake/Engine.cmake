# The names of the Interlisp system's functions and variables (Qt Core only): the
# highlighter colours them, the checks take them as known.
add_library(lispvocabulary STATIC
    ${CMAKE_SOURCE_DIR}/LispVocabulary.h
    ${CMAKE_SOURCE_DIR}/LispVocabulary.cpp
    ${CMAKE_SOURCE_DIR}/LispCommonLispNames.h
    ${CMAKE_SOURCE_DIR}/LispCommonLispNames.cpp)
target_include_directories(lispvocabulary PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(lispvocabulary PUBLIC Qt5::Core)

# The project engine: collection, the parsing run and the project's indexes, without widgets.
add_library(lispengine STATIC
    ${CMAKE_SOURCE_DIR}/LispDisposal.h
    ${CMAKE_SOURCE_DIR}/LispDisposal.cpp
    ${CMAKE_SOURCE_DIR}/LispProject.h
    ${CMAKE_SOURCE_DIR}/LispProject.cpp
    ${CMAKE_SOURCE_DIR}/LispFileCommands.h
    ${CMAKE_SOURCE_DIR}/LispFileCommands.cpp
    ${CMAKE_SOURCE_DIR}/LispCallSite.h
    ${CMAKE_SOURCE_DIR}/LispCallSite.cpp
    ${CMAKE_SOURCE_DIR}/LispFace.h
    ${CMAKE_SOURCE_DIR}/LispFace.cpp
    ${CMAKE_SOURCE_DIR}/LispFileNames.h
    ${CMAKE_SOURCE_DIR}/LispFileNames.cpp
    ${CMAKE_SOURCE_DIR}/LispRelations.h
    ${CMAKE_SOURCE_DIR}/LispRelations.cpp
    ${CMAKE_SOURCE_DIR}/LispRelationsAnalysis.h
    ${CMAKE_SOURCE_DIR}/LispRelationsAnalysis.cpp
    ${CMAKE_SOURCE_DIR}/LispRelationsData.h
    ${CMAKE_SOURCE_DIR}/LispRelationsIndex.h
    ${CMAKE_SOURCE_DIR}/LispRelationsIndex.cpp
    ${CMAKE_SOURCE_DIR}/LispRelationsNames.h
    ${CMAKE_SOURCE_DIR}/LispRelationsNames.cpp
    ${CMAKE_SOURCE_DIR}/LispRelationsPaths.cpp
    ${CMAKE_SOURCE_DIR}/LispRelationsTables.h
    ${CMAKE_SOURCE_DIR}/LispRelationsTables.cpp
    ${CMAKE_SOURCE_DIR}/LispCheckFacts.h
    ${CMAKE_SOURCE_DIR}/LispCheckFacts.cpp
    ${CMAKE_SOURCE_DIR}/LispChecks.h
    ${CMAKE_SOURCE_DIR}/LispChecks.cpp)
target_include_directories(lispengine PUBLIC ${CMAKE_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(lispengine PUBLIC lispreader lispvocabulary Qt5::Core Threads::Threads)

parenscope_add_test(tst_project ${CMAKE_SOURCE_DIR}/tests/tst_project.cpp LIBS lispengine)
parenscope_add_test(tst_medley ${CMAKE_SOURCE_DIR}/tests/tst_medley.cpp LIBS lispengine)
parenscope_add_test(tst_relations ${CMAKE_SOURCE_DIR}/tests/tst_relations.cpp LIBS lispengine)
parenscope_add_test(tst_checks ${CMAKE_SOURCE_DIR}/tests/tst_checks.cpp LIBS lispengine)
parenscope_add_test(tst_definers ${CMAKE_SOURCE_DIR}/tests/tst_definers.cpp LIBS lispengine)
parenscope_add_test(tst_filecommands ${CMAKE_SOURCE_DIR}/tests/tst_filecommands.cpp LIBS lispengine)
parenscope_add_test(tst_callpaths ${CMAKE_SOURCE_DIR}/tests/tst_callpaths.cpp LIBS lispengine)
parenscope_add_test(tst_face ${CMAKE_SOURCE_DIR}/tests/tst_face.cpp LIBS lispengine)
