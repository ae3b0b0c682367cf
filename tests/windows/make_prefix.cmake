# Makes the wine prefix of the Windows tests, once: wine builds it on its
# first run of a program, which takes some seconds. Drive D: is a folder
# of the build, for the tests of paths on another drive.
if(NOT EXISTS "${PREFIX}/system.reg")
  file(MAKE_DIRECTORY "${PREFIX}")
  execute_process(COMMAND "${WINE}" "${EXE}" -V INPUT_FILE /dev/null OUTPUT_QUIET
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wine could not run ${EXE} (exit ${rc}):\n${err}")
  endif()
endif()
file(MAKE_DIRECTORY "${DRIVE_D}")
file(CREATE_LINK "${DRIVE_D}" "${PREFIX}/dosdevices/d:" SYMBOLIC)
# One wine server for the whole run, kept a while after its last program
# ends, so that the tests' many short runs do not each start and stop one
# (a program that starts while the server stops may fail without a word).
# A server that is already running makes this a no-op.
if(WINESERVER)
  # Its output goes to files, not pipes: the server outlives this script.
  execute_process(COMMAND "${WINESERVER}" -p60 RESULT_VARIABLE ignored
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endif()
