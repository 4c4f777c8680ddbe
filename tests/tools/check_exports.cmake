# Checks what libkxcmp.so shows to the dynamic linker, and that kxcmp reaches
# the driver through it alone.
#   cmake -DNM=nm -DLIBRARY=libkxcmp.so [-DTOOL=kxcmp] -P check_exports.cmake
# (libkxcmp-direct.so is checked the same way, without a tool.)
#
# The library's defined dynamic symbols must be exactly the 28 functions of
# Kxcmp.h: nothing of the C++ runtime (template instances of namespace std
# keep default visibility even under -fvisibility=hidden) and nothing of the
# VISA binding, whose standard names would shadow a VISA library loaded
# into the same process. The GNU linker of this toolchain defines no symbol
# of its own in the dynamic table of a shared library (no _init, _fini,
# _edata, _end or __bss_start), so no exception is allowed.

set(expected
  kxcmp_clear_status_reg
  kxcmp_close
  kxcmp_config_channels
  kxcmp_config_debounce
  kxcmp_config_interrupt_polarity
  kxcmp_config_reg_interface
  kxcmp_direct_io
  kxcmp_enable_disable_SCPILog
  kxcmp_enable_disable_channels
  kxcmp_error_message
  kxcmp_error_query
  kxcmp_get_oper_complete
  kxcmp_init
  kxcmp_query_channel_params
  kxcmp_query_debounce
  kxcmp_query_device_status_reg
  kxcmp_query_interrupt_polarity
  kxcmp_query_latched_reg
  kxcmp_query_reg_interface
  kxcmp_read_data
  kxcmp_reset
  kxcmp_revision_query
  kxcmp_scan_chassis
  kxcmp_self_test
  kxcmp_set_board_parameters
  kxcmp_set_oper_complete
  kxcmp_set_status_mask
  kxcmp_setup_and_read_data
)
list(LENGTH expected count)
if(NOT count EQUAL 28)
  message(FATAL_ERROR "the expected list has ${count} names, not 28")
endif()

# Symbol names from nm output lines "ADDRESS TYPE NAME" (or "TYPE NAME"),
# without a symbol version ("name@VERSION").
function(symbols out)
  execute_process(COMMAND ${NM} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} ${ARGN} failed: ${error}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "([^ \t@]+)(@[^ \t]*)?[ \t]*$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

symbols(exported -D --defined-only "${LIBRARY}")
list(SORT expected)
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()
if(extra OR missing)
  string(REPLACE ";" "\n  " extra_text "${extra}")
  string(REPLACE ";" "\n  " missing_text "${missing}")
  message(FATAL_ERROR "${LIBRARY} exports the wrong set of symbols.\n"
                      "Not in Kxcmp.h:\n  ${extra_text}\nMissing:\n  ${missing_text}")
endif()

if(NOT TOOL)
  message(STATUS "${LIBRARY}: exactly the 28 functions of Kxcmp.h")
  return()
endif()

# The tool defines no kxcmp_ function of its own: every one it calls is
# resolved from the library at run time.
symbols(tool_defined --defined-only "${TOOL}")
list(FILTER tool_defined INCLUDE REGEX "^kxcmp_")
if(tool_defined)
  message(FATAL_ERROR "${TOOL} carries driver code of its own: ${tool_defined}")
endif()
symbols(tool_undefined -D --undefined-only "${TOOL}")
list(FILTER tool_undefined INCLUDE REGEX "^kxcmp_")
if(NOT tool_undefined)
  message(FATAL_ERROR "${TOOL} does not call the driver through ${LIBRARY}")
endif()
message(STATUS "${LIBRARY}: exactly the 28 functions of Kxcmp.h; ${TOOL} uses them through it")
