# The Windows zip: orvistan-cli.exe at the top, with the README and the licences of everything
# linked into it. The C++ runtime and winpthread are linked statically, so the program needs
# only Windows' own DLLs.
set(ORVISTAN_LICENCE_DIR ${CMAKE_CURRENT_BINARY_DIR}/licences)
file(MAKE_DIRECTORY ${ORVISTAN_LICENCE_DIR})
# Debian's copyright files of what the exe holds: the GCC runtime (GPL with the runtime
# exception), mingw-w64's runtime and winpthread, CLI11 and nlohmann/json (headers compiled in).
set(ORVISTAN_BUNDLED_LICENCES
    gcc-mingw-w64-base gcc-mingw-w64
    mingw-w64-common mingw-w64
    libcli11-dev CLI11
    nlohmann-json3-dev nlohmann-json)
while(ORVISTAN_BUNDLED_LICENCES)
    list(POP_FRONT ORVISTAN_BUNDLED_LICENCES package name)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${copyright} is missing: the zip must carry ${name}'s licence")
    endif()
    configure_file(${copyright} ${ORVISTAN_LICENCE_DIR}/${name}.txt COPYONLY)
endwhile()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/COPYING DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/copyright DESTINATION licences RENAME orvistan.txt)
install(DIRECTORY ${ORVISTAN_LICENCE_DIR}/ DESTINATION licences)

set(CPACK_PACKAGE_NAME orvistan-cli)
set(CPACK_PACKAGE_VENDOR "The Orvistan! developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
