# Compiler and link settings shared by every module of the tree.

# One warning set for the framework, the tests, the benchmarks and the fixture modules; a warning
# fails the build. setjmp-clobbered locals are diagnosed everywhere: a local read after a jump
# back into its frame must be volatile. Unused parameters (virtual slots, platform callbacks) and
# partly initialised tables of cases are the normal shape of this code, not faults.
option(QV_WERROR "treat compiler warnings as errors" ON)
set(QV_WARNING_FLAGS -Wall -Wextra -Wclobbered -Wno-unused-parameter
    -Wno-missing-field-initializers)
if(QV_WERROR)
  list(APPEND QV_WARNING_FLAGS -Werror)
endif()

# The undefined-behaviour sanitizer in trap mode: a check that fails executes an illegal
# instruction, so no sanitizer run-time library is linked (this MinGW has none) and the process
# ends with STATUS_ILLEGAL_INSTRUCTION (0xC000001D) after winedbg's backtrace. Compile options
# only: given to the linker driver, -fsanitize=undefined makes it look for the run-time
# library's files, which this MinGW lacks. They come after the build type's flags: -O1 compiles the checks in half the time of -O2
# (the object-size checks need the optimiser), and winedbg names functions and lines from DWARF 4
# line tables, not from DWARF 5. Test code is compiled at -O0, in less than half the time again.
option(QV_UBSAN "instrument every module with the undefined-behaviour sanitizer (trap mode)" OFF)
set(QV_SANITIZER_FLAGS)
set(QV_TEST_OPTIMIZATION)
if(QV_UBSAN)
  set(QV_SANITIZER_FLAGS -fsanitize=undefined -fsanitize-undefined-trap-on-error -O1 -g1
      -gdwarf-4)
  set(QV_TEST_OPTIMIZATION -O0)
endif()

# Every C and C++ source of the tree gets them, whatever kind of target it builds: the framework,
# the utility, the engines, the fixture modules, the tests, the benchmarks; resource scripts do
# not. Third-party code that the tree builds (GoogleTest) opts out where it is added.
set(QV_CODE_FLAGS ${QV_WARNING_FLAGS} ${QV_SANITIZER_FLAGS})
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${QV_CODE_FLAGS}>")

# Framework code: no RTTI, no C++ exceptions (tests and benchmarks may use the C++ library's).
set(QV_FRAMEWORK_FLAGS "$<$<COMPILE_LANGUAGE:CXX>:-fno-rtti;-fno-exceptions>")
# Test code, after the flags above.
set(QV_TEST_FLAGS ${QV_TEST_OPTIMIZATION})

# No MinGW run-time DLL has to sit beside our modules.
set(QV_STATIC_LINK -static -static-libgcc -static-libstdc++)

# qv_executable(name GUI|CONSOLE sources...)
function(qv_executable name kind)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qvutil)
  target_compile_options(${name} PRIVATE ${QV_FRAMEWORK_FLAGS})
  target_link_options(${name} PRIVATE ${QV_STATIC_LINK})
  if(kind STREQUAL "GUI")
    target_link_options(${name} PRIVATE -mwindows)
  endif()
endfunction()

# qv_module_dll(name sources...): a DLL built on the framework (fixture engines and the like).
function(qv_module_dll name)
  add_library(${name} SHARED ${ARGN})
  target_link_libraries(${name} PRIVATE qvutil)
  target_compile_options(${name} PRIVATE ${QV_FRAMEWORK_FLAGS})
  target_link_options(${name} PRIVATE ${QV_STATIC_LINK})
  set_target_properties(${name} PROPERTIES PREFIX "")
endfunction()

# qv_resource_dll(name file.rc): a resource-only DLL.
function(qv_resource_dll name rcfile)
  add_library(${name} SHARED ${rcfile})
  set_target_properties(${name} PROPERTIES PREFIX "" LINKER_LANGUAGE C)
  target_link_options(${name} PRIVATE -nostdlib -Wl,-e,0 -Wl,--exclude-all-symbols)
endfunction()
