# Run by cpack on the staged files before it makes the Debian packages
# (CPACK_PRE_BUILD_SCRIPTS), to strip them as dh_strip does: the static
# library loses its debugging information (the objects keep their symbols),
# the programs and the shared library the .comment and .note sections that
# CPack's own stripping leaves.
find_program(VOSSEL_STRIP NAMES strip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  if(file MATCHES "\\.a$")
    set(options --strip-debug --enable-deterministic-archives)
  elseif(file MATCHES "/bin/[^/]+$|\\.so(\\.[0-9]+)*$")
    set(options)
  else()
    continue()
  endif()
  execute_process(COMMAND "${VOSSEL_STRIP}" ${options} --remove-section=.comment
                          --remove-section=.note "${file}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip failed on ${file}")
  endif()
endforeach()
