# What a player's installation carries besides the programs: the man pages,
# the copyright and the changelog; and the Debian package made of all that
# installs (`cmake --build build --target package`, or scripts/package).

# Man pages and the changelog are installed compressed, as Debian's policy asks;
# gzip -n leaves out the name and time, so the output depends on the input only.
# The man pages get the project's address (QUINDORA_HOMEPAGE).
set(compressed_dir ${PROJECT_BINARY_DIR}/compressed)
set(configured_dir ${PROJECT_BINARY_DIR}/configured)
set(compressed)
foreach(source docs/man/quindora.6 docs/man/rar20.1 debian/changelog)
  get_filename_component(name ${source} NAME)
  if(source MATCHES "^docs/man/")
    configure_file(${PROJECT_SOURCE_DIR}/${source} ${configured_dir}/${name} @ONLY)
  else()
    configure_file(${PROJECT_SOURCE_DIR}/${source} ${configured_dir}/${name} COPYONLY)
  endif()
  add_custom_command(OUTPUT ${compressed_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${configured_dir}/${name} ${compressed_dir}/${name}
    COMMAND gzip -9nf ${compressed_dir}/${name}
    DEPENDS ${configured_dir}/${name}
    VERBATIM)
  list(APPEND compressed ${compressed_dir}/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
install(FILES ${compressed_dir}/quindora.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${compressed_dir}/rar20.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quindora)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${compressed_dir}/changelog.gz DESTINATION ${doc_dir})
# A stripping install (CPack's, or `cmake --install --strip`) has stripped the
# programs' symbols; as dh_strip does, their .comment and .note sections go too.
foreach(program ${QUINDORA_INSTALL_PROGRAMDIR}/quindora ${CMAKE_INSTALL_BINDIR}/rar20)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"could not strip ${program}\")
    endif()
  endif()")
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/debian/quindora.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME quindora)

# The package: what `cmake --install` puts under /usr, with the dependencies
# dpkg-shlibdeps finds in the programs, and the font the data folder links to.
set(QUINDORA_PACKAGE_MAINTAINER "The Quindora developers <maintainers@users.noreply.c-seed-74db4cb1.example>"
    CACHE STRING "Maintainer field of the Debian package")
execute_process(COMMAND dpkg-query -S ${QUINDORA_FONT}
  OUTPUT_VARIABLE font_owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[^:, ]+" font_package "${font_owner}")
if(NOT font_package)
  set(font_package fonts-liberation2)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quindora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reversi against a friend or the computer")
set(CPACK_PACKAGE_DESCRIPTION "Quindora is a small game of Reversi in a window of its own. Two players
share one keyboard, or one player takes black against the computer, which
plays white at one of three levels.
.
The package also carries rar20, which lists, tests, extracts and writes
RAR 2.0 archives like the one the game keeps its pictures in.")
set(CPACK_PACKAGE_CONTACT ${QUINDORA_PACKAGE_MAINTAINER})
# The programs are stripped as Debian strips them (dh_strip): symbols, and
# the .comment and .note sections (see the install step below).
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian 12's Liberation Sans 2 is fonts-liberation2; Debian 13 keeps that
# name as a transitional package of fonts-liberation, which has become the
# same font (and releases after it may keep only that name).
if(font_package STREQUAL "fonts-liberation2" OR font_package STREQUAL "fonts-liberation")
  set(font_package "fonts-liberation2 | fonts-liberation (>= 1:2.1)")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${font_package}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/")
include(CPack)
