# parenscope-lsp: the language server over standard input and output, built on the engine.
add_library(lspserver STATIC
    ${CMAKE_SOURCE_DIR}/lsp/LspTransport.h
    ${CMAKE_SOURCE_DIR}/lsp/LspTransport.cpp
    ${CMAKE_SOURCE_DIR}/lsp/LspPositions.h
    ${CMAKE_SOURCE_DIR}/lsp/LspPositions.cpp
    ${CMAKE_SOURCE_DIR}/lsp/LspJson.h
    ${CMAKE_SOURCE_DIR}/lsp/LspJson.cpp
    ${CMAKE_SOURCE_DIR}/lsp/LspServer.h
    ${CMAKE_SOURCE_DIR}/lsp/LspServer.cpp
    ${CMAKE_SOURCE_DIR}/lsp/LspRequests.cpp)
target_include_directories(lspserver PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/lsp)
target_link_libraries(lspserver PUBLIC lispengine Qt5::Core)
target_compile_definitions(lspserver PRIVATE PARENSCOPE_VERSION="${PROJECT_VERSION}")

add_executable(parenscope-lsp ${CMAKE_SOURCE_DIR}/lsp/ParenscopeLsp.cpp)
target_link_libraries(parenscope-lsp PRIVATE lspserver lispengine Qt5::Core)

# The position tables and the framing, without a process.
parenscope_add_test(tst_lsppositions ${CMAKE_SOURCE_DIR}/tests/tst_lsppositions.cpp LIBS lspserver)

# The server over pipes: every request, the documents, the bad inputs.
parenscope_add_test(tst_lsp ${CMAKE_SOURCE_DIR}/tests/tst_lsp.cpp LIBS lspserver)
target_compile_definitions(tst_lsp PRIVATE PARENSCOPE_LSP="$<TARGET_FILE:parenscope-lsp>")
add_dependencies(tst_lsp parenscope-lsp)

add_test(NAME lsp_links_no_widgets
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-no-widgets.sh $<TARGET_FILE:parenscope-lsp>)

# Real editors as clients: Neovim headless and Emacs with Eglot in batch mode, each with a
# home of its own and a time limit (scripts/setup.sh installs them).
foreach(editor nvim emacs)
    add_test(NAME lsp_client_${editor}
        COMMAND ${CMAKE_SOURCE_DIR}/tests/clients/run-client.sh ${editor}
                $<TARGET_FILE:parenscope-lsp> ${CMAKE_SOURCE_DIR}/tests/data/lsp/proj)
    set_tests_properties(lsp_client_${editor} PROPERTIES TIMEOUT 120 ENVIRONMENT "LSP_CLIENT_TIMEOUT=90")
endforeach()

# The README's editor set-up tried as written, on a project without version control.
foreach(form nvim-0.7 nvim-0.8 eglot)
    add_test(NAME editor_setup_${form}
        COMMAND ${CMAKE_SOURCE_DIR}/tests/clients/run-setup.sh ${form}
                $<TARGET_FILE:parenscope-lsp> ${CMAKE_SOURCE_DIR}/tests/data/lsp/proj ${CMAKE_SOURCE_DIR}/README.md)
    set_tests_properties(editor_setup_${form} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77
                         ENVIRONMENT "LSP_CLIENT_TIMEOUT=90")
endforeach()
