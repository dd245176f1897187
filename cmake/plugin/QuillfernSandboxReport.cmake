# After a ctest run, through the build folder's CTestCustom.cmake (quillfern_add_sandbox_test writes it):
#   cmake -DQF_folder=<build>/quillfern-sandbox -DQF_binary_dir=<build> -P QuillfernSandboxReport.cmake
# Prints the report of each sandbox test that this run counted as failed: ctest itself shows a test's output only
# with --output-on-failure, and then this prints nothing. A test whose failure its test expected (a pass
# expression) passed, and its report is not printed.
cmake_minimum_required(VERSION 3.25)

# Output on failure asked for, in the environment or on ctest's command line (ctest runs this directly).
if("$ENV{CTEST_OUTPUT_ON_FAILURE}" AND NOT "$ENV{CTEST_OUTPUT_ON_FAILURE}" MATCHES "^(0|OFF|NO|FALSE|N)$")
    return()
endif()
if(EXISTS /proc/self/stat)
    file(READ /proc/self/stat stat)
    # pid (command) state ppid ...: the command may hold blanks and brackets, so read after the last ')'.
    string(FIND "${stat}" ")" close REVERSE)
    math(EXPR close "${close} + 2")
    string(SUBSTRING "${stat}" ${close} -1 stat)
    string(REGEX MATCH "^[A-Za-z] ([0-9]+)" ignored "${stat}")
    if(CMAKE_MATCH_1 AND EXISTS /proc/${CMAKE_MATCH_1}/cmdline)
        file(READ /proc/${CMAKE_MATCH_1}/cmdline command HEX)
        # Each argument ends in a NUL: 00 before and after the flag, as hexadecimal text at even offsets.
        string(REGEX REPLACE "(..)" "\\1 " command "00${command}")
        foreach(flag --output-on-failure -V -VV --verbose --extra-verbose)
            string(HEX "${flag}" hex)
            string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
            string(FIND "${command}" "00 ${hex}00 " at)
            if(NOT at EQUAL -1)
                return()
            endif()
        endforeach()
    endif()
endif()

set(failed_list ${QF_binary_dir}/Testing/Temporary/LastTestsFailed.log)
if(NOT EXISTS ${QF_folder}/failed OR NOT EXISTS ${failed_list})
    return()
endif()
# "<number>:<name>" lines, of this run or of an earlier one; this run's reports are the only ones left.
file(STRINGS ${failed_list} failed)
set(printed FALSE)
foreach(line IN LISTS failed)
    string(REGEX REPLACE "^[0-9]+:" "" name "${line}")
    if(EXISTS "${QF_folder}/failed/${name}.txt")
        if(NOT printed)
            message(NOTICE "\nThe failed sandbox tests' reports (ctest --output-on-failure shows them with each test):")
            set(printed TRUE)
        endif()
        file(READ "${QF_folder}/failed/${name}.txt" report)
        message(NOTICE "\n${report}")
    endif()
endforeach()
