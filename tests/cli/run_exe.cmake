# Runs the built brantix-cli as a shell would and checks exit status, stdout
# and stderr. Called by CTest with -DEXE=... -DEMULATOR=a|b|c -DWORK_DIR=...
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" emulator "${EMULATOR}")
set(failures 0)

# expect_run(ARGS a b ... STATUS n [STDIN text | STDIN_FILE name in data/]
#            [STDOUT text | STDOUT_MATCH regex] [STDERR text | STDERR_MATCH regex])
function(expect_run)
  cmake_parse_arguments(PARSE_ARGV 0 RUN "" "STATUS;STDIN;STDIN_FILE;STDOUT;STDOUT_MATCH;STDERR;STDERR_MATCH" "ARGS")
  set(input_option)
  if(DEFINED RUN_STDIN)
    file(WRITE "${WORK_DIR}/cli_exe_stdin.txt" "${RUN_STDIN}")
    set(input_option INPUT_FILE "${WORK_DIR}/cli_exe_stdin.txt")
  elseif(DEFINED RUN_STDIN_FILE)
    set(input_option INPUT_FILE "${CMAKE_CURRENT_LIST_DIR}/data/${RUN_STDIN_FILE}")
  endif()
  execute_process(COMMAND ${emulator} "${EXE}" ${RUN_ARGS}
                  ${input_option}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # Standard output and standard error are binary on Windows too: LF only.

  set(problems)
  if(NOT status STREQUAL RUN_STATUS)
    list(APPEND problems "exit status ${status}, expected ${RUN_STATUS}")
  endif()
  if(DEFINED RUN_STDOUT AND NOT out STREQUAL RUN_STDOUT)
    list(APPEND problems "stdout expected [${RUN_STDOUT}]")
  endif()
  if(DEFINED RUN_STDOUT_MATCH AND NOT out MATCHES "${RUN_STDOUT_MATCH}")
    list(APPEND problems "stdout does not match [${RUN_STDOUT_MATCH}]")
  endif()
  if(DEFINED RUN_STDERR AND NOT err STREQUAL RUN_STDERR)
    list(APPEND problems "stderr expected [${RUN_STDERR}]")
  endif()
  if(DEFINED RUN_STDERR_MATCH AND NOT err MATCHES "${RUN_STDERR_MATCH}")
    list(APPEND problems "stderr does not match [${RUN_STDERR_MATCH}]")
  endif()

  string(REPLACE ";" " " shown_args "${RUN_ARGS}")
  if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(SEND_ERROR "brantix-cli ${shown_args}\n  exited ${status}, printed [${out}] and on stderr [${err}]\n  ${problems}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  else()
    message(STATUS "ok: brantix-cli ${shown_args}")
  endif()
endfunction()

expect_run(ARGS --version STATUS 0 STDOUT "brantix-cli 1.10.1.15\n" STDERR "")
expect_run(ARGS --help STATUS 0 STDOUT_MATCH "^Usage: brantix-cli .*Examples:" STDERR "")
expect_run(ARGS 1000 2000 STATUS 0 STDOUT "3FE FE0300EA\n" STDERR "")
expect_run(ARGS 0x8000 8000 bl STATUS 0 STDOUT "FFFFFFFE FEFFFFEB\n" STDERR "")
expect_run(ARGS --format word 1000 2000 BL STATUS 0 STDOUT "3FE 0xEB0003FE\n" STDERR "")
expect_run(ARGS --format=C 1000 2000 STATUS 0 STDOUT "0xFE, 0x03, 0x00, 0xEA, // 3FE\n" STDERR "")
expect_run(ARGS --opcode-only --format asm -- 1000 2000 STATUS 0 STDOUT ".inst 0xEA0003FE\n" STDERR "")
expect_run(ARGS decode 1000 FE0300FB STATUS 0 STDOUT "BLX 2002\n" STDERR "")
expect_run(ARGS 1000 2002 BLX STATUS 0 STDOUT "3FE FE0300FB\n" STDERR "")
expect_run(ARGS --isa thumb 805A660 8062CEC B.W STATUS 0 STDOUT "4344 08F044BB\n" STDERR "")
expect_run(ARGS --isa thumb --format asm 8000000 8000044 cbz r3 STATUS 0 STDOUT ".inst.n 0xB303 // 20\n" STDERR "")
expect_run(ARGS --isa a64 8000000 8000100 tbnz w5, \#3 STATUS 0 STDOUT "40 05081837\n" STDERR "")
expect_run(ARGS --isa a64 decode FFFFFFFFFFFFFFF0 04000014 STATUS 0 STDOUT "B 0\n" STDERR "")
expect_run(ARGS --isa thumb 0 1000004 BL STATUS 1 STDOUT ""
           STDERR "brantix-cli: error: BL reaches -16777216..+16777214 bytes from PC; the destination is +16777216 (+0x1000000)\n")
expect_run(ARGS --isa thumb - STATUS 0 STDIN "8000000 8001236 BL\ndecode 8000000 01F019F9\n"
           STDOUT "919 01F019F9\nBL 8001236\n" STDERR "")

expect_run(ARGS STATUS 2 STDOUT "" STDERR "brantix-cli: error: missing ORIGIN and DESTINATION; see --help\n")
expect_run(ARGS 1000 2000 BX STATUS 2 STDOUT ""
           STDERR_MATCH "^brantix-cli: error: unknown mnemonic \"BX\"; valid: BEQ .* BLX .* BL; see --help\n$")
expect_run(ARGS --format hex 1000 2000 STATUS 2 STDOUT ""
           STDERR "brantix-cli: error: unknown format \"hex\"; valid: memory word bytes c asm; see --help\n")
expect_run(ARGS 1000 20G0 STATUS 2 STDOUT ""
           STDERR_MATCH "^brantix-cli: error: destination \"20G0\" has \"G\" at column 3,")

# Bytes past the instruction are counted however they are grouped.
expect_run(ARGS decode 0 FE0300EA 00 STATUS 2 STDOUT ""
           STDERR "brantix-cli: error: OPCODE \"FE0300EA 00\" has 5 bytes; an A32 instruction has 4; see --help\n")
expect_run(ARGS --isa thumb decode 80000CE f000 f806 0000 STATUS 2 STDOUT ""
           STDERR "brantix-cli: error: OPCODE \"f000 f806 0000\" has 6 bytes; a Thumb instruction has 2 or 4; see --help\n")
expect_run(ARGS decode 0 FE0300EA B STATUS 2 STDOUT ""
           STDERR "brantix-cli: error: too many arguments for decode: \"B\"; see --help\n")
# --veneer-at answers on the branch's line: a batch stays one line for each.
expect_run(ARGS --veneer-at 3000 - STATUS 0
           STDIN "1000 2000 BL\n\n1000 5000000 BL\ndecode 1000 FE0300EA\n"
           STDOUT "7FE FE0700EB; veneer at 3000 to 2000: FEFBFFEA (arm_b, 4 bytes, changes nothing)\n\n7FE FE0700EB; veneer at 3000 to 5000000: 04F01FE500000005 (arm_ldr_pc, 8 bytes, changes nothing)\nB 2000\n"
           STDERR "")
expect_run(ARGS --isa thumb --arch armv4t --veneer-at 8000F01 80001A4 3000000 bl STATUS 1 STDOUT ""
           STDERR "brantix-cli: error: a Thumb veneer at 8000F01 is not on a halfword boundary\n")
expect_run(ARGS --veneer-at 3000000 1000 4000000 bl STATUS 1 STDOUT ""
           STDERR "brantix-cli: error: the BL cannot reach the veneer at 3000000: BL reaches -33554432..+33554428 bytes from PC; the veneer is +50327544 (+0x2FFEFF8)\n")

expect_run(ARGS decode 1000 00000000 STATUS 1 STDOUT ""
           STDERR "brantix-cli: error: 00000000 (word 0x00000000) is not a B, BL or BLX instruction\n")
expect_run(ARGS --lenient --check --isa thumb 12345678A 9999999999999999999 b STATUS 1 STDOUT ""
           STDERR "brantix-cli: warning: origin \"12345678A\" is read as 2345678A\nbrantix-cli: warning: destination \"9999999999999999999\" is read as 0\nbrantix-cli: error: B reaches -16777216..+16777214 bytes from PC; the destination is -591751054 (-0x2345678E)\n")
expect_run(ARGS --check 0 2000008 STATUS 0 STDOUT "800000 000080EA\n"
           STDERR_MATCH "^brantix-cli: warning: offset 800000 does not fit in 24 signed bits[^\n]*FE000008\n$")
# A BLX destination needs only be a multiple of 2; where it lands counts its H bit.
expect_run(ARGS --strict 1000 2002 blx STATUS 0 STDOUT "3FE FE0300FB\n" STDERR "")
expect_run(ARGS --check 0 200000A blx STATUS 0 STDOUT "800000 000080FB\n"
           STDERR_MATCH "^brantix-cli: warning: offset 800000 does not fit in 24 signed bits[^\n]*FE00000A\n$")
expect_run(ARGS --strict 0 2000008 STATUS 1 STDOUT "" STDERR_MATCH "^brantix-cli: error: offset 800000 ")

expect_run(ARGS - STATUS 1
           STDIN "1000 2000\n1000 2000 BQ\ndecode 1000 FE0300EA\n\n0 8 BL\n"
           STDOUT "3FE FE0300EA\nerror\nB 2000\n\n0 000000EB\n"
           STDERR_MATCH "^brantix-cli: error: line 2: unknown mnemonic \"BQ\"[^\n]*\n$")
expect_run(ARGS --format bytes - STATUS 0 STDIN "1000 2000\n" STDOUT "3FE FE 03 00 EA\n" STDERR "")
# A file saved with a byte order mark and CR LF, and a Ctrl-Z byte, which
# Windows' text mode would take for the end of the input.
expect_run(ARGS - STATUS 0 STDIN_FILE bom_crlf.txt STDOUT "B 2000\n3FE FE0300EB\n" STDERR "")
expect_run(ARGS - STATUS 1 STDIN_FILE ctrl_z.txt STDOUT "3FE FE0300EA\nerror\n3FE FE0300EB\n"
           STDERR "brantix-cli: error: line 2: the line has the byte (\\x1A) at column 1: only printable ASCII, blanks and tabs are read\n")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} run(s) of brantix-cli did not behave as expected")
endif()
