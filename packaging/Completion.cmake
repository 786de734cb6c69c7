# SPDX-License-Identifier: MIT
# Bash completion scripts written at build time by a program that reads the
# real program's option table (the file to write is its last argument), installed where bash-completion loads them on
# demand (share/bash-completion/completions/<program>). One line per program
# in the top-level CMakeLists.txt:
#
#   deckhand_bash_completion(deckhand-cli deckhand-cli-docs bash-completion)

# deckhand_bash_completion(<program> <generator target> [<args>...])
function(deckhand_bash_completion program generator)
  set(script ${PROJECT_BINARY_DIR}/completions/${program})
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/completions
    COMMAND $<TARGET_FILE:${generator}> ${ARGN} ${script}
    DEPENDS ${generator}
    COMMENT "Writing the bash completion of ${program}"
    VERBATIM)
  add_custom_target(${program}_completion ALL DEPENDS ${script})
  install(FILES ${script} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endfunction()
