# Runs msgfmt and pofilter on the catalog of translation pairs that the
# driver writes, then has the driver compare their findings with its own.
#
#   cmake -DDRIVER=... -DWORK_DIR=... [-DEMULATOR=...] -P translation_checks_reference.cmake

if(EMULATOR)
  message("skipped: the Linux tools do not run beside an emulated program")
  return()
endif()
find_program(MSGFMT msgfmt)
find_program(POFILTER pofilter)
if(NOT MSGFMT OR NOT POFILTER)
  message("skipped: gettext's msgfmt or translate-toolkit's pofilter is not installed")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${status}\n${out}\n${err}")
  endif()
endfunction()

run("${DRIVER}" write cases.po)
# msgfmt fails on the entries it finds fault with: its messages are the point.
execute_process(COMMAND "${MSGFMT}" --check-format -o /dev/null cases.po
                WORKING_DIRECTORY "${WORK_DIR}" ERROR_FILE "${WORK_DIR}/msgfmt.txt" TIMEOUT 300)
run("${POFILTER}" --progress=none --errorlevel=traceback -t printf -t xmltags -t variables -t pythonbraceformat
    -i cases.po -o pofilter.po)

execute_process(COMMAND "${DRIVER}" compare "${WORK_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE report
                ERROR_VARIABLE report TIMEOUT 300)
message("${report}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the checks fall short of msgfmt or pofilter (status ${status})")
endif()
