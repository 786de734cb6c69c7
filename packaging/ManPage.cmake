# SPDX-License-Identifier: MIT
# Manual pages made at build time from each program's --help by help2man, gzipped
# and installed into man1. A program gets its page with one line in the top-level
# CMakeLists.txt:
#
#   deckhand_man_page(deckhand-cli "one-line description for the NAME section")
#
# The page's extra sections (SEE ALSO and the like) come from
# packaging/man/<program>.h2m when that file exists. A program whose sections
# are written from its own tables at build time names the program that
# writes them and its arguments (the file to write comes after them):
#
#   deckhand_man_page(deckhand-cli "..." SECTIONS_FROM deckhand-cli-docs man)

option(DECKHAND_MAN_PAGES "Make and install manual pages with help2man" ON)
if(DECKHAND_MAN_PAGES)
  find_program(DECKHAND_HELP2MAN help2man)
  find_program(DECKHAND_GZIP gzip)
  if(NOT DECKHAND_HELP2MAN OR NOT DECKHAND_GZIP)
    message(FATAL_ERROR "help2man and gzip make the manual pages: install them (scripts/deps) "
                        "or configure with -DDECKHAND_MAN_PAGES=OFF")
  endif()
endif()

# deckhand_man_page(<executable target> <description> [SECTIONS_FROM <target> <args>...])
function(deckhand_man_page target description)
  if(NOT DECKHAND_MAN_PAGES)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 page "" "" "SECTIONS_FROM")
  if(NOT TARGET ${target})
    message(FATAL_ERROR "deckhand_man_page: no program target named ${target}")
  endif()
  get_target_property(program ${target} OUTPUT_NAME)
  if(NOT program)
    set(program ${target})
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  set(include_args)
  set(include_deps)
  set(include_file ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
  if(EXISTS ${include_file})
    set(include_args --include=${include_file})
    set(include_deps ${include_file})
  endif()
  set(generate_command)
  if(page_SECTIONS_FROM)
    list(POP_FRONT page_SECTIONS_FROM generator)
    set(generated ${PROJECT_BINARY_DIR}/man/${program}.generated.h2m)
    set(generate_command COMMAND $<TARGET_FILE:${generator}> ${page_SECTIONS_FROM} ${generated})
    list(APPEND include_args --include=${generated})
    list(APPEND include_deps ${generator})
  endif()
  add_custom_command(
    OUTPUT ${page}.gz
    # The programs print --help before they need a display; offscreen keeps a
    # Qt program from failing on a machine without one all the same.
    # Make (unlike Ninja) does not create an output's folder.
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    ${generate_command}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${DECKHAND_HELP2MAN} --no-info --section=1
            --version-string=${PROJECT_VERSION}
            --name=${description}
            ${include_args}
            --output=${page}
            $<TARGET_FILE:${target}>
    COMMAND ${DECKHAND_GZIP} -9 -n -f ${page}
    DEPENDS ${target} ${include_deps}
    COMMENT "Making the manual page ${program}(1)"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# deckhand_man_page_file(<page source> <section>): a page written by hand in
# packaging/man (a file format's page), gzipped and installed into man<section>.
function(deckhand_man_page_file source section)
  if(NOT DECKHAND_MAN_PAGES)
    return()
  endif()
  get_filename_component(name ${source} NAME)
  set(page ${PROJECT_BINARY_DIR}/man/${name})
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${page}
    COMMAND ${DECKHAND_GZIP} -9 -n -f ${page}
    DEPENDS ${source}
    COMMENT "Making the manual page ${name}"
    VERBATIM)
  add_custom_target(${name}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
