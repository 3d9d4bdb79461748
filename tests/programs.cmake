# Runs the built programs the way a user does, with the name piped in: the
# pause at the end must return when the input ends, and the files must come
# out byte for byte, the listing with the platform's line ends.
#
#   cmake -DQLNPACK=... -DQLNUNPACK=... [-DEMULATOR=...] -DCRLF=ON|OFF
#         -DVERSION=... -DWORK_DIR=... -P programs.cmake

set(table_hex "5155494c4c414e450000803f02000000010000000003000000480069000000020000000000000000")
set(listing "#Converter version ${VERSION}\n@\n^ID = 1 {Hi}\n^ID = 2 {}\t//empty\n@\n")
if(CRLF)
  string(REPLACE "\n" "\r\n" native_listing "${listing}")
else()
  set(native_listing "${listing}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Runs `program` with `input` on its standard input and checks its status and
# that its standard output holds `shown`.
function(run program input expected_status shown)
  file(WRITE "${WORK_DIR}/input" "${input}")
  execute_process(
    COMMAND ${EMULATOR} "${program}"
    WORKING_DIRECTORY "${WORK_DIR}"
    INPUT_FILE "${WORK_DIR}/input"
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE status
    TIMEOUT 60)
  string(FIND "${out}" "${shown}" at)
  if(NOT status STREQUAL expected_status OR at EQUAL -1)
    message(FATAL_ERROR "${program} with input \"${input}\": status ${status}, "
                        "expected ${expected_status} and \"${shown}\" on standard output\n"
                        "standard output:\n${out}\nstandard error:\n${err}")
  endif()
endfunction()

function(expect_file name expected_hex)
  file(READ "${WORK_DIR}/${name}" actual_hex HEX)
  if(NOT actual_hex STREQUAL expected_hex)
    message(FATAL_ERROR "${name} holds ${actual_hex}\nexpected ${expected_hex}")
  endif()
endfunction()

# A listing with LF line ends packs on every platform.
file(WRITE "${WORK_DIR}/Strings.txt" "${listing}")
run("${QLNPACK}" "strings\n" 0 "Quantity of strings: 2")
expect_file(Strings.qln "${table_hex}")

file(REMOVE "${WORK_DIR}/Strings.txt")
run("${QLNUNPACK}" "strings" 0 "Quantity of strings: 2")
string(HEX "${native_listing}" native_listing_hex)
expect_file(Strings.txt "${native_listing_hex}")

# So does one with CR LF line ends, to the same table.
string(REPLACE "\n" "\r\n" crlf_listing "${listing}")
file(WRITE "${WORK_DIR}/Strings.txt" "${crlf_listing}")
file(REMOVE "${WORK_DIR}/Strings.qln")
run("${QLNPACK}" "Strings.txt" 0 "Quantity of strings: 2")
expect_file(Strings.qln "${table_hex}")

# Input that ends before a name still ends the run, through the pause.
run("${QLNPACK}" "" 1 "Enter a valid .txt file:")
run("${QLNUNPACK}" "" 1 "Enter a valid .qln file without extension:")

# -1 reaches the shell as 255.
run("${QLNUNPACK}" "missing\n" 255 "Entered Filename isn't Quillane")
