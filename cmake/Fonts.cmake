# The two fonts travel with the program as compiled-in resources. They are taken at
# build time from Debian's font packages (installed by scripts/setup.sh), not committed.
set(PARENSCOPE_DEJAVU_MONO "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
    CACHE FILEPATH "DejaVu Sans Mono TrueType file")
set(PARENSCOPE_NOTO_SANS "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"
    CACHE FILEPATH "Noto Sans TrueType file")
foreach(f PARENSCOPE_DEJAVU_MONO PARENSCOPE_NOTO_SANS)
    if(NOT EXISTS "${${f}}")
        message(FATAL_ERROR "${${f}} not found; run scripts/setup.sh (fonts-dejavu-core, fonts-noto-core)")
    endif()
endforeach()

set(_fontdir ${CMAKE_BINARY_DIR}/fonts)
configure_file(${PARENSCOPE_DEJAVU_MONO} ${_fontdir}/DejaVuSansMono.ttf COPYONLY)
configure_file(${PARENSCOPE_NOTO_SANS} ${_fontdir}/NotoSans.ttf COPYONLY)
file(WRITE ${CMAKE_BINARY_DIR}/fonts.qrc.in
"<RCC>\n  <qresource prefix=\"/\">\n    <file>fonts/DejaVuSansMono.ttf</file>\n    <file>fonts/NotoSans.ttf</file>\n  </qresource>\n</RCC>\n")
configure_file(${CMAKE_BINARY_DIR}/fonts.qrc.in ${CMAKE_BINARY_DIR}/fonts.qrc COPYONLY)

# Stored uncompressed; an object library keeps the resource's static initialiser in
# every program that links it.
qt5_add_resources(_font_rcc ${CMAKE_BINARY_DIR}/fonts.qrc OPTIONS -no-compress)
add_library(parenscope_fonts OBJECT ${_font_rcc})
target_link_libraries(parenscope_fonts PUBLIC Qt5::Core)
