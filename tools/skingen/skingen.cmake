# The skin set is drawn at build time by tools/skingen/skingen.py (Python with python3-cairo). The
# build tree's program folder ${QUILL_PROGRAM_FOLDER} is a real folder of links to data/'s files
# with the generated images beside them, so the executable finds it as it would an installed
# share/quill; nothing generated is written into the source tree.
find_program(QUILL_SKINGEN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)  # the one python3-cairo serves
if(NOT QUILL_SKINGEN_PYTHON)
  find_program(QUILL_SKINGEN_PYTHON python3 REQUIRED)
endif()
set(QUILL_PROGRAM_FOLDER ${CMAKE_BINARY_DIR}/data)
set(QUILL_SKINS_OUT ${CMAKE_BINARY_DIR}/skingen/out)
set(QUILL_SKINS_MANIFEST ${CMAKE_BINARY_DIR}/skingen/manifest.txt)
# The program's icon for the desktop, one PNG per size in the icon theme's layout (<n>x<n>/apps);
# appico.ico itself is one of the program folder's generated files.
set(QUILL_ICONS_OUT ${CMAKE_BINARY_DIR}/skingen/icons)
file(GLOB_RECURSE skingen_inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/skingen/*.py ${CMAKE_SOURCE_DIR}/data/*)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/skingen/stamp
  COMMAND ${QUILL_SKINGEN_PYTHON} ${CMAKE_SOURCE_DIR}/tools/skingen/skingen.py --data ${CMAKE_SOURCE_DIR}/data
          --out ${QUILL_SKINS_OUT} --manifest ${QUILL_SKINS_MANIFEST} --program-folder ${QUILL_PROGRAM_FOLDER}
          --icons ${QUILL_ICONS_OUT} --stamp ${CMAKE_BINARY_DIR}/skingen/stamp
  DEPENDS ${skingen_inputs} ${CMAKE_SOURCE_DIR}/tools/devgen/gen_kb.py
  COMMENT "Drawing the skin set"
  VERBATIM)
add_custom_target(quill_skins ALL DEPENDS ${CMAKE_BINARY_DIR}/skingen/stamp)
install(DIRECTORY ${QUILL_SKINS_OUT}/ DESTINATION share/quill)
install(DIRECTORY ${QUILL_ICONS_OUT}/ DESTINATION share/icons/hicolor)
