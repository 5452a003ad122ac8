# Run by `cmake --install` (and so by CPack): makes arial.ttf in the game's
# data folder a symbolic link to the system's Liberation Sans, QUINDORA_FONT.
# Debian's policy wants a link relative when it stays within one top-level
# folder (/usr), absolute otherwise; which one depends on the prefix, known
# only now.
set(data_dir "${CMAKE_INSTALL_PREFIX}/${QUINDORA_INSTALL_DATADIR}")
string(REGEX MATCH "^/[^/]*" font_top "${QUINDORA_FONT}")
string(REGEX MATCH "^/[^/]*" data_top "${data_dir}")
if(font_top STREQUAL data_top)
  file(RELATIVE_PATH target "${data_dir}" "${QUINDORA_FONT}")
else()
  set(target "${QUINDORA_FONT}")
endif()
set(link "$ENV{DESTDIR}${data_dir}/arial.ttf")
message(STATUS "Installing: ${link} -> ${target}")
file(REMOVE "${link}")
file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
